#include "pkg/rowstore/db.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "pkg/rowstore/deadline.h"
#include "tests/postgres_server.h"
#include "tests/rowstore_fixture.h"
#include "tests/silent_listener.h"
#include "tests/stalling_relay.h"

namespace rowstore {
namespace {

// A JSON column of the kind the rows use.
struct Meta {
  nlohmann::json doc;
  errors::Result<std::string> Value() const { return doc.dump(); }
  errors::Status Scan(const DbValue& v) {
    if (v.kind != DbValue::Kind::kBytes) {
      return errors::Error("Failed to unmarshal JSONB value:" + v.ToString());
    }
    auto parsed = nlohmann::json::parse(v.data, nullptr, false);
    if (parsed.is_discarded()) return errors::Error("bad json");
    doc = std::move(parsed);
    return errors::Ok();
  }
};

struct Widget {
  uint64_t ID = 0;
  timeutil::Time CreatedAt{}, UpdatedAt{};
  std::optional<timeutil::Time> DeletedAt;
  std::string Name;
  std::string Owner;
  Bytes Secret;
  Meta Doc;
  std::optional<uint64_t> Link;
  bool Active = false;
  int Hooked = 0;

  static const Table<Widget>& RowTable() {
    static const auto* t = &(*new Table<Widget>("widgets"))
                                .Col("id", &Widget::ID, kPrimaryKey | kAutoIncrement)
                                .Col("created_at", &Widget::CreatedAt, kCreatedAt)
                                .Col("updated_at", &Widget::UpdatedAt, kUpdatedAt)
                                .Col("deleted_at", &Widget::DeletedAt, kDeletedAt)
                                .Col("name", &Widget::Name)
                                .Col("owner", &Widget::Owner)
                                .Col("secret", &Widget::Secret)
                                .Col("doc", &Widget::Doc)
                                .Col("link", &Widget::Link)
                                .Col("active", &Widget::Active, kDefault)
                                .BeforeSave([](Widget& w) -> errors::Status {
                                  if (w.Name == "forbidden") return errors::Error("bad name");
                                  ++w.Hooked;
                                  return errors::Ok();
                                });
    return *t;
  }
};

constexpr char kSchema[] = R"(
CREATE TABLE widgets (
  id bigserial PRIMARY KEY,
  created_at timestamptz, updated_at timestamptz, deleted_at timestamptz,
  name text UNIQUE, owner text, secret bytea, doc jsonb, link bigint,
  active boolean DEFAULT true);
CREATE INDEX ON widgets (deleted_at);
)";

class RowStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testfixtures::OpenDatabase("rowstore_test", kSchema, &db_)); }

  Widget Make(const std::string& name, const std::string& owner) {
    Widget w;
    w.Name = name;
    w.Owner = owner;
    w.Doc.doc = {{"n", name}};
    auto r = db_.Create(w);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error().Message());
    return w;
  }

  DB db_;
};

TEST_F(RowStoreTest, RowsRoundTripWithHooksStampsDefaultsAndJson) {
  Widget w;
  w.Name = "first";
  w.Secret.data = std::string("\0\x01\xff key", 8);
  w.Doc.doc = {{"git_config", {{"provider", "github"}}}};
  w.Link = 7;
  auto created = db_.Create(w);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(*created, 1);
  EXPECT_GT(w.ID, 0u);
  EXPECT_EQ(w.Hooked, 1);
  EXPECT_NE(w.CreatedAt, timeutil::Time{});
  EXPECT_TRUE(w.Active);  // the column default applied to the zero value

  Widget back;
  back.ID = w.ID;
  ASSERT_TRUE(db_.First(back).ok());
  EXPECT_EQ(back.Name, "first");
  EXPECT_EQ(back.Secret, w.Secret);
  EXPECT_EQ(back.Doc.doc, w.Doc.doc);
  EXPECT_EQ(back.Link, std::optional<uint64_t>(7));
  EXPECT_EQ(back.CreatedAt, w.CreatedAt);
  EXPECT_FALSE(back.DeletedAt.has_value());

  // A failing hook stops the write.
  Widget bad;
  bad.Name = "forbidden";
  auto refused = db_.Create(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "bad name");
  EXPECT_EQ(*db_.Count<Widget>(), 1);
}

TEST_F(RowStoreTest, HostileValuesAreStoredAndMatchedAsPlainData) {
  const std::vector<std::string> hostile = {
      "it's", "a'; DROP TABLE widgets; --", "x sslmode=disable", "?", "$1", "back\\slash"};
  for (const auto& name : hostile) Make(name, "o");
  for (const auto& name : hostile) {
    SCOPED_TRACE(name);
    Widget w;
    ASSERT_TRUE(db_.Where("name = ?", {name}).First(w).ok());
    EXPECT_EQ(w.Name, name);
    Widget by_eq;
    ASSERT_TRUE(db_.Where(Cond::Eq({{"name", name}})).First(by_eq).ok());
    EXPECT_EQ(by_eq.ID, w.ID);
  }
  EXPECT_EQ(*db_.Count<Widget>(), static_cast<int64_t>(hostile.size()));
}

