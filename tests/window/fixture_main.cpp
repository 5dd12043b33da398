// The program with the window suite's page: open_url only logs what the page
// reports, so the suite can follow expand, collapse and docking.
#include <span>

#include "app/application.h"
#include "util/log.h"

namespace tovarin::embedded {
std::span<const platform::EmbeddedAsset> window_fixture_assets();
}

int main() {
  tovarin::ApplicationOptions options;
  options.page = tovarin::embedded::window_fixture_assets();
  options.register_extra_commands = [](tovarin::Dispatcher& dispatcher) {
    dispatcher.register_body("open_url", [](const tovarin::CommandArgs& args, const tovarin::CallContext&) {
      tovarin::log_line("window fixture: " + args.text("url"));
      return tovarin::CommandResult(tovarin::Record(nullptr));
    });
  };
  return tovarin::run_application(options);
}
