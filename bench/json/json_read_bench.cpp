// Reading JSON from outside grows with the text, not faster: a journal line or
// an answer of many keys, read ten times wider. Google Benchmark fits the
// complexity over the range (the "BigO" row): N or NlgN (a map's insertions)
// is what reading should cost; N^2 is the cost of an order-keeping object,
// whose every insertion searches the keys before it.
#include <benchmark/benchmark.h>

#include <string>

#include "journal/journal.h"
#include "util/json.h"

namespace {

// A segment record followed by `keys` unknown fields, as a foreign writer might leave it.
std::string wide_line(int64_t keys) {
  std::string line = R"({"seq":1,"source":"mic","start_ms":1,"end_ms":5,"status":"ok")";
  for (int64_t i = 0; i < keys; ++i) line += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  line += "}";
  return line;
}

void BM_JournalLineOfManyKeys(benchmark::State& state) {
  const std::string line = wide_line(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tovarin::parse_segment_record(line));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_JournalLineOfManyKeys)->RangeMultiplier(10)->Range(1'000, 100'000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_AnswerOfManyKeys(benchmark::State& state) {
  const std::string text = wide_line(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tovarin::parse_json(text));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnswerOfManyKeys)->RangeMultiplier(10)->Range(1'000, 100'000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