// Condition text with quotes, semicolons, comments or unbalanced parentheses,
// and text made at run time, do not compile (testdata/condition_text.cc).
TEST_F(RowStoreTest, ConditionsAndOrderingsOutsideTheRulesAreRefused) {
  Make("a", "o");
  Widget w;
  struct Case {
    const char* what;
    DB db;
  };
  const std::vector<Case> cases = {
      {"too few arguments", db_.Where("name = ? and owner = ?", {"a"})},
      {"too many arguments", db_.Where("name = ?", {"a", "b"})},
      {"unknown column", db_.Where(Cond::Eq({{"nope", "a"}}))},
      {"order by unknown column", db_.Order("name; DROP TABLE widgets")},
      {"order with a bad direction", db_.Order("name sideways")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Widget> found;
    EXPECT_FALSE(c.db.Find(found).ok());
  }
  EXPECT_EQ(*db_.Count<Widget>(), 1);
}

TEST_F(RowStoreTest, NotFoundUniqueViolationAndOtherErrorsAreTold) {
  Make("dup", "o");
  Widget missing;
  missing.ID = 999999;
  auto st = db_.First(missing);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(IsNotFound(st.error()));
  EXPECT_EQ(st.error().Message(), "record not found");

  Widget again;
  again.Name = "dup";
  auto r = db_.Create(again);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(IsNotFound(r.error()));
  EXPECT_EQ(SqlState(r.error()), "23505");
  EXPECT_EQ(r.error().Message(),
            "ERROR: duplicate key value violates unique constraint \"widgets_name_key\" "
            "(SQLSTATE 23505)");

  auto raw = db_.Exec("SELECT * FROM no_such_table");
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(SqlState(raw.error()), "42P01");
  EXPECT_FALSE(IsNotFound(raw.error()));

  DB none;
  EXPECT_FALSE(none.First(missing).ok());
  EXPECT_FALSE(IsNotFound(none.First(missing).error()));
}

TEST_F(RowStoreTest, UpdatesDeletesAndSoftDeletion) {
  Widget a = Make("a", "o1");
  Make("b", "o1");
  Make("c", "o2");

  // Only the non-zero members are written, with the update stamp.
  Widget change;
  change.ID = a.ID;
  change.Owner = "o3";
  auto n = db_.Updates(change);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 1);
  Widget back;
  back.ID = a.ID;
  ASSERT_TRUE(db_.First(back).ok());
  EXPECT_EQ(back.Owner, "o3");
  EXPECT_EQ(back.Name, "a");
  EXPECT_GT(back.UpdatedAt, a.UpdatedAt);

  // A condition matching several rows changes them all and says so.
  Widget owner2;
  owner2.Owner = "o9";
  n = db_.Where("owner = ?", {"o1"}).Updates(owner2);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1);  // "a" moved to o3 above

  // No key and no condition: refused, nothing touched. A scope narrows
  // reads and writes alike but is no condition.
  Widget all;
  all.Owner = "everyone";
  const DB scoped = db_.Scope(Cond::Eq({{"owner", Arg("o9")}}));
  for (const DB& h : {db_, scoped}) {
    auto updated = h.Updates(all);
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().Message(), ErrMissingWhere.Message());
    auto deleted = h.Delete(Widget{});
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().Message(), "WHERE conditions required");
  }
  EXPECT_EQ(*db_.Where("owner = ?", {"everyone"}).Count<Widget>(), 0);
  EXPECT_EQ(*scoped.Count<Widget>(), 1);  // "b"
  EXPECT_EQ(*scoped.Where("name = ?", {"c"}).Count<Widget>(), 0);

  // Soft deletion hides the row from every read.
  auto d = db_.Delete(a);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, 1);
  EXPECT_TRUE(IsNotFound(db_.First(back).error()));
  EXPECT_EQ(*db_.Count<Widget>(), 2);
  EXPECT_EQ(*db_.Delete(a), 0);  // already gone
  auto stamped = db_.Exec("SELECT 1 FROM widgets WHERE deleted_at IS NOT NULL");
  EXPECT_EQ(*stamped, 1);
}

TEST_F(RowStoreTest, ListingsOrderLimitAndOffset) {
  for (const char* name : {"d", "b", "a", "c", "e"}) Make(name, "o");
  std::vector<Widget> page;
  ASSERT_TRUE(db_.Order("name desc").Limit(2).Offset(1).Find(page).ok());
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].Name, "d");
  EXPECT_EQ(page[1].Name, "c");
  // Count ignores paging.
  EXPECT_EQ(*db_.Order("name").Limit(1).Count<Widget>(), 5);
}

TEST_F(RowStoreTest, TransactionsCommitRollBackAndNest) {
  auto st = db_.Transaction([&](const DB& tx) -> errors::Status {
    Widget w;
    w.Name = "kept";
    if (auto r = tx.Create(w); !r) return r.error();
    // A failing inner step rolls back to its savepoint only.
    auto inner = tx.Transaction([](const DB& tx2) -> errors::Status {
      Widget x;
      x.Name = "dropped";
      if (auto r = tx2.Create(x); !r) return r.error();
      return errors::Error("inner failure");
    });
    EXPECT_FALSE(inner.ok());
    return errors::Ok();
  });
  ASSERT_TRUE(st.ok()) << st.error().Message();
  Widget w;
  EXPECT_TRUE(db_.Where("name = ?", {"kept"}).First(w).ok());
  EXPECT_TRUE(IsNotFound(db_.Where("name = ?", {"dropped"}).First(w).error()));

  st = db_.Transaction([&](const DB& tx) -> errors::Status {
    Widget x;
    x.Name = "never";
    if (auto r = tx.Create(x); !r) return r.error();
    return errors::Error("outer failure");
  });
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(IsNotFound(db_.Where("name = ?", {"never"}).First(w).error()));

  EXPECT_TRUE(IsInvalidTransaction(db_.Commit().error()));
  EXPECT_TRUE(IsInvalidTransaction(db_.Rollback().error()));
  auto tx = db_.Begin();
  ASSERT_TRUE(tx.ok());
  EXPECT_TRUE(tx->Commit().ok());
  EXPECT_TRUE(IsInvalidTransaction(tx->Commit().error()));
}

TEST_F(RowStoreTest, ManyThreadsShareOneHandle) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        Widget w;
        // Named first: on "t" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
        const std::string thread = std::to_string(t);
        w.Name = "t" + thread + "-" + std::to_string(i);
        if (!db_.Create(w).ok()) ++failures;
        Widget back;
        back.ID = w.ID;
        if (!db_.First(back).ok() || back.Name != w.Name) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*db_.Count<Widget>(), 200);
}

TEST_F(RowStoreTest, ResolverRoutesOneTableToASecondDatabase) {
  rowstore::DB archive;
  ASSERT_TRUE(testfixtures::OpenDatabase("rowstore_archive", kSchema, &archive));
  ASSERT_TRUE(
      db_.AddResolver(testfixtures::TestDatabaseParams("rowstore_archive"), "widgets").ok());
  Make("routed", "o");
  EXPECT_EQ(*archive.Count<Widget>(), 1);
  EXPECT_EQ(*db_.Exec("SELECT 1 FROM widgets"), 0);  // raw SQL stays on the first database
  // A second route for the table is refused and the first one stays.
  auto again = db_.AddResolver(testfixtures::TestDatabaseParams("rowstore_test"), "widgets");
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(*db_.Count<Widget>(), 1);
}

template <class T>
errors::Status StatusOf(const errors::Result<T>& r) {
  return r.ok() ? errors::Ok() : errors::Status(r.error());
}

