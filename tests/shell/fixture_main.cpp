// The program with the shell's test page instead of the real one, and
// command bodies that let the page check the bridge end to end.
#include <span>

#include "app/application.h"
#include "app/process_entry.h"
#include "platform/app_handle.h"
#include "util/log.h"

namespace tovarin::embedded {
std::span<const platform::EmbeddedAsset> fixture_assets();
}

int main() {
  tovarin::ApplicationOptions options;
  options.page = tovarin::embedded::fixture_assets();
  options.register_extra_commands = [](tovarin::Dispatcher& dispatcher) {
    dispatcher.register_body("tovarin_api", [](const tovarin::CommandArgs& args, const tovarin::CallContext&) {
      for (int n = 1; n <= 3; ++n) {
        tovarin::platform::app_shell()->emit("fixture-event", tovarin::Record{{"n", n}});
      }
      tovarin::Record answer = tovarin::Record::object();
      answer["body"] = tovarin::Record{{"echo", args.text("path")}};
      answer["status"] = 200;
      return tovarin::CommandResult(answer);
    });
    dispatcher.register_body("open_url", [](const tovarin::CommandArgs& args, const tovarin::CallContext&) {
      tovarin::log_line("fixture outcome: " + args.text("url"));
      return tovarin::CommandResult(tovarin::Record(nullptr));
    });
  };
  return tovarin::run_application(options);
}
