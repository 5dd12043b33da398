#include "net/net_commands.h"

#include "ipc/dispatcher.h"
#include "net/service_api.h"
#include "net/service_origins.h"
#include "net/sign_in.h"

namespace tovarin {

// Both bodies only prepare their request and hand it to the transfer engine:
// the runtime worker is free again while the call waits (up to 310 s for a
// chat turn, 20 s for a sign-in call). Nothing is logged: the arguments carry
// tokens and passwords.
void register_net_commands(Dispatcher& dispatcher) {
  dispatcher.register_reply_body("tovarin_api", [](const CommandArgs& args, const CallContext&, Reply reply) {
    net::ServiceApiCall call{args.text("method"), args.text("path"), args.text_or_null("token"),
                             args.text_or_null("body")};
    net::call_service_api(call, net::service_origins().service_base_url, net::get_api_http_client, std::move(reply));
  });
  dispatcher.register_reply_body("supabase_auth", [](const CommandArgs& args, const CallContext&, Reply reply) {
    net::SignInCall call{args.text("method"), args.text("url"), args.text_pairs("headers"), args.text_or_null("body")};
    net::call_sign_in(call, net::service_origins().auth_url, net::get_auth_http_client, std::move(reply));
  });
}

}  // namespace tovarin
