/*
 * Runs read_attachments on files made in a temporary folder and checks the batch it returns: the
 * files with their text, kind and counts, and the errors with their reasons. Plain text kinds are
 * decoded directly, while documents and PDFs go through child processes, which some tests replace
 * with small bash scripts. The real converters are exercised as well, on documents built by the
 * fixtures. The last test starts several reads at once to observe the converter places they share
 * across the whole program.
 */
#include "attach/attachment_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "attach/document_converter.h"
#include "doc_fixture.h"
#include "office_fixture.h"
#include "pdf_fixture.h"

namespace tovarin {
namespace {

namespace fs = std::filesystem;
using R = AttachErrorReason;

// Gives each test its own folder, named after the process id and the test, so test programs
// running at the same time do not touch each other's files.
class AttachmentReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovarin-reader-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the path is handed to a reader.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // A file of `size` bytes of "a", written without holding it in memory twice.
  std::string put_sized(const std::string& name, uint64_t size) {
    const fs::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    const std::string block(1 << 20, 'a');
    // Writes 1 MiB blocks and then the remainder: 20000000 bytes are 19 full blocks and a last
    // write of 77056.
    for (uint64_t left = size; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    return p.string();
  }
  ChildCommand script(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/bash\n" << body << "\n";
    // The script is started as a program of its own, so it needs the execute permission as well as
    // its first line.
    fs::permissions(p, fs::perms::owner_all);
    return {p.string(), {}};
  }
  // Tools whose document converter is a fake script.
  AttachmentTools fake_converter(const std::string& body) {
    AttachmentTools tools = default_attachment_tools();
    const ChildCommand fake = script("converter", body);
    // The lambda owns a copy of the command, so it stays valid after this function returns. It
    // ignores the kind, so every document kind gets the same script.
    tools.document_command = [fake](std::string_view) { return fake; };
    return tools;
  }

  // Keeps the order of the errors, which follows the order of the paths given; the tests compare
  // whole lists.
  static std::vector<R> reasons(const AttachmentBatch& b) {
    std::vector<R> out;
    for (const auto& e : b.errors) out.push_back(e.reason);
    return out;
  }

  fs::path dir_;
};

// The kind comes from the last path component, after a trailing slash is dropped. A leading dot
// alone starts no extension, so ".bashrc" has none, while "..md" has a name of one dot and the
// kind "md". An ending that is not a supported kind, such as "gz", gives none.
TEST(AttachmentKind, ExtensionRules) {
  const struct {
    std::string path;
    std::optional<std::string> kind;
  } cases[] = {
      {"/x/Report.PDF", "pdf"},   {"/x/data.CsV", "csv"},      {"/x/folder.txt/", "txt"},
      {"/x/archive.tar.gz", {}},  {"/x/notes.", {}},           {"/x/.bashrc", {}},
      {"/x/README", {}},          {"/x/a.\xFFmd", {}},         {"/x/..", {}},
      {"/", {}},                  {"/x/..md", "md"},           {"/x/a.MARKDOWN", "markdown"},
      {"/x/a.\xC3\x89T", {}},  // only ASCII letters are lowered: "\u00c9t" is no kind
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_kind(c.path), c.kind) << c.path;
}

TEST_F(AttachmentReaderTest, RefusalsAndTheFiveFileCount) {
  const std::string ok = "hello";
  std::vector<std::string> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(put("f" + std::to_string(i) + ".txt", ok));
  // All seven files are readable, so the count alone decides: f0 to f4 are read, f5 and f6 are
  // refused.
  const AttachmentBatch many = read_attachments(seven);
  EXPECT_EQ(many.files.size(), 5u);
  EXPECT_EQ(reasons(many), (std::vector<R>{R::TooMany, R::TooMany}));
  EXPECT_EQ(many.errors[0].name, "f5.txt");

  // Refused files that passed the kind and metadata checks use up places;
  // unsupported and unreadable ones do not, even after five were taken.
  fs::create_directory(dir_ / "folder.csv");
  std::vector<std::string> mixed = {put("empty.txt", ""), put_sized("big.txt", kTextKindLimit + 1),
                                    (dir_ / "folder.csv").string(), (dir_ / "missing.txt").string()};
  for (int i = 0; i < 5; ++i) mixed.push_back(put("g" + std::to_string(i) + ".md", ok));
  mixed.push_back(put("late.exe", ok));
  // empty.txt and big.txt use up two of the five places, and the folder and the missing file none.
  // That leaves room for g0, g1 and g2, so g3 and g4 are too many. late.exe is still reported as
  // unsupported, because the kind is checked before the count.
  const AttachmentBatch b = read_attachments(mixed);
  EXPECT_EQ(b.files.size(), 3u);
  EXPECT_EQ(reasons(b), (std::vector<R>{R::Empty, R::TooBig, R::Unsupported, R::Unreadable, R::TooMany,
                                        R::TooMany, R::Unsupported}));
  EXPECT_EQ(b.files[0].name, "g0.md");
  EXPECT_EQ(b.files[0].kind, "md");
}

TEST_F(AttachmentReaderTest, SizeLimitsAtAndOnePast) {
  const AttachmentBatch text =
      read_attachments({put_sized("at.txt", kTextKindLimit), put_sized("past.txt", kTextKindLimit + 1)});
  // The limit is inclusive: a file of exactly kTextKindLimit bytes is read and one more byte
  // refuses it. The content is all "a", so bytes and characters agree.
  ASSERT_EQ(text.files.size(), 1u);
  EXPECT_EQ(text.files[0].bytes, kTextKindLimit);
  EXPECT_EQ(text.files[0].chars_total, kTextKindLimit);
  EXPECT_EQ(reasons(text), std::vector<R>{R::TooBig});

  // Documents: the converter gets exactly the file's bytes.
  const AttachmentTools tools = fake_converter("wc -c");
  const AttachmentBatch docs = read_attachments(
      {put_sized("at.docx", kDocumentKindLimit), put_sized("past.docx", kDocumentKindLimit + 1)}, tools);
  ASSERT_EQ(docs.files.size(), 1u);
  // The script's answer is the number of bytes it received, with the line end of wc trimmed like
  // that of any other text.
  EXPECT_EQ(docs.files[0].text, "20000000");
  EXPECT_EQ(reasons(docs), std::vector<R>{R::TooBig});
}

TEST_F(AttachmentReaderTest, TextDecodingCleaningAndTrimming) {
  // A byte order mark decides the decoding. After a UTF-8 mark the bad byte FF becomes U+FFFD,
  // while without a mark "caf\xE9" is not valid UTF-8 and is read as windows-1252. A NUL at offset
  // 2 refuses an unmarked file, but one at offset 8192 is cleaned away, so 8192 x's and a y give
  // 8193 characters. Where a text is expected, the reason is not looked at.
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> text;  // none: refused with `reason`
    R reason = R::Unreadable;
    uint64_t chars_total = 0;
  } cases[] = {
      {"utf-16le bom", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), "a\nb", {}, 3},
      {"utf-16be bom", std::string("\xFE\xFF\0h\0i", 6), "hi", {}, 2},
      {"utf-16 bom only", "\xFF\xFE", {}, R::Empty},
      {"utf-16 keeps NUL checks off", std::string("\xFF\xFE" "a\0\0\0", 6), "a", {}, 1},
      {"nul early", std::string("ab\0cd", 5), {}, R::Unreadable},
      {"nul past 8 KiB is cleaned away", std::string(8192, 'x') + std::string("\0y", 2), std::string(8192, 'x') + "y",
       {}, 8193},
      {"utf-8 bom skipped", "\xEF\xBB\xBFhi \xFF", "hi \uFFFD", {}, 4},
      {"windows-1252", "caf\xE9", "caf\u00e9", {}, 4},
      {"euro", "\x80", "\u20ac", {}, 1},
      {"c1 kept", "\x81", "\u0081", {}, 1},
      {"leading whitespace stays", "\n\n  hello  \n", "\n\n  hello", {}, 9},
      {"blank after cleaning", " \r\n\t\x01\x0B ", {}, R::Empty},
  };
  for (const auto& c : cases) {
    const AttachmentBatch b = read_attachments({put("f.txt", c.bytes)});
    if (c.text) {
      ASSERT_EQ(b.files.size(), 1u) << c.what;
      EXPECT_EQ(b.files[0].text, *c.text) << c.what;
      EXPECT_EQ(b.files[0].chars_total, c.chars_total) << c.what;
      EXPECT_FALSE(b.files[0].cut) << c.what;
      // Text kinds other than tables have no row count at all, which is different from a count of
      // 0.
      EXPECT_EQ(b.files[0].rows_total, std::nullopt) << c.what;
    } else {
      EXPECT_EQ(reasons(b), std::vector<R>{c.reason}) << c.what;
    }
  }
}

