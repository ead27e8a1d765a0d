/*
 * Runs OrmDao over a `jobs` table in a real PostgreSQL database and checks stored rows, error
 * codes, messages and log lines. The fixture opens the database and installs a recording logger
 * before each test; every test but the one for a broken connection then replaces `dao_` with an
 * object over the opened handle. Rows go in under a context whose claims name an organisation.
 * Results are often checked through `db_` directly, which has no organisation scope and so also
 * shows what a caller must not reach or change.
 */
#include "internal/core/dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pkg/timeutil/timestamp.h"
#include "repkg/db/model.h"
#include "repkg/logging/recording_logger.h"
#include "tests/rowstore_fixture.h"

namespace internal::core {
namespace {

using repkg::ierror::Of;

// Its column names must match kSchema. OrmDao looks up both the organisation column and the sort
// columns in RowTable().
struct Job : repkg::db::BaseModel {
  std::string OrganizationID;
  std::string Name;
  std::string Status;
  static const rowstore::Table<Job>& RowTable() {
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const auto* t = &repkg::db::BaseModelTable<Job>("jobs")
                                .Col("organization_id", &Job::OrganizationID)
                                .Col("name", &Job::Name)
                                .Col("status", &Job::Status);
    return *t;
  }
};

// `name` is unique across all organisations, so rows of different callers need different names
// too. PostgreSQL names the unnamed constraint jobs_name_key, which the duplicate test expects in
// its message.
constexpr char kSchema[] =
    "CREATE TABLE jobs (id text PRIMARY KEY, created_at timestamptz, updated_at timestamptz,"
    " deleted_at timestamptz, organization_id text, name text UNIQUE, status text);";

// The organisation goes into the JSON unescaped, so it must be plain text. An empty one gives
// claims without a usable organisation, which OrmDao refuses with FVE_005.
std::shared_ptr<ITessaryContext> Caller(const std::string& org) {
  auto fw = std::make_shared<webctx::BasicContext>();
  fw->Set(types::kClaimsJsonKey, R"({"organization_id":")" + org + R"(","user_id":1})");
  return WrapFrameworkContext(fw);
}

// An error without a code yields its message instead, so a failed comparison shows what came back
// and no null pointer is read.
std::string SubCode(const errors::Error& e) {
  const auto* ie = Of(e);
  return ie ? ie->GetIEC().SubCode : "plain: " + e.Message();
}

class DaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testfixtures::OpenDatabase("core_dao_test", kSchema, &db_));
    repkg::logging::SetServerLogger(log_);
  }
  // The server logger is process-wide, so it is reset here rather than left pointing at this
  // test's recorder.
  void TearDown() override { repkg::logging::SetServerLogger(nullptr); }

  // The row's organisation comes from `ctx`, and the returned copy carries the Id that Create
  // filled in, which tests use as the key for later calls.
  Job Add(ITessaryContext& ctx, const std::string& name, const std::string& status = "Created") {
    Job j;
    j.Name = name;
    j.Status = status;
    auto st = dao_.Create(ctx, j);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().Message());
    return j;
  }
  // Goes through `db_` and not `dao_`, so it finds a row by its Id whichever organisation owns it.
  Job Read(const std::string& id) {
    Job j;
    j.Id = id;
    EXPECT_TRUE(db_.First(j).ok());
    return j;
  }

  rowstore::DB db_;
  std::shared_ptr<repkg::logging::RecordingLogger> log_ =
      std::make_shared<repkg::logging::RecordingLogger>();
  // Starts on an empty handle because `db_` is opened only in SetUp; a test must assign a new
  // object before using it.
  OrmDao<Job> dao_{rowstore::DB(), "WorkflowRun", "organization_id"};
};

