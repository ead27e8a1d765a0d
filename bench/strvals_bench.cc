// The `--set` parser on large texts: what each assignment costs once the tree
// it changes has grown.
//
//   build/bench/strvals_bench
//
// Rows (each one whole run of the parser, as a command pays it):
//   Flat          20,000 assignments "m.kN=1" in one text;
//   Deep          the same 5 maps deep ("m1.m2.m3.m4.m5.kN=1");
//   IntoLargeMap  100,000 assignments "m.kN=1", then 100 values "m.xN=1",
//                 each on its own as the repeated flag gives them;
//   LargeMapOnly  the 100 values alone, into the map of 100,000 keys (built
//                 outside the timing);
//   SameList      "a[0][65535]=1" 200 times in one text;
//   Lists         "a[N][65535]=1" for N = 0..199: 200 lists of 65,536 entries;
//   ListsBuildOnly  the same, the tree freed outside the timing;
//   ListsPastTheBudget  64 KiB of "a[N][65535]=1", refused at the budget
//                 (4,194,304 values) as a run refuses it.
// The 200 lists (13,107,200 values) are past the budget of a run: a Lambda
// deploy holds the values up to four times (the tree, its JSON text, the
// parsed text and the record decoded from it), 925 MB for these, where the
// budget keeps every run under 300 MB. Those rows give the parser a budget of
// their own, so that they still time the parser on that much.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "pkg/strvals/strvals.h"

namespace {

std::string Assignments(const std::string& prefix, int count, const std::string& suffix) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += prefix + std::to_string(i) + suffix;
  }
  return text;
}

// Room for the 200 lists, past a run's budget.
constexpr std::size_t kRoomy = std::size_t{1} << 28;

void Parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    nlohmann::json values = nlohmann::json::object();
    strvals::Budget budget(kRoomy);
    if (!strvals::ParseInto(text, values, budget).ok())
      state.SkipWithError("the text did not parse");
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Flat(benchmark::State& state) { Parse(state, Assignments("m.k", 20000, "=1")); }
BENCHMARK(BM_Flat)->Unit(benchmark::kMillisecond);

void BM_Deep(benchmark::State& state) {
  Parse(state, Assignments("m1.m2.m3.m4.m5.k", 20000, "=1"));
}
BENCHMARK(BM_Deep)->Unit(benchmark::kMillisecond);

std::vector<std::string> HundredValues() {
  std::vector<std::string> values;
  for (int i = 0; i < 100; ++i) values.push_back("m.x" + std::to_string(i) + "=1");
  return values;
}

void BM_IntoLargeMap(benchmark::State& state) {
  const std::string large = Assignments("m.k", 100000, "=1");
  const std::vector<std::string> values = HundredValues();
  for (auto _ : state) {
    nlohmann::json tree = nlohmann::json::object();
    if (!strvals::ParseInto(large, tree).ok()) state.SkipWithError("the text did not parse");
    for (const std::string& v : values) {
      if (!strvals::ParseInto(v, tree).ok()) state.SkipWithError("a value did not parse");
    }
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_IntoLargeMap)->Unit(benchmark::kMillisecond);

void BM_LargeMapOnly(benchmark::State& state) {
  nlohmann::json built = nlohmann::json::object();
  if (!strvals::ParseInto(Assignments("m.k", 100000, "=1"), built).ok()) {
    state.SkipWithError("the text did not parse");
  }
  const std::vector<std::string> values = HundredValues();
  for (auto _ : state) {
    state.PauseTiming();
    nlohmann::json tree = built;
    state.ResumeTiming();
    for (const std::string& v : values) {
      if (!strvals::ParseInto(v, tree).ok()) state.SkipWithError("a value did not parse");
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(tree);
    tree = nullptr;  // freed outside the timing
    state.ResumeTiming();
  }
}
// Each iteration copies the large map outside the timing: a few are enough.
BENCHMARK(BM_LargeMapOnly)->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_SameList(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += (i ? ",a" : "a") + std::string("[0][65535]=1");
  Parse(state, text);
}
BENCHMARK(BM_SameList)->Unit(benchmark::kMillisecond);

void BM_Lists(benchmark::State& state) { Parse(state, Assignments("a[", 200, "][65535]=1")); }
BENCHMARK(BM_Lists)->Unit(benchmark::kMillisecond);

// The same without freeing the tree, which is most of the row above.
void BM_ListsBuildOnly(benchmark::State& state) {
  const std::string text = Assignments("a[", 200, "][65535]=1");
  for (auto _ : state) {
    nlohmann::json values = nlohmann::json::object();
    strvals::Budget budget(kRoomy);
    if (!strvals::ParseInto(text, values, budget).ok())
      state.SkipWithError("the text did not parse");
    state.PauseTiming();
    benchmark::DoNotOptimize(values);
    values = nullptr;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ListsBuildOnly)->Unit(benchmark::kMillisecond);

void BM_ListsPastTheBudget(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < 64 * 1024; ++i) {
    text += (i ? ",a[" : "a[") + std::to_string(i) + "][65535]=1";
  }
  for (auto _ : state) {
    nlohmann::json values = nlohmann::json::object();
    if (strvals::ParseInto(text, values).ok()) state.SkipWithError("the text was not refused");
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_ListsPastTheBudget)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
