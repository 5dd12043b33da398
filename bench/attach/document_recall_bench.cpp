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

#include <unicode/uchar.h>

#include "attach/attachment_reader.h"
#include "attach/attachment_text.h"
#include "attach/document_converter.h"
#include "attach/document_text_mode.h"

namespace {

namespace fs = std::filesystem;
using namespace tovarin;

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
  auto bytes = read_file_limited(path.string(), kDocumentKindLimit);
  if (!bytes) return {{}, bytes.error()};
  auto out = run_child_with_timeout(tools.document_command(document_format(kind, *bytes)), std::move(*bytes),
                                    classify_converter_exit, tools.limits);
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
  tools.document_command = [](std::string_view format) {
    return ChildCommand{TOVARIN_DOC_HELPER, {kDocumentTextMarker, std::string(format)}};
  };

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
