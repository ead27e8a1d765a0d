// Look-ups and paged listings through the row store, against the same
// statements run by pgbench as the anchor.
//
//   build/bench/rowstore_bench [--benchmark_min_time=3]
//
// Starts its own PostgreSQL server (tests/postgres_server.h), fills the
// environments table with 100,000 rows over 10 organisations, runs the
// Google Benchmark cases (one and four threads over one shared handle), then
// runs pgbench (prepared statements, 5 s, one and four clients) on the same
// two statements and prints both rates and their ratio. Goal: the row store
// within 1.5x of pgbench.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>

#include "pkg/models/rows.h"
#include "pkg/models/test_schema.h"
#include "pkg/rowstore/db.h"
#include "tests/postgres_server.h"
#include "tests/process_runner.h"

namespace {

// The insert in main and both pgbench scripts repeat these figures as literals (100000, 10, 49). A
// change here alone would make look-ups miss or compare unlike work.
constexpr int kRows = 100000;
constexpr int kOrgs = 10;
// Each organisation owns 10,000 rows, and the last page starts at 49 * 20 = 980, so every page
// drawn is full.
constexpr int kPages = 50;
// Assigned in main before the benchmarks start; all benchmark threads then query through this one
// handle.
rowstore::DB g_db;

const char kColumns[] =
    "id, created_at, updated_at, deleted_at, region, name, vpc, uid, organization_id, tf_configs, "
    "status, is_setup, cloud_provider, cloud_integration_id";

void BM_LookupById(benchmark::State& state) {
  // Seeding by thread index gives each thread its own sequence, and the same one on every run.
  std::mt19937 rng(static_cast<unsigned>(state.thread_index()) + 1);
  std::uniform_int_distribution<int> ids(1, kRows);
  int64_t found = 0;
  for (auto _ : state) {
    int id = ids(rng);
    models::Environment e;
    e.ID = static_cast<uint64_t>(id);
    // Row g was stored with organization_id g % 10, so the filter has to be derived from the id:
    // 12345 is found only under "5". The id itself travels in e.ID.
    auto st = g_db.Where("organization_id = ?", {std::to_string(id % kOrgs)}).First(e);
    if (!st.ok()) {
      state.SkipWithError(st.error().Message().c_str());
      break;
    }
    found += e.ID != 0;
  }
  // Yields the items_per_second counter that Rates collects for the final table.
  state.SetItemsProcessed(found);
}
// Wall-clock time makes the rate comparable with pgbench's tps, and puts "/real_time" into the
// name that main looks up.
BENCHMARK(BM_LookupById)->Threads(1)->Threads(4)->UseRealTime();

void BM_PagedListing(benchmark::State& state) {
  std::mt19937 rng(static_cast<unsigned>(state.thread_index()) + 1);
  std::uniform_int_distribution<int> orgs(0, kOrgs - 1), pages(0, kPages - 1);
  std::vector<models::Environment> rows;
  for (auto _ : state) {
    auto st = g_db.Where("organization_id = ?", {std::to_string(orgs(rng))})
                  .Order("created_at desc")
                  .Limit(20)
                  .Offset(pages(rng) * 20)
                  .Find(rows);
    // The vector is reused between iterations, so this check also relies on Find replacing the
    // previous page instead of appending to it.
    if (!st.ok() || rows.size() != 20) {
      state.SkipWithError(st.ok() ? "short page" : st.error().Message().c_str());
      break;
    }
  }
  // One item is one page, not one row, to match a pgbench transaction that runs one listing.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PagedListing)->Threads(1)->Threads(4)->UseRealTime();

// pgbench's transactions per second for `script` with `clients` clients.
double Pgbench(const testfixtures::PostgresServer& pg, const std::string& script, int clients) {
  std::string path = "/tmp/zel_rowstore_bench_" + std::to_string(clients) + ".sql";
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before pgbench opens it.
  std::ofstream(path) << script;
  // Without -n pgbench would first vacuum its own standard tables, which this database does not
  // have.
  auto r = testfixtures::RunProcess(
      {pg.BinDir() + "/pgbench", "-n", "-M", "prepared", "-T", "5", "-c", std::to_string(clients),
       "-j", std::to_string(clients), "-f", path, "-h", pg.Host(), "-p", std::to_string(pg.Port()),
       "-U", pg.User(), "rowstore_bench"},
      testfixtures::CurrentEnvironment());
  std::smatch m;
  if (r.exit_code != 0 || !std::regex_search(r.out, m, std::regex(R"(tps = ([0-9.]+))"))) {
    std::fprintf(stderr, "pgbench failed: %s%s\n", r.out.c_str(), r.err.c_str());
    return 0;
  }
  return std::stod(m[1]);
}

class Rates : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      // Keyed by the full run name; a repeated run of the same name overwrites the earlier rate.
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  auto& pg = testfixtures::SharedPostgres();
  // Each setup step runs only if the one before succeeded, so st keeps the first error.
  auto st = pg.Started();
  if (st.ok()) st = pg.Psql("postgres", "DROP DATABASE IF EXISTS rowstore_bench");
  if (st.ok()) st = pg.CreateDatabase("rowstore_bench");
  if (st.ok()) st = pg.Psql("rowstore_bench", models::kTestSchema);
  if (st.ok()) {
    // Row g is g seconds old, which makes created_at distinct and the listing order definite. The
    // index covers the organisation filter together with that order.
    st = pg.Psql("rowstore_bench",
                 "INSERT INTO environments (created_at, updated_at, region, name, vpc, uid, "
                 "organization_id, status, cloud_provider) SELECT now() - g * interval '1 s', "
                 "now(), 'us-east-1', 'env' || g, 'vpc-' || g, 'uid-' || g, (g % 10)::text, "
                 "'ready', 'aws' FROM generate_series(1, 100000) g;"
                 "CREATE INDEX ON environments (organization_id, created_at); ANALYZE;");
  }
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  rowstore::ConnParams params;
  params.keywords = {{"host", pg.Host()},
                     {"port", std::to_string(pg.Port())},
                     {"user", pg.User()},
                     {"dbname", "rowstore_bench"}};
  auto db = rowstore::DB::Open(params);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().Message().c_str());
    return 1;
  }
  g_db = *db;

  benchmark::Initialize(&argc, argv);
  Rates rates;
  // Finishes before any pgbench run starts, so the two loads never compete for the server.
  benchmark::RunSpecifiedBenchmarks(&rates);

  const std::string lookup = std::string("\\set id random(1, 100000)\n\\set org :id % 10\n") +
                             "SELECT " + kColumns +
                             " FROM environments WHERE deleted_at IS NULL AND id = :id AND "
                             "(organization_id = :org) ORDER BY id LIMIT 1;\n";
  const std::string listing =
      std::string("\\set org random(0, 9)\n\\set off random(0, 49) * 20\n") + "SELECT " + kColumns +
      " FROM environments WHERE deleted_at IS NULL AND "
      "(organization_id = :org) ORDER BY created_at DESC LIMIT 20 OFFSET "
      ":off;\n";
  std::printf("\n%-32s %12s %12s %8s\n", "statement", "row store/s", "pgbench/s", "ratio");
  for (int clients : {1, 4}) {
    for (auto [name, script] :
         {std::pair{"BM_LookupById", lookup}, std::pair{"BM_PagedListing", listing}}) {
      // Must equal the library's own run name, such as "BM_LookupById/real_time/threads:4". A case
      // left out by a filter reads as 0 here.
      std::string key = std::string(name) + "/real_time/threads:" + std::to_string(clients);
      double ours = rates.rates[key];
      double anchor = Pgbench(pg, script, clients);
      // Above 1 means the row store is slower: 30,000 tps against 20,000 look-ups prints 1.50x.
      std::printf("%-32s %12.0f %12.0f %7.2fx\n", key.c_str(), ours, anchor,
                  ours > 0 ? anchor / ours : 0.0);
    }
  }
  return 0;
}