// Runs `fn` on a thread of its own and waits at most `limit` for it, so a
// wait without end fails the test instead of hanging it.
template <class Fn>
std::optional<errors::Status> Within(std::chrono::seconds limit, Fn fn) {
  auto done = std::make_shared<std::promise<errors::Status>>();
  auto answer = done->get_future();
  std::thread([done, fn] { done->set_value(fn()); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// The waits of the store end: a full pool within its acquire deadline, a
// statement at the server's statement limit.
TEST_F(RowStoreTest, AFullPoolAndALongStatementEndWithinTheirLimits) {
  auto params = testfixtures::TestDatabaseParams("rowstore_test");
  params.pool_size = 1;
  params.acquire_timeout = std::chrono::milliseconds(300);
  params.statement_timeout = std::chrono::milliseconds(200);
  auto db = DB::Open(params);
  ASSERT_TRUE(db.ok()) << db.error().Message();

  auto tx = db->Begin();  // holds the only connection
  ASSERT_TRUE(tx.ok()) << tx.error().Message();
  auto start = std::chrono::steady_clock::now();
  auto waited =
      Within(std::chrono::seconds(10), [d = *db] { return StatusOf(d.Exec("SELECT 1")); });
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(tx->Rollback().ok());
  ASSERT_TRUE(waited.has_value()) << "Acquire waited past 10 s";
  ASSERT_FALSE(waited->ok());
  EXPECT_EQ(waited->error().Message(), "no free database connection within 300 ms (all 1 in use)");
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_TRUE(db->Exec("SELECT 1").ok());  // the connection is back

  start = std::chrono::steady_clock::now();
  auto slept = Within(std::chrono::seconds(20),
                      [d = *db] { return StatusOf(d.Exec("SELECT pg_sleep(30)")); });
  ASSERT_TRUE(slept.has_value()) << "the statement ran past 20 s";
  ASSERT_FALSE(slept->ok());
  EXPECT_EQ(SqlState(slept->error()), "57014") << slept->error().Message();
  // The server's own time-out answered, before the client's deadline.
  EXPECT_EQ(slept->error().Message(),
            "ERROR: canceling statement due to statement timeout (SQLSTATE 57014)");
  EXPECT_FALSE(IsDeadlineExceeded(slept->error()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The pooled backends of `app` (its "application_name"), as the server
// lists them; `active` only those running a statement.
int64_t Backends(const DB& db, const std::string& app, bool active = false) {
  auto n = db.Exec(active ? "SELECT 1 FROM pg_stat_activity WHERE application_name = $1 AND "
                            "state = 'active'"
                          : "SELECT 1 FROM pg_stat_activity WHERE application_name = $1",
                   {app});
  return n.ok() ? *n : -1;
}

// Waits (10 s at most) until `app` has `n` backends.
bool WaitForBackends(const DB& db, const std::string& app, int64_t n, bool active = false) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Backends(db, app, active) != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ConnParams AppParams(const std::string& app, int pool_size) {
  auto params = testfixtures::TestDatabaseParams("rowstore_test");
  params.keywords.emplace_back("application_name", app);
  params.pool_size = pool_size;
  return params;
}

using testfixtures::ThroughRelay;

// Connections through `relay`, with short deadlines: a statement of 1 s, a
// margin and a wait for its cancel of half a second each.
ConnParams QuietPathParams(const std::string& app, int pool_size,
                           const testfixtures::StallingRelay& relay) {
  using namespace std::chrono_literals;
  auto params = ThroughRelay(AppParams(app, pool_size), relay);
  params.statement_timeout = 1000ms;
  params.deadline_margin = 500ms;
  params.cancel_timeout = 500ms;
  return params;
}

// A database restart, as its pooled connections see it: every backend
// ended while idle. No statement fails for it: a connection found gone is
// dropped before anything is sent on it, so the next statements (8 at once)
// run on new backends, and a lost connection is never handed out again.
TEST_F(RowStoreTest, EndedBackendsCostNoStatement) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE backends (pid int); CREATE TABLE ended (pid int)").ok());
  for (int pool : {8, 4}) {
    SCOPED_TRACE(pool);
    const std::string app = "zel_restart_" + std::to_string(pool);
    auto db = DB::Open(AppParams(app, pool));
    ASSERT_TRUE(db.ok()) << db.error().Message();
    // Every connection of the pool open, and idle.
    std::vector<DB> held;
    for (int i = 0; i < pool; ++i) {
      auto tx = db->Begin();
      ASSERT_TRUE(tx.ok()) << tx.error().Message();
      held.push_back(*tx);
    }
    for (const DB& tx : held) ASSERT_TRUE(tx.Rollback().ok());
    ASSERT_EQ(Backends(db_, app), pool);
    ASSERT_TRUE(db_.Exec("DELETE FROM backends; DELETE FROM ended").ok());
    ASSERT_TRUE(
        db_.Exec("INSERT INTO ended SELECT pid FROM pg_stat_activity WHERE application_name = $1",
                 {app})
            .ok());
    ASSERT_TRUE(db_.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                         " WHERE application_name = $1",
                         {app})
                    .ok());
    ASSERT_TRUE(WaitForBackends(db_, app, 0));

    std::vector<std::string> failures(8);
    std::vector<std::thread> statements;
    for (size_t i = 0; i < failures.size(); ++i) {
      statements.emplace_back([&, i] {
        auto n = db->Exec("INSERT INTO backends SELECT pg_backend_pid()");
        if (!n) failures[i] = n.error().Message();
      });
    }
    for (auto& t : statements) t.join();
    EXPECT_EQ(failures, std::vector<std::string>(8));
    EXPECT_EQ(*db_.Exec("SELECT 1 FROM backends"), 8);
    EXPECT_EQ(*db_.Exec("SELECT 1 FROM backends JOIN ended USING (pid)"), 0);
  }
}

// A statement whose backend ends while it runs (the backend ended, or the
// server restarted) may have done its work: it is not sent again, and its
// error names what libpq was told; the pool goes on.
TEST_F(RowStoreTest, AStatementEndedWhileItRunsIsNotSentAgain) {
  auto& pg = testfixtures::SharedPostgres();
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "a restart" : "the backend ended");
    ASSERT_TRUE(db_.Exec("DROP SEQUENCE IF EXISTS tries; CREATE SEQUENCE tries").ok());
    const std::string app = "zel_midrun";
    auto db = DB::Open(AppParams(app, 1));
    ASSERT_TRUE(db.ok()) << db.error().Message();
    auto run = std::async(std::launch::async, [d = *db] {
      return StatusOf(d.Exec("SELECT nextval('tries'), pg_sleep(30)"));
    });
    ASSERT_TRUE(WaitForBackends(db_, app, 1, /*active=*/true));
    if (restart) {
      auto st = pg.Restart();
      ASSERT_TRUE(st.ok()) << st.error().Message();
    } else {
      ASSERT_TRUE(db_.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                           " WHERE application_name = $1",
                           {app})
                      .ok());
    }
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto st = run.get();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(SqlState(st.error()), "08006") << st.error().Message();
    EXPECT_EQ(st.error().Message(),
              "lost the database connection: FATAL: terminating connection due to administrator "
              "command");
    EXPECT_FALSE(IsDeadlineExceeded(st.error()));
    EXPECT_EQ(*db_.Exec("SELECT 1 FROM tries WHERE last_value = 1"), 1);  // sent once
    EXPECT_TRUE(db->Exec("SELECT 1").ok());
  }
}

// A transaction whose backend ended while it was idle: its next statement
// fails as a lost connection, and the pool goes on.
TEST_F(RowStoreTest, ATransactionWhoseBackendEndedFailsAsALostConnection) {
  const std::string app = "zel_tx_ended";
  auto db = DB::Open(AppParams(app, 1));
  ASSERT_TRUE(db.ok()) << db.error().Message();
  auto tx = db->Begin();
  ASSERT_TRUE(tx.ok()) << tx.error().Message();
  ASSERT_TRUE(db_.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                       " WHERE application_name = $1",
                       {app})
                  .ok());
  ASSERT_TRUE(WaitForBackends(db_, app, 0));
  auto r = tx->Exec("SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(SqlState(r.error()), "08006") << r.error().Message();
  // libpqxx has closed libpq's connection by then: its own account is all
  // there is to tell.
  EXPECT_EQ(r.error().Message(),
            "lost the database connection: Could not obtain client encoding: not connected.");
  (void)tx->Rollback();
  EXPECT_TRUE(db->Exec("SELECT 1").ok());
}

// A network path that stops passing bytes while both connections stay open
// (a fail-over without a reset, a dropped route): keepalives see a live peer
// and only the server enforces statement_timeout. Every statement still ends
// at the client's own deadline (the time-out and a margin): cancelled, and
// when the cancel gets no answer, its connection closed and dropped. So
// eight such statements do not hold the pool of eight: the next ones run on
// new connections.
TEST_F(RowStoreTest, StatementsOnAPathThatWentQuietEndAtTheirDeadline) {
  using namespace std::chrono_literals;
  constexpr int kPool = 8;
  testfixtures::StallingRelay relay(testfixtures::SharedPostgres().Port());
  auto params = QuietPathParams("zel_quiet", kPool, relay);
  auto db = DB::Open(params);
  ASSERT_TRUE(db.ok()) << db.error().Message();
  // Every connection of the pool open through the relay, and idle.
  std::vector<DB> held;
  for (int i = 0; i < kPool; ++i) {
    auto tx = db->Begin();
    ASSERT_TRUE(tx.ok()) << tx.error().Message();
    held.push_back(*tx);
  }
  for (const DB& tx : held) ASSERT_TRUE(tx.Rollback().ok());
  ASSERT_EQ(relay.Accepted(), kPool);
  relay.Stall();

  struct Outcome {
    std::optional<errors::Status> status;  // nothing: still waiting after 30 s
    std::chrono::steady_clock::duration took{};
  };
  std::vector<Outcome> outcomes(kPool);
  std::vector<std::thread> calls;
  for (auto& out : outcomes) {
    calls.emplace_back([&out, d = *db] {
      auto start = std::chrono::steady_clock::now();
      out.status = Within(std::chrono::seconds(30), [d] { return StatusOf(d.Exec("SELECT 1")); });
      out.took = std::chrono::steady_clock::now() - start;
    });
  }
  for (auto& t : calls) t.join();
  for (const auto& out : outcomes) {
    ASSERT_TRUE(out.status.has_value()) << "a statement waited past 30 s";
    ASSERT_FALSE(out.status->ok());
    const errors::Error& e = out.status->error();
    // Sent in autocommit, its answer lost: it may have been done.
    EXPECT_EQ(e.Message(),
              "the statement ran past the statement time-out of 1000 ms and 500 ms more and its "
              "cancel request got no answer within 500 ms: the connection was closed, and "
              "whether the statement took effect is unknown");
    EXPECT_TRUE(IsDeadlineExceeded(e));
    EXPECT_EQ(SqlState(e), "08007");
    // Not given up before the deadline and the wait for the cancel.
    EXPECT_GE(out.took, 2000ms);
    EXPECT_LT(out.took, 15s);
  }
  // The pool is whole again: eight statements at once, on new connections.
  std::vector<std::string> failures(kPool);
  calls.clear();
  for (auto& f : failures) {
    calls.emplace_back([&f, d = *db] {
      auto r = d.Exec("SELECT pg_sleep(0.2)");
      if (!r) f = r.error().Message();
    });
  }
  for (auto& t : calls) t.join();
  EXPECT_EQ(failures, std::vector<std::string>(kPool));
}

// A transaction dropped unfinished on a path that went quiet: its rollback
// ends at a statement's deadline like any statement, and its connection is
// not handed out again, so the pool of one goes on.
TEST_F(RowStoreTest, ATransactionDroppedOnAPathThatWentQuietEndsAtItsDeadline) {
  using namespace std::chrono_literals;
  testfixtures::StallingRelay relay(testfixtures::SharedPostgres().Port());
  auto params = QuietPathParams("zel_quiet_drop", 1, relay);
  auto db = DB::Open(params);
  ASSERT_TRUE(db.ok()) << db.error().Message();
  auto tx = db->Begin();
  ASSERT_TRUE(tx.ok()) << tx.error().Message();
  ASSERT_TRUE(tx->Exec("SELECT 1").ok());
  relay.Stall();
  // The last handle on the transaction goes on a thread of its own.
  auto held = std::make_shared<std::optional<DB>>(std::move(*tx));
  auto dropped = Within(std::chrono::seconds(30), [held] {
    held->reset();
    return errors::Ok();
  });
  ASSERT_TRUE(dropped.has_value()) << "dropping the transaction waited past 30 s";
  auto r = db->Exec("SELECT 1");
  EXPECT_TRUE(r.ok()) << r.error().Message();
}

// A cancel request that reaches the server late (new connections take a
// slow path) could end whatever runs on its connection by then. Inside a
// transaction, the statement it was sent for fails, though it ended in
// time for its answer (or keeps its own error), and takes the transaction
// with it: its connection is closed (the server rolls back) and no later
// statement is sent on it. In autocommit the statement's answer stands (its
// work is committed) and its connection is not used again.
TEST_F(RowStoreTest, ALateCancelEndsItsTransactionNotTheNextStatement) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    bool in_transaction;
    const char* sql;
    std::string error;  // of the statement whose cancel went out; "" when it passes
    std::string state;
    bool deadline;
  } cases[] = {
      {"in a transaction, ending in time", true, "SELECT pg_sleep(1.3)",
       "the statement ran past the caller's deadline and its cancel request went out: the "
       "transaction was rolled back",
       "57014", true},
      {"in a transaction, failing in time", true, "SELECT pg_sleep(1.3); SELECT 1/0",
       "ERROR: division by zero (SQLSTATE 22012)", "22012", false},
      {"in autocommit", false, "SELECT pg_sleep(1.3)", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testfixtures::StallingRelay relay(testfixtures::SharedPostgres().Port());
    auto db = DB::Open(ThroughRelay(AppParams("zel_late_cancel", 1), relay));
    ASSERT_TRUE(db.ok()) << db.error().Message();
    ASSERT_TRUE(
        db_.Exec("DROP SEQUENCE IF EXISTS after_cancel; CREATE SEQUENCE after_cancel").ok());
    relay.DelayNewConnections(2s);  // the cancel request reaches the server 2 s late
    errors::Status first, next;
    auto run = [&](const DB& handle) -> errors::Status {
      // Its cancel goes out at 1 s, the statement ends at 1.3 s.
      first = StatusOf(handle.WithDeadline(Clock::now() + 1s).Exec(c.sql));
      // Run on regardless of that error, as a careless caller would.
      next = StatusOf(handle.Exec("SELECT nextval('after_cancel'), pg_sleep(2.5)"));
      return next;
    };
    auto st = c.in_transaction ? db->Transaction(run) : run(*db);
    if (c.error.empty()) {
      EXPECT_TRUE(first.ok()) << first.error().Message();
      EXPECT_TRUE(next.ok()) << next.error().Message();
      EXPECT_EQ(*db_.Exec("SELECT 1 FROM after_cancel WHERE is_called"), 1);
      continue;
    }
    EXPECT_FALSE(first.ok()) << "the statement whose cancel went out passed";
    if (!first.ok()) {
      EXPECT_EQ(first.error().Message(), c.error);
      EXPECT_EQ(IsDeadlineExceeded(first.error()), c.deadline);
      EXPECT_EQ(SqlState(first.error()), c.state);
    }
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().Message(),
              "the transaction was rolled back when a statement ran past the caller's deadline");
    EXPECT_TRUE(IsDeadlineExceeded(next.error()));
    EXPECT_EQ(*db_.Exec("SELECT 1 FROM after_cancel WHERE is_called"), 0);  // never sent
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), next.error().Message());
    // The pool goes on, on a new connection.
    auto r = db->Exec("SELECT 1");
    EXPECT_TRUE(r.ok()) << r.error().Message();
  }
}

