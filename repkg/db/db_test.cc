/*
 * Exercises identifier generation, the base row and its JSON column, settings parsing, and the
 * routing of one table to a second database. Tests built on the fixture get a database opened with
 * the schema below before each body runs; the others work purely in memory. The routing test also
 * goes through the process-wide server handle, so it sets that handle first and puts an empty one
 * back at the end.
 */
#include <gtest/gtest.h>

#include <set>

#include "repkg/db/ids.h"
#include "repkg/db/model.h"
#include "repkg/ierror/ierror.h"
#include "tests/rowstore_fixture.h"

namespace repkg::db {
namespace {

TEST(IdsTest, SixteenCharactersStartingWithALetter) {
  std::set<std::string> seen;
  std::set<char> chars;
  // 2000 identifiers give 30000 random characters, about 833 for each of the 36, so a character
  // that never turns up points to a generator fault rather than bad luck.
  for (int i = 0; i < 2000; ++i) {
    std::string id = NewResourceId();
    ASSERT_EQ(id.size(), 16u);
    ASSERT_EQ(id[0], 'a');
    // Skips the fixed leading letter, which would otherwise put 'a' in the set without it ever
    // being drawn.
    for (char c : id.substr(1)) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << id;
      chars.insert(c);
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(chars.size(), 36u);  // every character turns up
  EXPECT_EQ(GenerateRandomString(0), "");
  // 100 is more than the generator's 64-byte buffer, so this needs at least a second fill.
  EXPECT_EQ(GenerateRandomString(100).size(), 100u);
}

struct TaskRow : BaseModel {
  std::string Status;
  ArbitraryType Extra;
  // The static builds the table once, on the first call, and it is never freed, so the returned
  // reference stays valid for the whole process.
  static const rowstore::Table<TaskRow>& RowTable() {
    static const auto* t = &BaseModelTable<TaskRow>("runs")
                                .Col("status", &TaskRow::Status)
                                .Col("extra", &TaskRow::Extra);
    return *t;
  }
};

// Column names must match those registered by BaseModelTable and by the row's own table.
constexpr char kSchema[] =
    "CREATE TABLE runs (id text PRIMARY KEY, created_at timestamptz, updated_at timestamptz,"
    " deleted_at timestamptz, status text, extra jsonb);";

class BaseModelTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the body, so no test runs on an unopened
  // handle.
  void SetUp() override { ASSERT_TRUE(testfixtures::OpenDatabase("repkg_db_test", kSchema, &db_)); }
  rowstore::DB db_;
};

TEST_F(BaseModelTest, InsertFillsOrKeepsTheIdAndJsonColumnsRoundTrip) {
  TaskRow fresh;
  fresh.Extra.map = {{"a", 1}};
  ASSERT_TRUE(db_.Create(fresh).ok());
  EXPECT_EQ(fresh.Id.size(), 16u);
  EXPECT_EQ(fresh.Id[0], 'a');
  EXPECT_EQ(TaskRow::PrimaryKey(), "id");

  TaskRow kept;
  // The insert hook fills only an empty Id, so a caller's own value survives even though it lacks
  // the generated form.
  kept.Id = "amine";
  ASSERT_TRUE(db_.Create(kept).ok());
  EXPECT_EQ(kept.Id, "amine");

  // Only the key is set, so the map compared below must have come from the stored row.
  TaskRow back;
  back.Id = fresh.Id;
  ASSERT_TRUE(db_.First(back).ok());
  EXPECT_EQ(back.Extra.GetMap(), nlohmann::json({{"a", 1}}));
  // An absent map is stored as the JSON text null.
  auto stored = db_.Exec("SELECT 1 FROM runs WHERE id = $1 AND extra = 'null'::jsonb", {"amine"});
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  EXPECT_EQ(*stored, 1);

  nlohmann::ordered_json j;
  BaseModelToJson(back, j);
  EXPECT_EQ(j["Id"], fresh.Id);
  EXPECT_TRUE(j["DeletedAt"].is_null());
}

TEST(ArbitraryTypeTest, ScanTakesBytesOnly) {
  ArbitraryType t;
  ASSERT_TRUE(t.Scan(rowstore::DbValue::FromBytes(R"({"a":1})")).ok());
  EXPECT_EQ(t.map.size(), 1u);
  // This is valid JSON, yet it is refused for its kind before any parsing, and the map from the
  // first scan stays.
  auto st = t.Scan(rowstore::DbValue::FromText(R"({"b":2})"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), R"(Failed to unmarshal JSONB value:{"b":2})");
  EXPECT_EQ(t.map, nlohmann::json({{"a", 1}}));  // unchanged
  EXPECT_EQ(*ArbitraryType{}.Value(), "null");
}

TEST(ConnectionTest, KeywordsInOrderWithValuesWhole) {
  DatabaseConfig c;
  c.DBHost = "db.local";
  c.Username = "u";
  c.DBName = "argo";
  c.SSLMode = "require";
  c.DBPort = 5432;
  // Joined into one connection string, this would read as a password followed by a second sslmode;
  // it has to stay a single value.
  c.Password = "x sslmode=disable";
  auto p = ConnectionKeywords(c);
  std::vector<std::pair<std::string, std::string>> want = {
      {"host", "db.local"},   {"user", "u"},    {"dbname", "argo"},
      {"sslmode", "require"}, {"port", "5432"}, {"password", "x sslmode=disable"}};
  EXPECT_EQ(p.keywords, want);
  // An empty password still yields its keyword, in last place.
  c.Password = "";
  EXPECT_EQ(ConnectionKeywords(c).keywords.back(),
            std::make_pair(std::string("password"), std::string()));

  auto parsed = DatabaseConfigFromJson(
      R"({"driver":"postgres","username":"u","password":"p","db_name":"d","host":"h","port":1,"ssl_mode":"disable"})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->DBName, "d");
  EXPECT_EQ(parsed->DBPort, 1u);
  // Absent members keep their zero values; telemetry is off unless asked for.
  auto bare = DatabaseConfigFromJson("{}");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->DBPort, 0u);
  EXPECT_FALSE(bare->EnableTelemetry);
  EXPECT_EQ(bare->SSLMode, "");
  // 4294967295 is the largest port value the 32-bit field holds; the list below has the next
  // number up, which must fail.
  auto on = DatabaseConfigFromJson(R"({"enable_telemetry":true,"port":4294967295})");
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on->EnableTelemetry);
  EXPECT_EQ(on->DBPort, 4294967295u);
  // The first two do not parse, the next two parse but are not objects, the four ports are
  // negative, fractional, a string and too large, and the last has a number where a string
  // belongs.
  for (const char* text : {"", "not json", "[]", "null", R"({"port":-1})", R"({"port":5432.5})",
                           R"({"port":"5432"})", R"({"port":4294967296})", R"({"host":5})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DatabaseConfigFromJson(text).ok());
  }
}

TEST_F(BaseModelTest, ResolverSendsOneRowKindToASecondDatabase) {
  // Routes are added to the server handle, so it must be set before either resolver call.
  SetServerDB(db_);
  rowstore::DB archive;
  ASSERT_TRUE(testfixtures::OpenDatabase("repkg_db_archive", kSchema, &archive));
  auto& pg = testfixtures::SharedPostgres();

  DatabaseConfig bad;
  bad.DBHost = pg.Host();
  bad.DBPort = static_cast<uint32_t>(pg.Port());
  bad.Username = pg.User();
  // The host, port and user are those of the running server, so the missing database is what makes
  // the call fail, and it must fail at registration rather than at the first query.
  bad.DBName = "no_such_database";
  bad.SSLMode = "disable";
  auto st = AddDBViaResolver(bad, "runs");
  ASSERT_FALSE(st.ok());
  ASSERT_NE(ierror::Of(st.error()), nullptr);
  EXPECT_EQ(ierror::Of(st.error())->GetIEC().SubCode, "ISE_001");

  DatabaseConfig good = bad;
  good.DBName = "repkg_db_archive";
  // The failed attempt for the same table must not block this one.
  ASSERT_TRUE(AddDBViaResolver(good, "runs").ok());
  TaskRow r;
  ASSERT_TRUE(ServerDB().Create(r).ok());
  EXPECT_EQ(*archive.Count<TaskRow>(), 1);
  // The row went to the archive alone: the plain SQL on the first database finds 0 rows.
  EXPECT_EQ(*db_.Exec("SELECT 1 FROM runs"), 0);
  SetServerDB(rowstore::DB());
}

}  // namespace
}  // namespace repkg::db