TEST_F(AttachmentReaderTest, CutAndRowCounts) {
  // The excerpt holds at most 120000 UTF-16 units, and chars_total is counted before the cut. In
  // astral.md the emoji takes two units, so the total is 119999 + 2 + 1 = 120002. Its pair would
  // straddle the limit, so it is dropped whole and 119999 units remain.
  const AttachmentBatch b = read_attachments({
      put("long.txt", std::string(120001, 'a')),
      put("astral.md", std::string(119999, 'a') + "\U0001F600z"),
      put("rows.csv", "h1,h2\n\nx,1\r\ny,2\n"),
      put("header.tsv", "only\theader\n"),
  });
  ASSERT_EQ(b.files.size(), 4u);
  EXPECT_EQ(b.files[0].text.size(), 120000u);
  EXPECT_EQ(b.files[0].chars_total, 120001u);
  EXPECT_TRUE(b.files[0].cut);
  EXPECT_EQ(b.files[1].text, std::string(119999, 'a'));
  EXPECT_EQ(b.files[1].chars_total, 120002u);
  EXPECT_TRUE(b.files[1].cut);
  // Rows are the non-blank lines less the header: rows.csv has three such lines, so 2 rows, and
  // header.tsv has one, so 0. The blank line is not counted but stays in the text.
  EXPECT_EQ(b.files[2].rows_total, 2u);
  EXPECT_EQ(b.files[2].text, "h1,h2\n\nx,1\ny,2");
  EXPECT_EQ(b.files[3].rows_total, 0u);
}