// Work whose caller's deadline has passed fails at once, before a
// connection is taken (from a full pool too, without waiting for one), and
// the pooled connection, on which nothing was sent, stays: the same server
// process before and after.
TEST_F(RowStoreTest, ADeadlineAlreadyPassedTakesNoConnection) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(
      db_.Exec("DROP TABLE IF EXISTS backend_pids; CREATE TABLE backend_pids (pid int)").ok());
  auto db = DB::Open(AppParams("zel_spent", 1));
  ASSERT_TRUE(db.ok()) << db.error().Message();
  auto note_backend = [&] {
    auto n = db->Exec("INSERT INTO backend_pids SELECT pg_backend_pid()");
    ASSERT_TRUE(n.ok()) << n.error().Message();
  };
  const DB spent = db->WithDeadline(std::chrono::steady_clock::now() - 1s);
  bool ran = false;
  const std::string not_begun =
      "cannot begin a transaction: the caller's deadline passed before the statement was sent";
  struct Case {
    const char* what;
    std::function<errors::Status()> run;
    std::string error;
  } cases[] = {
      {"Begin", [&] { return StatusOf(spent.Begin()); }, not_begun},
      {"Transaction",
       [&] {
         return spent.Transaction([&](const DB&) {
           ran = true;
           return errors::Ok();
         });
       },
       not_begun},
      {"Exec", [&] { return StatusOf(spent.Exec("SELECT 1")); },
       "the caller's deadline passed before the statement was sent"},
  };
  note_backend();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool full : {false, true}) {
      SCOPED_TRACE(full ? "a full pool" : "an idle connection");
      std::optional<DB> holder;
      if (full) {
        auto tx = db->Begin();
        ASSERT_TRUE(tx.ok()) << tx.error().Message();
        holder = *tx;
      }
      auto st = c.run();
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.error);
      EXPECT_TRUE(IsDeadlineExceeded(st.error()));
      EXPECT_EQ(SqlState(st.error()), "57014");
      if (holder) {
        ASSERT_TRUE(holder->Rollback().ok());
      }
    }
    note_backend();
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(*db_.Exec("SELECT 1 FROM backend_pids"), 4);
  EXPECT_EQ(*db_.Exec("SELECT DISTINCT pid FROM backend_pids"), 1);

  // A deadline that passes while a new connection is opened for it (a slow
  // path): nothing is sent on the connection, which stays in the pool.
  testfixtures::StallingRelay relay(testfixtures::SharedPostgres().Port());
  auto slow = DB::Open(ThroughRelay(AppParams("zel_spent_slow", 2), relay));
  ASSERT_TRUE(slow.ok()) << slow.error().Message();
  auto held = slow->Begin();  // the connection opened by Open
  ASSERT_TRUE(held.ok()) << held.error().Message();
  relay.DelayNewConnections(2s);
  auto tx = slow->WithDeadline(std::chrono::steady_clock::now() + 300ms).Begin();
  ASSERT_FALSE(tx.ok());
  EXPECT_EQ(tx.error().Message(), not_begun);
  ASSERT_EQ(relay.Accepted(), 2);
  auto again = slow->Begin();  // on the connection opened for the late one
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(relay.Accepted(), 2);
  EXPECT_TRUE(again->Rollback().ok());
  EXPECT_TRUE(held->Rollback().ok());
}

