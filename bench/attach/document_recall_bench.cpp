// The document converters on a folder of real documents, against a reference
// text export of each (reference/NAME.EXT.txt). For every document with
// reference words it prints the word recall (the share of the reference's
// words, counted with multiplicity and compared case-folded, that the
// converter's text holds too), the wall time of the conversion and, where it
// failed, the reader's refusal word; then the recall distribution, the
// unreadable count and the time per document.
//
// The text is the converter's whole output as the attachment reader cleans
// it, not the reader's 120,000-unit excerpt, so that large documents are
// measured in full.
//
// First, the same child on documents made here with 3 MB of text (.docx,
// .odt, .rtf): its wall time and its memory peak (maximum resident set).
//
//   document_recall_bench CORPUS/documents [--only=EXT] [--quiet]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include "attach/attachment_reader.h"
#include "attach/attachment_text.h"
#include "attach/document_converter.h"
#include "attach/document_text_mode.h"
#include "attach/office_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace tovarin;

constexpr char kGnuTime[] = "/usr/bin/time";

// Case-folded runs of letters, digits and combining marks.
std::map<std::string, long> words_of(std::string_view text) {
  std::map<std::string, long> words;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) ++words[word];
    word.clear();
  };
  size_t at = 0;
  while (at < text.size()) {
    const char32_t c = next_char(text, at);
    const auto type = u_charType(static_cast<UChar32>(c));
    const bool mark = type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
    if (u_isalnum(static_cast<UChar32>(c)) || mark) {
      append_utf8(word, static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)));
    } else {
      flush();
    }
  }
  flush();
  return words;
}