TEST_F(DaoTest, CreateTakesTheCallersOrganisationAndCodesFailures) {
  dao_ = OrmDao<Job>(db_, "WorkflowRun", "organization_id");
  auto mine = Caller("mine");
  Job j;
  j.Name = "build";
  j.OrganizationID = "someone-else";  // ignored: the claims decide
  ASSERT_TRUE(dao_.Create(*mine, j).ok());
  EXPECT_EQ(j.Id.size(), 16u);
  EXPECT_EQ(Read(j.Id).OrganizationID, "mine");

  Job dup;
  dup.Name = "build";
  // The second "build" breaks the unique constraint; Create recognises SQLSTATE 23505 and answers
  // FVE_003 instead of the general ISE_001.
  auto st = dao_.Create(*mine, dup);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(SubCode(st.error()), "FVE_003");
  EXPECT_EQ(st.error().Message(),
            "record details voilate unique condition : ERROR: duplicate key value violates unique "
            "constraint \"jobs_name_key\" (SQLSTATE 23505)");
  EXPECT_EQ(Of(st.error())->GetIEC().HttpStatus, 400);
  EXPECT_TRUE(log_->Has("error", "Dao Error : " + st.error().Message()));

  // No organisation in the claims: refused before the database.
  Job orphan;
  orphan.Name = "orphan";
  st = dao_.Create(*Caller(""), orphan);
  EXPECT_EQ(SubCode(st.error()), "FVE_005");
  EXPECT_EQ(SubCode(dao_.Find(*Caller("")).error()), "FVE_005");
  // Counted without a scope, so an orphan stored under any organisation would make this 2.
  EXPECT_EQ(*db_.Count<Job>(), 1);
}

TEST_F(DaoTest, ReadsNeverReachAnotherOrganisation) {
  dao_ = OrmDao<Job>(db_, "WorkflowRun", "organization_id");
  auto mine = Caller("mine");
  auto other = Caller("other");
  Job theirs = Add(*other, "theirs");
  Add(*mine, "a");
  Add(*mine, "b");

  auto all = dao_.Find(*mine);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ((*all)->size(), 2u);
  // The scope must apply to the caller's condition as a whole. AND binds tighter than OR, so
  // joining the two without brackets would let "1 = 1" match the other organisation's row.
  auto sneaky = dao_.Find(*mine, {"organization_id = ? or 1 = 1", {"other"}});
  ASSERT_TRUE(sneaky.ok());
  for (const Job& j : **sneaky) EXPECT_EQ(j.OrganizationID, "mine");

  // The row exists, but the scope hides it, so the answer is the same as for an unknown id.
  auto byId = dao_.FindById(*mine, theirs.Id);
  ASSERT_FALSE(byId.ok());
  EXPECT_EQ(SubCode(byId.error()), "FVE_004");
  EXPECT_EQ(Of(byId.error())->GetIEC().Code, "FVE");
  EXPECT_EQ(Of(byId.error())->GetIEC().HttpStatus, 400);
  EXPECT_EQ(byId.error().Message(),
            "failed to find [WorkflowRun] for given identifier : record not found");
  auto first = dao_.FindFirst(*mine, {"name = ?", {"zzz"}});
  // Two spaces are expected before the colon: FindFirst's own text ends in one and the wrapping
  // adds " : ".
  EXPECT_EQ(first.error().Message(), "failed to find [WorkflowRun] record  : record not found");
  // The owner still finds the row, which shows that the look-up above failed because of the scope.
  ASSERT_TRUE(dao_.FindById(*other, theirs.Id).ok());
  EXPECT_EQ((*dao_.FindById(*other, theirs.Id))->Name, "theirs");
}

TEST_F(DaoTest, BrokenConnectionIsNotNotFound) {
  auto& pg = testfixtures::SharedPostgres();
  // A database of its own, so that dropping it leaves the fixture's handle working.
  rowstore::DB doomed;
  ASSERT_TRUE(testfixtures::OpenDatabase("core_dao_doomed", kSchema, &doomed));
  // FORCE ends the sessions still connected; without it PostgreSQL refuses to drop a database in
  // use.
  ASSERT_TRUE(pg.Psql("postgres", "DROP DATABASE core_dao_doomed WITH (FORCE)").ok());
  OrmDao<Job> dao(doomed, "WorkflowRun", "organization_id");
  auto r = dao.FindById(*Caller("mine"), "aaaa");
  ASSERT_FALSE(r.ok());
  // Only a not-found error becomes FVE_004 with status 400. Everything else that fails a look-up
  // is PE_000 with status 500, so callers can tell a missing row from a failing database.
  EXPECT_EQ(SubCode(r.error()), "PE_000");
  EXPECT_EQ(Of(r.error())->GetIEC().HttpStatus, 500);
}

