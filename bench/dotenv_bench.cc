// Loading a ".env" into the environment view zel's readers share, as the
// start of every run pays it: the file read, parsed, judged name by name and
// held beside the process environment (which it leaves as it was).
//
//   build/bench/dotenv_bench
//
// Rows, each from 64 KiB to 1 MiB (the most a ".env" may hold), with the
// bytes per second, which stay flat when the cost is linear:
//   ShortNames  distinct names "V<n>=1", one a line (1 MiB: about 117,000);
//   CrLf        the same with CR LF line ends;
//   BlankLines  CR LF alone, the most line ends a text can hold.
// Each load starts from a fresh view over the process's own environment.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "pkg/config/dotenv.h"
#include "pkg/config/dotenv_reach.h"
#include "pkg/config/envconf.h"
#include "pkg/config/environment.h"

namespace {

std::string Lines(std::size_t size, const std::string& end) {
  std::string text;
  text.reserve(size + 32);
  for (std::size_t n = 0;; ++n) {
    // Named first: on "V" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
    const std::string number = std::to_string(n);
    std::string line = "V" + number + "=1" + end;
    if (text.size() + line.size() > size) break;
    text += line;
  }
  return text;
}

std::string Blank(std::size_t size) {
  std::string text;
  while (text.size() + 2 <= size) text += "\r\n";
  return text;
}

const config::DotenvRules& Rules() {
  static const config::DotenvRules rules([] {
    std::vector<config::DotenvSetting> all = config::EnvironmentDotenvSettings();
    for (auto& s : config::EnvConfDotenvSettings()) all.push_back(std::move(s));
    return all;
  }());
  return rules;
}

void Load(benchmark::State& state, const std::string& text) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("dotenv_bench_" + std::to_string(::getpid()) + ".env"))
                               .string();
  std::ofstream(path, std::ios::binary) << text;
  // Every line is taken: as many names as the text has "=".
  config::MapEnvironment check;
  config::LoadDotenv(path, check, Rules());
  if (check.DotenvNames().size() !=
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '='))) {
    state.SkipWithError("the text did not load whole");
  }
  for (auto _ : state) {
    config::ProcessEnvironment env;
    auto ignored = config::LoadDotenv(path, env, Rules());
    benchmark::DoNotOptimize(ignored);
    benchmark::DoNotOptimize(env);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void ShortNames(benchmark::State& state) {
  Load(state, Lines(static_cast<std::size_t>(state.range(0)), "\n"));
}
void CrLf(benchmark::State& state) {
  Load(state, Lines(static_cast<std::size_t>(state.range(0)), "\r\n"));
}
void BlankLines(benchmark::State& state) {
  Load(state, Blank(static_cast<std::size_t>(state.range(0))));
}

}  // namespace

BENCHMARK(ShortNames)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(CrLf)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BlankLines)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