// A COMMIT, or a statement in autocommit, whose answer never comes (the
// path passes the client's bytes, not the server's; or the connection ends
// as the answer comes) may have done its work: its outcome is told as
// unknown (SQLSTATE 08007), which a caller tells from a failure, such as a
// statement inside a transaction cut off the same way, which commits
// nothing.
TEST_F(RowStoreTest, ACommitWhoseAnswerIsLostHasAnUnknownOutcome) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(db_.Exec("DROP TABLE IF EXISTS in_doubt; CREATE TABLE in_doubt (what text)").ok());
  enum class Stage { kCommit, kAutocommit, kInTransaction };
  struct Case {
    const char* what;
    Stage stage;
    bool close;  // the connection ends as the answer comes, without a deadline
    std::string error, state;
    bool unknown;
    int64_t committed;
  } cases[] = {
      {"commit", Stage::kCommit, false,
       "the commit ran past the statement time-out of 1000 ms and 500 ms more and its cancel "
       "request got no answer within 500 ms: the connection was closed, and whether the "
       "transaction was committed is unknown",
       "08007", true, 1},
      {"autocommit", Stage::kAutocommit, false,
       "the statement ran past the statement time-out of 1000 ms and 500 ms more and its cancel "
       "request got no answer within 500 ms: the connection was closed, and whether the "
       "statement took effect is unknown",
       "08007", true, 1},
      {"commit on a connection that ends", Stage::kCommit, true,
       "lost the database connection during the commit (server closed the connection "
       "unexpectedly), and whether the transaction was committed is unknown",
       "08007", true, 1},
      {"in a transaction", Stage::kInTransaction, false,
       "the statement ran past the statement time-out of 1000 ms and 500 ms more and its cancel "
       "request got no answer within 500 ms: the connection was closed",
       "08006", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testfixtures::StallingRelay relay(testfixtures::SharedPostgres().Port());
    auto db = DB::Open(QuietPathParams("zel_in_doubt", 1, relay));
    ASSERT_TRUE(db.ok()) << db.error().Message();
    auto cut_answers = [&] {
      if (c.close) {
        relay.CloseOnAnswerAfter("COMMIT");
      } else {
        relay.StallAnswers();
      }
    };
    const std::string insert = "INSERT INTO in_doubt VALUES ($1)";
    const Args row = {std::string(c.what)};
    std::optional<errors::Status> st;
    if (c.stage == Stage::kAutocommit) {
      cut_answers();
      st = Within(30s, [d = *db, insert, row] { return StatusOf(d.Exec(insert, row)); });
    } else {
      auto tx = db->Begin();
      ASSERT_TRUE(tx.ok()) << tx.error().Message();
      if (c.stage == Stage::kCommit) {
        auto n = tx->Exec(insert, row);
        ASSERT_TRUE(n.ok()) << n.error().Message();
        cut_answers();
        st = Within(30s, [tx = *tx] { return tx.Commit(); });
      } else {
        cut_answers();
        st = Within(30s, [tx = *tx, insert, row] { return StatusOf(tx.Exec(insert, row)); });
        (void)tx->Rollback();
      }
    }
    ASSERT_TRUE(st.has_value()) << "waited past 30 s";
    ASSERT_FALSE(st->ok());
    EXPECT_EQ(st->error().Message(), c.error);
    EXPECT_EQ(SqlState(st->error()), c.state);
    EXPECT_EQ(IsOutcomeUnknown(st->error()), c.unknown);
    EXPECT_EQ(IsDeadlineExceeded(st->error()), !c.close);
    EXPECT_EQ(*db_.Exec("SELECT 1 FROM in_doubt WHERE what = $1", row), c.committed);
    auto again = db->Exec("SELECT 1");  // on a new connection
    EXPECT_TRUE(again.ok()) << again.error().Message();
  }
}

