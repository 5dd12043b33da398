/*
 * Turns each recording command into a call of its blocking body: the arguments are read out of the
 * call, the body runs against the shared environment, and its result or its error string becomes
 * the answer. The three commands that take nothing but a meeting id, or an id and a user, pass the
 * id through one check first and stop there with invalid_meeting_id. Starting hands its id over
 * unchecked, since that body validates it itself.
 */
#include "recorder/recording_commands.h"

namespace tovarin {

namespace {

// Meeting ids are checked and lower-cased before a body runs.
std::expected<std::string, std::string> meeting_id_arg(const CommandArgs& args) {
  auto id = validate_meeting_id(args.text("meetingId"));
  if (!id) return std::unexpected("invalid_meeting_id");
  return std::move(*id);
}

}  // namespace

void register_recording_commands(Dispatcher& dispatcher, RecordingEnv& env) {
  // All six bodies share this one environment, so a change made to it after registration is seen
  // by the next command.
  RecordingEnv* e = &env;
  dispatcher.register_body("start_recording", [e](const CommandArgs& args, const CallContext&) -> CommandResult {
    StartRequest request{args.text("meetingId"), args.text("token"), args.text_or_null("userId"),
                         args.boolean("captureSystem")};
    auto started = start_recording_blocking(*e, request);
    if (!started) return std::unexpected(started.error());
    return serialize_start_result(*started);
  });
  dispatcher.register_body("stop_recording", [e](const CommandArgs&, const CallContext&) -> CommandResult {
    auto stopped = stop_recording_blocking(*e);
    if (!stopped) return std::unexpected(stopped.error());
    return serialize_stop_result(*stopped);
  });
  dispatcher.register_body("resume_meeting", [e](const CommandArgs& args, const CallContext&) -> CommandResult {
    auto id = meeting_id_arg(args);
    if (!id) return std::unexpected(id.error());
    // A missing userId arrives as none, and the resume then falls back to the owner recorded on
    // disk.
    auto resumed = resume_meeting_blocking(*e, *id, args.text_or_null("userId"));
    if (!resumed) return std::unexpected(resumed.error());
    return serialize_stop_result(*resumed);
  });
  dispatcher.register_body("discard_meeting", [e](const CommandArgs& args, const CallContext&) -> CommandResult {
    auto id = meeting_id_arg(args);
    if (!id) return std::unexpected(id.error());
    if (auto done = discard_meeting_blocking(*e, *id); !done) return std::unexpected(done.error());
    // Success carries no data, so the answer is null; a refusal such as busy or not_empty travels
    // as the error.
    return Record(nullptr);
  });
  dispatcher.register_body("list_unsynced_meetings", [e](const CommandArgs&, const CallContext&) -> CommandResult {
    auto rows = list_unsynced_meetings_blocking(*e);
    if (!rows) return std::unexpected(rows.error());
    Record list = Record::array();
    for (const auto& row : *rows) list.push_back(serialize_unsynced_meeting(row));
    return list;
  });
  dispatcher.register_body("mark_meeting_synced", [e](const CommandArgs& args, const CallContext&) -> CommandResult {
    auto id = meeting_id_arg(args);
    if (!id) return std::unexpected(id.error());
    if (auto done = mark_meeting_synced_blocking(*e, *id); !done) return std::unexpected(done.error());
    return Record(nullptr);
  });
}

}  // namespace tovarin
