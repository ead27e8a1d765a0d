// The "--set" parser on long texts: many assignments into one list, into one
// map, and to the entries of one list in turn, at 4 KiB, 32 KiB and 128 KiB
// (the most one environment variable such as ZEL_SET may hold). Each
// assignment works on the value it goes through in place, so the time grows
// with the length of the text, not with its square.
//
//   build/bench/strvals_bench
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "pkg/strvals/strvals.h"

namespace {

enum Shape { kSameEntry, kManyKeys, kGrowingList };

std::string Text(Shape shape, std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    switch (shape) {
      case kSameEntry:
        text += "a[65536]=1,";
        break;
      case kManyKeys:
        text += "m.k" + std::to_string(i) + "=1,";
        break;
      case kGrowingList:
        text += "l[" + std::to_string(i) + "]=1,";
        break;
    }
  }
  return text;
}

void BM_Parse(benchmark::State& state) {
  const std::string text =
      Text(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    nlohmann::json values = nlohmann::json::object();
    if (!strvals::ParseInto(text, values).ok()) state.SkipWithError("the text did not parse");
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Parse)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({{kSameEntry, kManyKeys, kGrowingList}, {4096, 32768, 131072}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