// A commit whose caller's deadline passed before it was sent commits
// nothing, and ends its transaction without a round trip past the deadline
// (none could end on a path gone quiet): its connection is closed. A
// rollback then succeeds the same way.
TEST_F(RowStoreTest, ATransactionEndedAfterItsDeadlineSendsNothing) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  ASSERT_TRUE(db_.Exec("DROP TABLE IF EXISTS too_late; CREATE TABLE too_late (what text)").ok());
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    testfixtures::StallingRelay relay(testfixtures::SharedPostgres().Port());
    auto db = DB::Open(ThroughRelay(AppParams("zel_too_late", 1), relay));
    ASSERT_TRUE(db.ok()) << db.error().Message();
    auto soon = Clock::now() + 2s;
    auto tx = db->WithDeadline(soon).Begin();
    ASSERT_TRUE(tx.ok()) << tx.error().Message();
    auto n = tx->Exec("INSERT INTO too_late VALUES ('x')");
    ASSERT_TRUE(n.ok()) << n.error().Message();
    relay.Stall();
    std::this_thread::sleep_until(soon);
    auto st = Within(30s, [tx = *tx, commit] { return commit ? tx.Commit() : tx.Rollback(); });
    ASSERT_TRUE(st.has_value()) << "ending the transaction waited past 30 s";
    if (commit) {
      ASSERT_FALSE(st->ok());
      EXPECT_EQ(st->error().Message(),
                "the caller's deadline passed before the statement was sent");
      EXPECT_TRUE(IsDeadlineExceeded(st->error()));
      EXPECT_FALSE(IsOutcomeUnknown(st->error()));
    } else {
      EXPECT_TRUE(st->ok()) << st->error().Message();
    }
    tx = errors::Error("dropped");
    EXPECT_EQ(*db_.Exec("SELECT 1 FROM too_late"), 0);
    auto again = db->Exec("SELECT 1");  // on a new connection
    EXPECT_TRUE(again.ok()) << again.error().Message();
  }
}

// Of two caller's deadlines the sooner holds, in either order: a statement
// is cut at it, and one whose sooner deadline has passed is not sent.
TEST_F(RowStoreTest, TheSoonerOfTwoDeadlinesHolds) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  auto db = DB::Open(AppParams("zel_two_deadlines", 1));
  ASSERT_TRUE(db.ok()) << db.error().Message();
  for (bool sooner_first : {true, false}) {
    SCOPED_TRACE(sooner_first ? "sooner, then later" : "later, then sooner");
    auto both = [&](Clock::time_point sooner) {
      auto later = Clock::now() + 1h;
      return sooner_first ? db->WithDeadline(sooner).WithDeadline(later)
                          : db->WithDeadline(later).WithDeadline(sooner);
    };
    auto start = Clock::now();
    auto slept = Within(
        60s, [d = both(Clock::now() + 300ms)] { return StatusOf(d.Exec("SELECT pg_sleep(30)")); });
    ASSERT_TRUE(slept.has_value()) << "the statement ran past 60 s";
    ASSERT_FALSE(slept->ok()) << "the statement ran its 30 s";
    EXPECT_EQ(slept->error().Message(),
              "the statement ran past the caller's deadline and was cancelled: ERROR: canceling "
              "statement due to user request (SQLSTATE 57014)");
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_LT(Clock::now() - start, 20s);

    ASSERT_TRUE(db_.Exec("DROP SEQUENCE IF EXISTS spent; CREATE SEQUENCE spent").ok());
    auto late = both(Clock::now() - 1ms).Exec("SELECT nextval('spent')");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().Message(), "the caller's deadline passed before the statement was sent");
    EXPECT_EQ(*db_.Exec("SELECT 1 FROM spent WHERE is_called"), 0);
  }
}

