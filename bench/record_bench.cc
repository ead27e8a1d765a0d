// Decoding and encoding a large pod list with the generated records.
//
//   python3 gen_podlist.py /tmp/podlist.json 20   # ~18 MB, a V1PodList
//   build/bench/record_bench /tmp/podlist.json
//
// Reports MB/s of the input text per benchmark (simdjson's own DOM parse of the
// same text is the anchor row), and the peak resident memory of one decode and
// one encode of it, against the size of the input, with the share of the parse
// alone (the parsed document lives until the records are filled). That first
// parse and decode run in a process that has not touched such memory yet: their
// times and page faults are what a command receiving a large answer pays, and
// they are reported too.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "pkg/sdk/model/json_codec.h"
#include "pkg/sdk/model/json_reader.h"
#include "pkg/sdk/model/models.h"

namespace {

std::string g_text;

// Peak resident memory of the process so far.
long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Page faults of the process so far, and the time now, to tell a step's cost.
struct Mark {
  long faults;
  std::chrono::steady_clock::time_point at;
};

Mark Now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {usage.ru_minflt + usage.ru_majflt, std::chrono::steady_clock::now()};
}

void ReportStep(const char* what, const Mark& from) {
  Mark to = Now();
  std::printf("first %s in this process: %.1f ms, %ld page faults\n", what,
              std::chrono::duration<double, std::milli>(to.at - from.at).count(),
              to.faults - from.faults);
}

// Resident memory now.
long CurrentRssKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

void BM_DecodePodList(benchmark::State& state) {
  for (auto _ : state) {
    auto list = std::make_unique<sdk::V1PodList>();
    errors::Status s = list->UnmarshalJSON(g_text);
    if (!s.ok()) state.SkipWithError(s.error().Message().c_str());
    benchmark::DoNotOptimize(list);
    // Freeing the records is not decoding: keep it out of the measured time.
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_text.size()));
}
BENCHMARK(BM_DecodePodList)->Unit(benchmark::kMillisecond);

void BM_EncodePodList(benchmark::State& state) {
  sdk::V1PodList list;
  if (!list.UnmarshalJSON(g_text).ok()) state.SkipWithError("decode failed");
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = list.MarshalJSON();
    if (!out.ok()) state.SkipWithError(out.error().Message().c_str());
    size = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_EncodePodList)->Unit(benchmark::kMillisecond);

// The anchor: simdjson's own DOM parse of the same text, into a parser that
// keeps its buffers, as the record decoder's parser does.
void BM_SimdjsonDomParse(benchmark::State& state) {
  simdjson::dom::parser parser;
  // The first parse sizes the buffers and faults their pages in, which costs
  // many times the parse; the record decoder's kept parser has paid it too.
  if (parser.parse(g_text).error()) state.SkipWithError("parse failed");
  for (auto _ : state) {
    auto doc = parser.parse(g_text);
    if (doc.error()) state.SkipWithError(simdjson::error_message(doc.error()));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_text.size()));
}
BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond);

// One decode and encode before the benchmarks run: the peak memory against the input.
void ReportPeakMemory(long baseline_kb) {
  long before = CurrentRssKb();
  double input_mb = static_cast<double>(g_text.size()) / 1e6;
  long after_parse = 0;
  {
    // The parse alone, through the same kept parser the decode uses next: the
    // decode reuses its pages, so what the decode adds beyond it is the records.
    Mark start = Now();
    auto parsed = sdk::ParseJson(g_text);
    if (!parsed.ok()) {
      std::cerr << "parse failed\n";
      return;
    }
    ReportStep("parse", start);
    after_parse = PeakRssKb();
  }
  {
    sdk::V1PodList list;
    Mark start = Now();
    if (!list.UnmarshalJSON(g_text).ok()) {
      std::cerr << "decode failed\n";
      return;
    }
    ReportStep("decode (its parse reuses the parser above)", start);
    long after_decode = PeakRssKb();
    start = Now();
    auto out = list.MarshalJSON();
    ReportStep("encode", start);
    long after_encode = PeakRssKb();
    std::printf("input: %.1f MB, %zu pods, output %.1f MB\n", input_mb, list.GetItems().size(),
                static_cast<double>(out->size()) / 1e6);
    std::printf(
        "RSS with the input loaded: %.1f MB; peak after decode: %.1f MB, after encode: %.1f MB\n",
        before / 1e3, after_decode / 1e3, after_encode / 1e3);
    std::printf(
        "peak above the start-up baseline, input included: decode %.2fx, encode %.2fx input\n",
        static_cast<double>(after_decode - baseline_kb) / 1e3 / input_mb,
        static_cast<double>(after_encode - baseline_kb) / 1e3 / input_mb);
    std::printf("of the decode peak: the parsed document %.2fx input, the records %.2fx input\n",
                static_cast<double>(after_parse - before) / 1e3 / input_mb,
                static_cast<double>(after_decode - after_parse) / 1e3 / input_mb);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long baseline = CurrentRssKb();
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::cerr << "usage: record_bench PODLIST.json [benchmark flags]\n"
                 "(write one with: python3 gen_podlist.py PODLIST.json 20)\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  in.seekg(0, std::ios::end);
  g_text.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(g_text.data(), static_cast<std::streamsize>(g_text.size()));
  ReportPeakMemory(baseline);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
