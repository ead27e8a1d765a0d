// The AWS layer's speed: a 23-region fan-out against a real moto_server on
// loopback, with the regions in parallel (the query as the server runs it, on
// the worker pool) against the same calls made one after another and with a
// thread per region (the fan-out before the pool), the bucket listing of 100
// buckets in every region on the pool against a thread per region and per
// bucket, each with the process's peak thread count; and the signer's
// signatures per second.
//
//   build/bench/aws_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pkg/aws/client.h"
#include "pkg/aws/signer.h"
#include "pkg/basic/aws_regions.h"
#include "pkg/models/rows.h"
#include "tests/fake_server.h"
#include "tests/moto_server.h"
#include "tests/thread_peak.h"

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

void ReportThreads(benchmark::State& state, testfixtures::ThreadPeak& peak) {
  state.counters["threads_before"] = peak.start();
  state.counters["peak_threads"] = peak.Stop();
}

// DescribeDBInstances in all 23 regions, one task per region on the pool.
void RunParallel(benchmark::State& state) {
  auto row = Row();
  webctx::BasicContext ctx;
  testfixtures::ThreadPeak peak;
  for (auto _ : state) {
    models::AwsResources res;
    row.DescribeRDSInstancesForAllRegion(ctx, res);
    benchmark::DoNotOptimize(res);
  }
  ReportThreads(state, peak);
  state.counters["regions"] = static_cast<double>(basic::AWSRegions().size());
}

// The same with a thread started per region, as the fan-out ran before the pool.
void RunThreadPerRegion(benchmark::State& state) {
  auto row = Row();
  webctx::BasicContext ctx;
  testfixtures::ThreadPeak peak;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (const auto& region : basic::AWSRegions()) {
      threads.emplace_back([&, region] {
        auto r = row.DescribeRDSInstances(ctx, region);
        benchmark::DoNotOptimize(r);
      });
    }
    for (auto& t : threads) t.join();
  }
  ReportThreads(state, peak);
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

void BM_FanOutThreadPerRegion(benchmark::State& state) {
  if (StartMoto(state)) RunThreadPerRegion(state);
}
BENCHMARK(BM_FanOutThreadPerRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 buckets tagged for "bench", made once in moto (which lists every bucket
// in each region) with plain requests.
constexpr int kBuckets = 100;
bool SeedBuckets(benchmark::State& state) {
  if (!StartMoto(state)) return false;
  static std::string failure = [] {
    auto transport = aws::DefaultTransport();
    for (int i = 0; i < kBuckets; ++i) {
      std::string url =
          testfixtures::SharedMoto().Endpoint() + "/bench-bucket-" + std::to_string(i);
      aws::HttpRequest create{"PUT", url, {}, ""};
      aws::HttpRequest tag{"PUT",
                           url + "?tagging",
                           {{"Content-Type", "application/xml"}},
                           "<Tagging><TagSet><Tag><Key>" + models::EnvironmentTagKey("bench") +
                               "</Key><Value>true</Value></Tag></TagSet></Tagging>"};
      for (const auto* req : {&create, &tag}) {
        auto r = transport->Send(*req, {});
        if (!r) return r.error().Message();
        if (r->status >= 300) return "moto answered " + std::to_string(r->status) + ": " + r->body;
      }
    }
    return std::string();
  }();
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  return failure.empty();
}

void BM_BucketsFanOutPool(benchmark::State& state) {
  if (!SeedBuckets(state)) return;
  auto row = Row();
  webctx::BasicContext ctx;
  testfixtures::ThreadPeak peak;
  for (auto _ : state) {
    auto r = row.ListBucketsInEnvironment(ctx, "bench");
    if (!r.ok()) state.SkipWithError(r.error().Message().c_str());
    benchmark::DoNotOptimize(r);
  }
  ReportThreads(state, peak);
}
BENCHMARK(BM_BucketsFanOutPool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listing as it ran before the pool: a thread per region, and inside each
// a thread per bucket for its tags.
void BM_BucketsFanOutThreadPerItem(benchmark::State& state) {
  if (!SeedBuckets(state)) return;
  auto row = Row();
  webctx::BasicContext ctx;
  testfixtures::ThreadPeak peak;
  for (auto _ : state) {
    std::vector<std::thread> regions;
    for (const auto& region : basic::AWSRegions()) {
      regions.emplace_back([&, region] {
        auto s3 = row.S3Client(ctx, region);
        if (!s3) return;
        auto list = s3->CallAll("ListBuckets");
        if (!list || !(*list)["Buckets"].is_array()) return;
        std::vector<std::thread> items;
        for (const auto& bucket : (*list)["Buckets"]) {
          items.emplace_back([&s3, &bucket] {
            auto tags = s3->Call("GetBucketTagging", {{"Bucket", bucket["Name"]}});
            benchmark::DoNotOptimize(tags);
          });
        }
        for (auto& t : items) t.join();
      });
    }
    for (auto& t : regions) t.join();
  }
  ReportThreads(state, peak);
}
BENCHMARK(BM_BucketsFanOutThreadPerItem)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_FanOutThreadPerRegion50ms(benchmark::State& state) {
  setenv("AWS_ENDPOINT_URL", SlowRegion().BaseUrl().c_str(), 1);
  RunThreadPerRegion(state);
}
BENCHMARK(BM_FanOutThreadPerRegion50ms)->Unit(benchmark::kMillisecond)->UseRealTime();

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