// A service started with its standard input closed has its first socket at
// descriptor 0: a connection there is one like any other.
TEST_F(RowStoreTest, ConnectionsWorkWithStandardInputClosed) {
  // Cancels of earlier tests open sockets of their own.
  auto& watcher = DeadlineWatcher::Process();
  for (int i = 0; i < 2000 && watcher.CancelsInFlight() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(watcher.CancelsInFlight(), 0) << "cancels of earlier tests still running";
  int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  std::string failure, fd0;
  {
    auto db = DB::Open(AppParams("zel_fd_zero", 1));
    if (db.ok()) {
      std::error_code ec;
      fd0 = std::filesystem::read_symlink("/proc/self/fd/0", ec).string();
      auto r = db->Exec("SELECT 1");
      if (!r) failure = r.error().Message();
    } else {
      failure = db.error().Message();
    }
  }
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_EQ(failure, "");
  EXPECT_EQ(fd0.rfind("socket:", 0), 0u) << "descriptor 0 is " << fd0;
}

// Opens the store on the shared server while the process has no room for
// a thread's stack, and tells on stderr what came of it; 0 when it failed
// with the reason.
int OpenWithoutRoomForAThread() {
  auto& pg = testfixtures::SharedPostgres();
  if (auto st = pg.Started(); !st.ok()) {
    std::fprintf(stderr, "no server: %s\n", st.error().Message().c_str());
    return 2;
  }
  auto params = testfixtures::TestDatabaseParams("postgres");
  pthread_attr_t attr;
  size_t stack = 0;
  if (pthread_getattr_default_np(&attr) != 0) return 2;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit saved{}, tight{};
  ::getrlimit(RLIMIT_AS, &saved);
  // Room for the connection, not for a new thread's stack.
  tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + stack / 2;
  if (::setrlimit(RLIMIT_AS, &tight) != 0) return 2;
  auto db = DB::Open(params);
  ::setrlimit(RLIMIT_AS, &saved);
  std::fprintf(stderr, "%s\n", db.ok() ? "opened" : db.error().Message().c_str());
  return db.ok() ? 1 : 0;
}

// The first statement of a process starts the thread that watches the
// deadlines. When no thread can be started, the statement fails with that
// reason and the process goes on.
TEST(DeadlineThreadDeathTest, NoRoomForTheWatchingThreadFailsTheStatement) {
  // A process of its own, started afresh: here the thread runs already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(OpenWithoutRoomForAThread()), testing::ExitedWithCode(0),
              "cannot start the statement deadline thread: Resource temporarily unavailable");
}

// The caller's deadline ends the wait for a connection and the statement
// when sooner than the statement's own; the server answers the cancel. A
// statement that ends before the deadline is not touched.
TEST_F(RowStoreTest, TheCallersDeadlineEndsWaitsAndStatements) {
  using namespace std::chrono_literals;
  auto params = AppParams("zel_caller", 1);
  params.acquire_timeout = 30s;
  auto db = DB::Open(params);
  ASSERT_TRUE(db.ok()) << db.error().Message();
  using Clock = std::chrono::steady_clock;

  auto in_time = db->WithDeadline(Clock::now() + 5s).Exec("SELECT pg_sleep(0.2)");
  EXPECT_TRUE(in_time.ok()) << in_time.error().Message();

  auto start = Clock::now();
  auto slept = Within(20s, [d = db->WithDeadline(Clock::now() + 300ms)] {
    return StatusOf(d.Exec("SELECT pg_sleep(30)"));
  });
  auto took = Clock::now() - start;
  ASSERT_TRUE(slept.has_value()) << "the statement ran past 20 s";
  ASSERT_FALSE(slept->ok());
  EXPECT_EQ(slept->error().Message(),
            "the statement ran past the caller's deadline and was cancelled: ERROR: canceling "
            "statement due to user request (SQLSTATE 57014)");
  EXPECT_TRUE(IsDeadlineExceeded(slept->error()));
  EXPECT_EQ(SqlState(slept->error()), "57014");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(db->Exec("SELECT 1").ok());

  // A deadline already passed: nothing is sent.
  ASSERT_TRUE(db_.Exec("DROP SEQUENCE IF EXISTS late; CREATE SEQUENCE late").ok());
  auto late = db->WithDeadline(Clock::now() - 1ms).Exec("SELECT nextval('late')");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Message(), "the caller's deadline passed before the statement was sent");
  EXPECT_TRUE(IsDeadlineExceeded(late.error()));
  EXPECT_EQ(*db_.Exec("SELECT 1 FROM late WHERE is_called"), 0);

  // The wait for a connection of a full pool ends at the caller's deadline,
  // long before the acquire time-out.
  auto tx = db->Begin();
  ASSERT_TRUE(tx.ok()) << tx.error().Message();
  start = Clock::now();
  auto waited = Within(20s, [d = db->WithDeadline(Clock::now() + 200ms)] {
    return StatusOf(d.Exec("SELECT 1"));
  });
  took = Clock::now() - start;
  ASSERT_TRUE(tx->Rollback().ok());
  ASSERT_TRUE(waited.has_value()) << "the wait for a connection ran past 20 s";
  ASSERT_FALSE(waited->ok());
  EXPECT_EQ(waited->error().Message(),
            "no free database connection before the caller's deadline (all 1 in use)");
  EXPECT_TRUE(IsDeadlineExceeded(waited->error()));
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 10s);
}

