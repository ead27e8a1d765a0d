// Decoding and encoding a large pod list with the generated records.
//
//   python3 bench/gen_podlist.py /tmp/podlist.json 20   # ~18 MB, a V1PodList
//   build/bench/record_bench /tmp/podlist.json [--plain-heap]
//
// Reports MB/s of the input text per benchmark (simdjson's own DOM parse of the
// same text is the anchor row), and the peak resident memory of one decode and
// one encode of it, against the size of the input, with the share of the parse
// alone (the parsed document lives until the records are filled). That first
// parse and decode run in a process that has not touched such memory yet: their
// times and page faults are what a command receiving a large answer pays, and
// they are reported too.
//
// The size table decodes the list with its items repeated 1, 4 and 16 times,
// each size in a fresh process the benchmark starts: the first decode of that
// process (what a command pays), the median of the decodes after it, and the
// process's peak memory against the input. The benchmark keeps its heap as zel
// does (sdk::KeepFreedMemory); --plain-heap leaves the allocator as it
// comes, for comparison.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "pkg/sdk/model/kept_heap.h"
#include "pkg/sdk/model/json_codec.h"
#include "pkg/sdk/model/json_reader.h"
#include "pkg/sdk/model/models.h"

extern char** environ;

namespace {

std::string g_text;

// Peak resident memory of the process so far. Read from the kernel's high-water
// mark of this program's memory: getrusage's figure also counts what the
// process held before it started this program (the benchmark that spawned it).
long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + std::strlen("VmHWM:"));
  }
  return 0;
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

// Reads the list at `path` with its items repeated `times` times: a larger
// answer of the same shape. Empty when the file cannot be read or holds no
// "items" array.
std::string ReadRepeated(const char* path, int times) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(0);
  std::string text;
  // Room for the whole text up front: no copy of it is freed along the way,
  // which would count in the process's memory.
  text.reserve(size * static_cast<std::size_t>(times) + static_cast<std::size_t>(times) +
               4 * simdjson::SIMDJSON_PADDING);
  text.resize(size);
  in.read(text.data(), static_cast<std::streamsize>(size));
  constexpr std::string_view kItems = "\"items\":[";
  const std::size_t open = text.find(kItems);
  const std::size_t close = text.rfind(']');
  if (open == std::string::npos || close == std::string::npos || close <= open + kItems.size()) {
    return {};
  }
  const std::size_t begin = open + kItems.size();
  const std::string tail = text.substr(close);
  text.resize(close);
  for (int i = 1; i < times; ++i) {
    text += ',';
    text.append(text, begin, close - begin);
  }
  text += tail;
  // Parsed in place, as a body received whole is: a text ending just before
  // the end of a memory page is copied before the parse (the parser reads a
  // little past the end), which would add a copy to one size and not another
  // by where the allocator put it. Leading blanks move the end.
  const uintptr_t end = reinterpret_cast<uintptr_t>(text.data() + text.size());
  if (end % 4096 == 0 || end % 4096 > 4096 - 2 * simdjson::SIMDJSON_PADDING) {
    text.insert(0, 4 * simdjson::SIMDJSON_PADDING, ' ');
  }
  return text;
}

// One size of the table, as the process measuring it prints it.
struct SizeRow {
  int times = 0;
  double input_mb = 0;
  double first_ms = 0;
  long first_faults = 0;
  double warm_ms = 0;  // median
  long warm_faults = 0;
  // Peak resident memory above the process's start, against the input: after
  // the first decode, and after all of them.
  double first_peak = 0;
  double peak = 0;
};

constexpr int kWarmDecodes = 5;

