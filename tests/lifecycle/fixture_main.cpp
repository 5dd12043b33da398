// The program with the lifecycle suite's page. tovarin_api is the page's line
// to the suite: "REPORT" logs the body as "fixture: {body}", "NEXT" answers
// the action the suite wrote to $TOVARIN_FIXTURE_ACTIONS (and removes it).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <span>

#include "app/process_entry.h"
#include "util/log.h"

namespace tovarin::embedded {
std::span<const platform::EmbeddedAsset> lifecycle_fixture_assets();
}

namespace {

tovarin::Record next_action() {
  const char* path = std::getenv("TOVARIN_FIXTURE_ACTIONS");
  tovarin::Record answer = tovarin::Record::object();
  answer["body"] = nullptr;
  answer["status"] = 200;
  if (path == nullptr) return answer;
  std::ifstream in(path);
  if (!in) return answer;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::remove(path);
  answer["body"] = text.str();
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  tovarin::ApplicationOptions options;
  options.page = tovarin::embedded::lifecycle_fixture_assets();
  options.register_extra_commands = [](tovarin::Dispatcher& dispatcher) {
    dispatcher.register_body("tovarin_api", [](const tovarin::CommandArgs& args, const tovarin::CallContext&) {
      if (args.text("method") == "NEXT") return tovarin::CommandResult(next_action());
      tovarin::log_line("fixture: " + args.text_or_null("body").value_or(""));
      return tovarin::CommandResult(tovarin::Record(nullptr));
    });
  };
  tovarin::run_application_process(argc, argv, std::move(options));
}
