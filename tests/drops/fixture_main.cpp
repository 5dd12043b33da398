// The program with the drops suite's page: open_url only logs what the page
// reports, so the suite can follow drags, drops and picks.
#include <span>

#include "app/application.h"
#include "util/log.h"

namespace tovarin::embedded {
std::span<const platform::EmbeddedAsset> drops_fixture_assets();
}

int main() {
  tovarin::ApplicationOptions options;
  options.page = tovarin::embedded::drops_fixture_assets();
  options.register_extra_commands = [](tovarin::Dispatcher& dispatcher) {
    dispatcher.register_body("open_url", [](const tovarin::CommandArgs& args, const tovarin::CallContext&) {
      tovarin::log_line("drops fixture: " + args.text("url"));
      return tovarin::CommandResult(tovarin::Record(nullptr));
    });
  };
  return tovarin::run_application(options);
}
