// The AWS layer's speed: a 23-region fan-out against a real moto_server on
// loopback, with the regions in parallel (the query as the server runs it)
// against the same calls made one after another, and the signer's
// signatures per second.
//
//   build/bench/aws_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "pkg/aws/client.h"
#include "pkg/aws/signer.h"
#include "pkg/basic/aws_regions.h"
#include "pkg/models/rows.h"
#include "tests/fake_server.h"
#include "tests/moto_server.h"

namespace {

models::AWSIntegration Row() {
  models::AWSIntegration row;
  row.ID = "bench";
  row.AWSAccessKeyID = rowstore::Bytes{"AKIDBENCH"};
  row.AWSSecretAccessKey = rowstore::Bytes{"secret"};
  return row;
}

bool StartMoto(benchmark::State& state) {
  auto& moto = testfixtures::SharedMoto();
  if (!moto.Started().ok()) {
    state.SkipWithError(moto.Started().error().Message().c_str());
    return false;
  }
  setenv("AWS_ENDPOINT_URL", moto.Endpoint().c_str(), 1);
  // moto builds each region's backend on first use: pay that once, untimed.
  static bool warm = [] {
    webctx::BasicContext ctx;
    for (const auto& region : basic::AWSRegions()) (void)Row().DescribeRDSInstances(ctx, region);
    return true;
  }();
  return warm;
}

// DescribeDBInstances in all 23 regions, one task per region.
void RunParallel(benchmark::State& state) {
  auto row = Row();
  webctx::BasicContext ctx;
  for (auto _ : state) {
    models::AwsResources res;
    row.DescribeRDSInstancesForAllRegion(ctx, res);
    benchmark::DoNotOptimize(res);
  }
  state.counters["regions"] = static_cast<double>(basic::AWSRegions().size());
}

// The same 23 one-region queries, one after another.
void RunSequential(benchmark::State& state) {
  auto row = Row();
  webctx::BasicContext ctx;
  for (auto _ : state) {
    for (const auto& region : basic::AWSRegions()) {
      auto r = row.DescribeRDSInstances(ctx, region);
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["regions"] = static_cast<double>(basic::AWSRegions().size());
}

void BM_FanOutParallel(benchmark::State& state) {
  if (StartMoto(state)) RunParallel(state);
}
BENCHMARK(BM_FanOutParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FanOutSequential(benchmark::State& state) {
  if (StartMoto(state)) RunSequential(state);
}
BENCHMARK(BM_FanOutSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same fan-out against a loopback stand-in that answers after 50 ms, as a
// distant region would: moto answers from one Python process, so on loopback
// it shows the layer's overhead but not the network's wait.
constexpr int kLatencyMs = 50;
testfixtures::FakeServer& SlowRegion() {
  static auto* server = [] {
    auto* s = new testfixtures::FakeServer();
    s->SetHandler([](const testfixtures::RecordedRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyMs));
      return testfixtures::CannedResponse::Text(
          "200 OK", "text/xml",
          "<DescribeDBInstancesResponse><DescribeDBInstancesResult><DBInstances/>"
          "</DescribeDBInstancesResult></DescribeDBInstancesResponse>");
    });
    return s;
  }();
  return *server;
}

void BM_FanOutParallel50ms(benchmark::State& state) {
  setenv("AWS_ENDPOINT_URL", SlowRegion().BaseUrl().c_str(), 1);
  RunParallel(state);
}
BENCHMARK(BM_FanOutParallel50ms)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FanOutSequential50ms(benchmark::State& state) {
  setenv("AWS_ENDPOINT_URL", SlowRegion().BaseUrl().c_str(), 1);
  RunSequential(state);
}
BENCHMARK(BM_FanOutSequential50ms)->Unit(benchmark::kMillisecond)->UseRealTime();

// One query-protocol request serialized and signed.
void BM_SignV4(benchmark::State& state) {
  aws::Config cfg;
  cfg.region = "eu-west-1";
  cfg.credentials = {"AKIDEXAMPLE", "secret", "token"};
  aws::Client rds("rds", cfg);
  auto req = rds.SignedRequest("DescribeDBInstances", {{"MaxRecords", 100}});
  if (!req.ok()) {
    state.SkipWithError(req.error().Message().c_str());
    return;
  }
  auto now = timeutil::SystemClock().Now();
  for (auto _ : state) {
    aws::HttpRequest r = *req;
    aws::SignV4(r, cfg.credentials, "eu-west-1", "rds", now);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignV4);

}  // namespace

BENCHMARK_MAIN();
