/*
 * Checks a command's JSON arguments against the types its table row declares and copies the
 * accepted values into a CommandArgs. Decoding is the gate: the accessors convert without checking
 * again, so a key or type that differs from the row makes the JSON library throw. Type errors are
 * built in two layers, the complaint about the value first and the command and key around it
 * after.
 */
#include "ipc/command_args.h"

namespace tovarin {

namespace {

// How the reader names a value it did not expect.
std::string describe(const Json& value) {
  // Scalars are shown with their value, containers only by kind: 5 gives "integer `5`", an array
  // gives "sequence". Objects fall to the default.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + to_compact_text(value);
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// The reader's complaint about a value of the wrong type, or nothing.
std::optional<std::string> check(ArgType type, const Json& value) {
  switch (type) {
    case ArgType::Text:
      if (!value.is_string()) return invalid_type(value, "a string");
      return std::nullopt;
    case ArgType::TextOrNull:
      // The complaint names only a string as expected, although null is accepted as well.
      if (!value.is_string() && !value.is_null()) return invalid_type(value, "a string");
      return std::nullopt;
    case ArgType::Number:
      // Integers pass too, and `number` later converts them, so 3 is read as 3.0.
      if (!value.is_number()) return invalid_type(value, "f64");
      return std::nullopt;
    case ArgType::Bool:
      if (!value.is_boolean()) return invalid_type(value, "a boolean");
      return std::nullopt;
    case ArgType::TextPairs:
      if (!value.is_array()) return invalid_type(value, "a sequence");
      for (const Json& pair : value) {
        // Entries of another length are well-typed; the reader skips them.
        if (!pair.is_array()) return invalid_type(pair, "a sequence");
        // Parts are checked whatever the entry's length: ["a", "b", "c"] passes, while ["a", 1]
        // fails with "invalid type: integer `1`, expected a string".
        for (const Json& part : pair) {
          if (!part.is_string()) return invalid_type(part, "a string");
        }
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::expected<CommandArgs, std::string> decode_command_args(const CommandSpec& spec, const Json& args) {
  // Built afresh from the row's keys, so extra keys the caller sent are left out without an error.
  Json decoded = Json::object();
  for (const ArgSpec& arg : spec.args) {
    const std::string key(arg.key);
    const auto error = [&](const std::string& reason) {
      return std::unexpected("invalid args `" + key + "` for command `" + std::string(spec.name) + "`: " + reason);
    };
    // Arguments that are not an object, such as null, count as having no keys at all.
    const bool present = args.is_object() && args.contains(key);
    if (!present) {
      if (arg.type == ArgType::TextOrNull) {
        // Stored as an explicit null, so `text_or_null` finds the key and a missing argument reads
        // the same as a null one.
        decoded[key] = nullptr;
        continue;
      }
      return error("command " + std::string(spec.name) + " missing required key " + key);
    }
    const Json& value = args.at(key);
    if (auto complaint = check(arg.type, value)) return error(*complaint);
    decoded[key] = value;
  }
  return CommandArgs(std::move(decoded));
}

// `at` throws on an absent key, which decoding rules out for keys of the row.
std::string CommandArgs::text(std::string_view key) const { return values_.at(std::string(key)).get<std::string>(); }

std::optional<std::string> CommandArgs::text_or_null(std::string_view key) const {
  const Json& value = values_.at(std::string(key));
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

double CommandArgs::number(std::string_view key) const { return values_.at(std::string(key)).get<double>(); }

bool CommandArgs::boolean(std::string_view key) const { return values_.at(std::string(key)).get<bool>(); }

std::vector<std::pair<std::string, std::string>> CommandArgs::text_pairs(std::string_view key) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Json& pair : values_.at(std::string(key))) {
    // The length test comes before the indexing, which needs both elements to exist.
    if (pair.size() != 2) continue;
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return pairs;
}

}  // namespace tovarin