TEST_F(DaoTest, UpdateChangesExactlyOneRowOrNothing) {
  dao_ = OrmDao<Job>(db_, "WorkflowRun", "organization_id");
  auto mine = Caller("mine");
  Job a = Add(*mine, "a");
  Job b = Add(*mine, "b");
  Job theirs = Add(*Caller("other"), "theirs");

  Job change;
  change.Id = a.Id;
  change.Status = "Running";
  ASSERT_TRUE(dao_.Update(*mine, change).ok());
  EXPECT_EQ(Read(a.Id).Status, "Running");

  // A condition matching two rows: refused, and neither row changed.
  Job both;
  both.Status = "Failed";
  // With no Id set, the condition alone picks the rows: `a` is Running and `b` is Created, so two
  // change and the transaction is rolled back. `theirs` is Created as well but outside the scope,
  // which is why the log line below says 2 and not 3.
  auto st = dao_.Update(*mine, both, {"status = ? or status = ?", {"Running", "Created"}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(SubCode(st.error()), "PE_002");
  EXPECT_EQ(st.error().Message(), "failed to update [WorkflowRun] record");
  EXPECT_EQ(Read(a.Id).Status, "Running");
  EXPECT_EQ(Read(b.Id).Status, "Created");
  EXPECT_TRUE(log_->Has("error",
                        "Dao Error : [2] [status = ? or status = ?] [failed to update "
                        "[WorkflowRun] record]"));

  // Another organisation's row is out of reach, and a row cannot be moved.
  Job hijack;
  hijack.Id = theirs.Id;
  hijack.Status = "Hijacked";
  // Key and scope together match no row, so the count is 0, which is refused just as 2 is.
  EXPECT_EQ(SubCode(dao_.Update(*mine, hijack).error()), "PE_002");
  EXPECT_EQ(Read(theirs.Id).Status, "Created");
  Job move;
  move.Id = b.Id;
  move.OrganizationID = "other";
  // Own() overwrites "other" with the caller's organisation before the statement runs, so the
  // update succeeds and the row stays where it was.
  ASSERT_TRUE(dao_.Update(*mine, move).ok());
  EXPECT_EQ(Read(b.Id).OrganizationID, "mine");
}

TEST_F(DaoTest, DeleteFirstOrCreateAndTransactions) {
  dao_ = OrmDao<Job>(db_, "WorkflowRun", "organization_id");
  auto mine = Caller("mine");
  Job theirs = Add(*Caller("other"), "theirs");
  auto st = dao_.Delete(*mine, theirs);
  EXPECT_EQ(SubCode(st.error()), "PE_003");
  EXPECT_EQ(st.error().Message(), "failed to delete [WorkflowRun] record");
  Job nothing;
  // The row has no key, but the condition makes the delete permissible; it matches nothing, hence
  // PE_003 and not the missing-condition error.
  EXPECT_EQ(SubCode(dao_.Delete(*mine, nothing, {"name = ?", {"none"}}).error()), "PE_003");
  Job a = Add(*mine, "a");
  ASSERT_TRUE(dao_.Delete(*mine, a).ok());
  EXPECT_EQ(SubCode(dao_.FindById(*mine, a.Id).error()), "FVE_004");

  Job made;
  made.Name = "once";
  ASSERT_TRUE(dao_.FirstOrCreate(*mine, made, {"name = ?", {"once"}}).ok());
  Job again;
  again.Name = "once";
  // The second call finds the row the first one made and loads it into `again`. Had it tried to
  // insert, the unique name would have failed it.
  ASSERT_TRUE(dao_.FirstOrCreate(*mine, again, {"name = ?", {"once"}}).ok());
  EXPECT_EQ(again.Id, made.Id);

  // Outside a transaction rollback is harmless and commit is an error.
  EXPECT_TRUE(dao_.Rollback(*mine).ok());
  auto commit = dao_.Commit(*mine);
  ASSERT_FALSE(commit.ok());
  EXPECT_EQ(SubCode(commit.error()), "ISE_001");
  EXPECT_EQ(commit.error().Message(),
            "failed to commit [WorkflowRun] transaction : invalid transaction");

  // On a transaction handle, writes wait for Commit.
  auto tx = db_.Begin();
  ASSERT_TRUE(tx.ok());
  OrmDao<Job> in_tx(*tx, "WorkflowRun", "organization_id");
  Job pending;
  pending.Name = "pending";
  ASSERT_TRUE(in_tx.Create(*mine, pending).ok());
  Job upd;
  upd.Id = pending.Id;
  upd.Status = "Running";
  ASSERT_TRUE(in_tx.Update(*mine, upd).ok());  // a savepoint inside
  // `db_` is outside the transaction and sees 0 rows, so the end of Update's savepoint has not
  // committed the outer transaction.
  EXPECT_EQ(*db_.Where("name = ?", {"pending"}).Count<Job>(), 0);
  ASSERT_TRUE(in_tx.Commit(*mine).ok());
  EXPECT_EQ(Read(pending.Id).Status, "Running");
}

// Neither the row's key nor a condition of the caller's: Delete and Update
// are refused with the row store's own error, and no row changes. The
// organisation scope narrows them but is no condition.
TEST_F(DaoTest, WritesWithNeitherKeyNorConditionAreRefused) {
  dao_ = OrmDao<Job>(db_, "WorkflowRun", "organization_id");
  auto mine = Caller("mine");
  for (const char* name : {"a", "b", "c"}) Add(*mine, name);
  Add(*Caller("other"), "theirs");
  // Counts both organisations: three rows of "mine" and one of "other". The first check notices a
  // delete, the second an overwritten status.
  auto unchanged = [&] {
    EXPECT_EQ(*db_.Count<Job>(), 4);  // none soft-deleted
    EXPECT_EQ(*db_.Where("status = ?", {"Created"}).Count<Job>(), 4);
  };

  Job keyless;
  auto deleted = dao_.Delete(*mine, keyless);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(SubCode(deleted.error()), "ISE_001");
  EXPECT_EQ(deleted.error().Message(),
            "failed to delete [WorkflowRun] record : " + rowstore::ErrMissingWhere.Message());
  EXPECT_TRUE(log_->Has("error", "Dao Error : " + deleted.error().Message()));
  unchanged();

  Job change;
  change.Status = "Overwritten";
  auto updated = dao_.Update(*mine, change);
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(SubCode(updated.error()), "ISE_001");
  EXPECT_EQ(updated.error().Message(),
            "failed to update [WorkflowRun] record : WHERE conditions required");
  unchanged();

  // A condition of the caller's narrows them.
  Job done;
  done.Status = "Done";
  // Names are unique, so the condition matches exactly one row, as Update requires.
  ASSERT_TRUE(dao_.Update(*mine, done, {"name = ?", {"a"}}).ok());
  EXPECT_EQ(*db_.Where("status = ?", {"Done"}).Count<Job>(), 1);
  Job any;
  ASSERT_TRUE(dao_.Delete(*mine, any, {"name = ?", {"b"}}).ok());
  EXPECT_EQ(*db_.Count<Job>(), 3);
}

TEST_F(DaoTest, PaginationFigures) {
  dao_ = OrmDao<Job>(db_, "WorkflowRun", "organization_id");
  auto mine = Caller("mine");
  // Names run from job100 to job144, three digits each, so text order is also creation order.
  // Every third job, from i = 0 to 42, is Failed: 15 in all.
  for (int i = 0; i < 45; ++i)
    Add(*mine, "job" + std::to_string(100 + i), i % 3 ? "Done" : "Failed");
  // Added last, so without the scope it would lead the newest-first listing and raise the total to
  // 46.
  Add(*Caller("other"), "not-mine");

  Pagination zero;
  auto first = dao_.FindWithPagination(*mine, zero);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // The page object is passed by reference, and the values used in place of its empty fields are
  // written back to it.
  EXPECT_EQ(zero.Limit, 20);
  EXPECT_EQ(zero.Page, 1);
  EXPECT_EQ(zero.Sort, "created_at desc");
  ASSERT_EQ((*first)->Items->size(), 20u);
  EXPECT_EQ((*first)->Items->front().Name, "job144");  // newest first
  EXPECT_EQ((*first)->TotalRows, 45u);

  struct Case {
    int page;
    size_t items;
    uint64_t next;
  };
  // 45 rows at 20 a page make 3 pages. Page 2 is full and leads to 3; page 3 holds the last 5 and
  // has Next 0, as 4 is past the end; page 4 is empty but no error.
  for (const Case& c : {Case{2, 20, 3}, Case{3, 5, 0}, Case{4, 0, 0}}) {
    SCOPED_TRACE(c.page);
    Pagination p;
    p.Page = c.page;
    auto r = dao_.FindWithPagination(*mine, p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->Items->size(), c.items);
    EXPECT_EQ((*r)->TotalPages, 3u);
    EXPECT_EQ((*r)->Next, c.next);
    EXPECT_EQ((*r)->PerPage, 20u);
  }

  // The figures follow the caller's condition: 15 failed jobs.
  Pagination failed;
  failed.Limit = 10;
  failed.Sort = "name asc";
  auto r = dao_.FindWithPagination(*mine, failed, {"status = ?", {"Failed"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->TotalRows, 15u);
  // 15 rows at 10 a page round up from 1.5 to 2 pages.
  EXPECT_EQ((*r)->TotalPages, 2u);
  EXPECT_EQ((*r)->Next, 2u);
  EXPECT_EQ((*r)->Items->front().Name, "job100");
  EXPECT_EQ(ToJson(failed),
            R"({"limit":10,"page":1,"sort":"name asc","total_rows":15,"total_pages":2})");

  // A sort by a column the table lacks, or in a direction other than "asc"
  // or "desc", is an input error that names it; the direction is read in any
  // case.
  for (const char* sort : {"name; DROP TABLE jobs", "nope", "nope desc", "name sideways"}) {
    SCOPED_TRACE(sort);
    Pagination bad;
    bad.Sort = sort;
    auto r = dao_.FindWithPagination(*mine, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(SubCode(r.error()), "IVE_002");
    EXPECT_EQ(r.error().Message(), "cannot sort [jobs] by \"" + std::string(sort) + "\"");
  }
  // A sort without a direction is passed on as the bare column, which the database orders
  // ascending.
  for (auto [sort, first] : {std::pair{"name DESC", "job144"}, std::pair{"name Asc", "job100"},
                             std::pair{"name", "job100"}}) {
    SCOPED_TRACE(sort);
    Pagination p;
    p.Sort = sort;
    auto r = dao_.FindWithPagination(*mine, p);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Items->front().Name, first);
  }

  // Out-of-range paging values are read as the nearest usable ones, and the
  // answer shows the figures the listing used.
  struct Range {
    const char* limit;
    const char* page;
    int used_limit, used_page;
    size_t items;
    uint64_t total_pages, next;
  };
  // A limit of -5 becomes 1, giving 45 pages; 0 becomes the default 20; anything above 100 becomes
  // 100, so page 3 lies past the only page. The last case keeps the largest int as its page: Next
  // is worked out in 64 bits, where 2147483648 exceeds 2 and gives 0 instead of overflowing.
  for (const Range& c :
       {Range{"-5", "1", 1, 1, 1, 45, 2}, Range{"0", "-2", 20, 1, 20, 3, 2},
        Range{"2147483647", "3", 100, 3, 0, 1, 0}, Range{"101", "1", 100, 1, 45, 1, 0},
        Range{"30", "2147483647", 30, 2147483647, 0, 2, 0}}) {
    SCOPED_TRACE(std::string(c.limit) + " " + c.page);
    auto p = Pagination::FromQuery({{"limit", c.limit}, {"page", c.page}});
    ASSERT_TRUE(p.ok());
    auto r = dao_.FindWithPagination(*mine, *p);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(p->Limit, c.used_limit);
    EXPECT_EQ(p->Page, c.used_page);
    EXPECT_EQ((*r)->PerPage, static_cast<uint64_t>(c.used_limit));
    EXPECT_EQ((*r)->Page, static_cast<uint64_t>(c.used_page));
    EXPECT_EQ((*r)->Items->size(), c.items);
    EXPECT_EQ((*r)->TotalPages, c.total_pages);
    EXPECT_EQ((*r)->Next, c.next);
  }
  Pagination far;
  far.Limit = 100;
  far.Page = 2147483647;
  // The product, 214748364600, does not fit 32 bits, so the offset has to be computed in 64.
  EXPECT_EQ(far.GetOffset(), int64_t{2147483646} * 100);

  auto q = Pagination::FromQuery({{"limit", "5"}, {"page", "2"}, {"sort", "name"}, {"x", "y"}});
  ASSERT_TRUE(q.ok());
  // Page 2 at 5 rows a page skips (2 - 1) * 5 = 5 rows; the unknown parameter "x" is ignored.
  EXPECT_EQ(q->GetOffset(), 5);
  // Decimal integers as the framework's binding reads them, and nothing else.
  for (auto [text, limit] :
       {std::pair{"+5", 5}, std::pair{"007", 7}, std::pair{"-0", 0},
        std::pair{"2147483647", 2147483647}, std::pair{"-2147483648", -2147483647 - 1}}) {
    auto read = Pagination::FromQuery({{"limit", text}});
    ASSERT_TRUE(read.ok()) << text;
    // Parsing keeps the number as written, even a negative one; it is brought into range only when
    // the listing uses it.
    EXPECT_EQ(read->Limit, limit) << text;
  }
  // Includes the first value past each end of the 32-bit range, so overflow is refused rather than
  // wrapped or clamped.
  for (const char* text :
       {"five", "2147483648", "-2147483649", "1_000", "0x10", " 5", "5 ", "1e3", "++5"}) {
    auto refused = Pagination::FromQuery({{"page", text}});
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_EQ(refused.error().Message(), "the query parameter \"page\" is not a number");
  }
}

// A caller's deadline ends its statements, reads and writes alike; a deadline
// further off than the statement takes changes nothing.
TEST_F(DaoTest, TheCallersDeadlineEndsItsStatements) {
  dao_ = OrmDao<Job>(db_, "WorkflowRun", "organization_id");
  // The time starts running when the context is made, so a short one has to be created right
  // before its call.
  auto near = [](std::chrono::milliseconds in) {
    auto fw = std::make_shared<webctx::BasicContext>();
    fw->Set(types::kClaimsJsonKey, std::string(R"({"organization_id":"mine","user_id":1})"));
    fw->SetDeadline(timeutil::Utc::now() + in);
    return WrapFrameworkContext(fw);
  };
  Job kept = Add(*Caller("mine"), "kept");
  auto far = near(std::chrono::hours(1));
  auto before = dao_.FindById(*far, kept.Id);
  ASSERT_TRUE(before.ok()) << before.error().Message();

  // Another transaction holds the table, so the caller's statements wait on
  // it; the holder lets go when the test is done, or after 20 s, long after
  // the deadline.
  std::promise<void> locked, done;
  std::thread holder([&] {
    auto st = db_.Transaction([&](const rowstore::DB& tx) -> errors::Status {
      // This lock mode conflicts with every other, including the one a plain SELECT takes, so
      // reads wait as well as writes.
      auto n = tx.Exec("LOCK TABLE jobs IN ACCESS EXCLUSIVE MODE");
      // Signalled before the result is checked; otherwise a failed LOCK would leave the main
      // thread waiting for good.
      locked.set_value();
      if (!n) return n.error();
      done.get_future().wait_for(std::chrono::seconds(20));
      return errors::Ok();
    });
    EXPECT_TRUE(st.ok()) << st.error().Message();
  });
  {
    // The holder lets go however the checks end: a failed assertion returns
    // early, and a thread still joinable would end the whole program.
    struct Release {
      std::promise<void>& done;
      std::thread& holder;
      ~Release() {
        // Must come before the join, or the join would sit out the holder's full 20 s wait.
        done.set_value();
        holder.join();
      }
    } release{done, holder};
    // Without this wait the read could run before the table is locked, and succeed.
    locked.get_future().wait();

    auto ctx = near(std::chrono::milliseconds(500));
    auto found = dao_.FindById(*ctx, kept.Id);
    ASSERT_FALSE(found.ok()) << "the read waited for the lock past the caller's deadline";
    EXPECT_THAT(found.error().Message(), ::testing::HasSubstr("ran past the caller's deadline"));
    Job other;
    other.Name = "late";
    // Needs a fresh context: the first one's 500 ms were used up by the read.
    auto created = dao_.Create(*near(std::chrono::milliseconds(500)), other);
    ASSERT_FALSE(created.ok());
    EXPECT_THAT(created.error().Message(), ::testing::HasSubstr("ran past the caller's deadline"));
  }
  // The lock is gone and the hour is still running. The deadline bounds a handle derived for each
  // call and not the stored one, so the earlier timeouts leave `dao_` usable.
  EXPECT_TRUE(dao_.FindById(*far, kept.Id).ok());
}

}  // namespace
}  // namespace internal::core
