/*
 * Runs the copy and open commands against a recording desktop and checks both the answer and what
 * got through. DesktopRig supplies the two services: they log what they receive, or fail with the
 * text in refuse. A fresh rig for each case means the logs show that case alone.
 */
#include "app/desktop_commands.h"

#include <gtest/gtest.h>

namespace tovarin {
namespace {

// Records what reached the desktop; `refuse` makes it say no.
struct DesktopRig {
  std::vector<std::string> clipboard;
  std::vector<std::string> opened;
  std::optional<std::string> refuse;
  // Both functions capture this, so the rig must not be copied or moved while its services are in
  // use.
  DesktopServices services{
      .set_clipboard_text =
          [this](const std::string& text) -> platform::Status {
            if (refuse) return std::unexpected(*refuse);
            clipboard.push_back(text);
            return {};
          },
      .open_uri =
          [this](const std::string& url) -> platform::Status {
            if (refuse) return std::unexpected(*refuse);
            opened.push_back(url);
            return {};
          },
  };
};

// Folds both sides of a result into one string, so a table can list "null" for success next to
// error texts.
std::string outcome(const CommandResult& result) { return result ? result->dump() : result.error(); }

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(CopyText, TheLimitCountsUtf16Units) {
  // Ten bytes of UTF-8 make 1 + 1 + 1 + 2 units, as the last character needs a surrogate pair. By
  // the same count, 500,000 such characters below are 1,000,000 units, though 2,000,000 bytes.
  EXPECT_EQ(utf16_length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);  // a é € 😀
  const struct {
    const char* name;
    std::string text;
    std::string result;
  } cases[] = {
      {"empty", "", "null"},
      {"exactly the limit", repeat("a", kCopyTextLimit), "null"},
      {"one over", repeat("a", kCopyTextLimit + 1), "too_long"},
      {"500,000 pairs", repeat("\xF0\x9F\x98\x80", 500'000), "null"},
      {"500,001 pairs", repeat("\xF0\x9F\x98\x80", 500'001), "too_long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopRig rig;
    EXPECT_EQ(outcome(copy_text(rig.services, c.text)), c.result);
    EXPECT_EQ(rig.clipboard.size(), c.result == "null" ? 1u : 0u);  // a refused text never reaches it
  }
  DesktopRig refusing;
  refusing.refuse = "no owner";
  // The desktop's own reason is replaced by a fixed code here, whereas open_url passes the reason
  // on unchanged.
  EXPECT_EQ(outcome(copy_text(refusing.services, "x")), "pasteboard_refused");
}

// The scheme is matched without regard to case, but the link is handed over exactly as given,
// shell characters included. A leading "-" or a missing scheme is refused.
TEST(OpenUrl, OnlyWebMailAndPhoneLinksReachTheDesktop) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://example.com/a?b=1&c=$(x);`y`", true},
      {"HTTP://example.com/", true},
      {"mailto:someone@example.com", true},
      {"Tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"x-other-app:do", false},
      {"tovarin://auth#session=x", false},
      {"-https://example.com", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    DesktopRig rig;
    const auto result = open_url(rig.services, c.url);
    EXPECT_EQ(outcome(result), c.opened ? "null" : "only web, mail and phone links can be opened");
    // A refused link must leave the log empty, so an error returned after opening would also fail.
    EXPECT_EQ(rig.opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
  DesktopRig failing;
  failing.refuse = "No application is registered as handling this file";
  EXPECT_EQ(outcome(open_url(failing.services, "https://example.com/")),
            "No application is registered as handling this file");
}

}  // namespace
}  // namespace tovarin
