// The PDF-text mode against poppler's own pdftotext on the same multi-page
// PDFs, both as whole processes (start-up, parsing, text, output); the
// "ratio" counter is the mode's wall time over pdftotext's. Target: at most 1.1
// on the long documents, and at most 1.0 for the child on small files (one
// page to forty), where start-up is most of the time and every library the
// child loads shows.
//
//   attach_bench [--benchmark_min_time=2]
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "attach/pdf_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path g_dir;

// Pages of prose-like lines, different on every page.
std::string make_document(int pages, int lines) {
  std::vector<std::string> texts;
  for (int p = 0; p < pages; ++p) {
    std::string page;
    for (int l = 0; l < lines; ++l) {
      page += "Page " + std::to_string(p + 1) + " line " + std::to_string(l + 1) +
              ": the quick brown fox jumps over the lazy dog, again and again.\n";
    }
    texts.push_back(page);
  }
  return tovarin::testing::make_pdf(texts, {.font_size = 9});
}

fs::path document(const benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0)), lines = static_cast<int>(state.range(1));
  const fs::path p = g_dir / ("doc-" + std::to_string(pages) + "x" + std::to_string(lines) + ".pdf");
  if (!fs::exists(p)) std::ofstream(p, std::ios::binary) << make_document(pages, lines);
  return p;
}

// Runs argv with standard input from `in` (or none) and output to /dev/null.
int run(const std::vector<std::string>& args, const std::string& in) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::vector<std::string> owned = args;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds_of(const std::vector<std::string>& args, const std::string& in, benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  if (run(args, in) != 0) state.SkipWithError(("failed: " + args[0]).c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration runs both programs on the same document, in alternating
// order, so load on the machine falls on both alike. The iteration time is
// the mode's; the counters give both means and their ratio.
void mode_versus_pdftotext(benchmark::State& state, const char* program) {
  const std::string pdf = document(state);
  const std::vector<std::string> mode = {program, "--tovarin-pdf-text"};
  const std::vector<std::string> tool = {"/usr/bin/pdftotext", "-q", "-enc", "UTF-8", pdf, "-"};
  double mode_total = 0, tool_total = 0;
  bool mode_first = true;
  for (auto _ : state) {
    double m, t;
    if (mode_first) {
      m = seconds_of(mode, pdf, state);
      t = seconds_of(tool, "", state);
    } else {
      t = seconds_of(tool, "", state);
      m = seconds_of(mode, pdf, state);
    }
    mode_first = !mode_first;
    mode_total += m;
    tool_total += t;
    state.SetIterationTime(m);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["mode_ms"] = 1000 * mode_total / n;
  state.counters["pdftotext_ms"] = 1000 * tool_total / n;
  state.counters["ratio"] = tool_total > 0 ? mode_total / tool_total : 0;
}

// The child the attachment reader runs, and the application's own mode (which
// first loads the desktop libraries).
void BM_HelperVersusPdftotext(benchmark::State& state) { mode_versus_pdftotext(state, TOVARIN_PDF_HELPER); }
void BM_ApplicationModeVersusPdftotext(benchmark::State& state) { mode_versus_pdftotext(state, TOVARIN_PROGRAM); }

// {pages, lines per page}: each document stays under the mode's 120,000-unit
// mark, so both programs extract every page and do the same work.
void documents(benchmark::internal::Benchmark* b) {
  b->Args({20, 70})->Args({150, 9})->Args({400, 3})->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_HelperVersusPdftotext)->Apply(documents);
BENCHMARK(BM_ApplicationModeVersusPdftotext)->Apply(documents);

// Small files as people attach them: a one-page letter, a four-page paper, a
// forty-page report (forty pages of 35 lines stay under the 120,000 mark).
void BM_HelperVersusPdftotextSmallFiles(benchmark::State& state) { mode_versus_pdftotext(state, TOVARIN_PDF_HELPER); }
BENCHMARK(BM_HelperVersusPdftotextSmallFiles)
    ->Args({1, 40})
    ->Args({4, 40})
    ->Args({40, 35})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_dir = fs::temp_directory_path() / ("tovarin-pdf-bench-" + std::to_string(getpid()));
  fs::create_directories(g_dir);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_dir);
  return 0;
}
