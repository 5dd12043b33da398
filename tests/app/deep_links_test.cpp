/*
 * Follows a session text from a link to the page: arguments are filtered and normalised into
 * links, the text after the marker is collected, kept in a PendingSession and announced through
 * hooks. The scrub works on the raw argument bytes instead, so one table runs reader and scrub
 * over the same inputs to show that they agree. LinkRig records the hook calls in a single log,
 * which makes their order part of what is checked.
 */
#include "app/deep_links.h"

#include <gtest/gtest.h>

#include <cstring>

#include "util/log.h"

namespace tovarin {
namespace {

// The text runs to the end of the link, so a second marker belongs to it: "#session=a#session=b"
// gives "a#session=b". An empty text yields nothing, the marker is case-sensitive, and a scheme
// that merely begins with ours does not count.
TEST(DeepLinks, SessionTextsFollowTheFirstMarkerOfOurSchemeOnly) {
  const struct {
    const char* url;
    std::vector<std::string> sessions;
  } cases[] = {
      {"tovarin://auth#session=abc", {"abc"}},
      {"TOVARIN://auth#session=abc", {"abc"}},  // normalised first: schemes are case-insensitive
      {"tovarin:auth#session=a#session=b", {"a#session=b"}},
      {"tovarin://auth#session=", {}},
      {"tovarin://auth#Session=abc", {}},
      {"tovarin://auth?x=1", {}},
      {"https://evil.example/#session=abc", {}},
      {"tovarinx://auth#session=abc", {}},
      {"tovarin-app://localhost/#session=abc", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(collect_session_fragments(deep_link_arguments({c.url})), c.sessions);
  }
}

// Surrounding white space is trimmed and the scheme lowered before the comparison, and the order
// of the links is kept. A space inside a link makes it no link at all.
TEST(DeepLinks, OnlyArgumentsThatAreLinksOfOurSchemeCount) {
  EXPECT_EQ(deep_link_arguments({"--verbose", "/home/u/file.txt", " Tovarin://a#session=x\n", "https://x.example/",
                                 "tovarin://a b", "tovarin:ok"}),
            (std::vector<std::string>{"tovarin://a#session=x", "tovarin:ok"}));
  // Only the scheme is lowered; the host keeps its capitals.
  EXPECT_EQ(normalize_url("\tHTTPS://Example.COM/a\n"), "https://Example.COM/a");
  // A scheme has to begin with a letter.
  EXPECT_EQ(normalize_url("1abc:x"), std::nullopt);
  EXPECT_EQ(normalize_url("no scheme"), std::nullopt);
  EXPECT_EQ(normalize_url(":x"), std::nullopt);
}

struct LinkRig {
  PendingSession pending;
  std::vector<std::string> log;
  // The hooks capture this, so a rig must stay where it was built; a copy would still log into the
  // first one.
  DeepLinkHooks hooks{
      .emit = [this](std::string_view name, const Record& payload) { log.push_back(std::string(name) + " " + payload.dump()); },
      .expand_main_window = [this] { log.push_back("expand"); },
  };
};

// A well-formed list expands the window even when it holds no session. A payload that is not a
// list of links is dropped whole: one bad element, or text after the list, also discards the good
// link before it, with nothing announced, stored or expanded.
TEST(DeepLinks, ALinkEventAnnouncesEverySessionKeepsTheLastAndExpands) {
  const struct {
    const char* payload;
    std::vector<std::string> log;
    std::optional<std::string> pending;
  } cases[] = {
      {R"(["tovarin://auth#session=one"])", {"tovarin-session \"one\"", "expand"}, "one"},
      {R"(["tovarin://a#session=one", "tovarin://b#session=two"])",
       {"tovarin-session \"one\"", "tovarin-session \"two\"", "expand"},
       "two"},
      {R"(["tovarin://auth#session="])", {"expand"}, std::nullopt},
      {R"(["https://x.example/#session=one"])", {"expand"}, std::nullopt},
      {R"({"url": "tovarin://a#session=one"})", {}, std::nullopt},
      {R"(["tovarin://a#session=one", "not a url"])", {}, std::nullopt},
      {R"(["tovarin://a#session=one", 5])", {}, std::nullopt},
      {R"(["tovarin://a#session=one"] x)", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    LinkRig rig;
    on_deep_link_urls(c.payload, rig.pending, rig.hooks);
    EXPECT_EQ(rig.log, c.log);
    EXPECT_EQ(rig.pending.take(), c.pending);
    EXPECT_EQ(rig.pending.take(), std::nullopt);  // taken once
  }
}

TEST(DeepLinks, AnEmptyListLeavesThePendingSession) {
  PendingSession pending;
  pending.store({"older"});
  pending.store({});
  EXPECT_EQ(pending.take(), "older");
}

TEST(DeepLinks, SessionTextsAreBlankedInTheProcessArguments) {
  // Writable arrays and not literals, because the scrub overwrites the argument bytes in place.
  char program[] = "tovarin";
  char link[] = "tovarin://auth#session=SECRET";
  char other[] = "--x";
  char* argv[] = {program, link, other, nullptr};
  scrub_session_texts(3, argv);
  EXPECT_STREQ(argv[1], "tovarin://auth#session=");
  // Seven bytes are compared: the six of SECRET and the terminator that was already there.
  EXPECT_EQ(std::memcmp(link + std::strlen("tovarin://auth#session="), "\0\0\0\0\0\0", 7), 0);
  EXPECT_STREQ(argv[2], "--x");
}

// Whatever the normalising reads as a session, the scrub blanks: tabs and
// line breaks inside the marker do not hide it from either.
TEST(DeepLinks, TheScrubFindsEveryMarkerTheLinkReaderFinds) {
  const struct {
    std::string argument;
    std::string kept;  // what the scrub leaves
  } cases[] = {
      {"tovarin://a#ses\tsion=SECRET", "tovarin://a#ses\tsion="},
      {"tovarin://a#\nsession=SECRET\r", "tovarin://a#\nsession="},
      {"tovarin://a#session\t=SE\tCRET", "tovarin://a#session\t="},
      {"tovarin://a##session=SECRET", "tovarin://a##session="},
      {"tovarin://a#sess#session=SECRET", "tovarin://a#sess#session="},
      {"tovarin://a#session=\tSECRET", "tovarin://a#session="},
      {"tovarin://a#Session=SECRET", "tovarin://a#Session=SECRET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // Read before the scrub and from the untouched argument, since the scrub below destroys the
    // text in its own copy.
    const auto sessions = collect_session_fragments(deep_link_arguments({c.argument}));
    std::string bytes = c.argument;
    char program[] = "tovarin";
    char* argv[] = {program, bytes.data(), nullptr};
    scrub_session_texts(2, argv);
    EXPECT_EQ(std::string(argv[1]), c.kept);
    // A session is found exactly when the scrub changed something, which ties the two functions
    // together in both directions.
    EXPECT_EQ(sessions.empty(), c.kept == c.argument);
    // Searches the full length of the buffer, past the first zero byte, where argv[1] seems to
    // end. It looks for "SE" because a tab splits the word in one of the cases.
    for (const auto& session : sessions) EXPECT_EQ(bytes.find("SE"), std::string::npos) << session;
  }
}

TEST(DeepLinks, ALaunchOfMoreThan64KiBIsRefusedBeforeItIsRead) {
  std::vector<std::string> lines;
  // The sink refers to a local vector, so it has to be taken out again before the test returns.
  set_log_sink([&lines](std::string_view line) { lines.emplace_back(line); });
  const std::string link = "tovarin://auth#session=";
  // The 23 bytes of the link are subtracted, so the argument is exactly 65536 bytes long and one
  // more "a" crosses the limit.
  const std::string at_limit = link + std::string(kMaxLaunchBytes - link.size(), 'a');
  EXPECT_EQ(deep_link_arguments({at_limit}).size(), 1u);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(deep_link_arguments({at_limit + "a"}).empty());
  // Together: many small links are one delivery.
  EXPECT_TRUE(deep_link_arguments(std::vector<std::string>(3, link + std::string(30000, 'b'))).empty());
  // Three links of 23 + 30000 bytes add up to 90069: each is below the limit, but their sum
  // counts.
  EXPECT_EQ(lines, (std::vector<std::string>{"refused links of 65537 bytes (at most 65536)",
                                             "refused links of 90069 bytes (at most 65536)"}));
  set_log_sink(nullptr);
}

}  // namespace
}  // namespace tovarin
