/*
 * Keeps the command list as compile-time data and looks names up in it. Rows refer to their
 * argument arrays through spans, and rows with the same arguments can share one array. The
 * dispatcher calls find_command twice over: to refuse a body for an unlisted name and to choose
 * where a call runs, so a command needs its row here before a body can be installed.
 */
#include "ipc/command_table.h"

#include <algorithm>

namespace tovarin {

namespace {
using enum ArgType;
using enum CommandMode;

// An array cannot have zero elements, so this one holds a filler that none() hides behind a span
// of length 0.
constexpr ArgSpec kNone[] = {{"", Text}};
constexpr std::span<const ArgSpec> none() { return std::span<const ArgSpec>(kNone, 0); }

constexpr ArgSpec kOpenUrl[] = {{"url", Text}};
constexpr ArgSpec kCopyText[] = {{"text", Text}};
constexpr ArgSpec kServiceApi[] = {{"method", Text}, {"path", Text}, {"token", TextOrNull}, {"body", TextOrNull}};
constexpr ArgSpec kResizePanel[] = {{"x", Number}, {"y", Number}, {"w", Number}, {"h", Number}, {"direction", Text}};
constexpr ArgSpec kSetCollapsed[] = {{"collapsed", Bool}};
constexpr ArgSpec kSignIn[] = {{"method", Text}, {"url", Text}, {"headers", TextPairs}, {"body", TextOrNull}};
constexpr ArgSpec kResume[] = {{"meetingId", Text}, {"userId", TextOrNull}};
constexpr ArgSpec kStart[] = {{"meetingId", Text}, {"token", Text}, {"userId", TextOrNull}, {"captureSystem", Bool}};
constexpr ArgSpec kMeetingId[] = {{"meetingId", Text}};
constexpr ArgSpec kToken[] = {{"token", Text}, {"userId", TextOrNull}};

constexpr CommandSpec kTable[] = {
    {"open_url", Main, kOpenUrl},
    {"quit_now", Main, none()},
    {"orb_state", Main, none()},
    {"copy_text", Main, kCopyText},
    {"panel_frame", Main, none()},
    {"tovarin_api", Task, kServiceApi},
    {"resize_panel", Main, kResizePanel},
    {"set_collapsed", Main, kSetCollapsed},
    {"release_focus", Main, none()},
    {"supabase_auth", Task, kSignIn},
    {"stop_recording", Blocking, none()},
    {"resume_meeting", Blocking, kResume},
    {"start_recording", Blocking, kStart},
    {"recording_state", Main, none()},
    {"discard_meeting", Blocking, kMeetingId},
    {"pick_attachments", Blocking, none()},
    {"system_audio_info", Blocking, none()},
    {"mark_meeting_synced", Blocking, kMeetingId},
    {"take_pending_session", Main, none()},
    {"reset_mic_permission", Blocking, none()},
    {"set_transcribe_token", Main, kToken},
    {"mic_permission_status", Main, none()},
    {"request_mic_permission", Task, none()},
    {"list_unsynced_meetings", Blocking, none()},
    {"reset_system_audio_permission", Blocking, none()},
};

// These bounds follow the table: "open_url" has 8 bytes and "reset_system_audio_permission" has
// 29. A name outside them would be turned away before the scan, which the assertion below rules
// out at build time.
constexpr size_t kShortest = 8;
constexpr size_t kLongest = 29;

static_assert(std::size(kTable) == 25);
static_assert(std::ranges::all_of(kTable, [](const CommandSpec& c) {
  return c.name.size() >= kShortest && c.name.size() <= kLongest;
}));
}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

// The returned copy stays valid for the whole run, since its name and args view static data.
std::optional<CommandSpec> find_command(std::string_view name) {
  // The length decides most names before any byte is compared.
  if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
  for (const CommandSpec& spec : kTable) {
    if (spec.name.size() == name.size() && spec.name == name) return spec;
  }
  return std::nullopt;
}

}  // namespace tovarin