double recall(const std::map<std::string, long>& reference, const std::map<std::string, long>& got) {
  long total = 0, found = 0;
  for (const auto& [w, n] : reference) {
    total += n;
    const auto it = got.find(w);
    if (it != got.end()) found += std::min(n, it->second);
  }
  return total == 0 ? 1.0 : static_cast<double>(found) / static_cast<double>(total);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Converted {
  std::string text;
  std::optional<AttachErrorReason> refused;
};

// The reader's road for one document, without its excerpt.
Converted convert(const fs::path& path, const std::string& kind, const AttachmentTools& tools) {
  FifoSlots::Slot turn = tools.converter_slots->take();
  auto bytes = read_file_limited(path.string(), kDocumentKindLimit);
  if (!bytes) return {{}, bytes.error()};
  auto out = run_child_with_timeout(std::move(turn), tools.document_command(kind),
                                    std::move(*bytes), classify_converter_exit, tools.limits);
  if (!out) return {{}, out.error()};
  std::string text = clean_attachment_text(collect_child_output(*out));
  if (trimmed_len(text) == 0) return {{}, out->stderr_seen ? AttachErrorReason::Unreadable : AttachErrorReason::Empty};
  return {std::move(text), std::nullopt};
}

struct Row {
  std::string name;
  std::optional<double> recall;  // none without reference words
  double seconds;
  std::optional<AttachErrorReason> refused;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// 3 MB of text in paragraphs of a few runs each, as word processors write it.
std::vector<std::pair<std::string, std::string>> generated_documents() {
  std::string docx, odt, rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0\n";
  for (size_t text = 0, i = 0; text < 3'000'000; ++i) {
    const std::string a = "Paragraph " + std::to_string(i) + " of the report, ";
    const std::string b = "with a bold part";
    const std::string c = " and a plain end, as long as an ordinary sentence in a long document.";
    docx += "<w:p><w:r><w:t xml:space=\"preserve\">" + a + "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>" + b +
            "</w:t></w:r><w:r><w:t xml:space=\"preserve\">" + c + "</w:t></w:r></w:p>";
    odt += "<text:p>" + a + "<text:span>" + b + "</text:span>" + c + "</text:p>";
    rtf += "\\pard " + a + "{\\b " + b + "}" + c + "\\par\n";
    text += a.size() + b.size() + c.size() + 1;
  }
  return {{"docx", tovarin::testing::make_docx(docx)}, {"odt", tovarin::testing::make_odt(odt)}, {"rtf", rtf + "}"}};
}

// Runs the child on `path` with its output discarded: wall seconds and the
// child's maximum resident set in KiB (-1 when unknown). The peak is taken by
// GNU time: a child's peak starts at its parent's (the kernel carries it
// across exec), and time's own size is far below this process's.
std::pair<double, long> run_measured(const std::string& format, const fs::path& path) {
  const fs::path peak_file = path.string() + ".peak";
  const bool timed = ::access(kGnuTime, X_OK) == 0;
  std::vector<std::string> args;
  if (timed) args = {kGnuTime, "-o", peak_file.string(), "-f", "%M"};
  for (const std::string& a : {std::string(TOVARIN_DOC_HELPER), std::string(kDocumentTextMarker), format})
    args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return {-1, -1};
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
  long kib = -1;
  if (timed) std::ifstream(peak_file) >> kib;
  return {seconds, kib};
}

void measure_generated() {
  const fs::path dir = fs::temp_directory_path() / ("tovarin-doc-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::pair<std::string, size_t>> written;
  for (const auto& [format, bytes] : generated_documents()) {
    std::ofstream(dir / ("generated." + format), std::ios::binary) << bytes;
    written.emplace_back(format, bytes.size());
  }
  for (const auto& [format, size] : written) {
    const auto [seconds, kib] = run_measured(format, dir / ("generated." + format));
    std::printf("generated 3 MB of text as .%-4s (%7zu bytes): %.3f s, memory peak %s\n", format.c_str(), size,
                seconds, kib < 0 ? "unknown (GNU time is not installed)" : (std::to_string(kib) + " KiB").c_str());
  }
  fs::remove_all(dir);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS/documents [--only=EXT] [--quiet]\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  std::string only;
  bool quiet = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--only=")) only = a.substr(7);
    if (a == "--quiet") quiet = true;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // The document-text child of this build (the bench itself has no such mode).
  AttachmentTools tools = default_attachment_tools();
  tools.document_command = [](std::string_view kind) {
    return ChildCommand{TOVARIN_DOC_HELPER, {kDocumentTextMarker, std::string(kind)}};
  };

  measure_generated();

  std::vector<fs::path> docs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) docs.push_back(e.path());
  std::sort(docs.begin(), docs.end());

  std::vector<Row> rows;
  for (const fs::path& doc : docs) {
    const auto kind = attachment_kind(doc.string());
    if (!kind || *kind == "pdf" || (!only.empty() && *kind != only)) continue;
    const fs::path ref = dir / "reference" / (doc.filename().string() + ".txt");
    const auto reference = fs::exists(ref) ? words_of(lossy_utf8(read_all(ref))) : std::map<std::string, long>{};
    const auto start = std::chrono::steady_clock::now();
    const Converted c = convert(doc, *kind, tools);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::optional<double> r;
    if (!reference.empty()) r = recall(reference, words_of(c.text));
    rows.push_back({doc.filename().string(), r, seconds, c.refused});
    if (!quiet) {
      const std::string recall_text = r ? std::to_string(*r).substr(0, 5) : "  -  ";
      std::printf("%-58s recall %s  %7.3f s  %zu chars%s%s\n", doc.filename().string().c_str(), recall_text.c_str(),
                  seconds, c.text.size(), c.refused ? "  " : "",
                  c.refused ? std::string(attach_error_word(*c.refused)).c_str() : "");
    }
  }

  std::vector<double> recalls, times;
  int unreadable = 0, empty = 0, below_09 = 0, below_05 = 0, slow = 0;
  for (const Row& r : rows) {
    times.push_back(r.seconds);
    if (r.refused == AttachErrorReason::Unreadable) ++unreadable;
    if (r.refused == AttachErrorReason::Empty) ++empty;
    if (r.seconds > 5.0) ++slow;
    if (!r.recall) continue;
    recalls.push_back(*r.recall);
    if (*r.recall < 0.9) ++below_09;
    if (*r.recall < 0.5) ++below_05;
  }
  const size_t n = recalls.size();
  double total_time = 0;
  for (double t : times) total_time += t;
  std::printf("\ndocuments %zu, %zu with reference words\n", rows.size(), n);
  std::printf("recall >= 0.9: %zu (%.1f%%)   < 0.9: %d   < 0.5: %d\n", n - below_09,
              n ? 100.0 * static_cast<double>(n - below_09) / static_cast<double>(n) : 0.0, below_09, below_05);
  std::printf("recall min %.3f  p10 %.3f  p25 %.3f  median %.3f\n", percentile(recalls, 0), percentile(recalls, 0.10),
              percentile(recalls, 0.25), percentile(recalls, 0.5));
  std::printf("unreadable %d   empty %d\n", unreadable, empty);
  std::printf("time per document: mean %.3f s  median %.3f s  p90 %.3f s  max %.3f s  over 5 s: %d\n",
              rows.empty() ? 0.0 : total_time / static_cast<double>(rows.size()), percentile(times, 0.5), percentile(times, 0.9),
              percentile(times, 1.0), slow);
  return 0;
}