TEST_F(AttachmentReaderTest, NonRegularFilesNeverHangTheReader) {
  // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading would wait
  // forever and hang the test.
  const std::string fifo = (dir_ / "pipe.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(reasons(read_attachments({fifo})), std::vector<R>{R::Unsupported});
  // A FIFO swapped in after the metadata check: opening it must not wait
  // for a writer, and it is not read as a file.
  auto read = read_file_limited(fifo, 100);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), R::Unsupported);
  // A path that cannot be opened gets another reason than one that opens but is not a regular
  // file.
  EXPECT_EQ(read_file_limited((dir_ / "nope").string(), 100).error(), R::Unreadable);
}

TEST_F(AttachmentReaderTest, BatchIsWrittenInDeclaredFieldOrder) {
  // The angle brackets in the name each become a space. "h\n1\n" is 4 bytes on file but 3
  // characters once the last line end is trimmed, and its one line after the header gives
  // rows_total 1.
  const AttachmentBatch b = read_attachments({put("a<b>.csv", "h\n1\n"), put("x.txt", "t"), put("e.md", "")});
  EXPECT_EQ(to_compact_text(to_record(b)),
            R"({"files":[{"name":"a b .csv","kind":"csv","bytes":4,"text":"h\n1","chars_total":3,"rows_total":1,)"
            R"("cut":false},{"name":"x.txt","kind":"txt","bytes":1,"text":"t","chars_total":1,"rows_total":null,)"
            R"("cut":false}],"errors":[{"name":"e.md","reason":"empty"}]})");
}

