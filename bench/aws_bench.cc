// The AWS layer's speed: a 23-region fan-out against a real moto_server on
// loopback, with the regions in parallel (the query as the server runs it)
// against the same calls made one after another, and the signer's
// signatures per second.
//
//   build/bench/aws_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "pkg/aws/client.h"
#include "pkg/aws/signer.h"
#include "pkg/basic/aws_regions.h"
#include "pkg/models/rows.h"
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
  return true;
}

// DescribeDBInstances in all 23 regions, one task per region.
void BM_FanOutParallel(benchmark::State& state) {
  if (!StartMoto(state)) return;
  auto row = Row();
  webctx::BasicContext ctx;
  for (auto _ : state) {
    models::AwsResources res;
    row.DescribeRDSInstancesForAllRegion(ctx, res);
    benchmark::DoNotOptimize(res);
  }
  state.counters["regions"] = static_cast<double>(basic::AWSRegions().size());
}
BENCHMARK(BM_FanOutParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 23 one-region queries, one after another.
void BM_FanOutSequential(benchmark::State& state) {
  if (!StartMoto(state)) return;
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
BENCHMARK(BM_FanOutSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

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
