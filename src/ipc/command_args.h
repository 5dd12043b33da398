// Decoding of a command's JSON arguments against its table row.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/command_table.h"
#include "util/json.h"

namespace tovarin {

// Arguments that passed decoding. Accessors take keys of the command's row and
// trust the types the row declares.
class CommandArgs {
 public:
  CommandArgs() = default;
  explicit CommandArgs(Json values) : values_(std::move(values)) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> text_or_null(std::string_view key) const;
  double number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // The entries of exactly two strings, in order; entries of another length are skipped.
  std::vector<std::pair<std::string, std::string>> text_pairs(std::string_view key) const;

 private:
  Json values_ = Json::object();
};

// Checks the arguments in the order of the row and stops at the first failure:
// "invalid args `{key}` for command `{command}`: {reason}".
std::expected<CommandArgs, std::string> decode_command_args(const CommandSpec& spec, const Json& args);

}  // namespace tovarin