TEST_F(AttachmentReaderTest, ConverterOutcomes) {
  // What the child writes to standard error matters only when its text is blank: it turns Empty
  // into Unreadable. A non-zero exit refuses the file even if text was printed. The output gets
  // the same line end and trimming treatment as a text file.
  const struct {
    const char* what;
    std::string body;
    std::optional<std::string> text;
    R reason = R::Unreadable;
  } cases[] = {
      {"text with warnings", "cat >/dev/null; echo warning >&2; printf 'line\\r\\nnext  \\n'", "line\nnext"},
      {"warnings and no text", "cat >/dev/null; echo broken >&2; printf '  \\n'", {}, R::Unreadable},
      {"blank without warnings", "cat >/dev/null; printf '\\n\\n'", {}, R::Empty},
      {"non-zero exit", "cat >/dev/null; echo text; exit 2", {}, R::Unreadable},
  };
  for (const auto& c : cases) {
    const AttachmentBatch b = read_attachments({put("d.odt", "document")}, fake_converter(c.body));
    if (c.text) {
      ASSERT_EQ(b.files.size(), 1u) << c.what;
      EXPECT_EQ(b.files[0].text, *c.text) << c.what;
    } else {
      EXPECT_EQ(reasons(b), std::vector<R>{c.reason}) << c.what;
    }
  }
}

TEST(DocumentConverter, CommandNamesTheKind) {
  // The flag is the one select_process_mode maps to ProcessMode::DocText, and the kind follows it
  // as the next argument.
  EXPECT_EQ(document_converter_command("rtf").args, (std::vector<std::string>{"--tovarin-doc-text", "rtf"}));
}

// The document-text child (this test program in that mode) on documents made
// at test time.
TEST_F(AttachmentReaderTest, RealDocumentConverters) {
  // All four documents carry the same two paragraphs, so one expected text serves every format.
  // The accented letter and the euro sign show that each format's own character coding is undone.
  const std::string docx = put("doc.docx", testing::make_docx("<w:p><w:r><w:t>Title</w:t></w:r></w:p><w:p><w:r>"
                                                              "<w:t>Body with caf\u00e9 and \u20ac.</w:t></w:r></w:p>"));
  const std::string odt =
      put("doc.odt", testing::make_odt("<text:h>Title</text:h><text:p>Body with caf\u00e9 and \u20ac.</text:p>"));
  // RTF as word processors write it: each \u escape followed by its
  // windows-1252 fallback.
  const std::string rtf = put("doc.rtf",
                              "{\\rtf1\\ansi\\ansicpg1252\\uc1{\\fonttbl{\\f0 Helvetica;}}\\f0 Title\\par\n"
                              "Body with caf\\u233\\'e9 and \\u8364\\'80.\\par}\n");
  // Here paragraphs end in a carriage return and the two special characters are windows-1252
  // bytes; the reader must turn both into the common form.
  const std::string word97 = put("word97.doc", testing::make_word97_doc("Title\rBody with caf\xE9 and \x80."));
  const AttachmentBatch b = read_attachments({docx, odt, rtf, word97});
  ASSERT_EQ(b.files.size(), 4u) << to_compact_text(to_record(b));
  for (const auto& f : b.files) EXPECT_EQ(f.text, "Title\nBody with caf\u00e9 and \u20ac.") << f.name;
  EXPECT_TRUE(b.errors.empty());

  // Documents saved under another format's extension are read by their
  // content; the kind stays the name's.
  std::vector<std::string> renamed;
  for (const auto& [from, to] : {std::pair{docx, "docx-named.doc"}, {odt, "odt-named.docx"}, {rtf, "rtf-named.doc"},
                                 {word97, "word97-named.odt"}}) {
    fs::copy_file(from, dir_ / to);
    renamed.push_back((dir_ / to).string());
  }
  const AttachmentBatch r = read_attachments(renamed);
  ASSERT_EQ(r.files.size(), 4u) << to_compact_text(to_record(r));
  for (const auto& f : r.files) EXPECT_EQ(f.text, "Title\nBody with caf\u00e9 and \u20ac.") << f.name;
  EXPECT_EQ(r.files[0].kind, "doc");
  EXPECT_EQ(r.files[1].kind, "docx");

  // Damaged input must end in Unreadable, not in partial text: an archive cut off after 100 bytes,
  // XML whose tags do not match, and 20000 RTF groups opened and never closed, which also tests
  // deep nesting.
  const AttachmentBatch bad = read_attachments({put("garbage.docx", testing::make_docx("<w:p/>").substr(0, 100)),
                                                put("garbage.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1junk")),
                                                put("garbage.odt", testing::make_zip({{"content.xml", "<a><b></a>"}})),
                                                put("garbage.rtf", "{\\rtf1 " + std::string(20000, '{'))});
  EXPECT_EQ(reasons(bad), (std::vector<R>{R::Unreadable, R::Unreadable, R::Unreadable, R::Unreadable}));
}

