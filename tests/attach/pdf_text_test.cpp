/*
 * Tests PDF text extraction at three depths. gather_page_texts gets page texts from a lambda, so
 * joining, the size mark and the deadline are checked without a PDF. pdf_text_from_bytes then gets
 * whole documents from make_pdf, intact or damaged. Last, the fixture starts the helper as a
 * separate process through a shell and compares its exit code and both output streams, which also
 * covers the input limit and a closed pipe.
 */
#include "attach/pdf_text.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "attach/attachment_reader.h"
#include "fakes/fake_clock.h"
#include "pdf_fixture.h"

namespace tovarin {
namespace {

namespace fs = std::filesystem;

TEST(PdfPages, JoiningCleaningAndTheUnitMark) {
  const struct {
    const char* what;
    std::vector<std::string> pages;
    std::string out;
    // Counts the pages asked for, blank ones included, which shows where reading stopped. In the
    // last row 119,998 characters and a two-character separator make 120,000, and page two is
    // still read; its one letter passes the mark, so page three is not.
    int pages_read;
  } cases[] = {
      {"blank page leaves no separator", {"A", " \n", "B"}, "A\n\nB", 3},
      {"line ends and trailing space", {"one\r\ntwo \r\n"}, "one\ntwo", 1},
      {"leading whitespace stays", {"  indented", "\n\nnext"}, "  indented\n\n\n\nnext", 2},
      {"all blank", {"", " ", "\t\n"}, "", 3},
      {"the crossing page is whole, then stop",
       {std::string(100000, 'a'), std::string(30000, 'b'), "third"},
       std::string(100000, 'a') + "\n\n" + std::string(30000, 'b'),
       2},
      {"at the mark the next page is still taken",
       {std::string(119998, 'a'), "b", "c"},
       std::string(119998, 'a') + "\n\nb",
       2},
  };
  for (const auto& c : cases) {
    int read = 0;
    std::string out;
    // The deadline is an hour away so that it plays no part in these cases.
    const int code = gather_page_texts(
        static_cast<int>(c.pages.size()), [&](int i) { ++read; return c.pages[i]; }, real_clock().now() + std::chrono::hours(1),
        real_clock(), out);
    EXPECT_EQ(code, kPdfTextDone) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(read, c.pages_read) << c.what;
  }
}

TEST(PdfPages, DeadlineBetweenPagesDiscardsEverything) {
  fakes::FakeClock clock;
  const auto deadline = clock.now() + std::chrono::seconds(20);
  std::string out;
  int read = 0;
  const int code = gather_page_texts(
      3,
      [&](int) {
        ++read;
        clock.advance(std::chrono::seconds(15));  // every page takes 15 s
        return std::string("text");
      },
      deadline, clock, out);
  // After the first page the clock stands at 15 s, within the 20 s allowed; after the second it
  // stands at 30 s. The third page is not asked for, and the text already gathered is dropped.
  EXPECT_EQ(code, kPdfTextFailed);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read, 2);
}

TEST(PdfText, DocumentOutcomes) {
  silence_pdf_library();
  const struct {
    const char* what;
    std::string pdf;
    int code;
    std::string out;
  } cases[] = {
      {"text pages", testing::make_pdf({"First page", "Second (page)"}), kPdfTextDone, "First page\n\nSecond (page)"},
      {"blank pages", testing::make_pdf({"", ""}), kPdfTextDone, ""},
      {"zero pages", testing::make_pdf({}), kPdfTextNoPages, ""},
      {"locked", testing::make_pdf({"secret"}, {.locked = true}), kPdfTextLocked, ""},
      {"locked without pages", testing::make_pdf({}, {.locked = true}), kPdfTextLocked, ""},
      {"garbage", "this is not a PDF at all", kPdfTextFailed, ""},
      {"empty input", "", kPdfTextFailed, ""},
      {"truncated", testing::make_pdf({"cut short"}).substr(0, 40), kPdfTextFailed, ""},
  };
  for (const auto& c : cases) {
    // Starts with old text, so the failing rows also prove that the output is cleared.
    std::string out = "stale";
    EXPECT_EQ(pdf_text_from_bytes(c.pdf, real_clock().now() + std::chrono::seconds(20), real_clock(), out), c.code) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
  }
}

// The mode as a process: this test program is also the helper.
class PdfTextModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("tovarin-pdfmode-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Run {
    int exit_code = -1;
    std::string out, err;
  };
  // Runs `shell` with $EXE set to the helper, $IN to a file holding `input`.
  Run run(const std::string& input, const std::string& shell = "\"$EXE\" --tovarin-pdf-text <\"$IN\" >\"$OUT\" 2>\"$ERR\"") {
    const fs::path in = dir_ / "in", out = dir_ / "out", err = dir_ / "err";
    // The temporary stream closes at the end of this statement, so the input is on disk before the
    // command starts.
    std::ofstream(in, std::ios::binary) << input;
    // The variables are set in the environment of bash and expanded there. `shell` sits inside
    // single quotes, so it must not contain one. Bash is named because PIPESTATUS is not in a
    // plain sh.
    const std::string cmd = "EXE='" + *pdf_helper_path() + "' IN='" + in.string() + "' OUT='" + out.string() +
                            "' ERR='" + err.string() + "' bash -c '" + shell + "'";
    const int status = std::system(cmd.c_str());
    Run r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream o, e;
    // A file that is empty or was never made leaves the string empty.
    o << std::ifstream(out, std::ios::binary).rdbuf();
    e << std::ifstream(err, std::ios::binary).rdbuf();
    r.out = o.str();
    r.err = e.str();
    return r;
  }

  fs::path dir_;
};

TEST_F(PdfTextModeTest, InputLimitAndQuietFailures) {
  // Exactly the limit is parsed (and fails as garbage); one byte more is
  // refused before any PDF work.
  const Run at = run(std::string(kPdfInputLimit, 'x'));
  EXPECT_EQ(at.exit_code, kPdfTextFailed);
  const Run past = run(std::string(kPdfInputLimit + 1, 'x'));
  EXPECT_EQ(past.exit_code, kPdfTextTooLarge);

  // A broken document makes the PDF library complain; none of it shows.
  std::string broken = testing::make_pdf({"still readable"});
  // Only the table's keyword is damaged, at equal length, so all offsets still hold. The library
  // has to recover the objects by itself, and the page text is still expected.
  broken.replace(broken.find("xref"), 4, "xxxx");
  const Run r = run(broken);
  EXPECT_EQ(r.exit_code, kPdfTextDone);
  EXPECT_EQ(r.out, "still readable");
  EXPECT_EQ(r.err, "");

  const Run garbage = run("garbage");
  EXPECT_EQ(garbage.exit_code, kPdfTextFailed);
  EXPECT_EQ(garbage.out, "");
  EXPECT_EQ(garbage.err, "");
}

TEST_F(PdfTextModeTest, ReaderThatGaveUpGivesFailureNotASignal) {
  // The reader of standard output is gone before the mode writes.
  const Run r = run(testing::make_pdf({"text"}),
                    "(sleep 0.3; exec \"$EXE\" --tovarin-pdf-text <\"$IN\" 2>\"$ERR\") | true; exit ${PIPESTATUS[0]}");
  // `true` exits at once and the sleep gives it time to close the pipe. Because of exec the helper
  // replaces the subshell, so PIPESTATUS[0] is its own code; death by SIGPIPE would show as 141.
  EXPECT_EQ(r.exit_code, kPdfTextFailed);
}

}  // namespace
}  // namespace tovarin