// A server that takes the connection and never answers: opening gives up
// after the connect time-out.
TEST(ConnParamsTest, ASilentServerEndsTheConnectAtItsTimeOut) {
  testfixtures::SilentListener silent;
  ConnParams params;
  params.keywords = {{"host", "127.0.0.1"},
                     {"port", std::to_string(silent.Port())},
                     {"user", "nobody"},
                     {"dbname", "none"},
                     {"sslmode", "disable"}};
  params.connect_timeout = std::chrono::seconds(2);
  auto start = std::chrono::steady_clock::now();
  auto opened = Within(std::chrono::seconds(30), [params] { return StatusOf(DB::Open(params)); });
  ASSERT_TRUE(opened.has_value()) << "connecting waited past 30 s";
  EXPECT_FALSE(opened->ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// The kernel's view of this process's TCP connections to `port`: the timer
// kind and its expiry in hundredths of a second ("tr" and "tm->when" of
// /proc/net/tcp).
std::map<std::string, std::pair<int, long>> TimersOfConnectionsTo(int port) {
  std::set<std::string> mine;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) mine.insert(target.substr(8, target.size() - 9));
  }
  std::map<std::string, std::pair<int, long>> out;  // by socket inode
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      int rport = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
      if (rport != port || st != "01" || mine.count(inode) == 0) continue;
      out[inode] = {std::stoi(timer.substr(0, 2), nullptr, 16),
                    std::stol(timer.substr(3), nullptr, 16)};
    }
  }
  return out;
}

// An idle pooled connection carries the keepalive timer, due within its idle
// setting; with the count at 0 it carries none.
TEST_F(RowStoreTest, PooledConnectionsSendKeepalives) {
  struct Case {
    int count;
    bool timer;
  } cases[] = {{3, true}, {0, false}};
  for (const auto& c : cases) {
    int port = testfixtures::SharedPostgres().Port();
    auto before = TimersOfConnectionsTo(port);  // the fixture's own connection
    auto params = testfixtures::TestDatabaseParams("rowstore_test");
    params.keepalive_idle = std::chrono::seconds(7);
    params.keepalive_count = c.count;
    auto db = DB::Open(params);
    ASSERT_TRUE(db.ok()) << db.error().Message();
    int opened = 0;
    for (const auto& [inode, timer] : TimersOfConnectionsTo(port)) {
      if (before.count(inode) > 0) continue;
      ++opened;
      auto [kind, when] = timer;
      if (c.timer) {
        EXPECT_EQ(kind, 2) << "count " << c.count;  // the keepalive timer
        EXPECT_GT(when, 0);
        EXPECT_LE(when, 700);
      } else {
        EXPECT_EQ(kind, 0) << "count " << c.count;
      }
    }
    EXPECT_EQ(opened, 1) << "count " << c.count;
  }
}

TEST(ConnParamsTest, PasswordsTravelWholeAsOneKeyword) {
  auto& pg = testfixtures::SharedPostgres();
  auto st = pg.Started();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  // Formatted into one connection string, this password would turn TLS off
  // and lose its second half; as a keyword it is just a password.
  const std::string password = "it's x sslmode=disable";
  ASSERT_TRUE(pg.Psql("postgres", "DROP ROLE IF EXISTS zel_password_user").ok());
  st =
      pg.Psql("postgres", "CREATE ROLE zel_password_user LOGIN PASSWORD 'it''s x sslmode=disable'");
  ASSERT_TRUE(st.ok()) << st.error().Message();
  auto params = testfixtures::TestDatabaseParams("postgres");
  params.keywords[2].second = "zel_password_user";
  params.keywords.emplace_back("password", password);
  auto ok = DB::Open(params);
  EXPECT_TRUE(ok.ok()) << (ok ? "" : ok.error().Message());
  params.keywords.back().second = "it's";
  EXPECT_FALSE(DB::Open(params).ok());
}

// The server's own text of far times reads back as the time that was stored.
TEST_F(RowStoreTest, TimesOfEveryYearRoundTripThroughTheServer) {
  Widget w;
  w.Name = "far";
  ASSERT_TRUE(db_.Create(w).ok());
  for (const char* stamp : {"0001-01-01T00:00:00Z", "1677-09-21T00:12:43.145224Z",
                            "2262-04-11T23:47:16.854776Z", "9999-12-31T23:59:59.999999Z"}) {
    SCOPED_TRACE(stamp);
    timeutil::Time t = *timeutil::ParseTimestamp(stamp);
    auto set = db_.Exec("UPDATE widgets SET created_at = $1 WHERE id = $2", {Arg(t), Arg(w.ID)});
    ASSERT_TRUE(set.ok()) << set.error().Message();
    Widget back;
    back.ID = w.ID;
    ASSERT_TRUE(db_.First(back).ok());
    EXPECT_EQ(back.CreatedAt, t);
  }
}

// Members narrower than their column: a value that fits reads as itself, one
// outside the member's range fails the read (naming the column) instead of
// arriving cut to the member's width.
struct Narrow {
  uint64_t ID = 0;
  int16_t Small = 0;
  uint32_t Port = 0;
  static const Table<Narrow>& RowTable() {
    static const auto* t = &(*new Table<Narrow>("narrow"))
                                .Col("id", &Narrow::ID, kPrimaryKey | kAutoIncrement)
                                .Col("small", &Narrow::Small)
                                .Col("port", &Narrow::Port);
    return *t;
  }
};

TEST_F(RowStoreTest, WideColumnValuesAreRefusedByNarrowMembers) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE narrow (id bigserial PRIMARY KEY, small bigint, port bigint)")
                  .ok());
  struct Case {
    int64_t small, port;
    std::string error;
  } cases[] = {
      {32767, 4294967295, ""},
      {-32768, 0, ""},
      {32768, 1, "reading narrow.small: converting \"32768\" to int16: value out of range"},
      {70000, 1, "reading narrow.small: converting \"70000\" to int16: value out of range"},
      {-32769, 1, "reading narrow.small: converting \"-32769\" to int16: value out of range"},
      {1, 4294967296, "reading narrow.port: converting \"4294967296\" to uint32: value out of range"},
      {1, -1, "reading narrow.port: converting \"-1\" to uint32: value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.small) + " " + std::to_string(c.port));
    auto id = db_.Exec("DELETE FROM narrow; INSERT INTO narrow (small, port) VALUES (" +
                       std::to_string(c.small) + ", " + std::to_string(c.port) + ")");
    ASSERT_TRUE(id.ok()) << id.error().Message();
    Narrow n;
    n.Small = 5;
    auto st = db_.First(n);
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().Message();
      EXPECT_EQ(n.Small, c.small);
      EXPECT_EQ(n.Port, static_cast<uint64_t>(c.port));
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.error);
      EXPECT_EQ(n.Small, 5);  // the row is filled only on success
    }
  }
}

}  // namespace
}  // namespace rowstore