// 3 MB of text in a .docx and an .odt: read whole within the deadline (the
// benchmark shows how fast), the excerpt cut and the total counted.
TEST_F(AttachmentReaderTest, ThreeMegabytesOfTextAreReadWhole) {
  std::string docx_body, odt_text;
  uint64_t units = 0;
  // Each paragraph becomes one line, so the added 1 stands for its line end and units tracks the
  // length of the extracted text. The lines are plain ASCII, so their size in bytes is also their
  // count of characters.
  for (int i = 0; units < 3'000'000; ++i) {
    const std::string line = "Paragraph " + std::to_string(i) + " of a long report, with words enough to fill a line.";
    docx_body += "<w:p><w:r><w:t>" + line + "</w:t></w:r></w:p>";
    odt_text += "<text:p>" + line + "</text:p>";
    units += line.size() + 1;
  }
  const AttachmentBatch b =
      read_attachments({put("big.docx", testing::make_docx(docx_body)), put("big.odt", testing::make_odt(odt_text))});
  ASSERT_EQ(b.files.size(), 2u) << to_compact_text(to_record(b)).substr(0, 300);
  for (const auto& f : b.files) {
    EXPECT_EQ(f.chars_total, units - 1) << f.name;  // the last line end is trimmed
    EXPECT_TRUE(f.cut) << f.name;
  }
}

TEST_F(AttachmentReaderTest, PdfThroughTheOwnExecutable) {
  // Each string is one page. Pages are joined by a line end, so the empty second page appears as a
  // blank line in the expected text. Parentheses delimit strings in PDF syntax, so the first page
  // also checks that they come through as text.
  const std::string text_pdf = put("t.pdf", testing::make_pdf({"Hello (world)\nsecond line", "", "Last page"}));
  const AttachmentBatch b = read_attachments({
      text_pdf,
      put("locked.pdf", testing::make_pdf({"secret"}, {.locked = true})),
      put("garbage.pdf", "%PDF-1.4 nothing here"),
      put("blank.PDF", testing::make_pdf({"", ""})),
  });
  ASSERT_EQ(b.files.size(), 1u) << to_compact_text(to_record(b));
  EXPECT_EQ(b.files[0].kind, "pdf");
  EXPECT_EQ(b.files[0].text, "Hello (world)\nsecond line\n\nLast page");
  // The reasons follow the input order: the locked file, the garbage, then the PDF whose pages
  // hold no text. That last one is a readable document, so it counts as empty.
  EXPECT_EQ(reasons(b), (std::vector<R>{R::Unreadable, R::Unreadable, R::Empty}));

  // The helper's "input too large" answer and an unknown helper.
  AttachmentTools tools = default_attachment_tools();
  tools.pdf_helper = script("helper", "cat >/dev/null; exit 6").program;
  EXPECT_EQ(reasons(read_attachments({text_pdf}, tools)), std::vector<R>{R::TooBig});
  // With no helper set a PDF cannot be converted, and the read reports that for the file instead
  // of failing the batch.
  tools.pdf_helper.reset();
  EXPECT_EQ(reasons(read_attachments({text_pdf}, tools)), std::vector<R>{R::Unreadable});
}

