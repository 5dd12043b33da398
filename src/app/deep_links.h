// Deep links: a browser sign-in comes back as a "tovarin:" link whose
// fragment carries the new session ("#session=" and the payload). Links
// arrive as arguments of a launch: the launch of this process (kept for the
// page to take at boot) and later launches forwarded by the single-instance
// layer (announced to the page at once).
//
// Session texts are secrets: nothing here logs them, and the page takes the
// pending one exactly once.
//
// Thread affinity: `on_deep_link_urls` runs on the main thread; the pending
// session may be stored and taken from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tovarin {

inline constexpr std::string_view kDeepLinkScheme = "tovarin";

// The most one delivery of links may carry: a launch's arguments together,
// or the links of one open request over the bus. A session text is a few
// kilobytes; anything larger is refused before it is read.
inline constexpr size_t kMaxLaunchBytes = 64 * 1024;

// The URL as the program keeps it: surrounding spaces and controls dropped,
// tabs and line breaks removed, the scheme in lower case. None when the text
// is not an absolute URL (a scheme, ":", and no spaces or controls).
std::optional<std::string> normalize_url(std::string_view text);

// The launch arguments that are links of our scheme (in any case), as
// normalised URLs, in order. Every other argument is ignored. Arguments of
// more than kMaxLaunchBytes together are refused whole, with a diagnostic
// line: none of them counts.
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& arguments);

// Where the session text of `text` begins: just after its first "#session=",
// found the way normalize_url reads the text (tabs and line breaks inside
// it do not count). None when there is no marker.
std::optional<size_t> session_text_start(std::string_view text);

// The non-empty texts after the first "#session=" of each link of our scheme,
// in order. Links of other schemes carry no session.
std::vector<std::string> collect_session_fragments(const std::vector<std::string>& urls);

// The last session text received and not yet taken by the page.
class PendingSession {
 public:
  // Keeps the last of `sessions`; an empty list changes nothing.
  void store(const std::vector<std::string>& sessions);
  // The pending text, now no longer pending.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> value_;
};

extern PendingSession& PENDING_SESSION;

struct DeepLinkHooks {
  std::function<void(std::string_view event, const Record& payload)> emit;
  std::function<void()> expand_main_window;
};

// A link event while running: `payload` is a JSON array of URL texts.
// Anything else changes nothing, not even the window. Otherwise the sessions
// become pending, each is announced as "tovarin-session", and the panel is
// expanded (also when the links held no session).
void on_deep_link_urls(std::string_view payload, PendingSession& pending, const DeepLinkHooks& hooks);

// The JSON array of `urls`, the payload `on_deep_link_urls` takes.
std::string deep_link_payload(const std::vector<std::string>& urls);

// /proc/PID/cmdline is readable by every local user: blanks, in place, what
// follows the session marker (as session_text_start finds it) in each
// argument, so a session never shows in process listings for longer than the
// program takes to start. The program keeps its own copy of the arguments
// first. The desktop's way in (tovarin-launch, or the session bus) keeps
// links off the program's command line altogether.
void scrub_session_texts(int argc, char** argv);

}  // namespace tovarin