// The body of the process that measures one size: prints its row.
int MeasureOneSize(const char* path, int times) {
  long baseline = CurrentRssKb();
  std::string text = ReadRepeated(path, times);
  if (text.empty()) {
    std::cerr << "cannot read a pod list from " << path << "\n";
    return 2;
  }
  SizeRow row;
  row.times = times;
  row.input_mb = static_cast<double>(text.size()) / 1e6;
  std::vector<double> ms;
  std::vector<long> faults;
  // Made before the first decode: room allocated between decodes would sit
  // among what the last decode freed and keep the next from reusing it whole.
  ms.reserve(kWarmDecodes + 1);
  faults.reserve(kWarmDecodes + 1);
  for (int i = 0; i <= kWarmDecodes; ++i) {
    auto list = std::make_unique<sdk::V1PodList>();
    Mark start = Now();
    errors::Status s = list->UnmarshalJSON(text);
    Mark end = Now();
    if (!s.ok()) {
      std::cerr << "decode failed: " << s.error().Message() << "\n";
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end.at - start.at).count());
    faults.push_back(end.faults - start.faults);
    list.reset();  // as in the steady loop, freeing is not timed
    if (i == 0) row.first_peak = static_cast<double>(PeakRssKb() - baseline) / 1e3 / row.input_mb;
  }
  row.first_ms = ms[0];
  row.first_faults = faults[0];
  ms.erase(ms.begin());
  faults.erase(faults.begin());
  std::sort(ms.begin(), ms.end());
  std::sort(faults.begin(), faults.end());
  row.warm_ms = ms[ms.size() / 2];
  row.warm_faults = faults[faults.size() / 2];
  row.peak = static_cast<double>(PeakRssKb() - baseline) / 1e3 / row.input_mb;
  std::printf("%d %.3f %.3f %ld %.3f %ld %.4f %.4f\n", row.times, row.input_mb, row.first_ms,
              row.first_faults, row.warm_ms, row.warm_faults, row.first_peak, row.peak);
  return 0;
}

// Runs this program again to measure one size in a fresh process.
bool RunOneSize(const char* path, int times, bool plain_heap, SizeRow& row) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string times_arg = "--one-size=" + std::to_string(times);
  std::vector<char*> args = {const_cast<char*>("record_bench"), const_cast<char*>(path),
                             times_arg.data()};
  if (plain_heap) args.push_back(const_cast<char*>("--plain-heap"));
  args.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string out;
  char buf[256];
  ssize_t n = 0;
  while (err == 0 && (n = read(pipe_fds[0], buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  if (err != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(out.c_str(), "%d %lf %lf %ld %lf %ld %lf %lf", &row.times, &row.input_mb,
                     &row.first_ms, &row.first_faults, &row.warm_ms, &row.warm_faults,
                     &row.first_peak, &row.peak) == 8;
}

void ReportSizes(const char* path, bool plain_heap) {
  std::printf("\nthe pod list's items repeated; each size in a fresh process (%s heap)\n",
              plain_heap ? "plain" : "kept");
  std::printf("%5s %9s %10s %8s %10s %7s %7s %7s %11s %11s\n", "size", "input MB", "first ms",
              "faults", "warm ms", "faults", "ms/MB", "first/", "peak/input", "peak/input");
  std::printf("%5s %9s %10s %8s %10s %7s %7s %7s %11s %11s\n", "", "", "", "", "(median)", "",
              "(warm)", "warm", "(first)", "(all)");
  std::vector<SizeRow> rows;
  for (int times : {1, 4, 16}) {
    SizeRow row;
    if (!RunOneSize(path, times, plain_heap, row)) {
      std::printf("%4dx  (failed)\n", times);
      continue;
    }
    std::printf("%4dx %9.1f %10.1f %8ld %10.1f %7ld %7.2f %7.2f %10.2fx %10.2fx\n", row.times,
                row.input_mb, row.first_ms, row.first_faults, row.warm_ms, row.warm_faults,
                row.warm_ms / row.input_mb, row.first_ms / row.warm_ms, row.first_peak, row.peak);
    rows.push_back(row);
  }
  if (rows.size() != 3) return;
  double peak = 0;
  for (const SizeRow& r : rows) peak = std::max(peak, r.peak);
  std::printf(
      "ms per MB at 16x against 1x: %.2f; first decode against warm at 1x: %.2f; "
      "highest peak: %.2fx input\n\n",
      (rows[2].warm_ms / rows[2].input_mb) / (rows[0].warm_ms / rows[0].input_mb),
      rows[0].first_ms / rows[0].warm_ms, peak);
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flags first: the heap settings are the process's first step, as in zel.
  bool plain_heap = false;
  int one_size = 0;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--plain-heap") {
      plain_heap = true;
    } else if (arg.starts_with("--one-size=")) {
      one_size = std::atoi(argv[i] + std::strlen("--one-size="));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!plain_heap) sdk::KeepFreedMemory();
  argc = static_cast<int>(rest.size());
  argv = rest.data();
  if (one_size > 0 && argc >= 2) return MeasureOneSize(argv[1], one_size);

  long baseline = CurrentRssKb();
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::cerr << "usage: record_bench PODLIST.json [--plain-heap] [benchmark flags]\n"
                 "(write one from the repository's root with: python3 bench/gen_podlist.py "
                 "PODLIST.json 20)\n";
    return 2;
  }
  g_text = ReadRepeated(argv[1], 1);
  if (g_text.empty()) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  ReportPeakMemory(baseline);
  ReportSizes(argv[1], plain_heap);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