// Many reads at once share the program's two converter places: the children
// run two at a time, start in the order their readers asked, and every read
// is answered with its own text. Each child takes 0.5 s, so each pair has
// ended well before the next one starts.
TEST_F(AttachmentReaderTest, ConcurrentReadsRunTwoConvertersAtATimeInOrder) {
  constexpr int kReads = 6;
  const std::string log = (dir_ / "children.log").string();
  AttachmentTools tools = default_attachment_tools();
  // The counts below are read from the global slots, so they mean something only if the default
  // tools use that same object.
  ASSERT_EQ(tools.converter_slots, &CONVERTER_SLOTS);
  // Each child logs its start and end (single short appends do not interleave).
  tools.pdf_helper = script("slow-helper", "name=$(cat); echo \"+$name\" >> " + log +
                                               "; sleep 0.5; echo \"-$name\" >> " + log + "; printf '%s' \"$name\"")
                         .program;

  // taken() keeps growing with every place asked for, including by readers still waiting, so it
  // reaches before + 6 while two children run at most. Earlier tests in this process may have
  // moved it, hence the starting value.
  const uint64_t before = CONVERTER_SLOTS.taken();
  std::vector<AttachmentBatch> answers(kReads);
  std::vector<std::thread> readers;
  const auto settled = [](const std::function<bool()>& done) {
    // Polls for up to 5 s, 500 times 10 ms, then asks once more so that a condition met during the
    // last sleep still counts.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  for (int i = 0; i < kReads; ++i) {
    const std::string path = put("r" + std::to_string(i) + ".pdf", "r" + std::to_string(i));
    // i and path are copied because the loop moves on while the thread runs. answers already has
    // its full size, so each thread writes its own element and nothing is reallocated.
    readers.emplace_back([&, i, path] { answers[i] = read_attachments({path}, tools); });
    // Each reader asks for its place before the next one starts.
    EXPECT_TRUE(settled([&] { return CONVERTER_SLOTS.taken() == before + i + 1; })) << i;
  }
  for (auto& t : readers) t.join();

  for (int i = 0; i < kReads; ++i) {
    ASSERT_EQ(answers[i].files.size(), 1u) << i;
    EXPECT_EQ(answers[i].files[0].text, "r" + std::to_string(i));
  }
  std::ifstream in(log);
  int running = 0, most = 0;
  std::vector<std::string> starts;
  for (std::string line; std::getline(in, line);) {
    // A "+" line is a child starting and a "-" line one ending, so running is the number alive at
    // that point in the log and most is its peak.
    running += line[0] == '+' ? 1 : -1;
    most = std::max(most, running);
    if (line[0] == '+') starts.push_back(line.substr(1));
  }
  // Exactly 2 shows both that the limit holds and that the two places are really used together.
  EXPECT_EQ(most, 2);
  // Two places let the reads in two by two, in the order they asked; within a
  // pair the children race to their first line.
  ASSERT_EQ(starts.size(), static_cast<size_t>(kReads));
  // Sorting inside each pair hides only the race between its two children: r1 before r0 passes,
  // while r2 before r1 still fails.
  for (size_t i = 0; i < starts.size(); i += 2) std::sort(starts.begin() + i, starts.begin() + i + 2);
  EXPECT_EQ(starts, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5"}));
  // Once all readers have been joined, every place must have been given back, or later reads in
  // this process would wait for it.
  EXPECT_EQ(CONVERTER_SLOTS.held(), 0u);
}

}  // namespace
}  // namespace tovarin
