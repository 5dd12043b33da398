// The 25 commands the page may invoke: names, argument keys and types in the
// order they are decoded, and where each body runs.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace tovarin {

// Main: answered synchronously on the main thread inside the dispatcher.
// Task: a task on the runtime's workers (short: what waits on the network
// leaves the worker while it waits). Blocking: on the runtime's blocking pool.
enum class CommandMode { Main, Task, Blocking };

// Text: a JSON string. TextOrNull: a string, null or an absent key.
// Number: any JSON number, read as a 64-bit float. Bool: a JSON boolean.
// TextPairs: an array of [name, value] string pairs.
enum class ArgType { Text, TextOrNull, Number, Bool, TextPairs };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::span<const ArgSpec> args;
};

std::span<const CommandSpec> command_table();

// The table row with exactly this name (byte for byte), if any.
std::optional<CommandSpec> find_command(std::string_view name);

}  // namespace tovarin
