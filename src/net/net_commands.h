// The two proxy commands of the page: `tovarin_api` (the service) and
// `supabase_auth` (the authentication API).
#pragma once

namespace tovarin {

class Dispatcher;

void register_net_commands(Dispatcher& dispatcher);

}  // namespace tovarin
