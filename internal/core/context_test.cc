/*
 * Checks the request context against fake user and authentication services, recording loggers and
 * a test database, and the WebSocket upgrade against a live loopback server. Most tests count the
 * calls that reach a fake, since the count shows whether a value came from memory or was asked for
 * again. The services, loggers and database handle are process-wide, so each test that installs
 * one relies on its being reset afterwards. The upgrade test uses a hand-written client handshake
 * so that it can choose the Origin header freely.
 */
#include "internal/core/context.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <regex>
#include <thread>

#include "internal/core/doubles.h"
#include "pkg/models/test_schema.h"
#include "pkg/webctx/server.h"
#include "repkg/db/model.h"
#include "repkg/ierror/ierror.h"
#include "repkg/logging/recording_logger.h"
#include "tests/rowstore_fixture.h"

namespace internal::core {
namespace {

// Empty text leaves the key unset instead of storing an empty string, which is how the tests get a
// request without claims.
std::shared_ptr<webctx::BasicContext> Framework(const std::string& claims_json) {
  auto fw = std::make_shared<webctx::BasicContext>();
  if (!claims_json.empty()) fw->Set(types::kClaimsJsonKey, claims_json);
  return fw;
}

// The test framework builds a new fixture for each test, so the fakes start with no users, no
// tenants and zero calls.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserService(users_);
    SetAuthnService(authn_);
  }
  // The loggers are cleared here too, because a test may install its own and the next one must not
  // log into it.
  void TearDown() override {
    SetUserService(nullptr);
    SetAuthnService(nullptr);
    repkg::logging::SetServerLogger(nullptr);
    repkg::logging::SetHelmLogger(nullptr);
  }
  std::shared_ptr<FakeUserService> users_ = std::make_shared<FakeUserService>();
  std::shared_ptr<FakeAuthnService> authn_ = std::make_shared<FakeAuthnService>();
};

TEST_F(ContextTest, ClaimsFillTheContextWithoutAskingServices) {
  auto ctx = WrapFrameworkContext(
      Framework(R"({"roles":["admin"],"organization_id":"a1b2","user_id":7,"tenant_ids":["t1"]})"));
  EXPECT_EQ(ctx->GetOrgId(), "a1b2");
  EXPECT_EQ(ctx->GetUserId(), 7u);
  EXPECT_EQ(ctx->GetStringUserId(), "7");
  EXPECT_EQ(ctx->Roles(), std::vector<std::string>{"admin"});
  EXPECT_EQ(ctx->GetTenantIDs(), std::vector<std::string>{"t1"});
  // The claims named the tenants and the user record was not needed, so neither fake may have been
  // reached.
  EXPECT_TRUE(authn_->TenantRequests().empty());
  EXPECT_EQ(users_->Calls(), 0);
}

TEST_F(ContextTest, MissingOrBadClaimsGiveAnEmptyContext) {
  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // In turn: no claims, text that is not JSON, and JSON whose user id has the wrong type.
  for (const char* claims : {"", "not json", R"({"user_id":"seven"})"}) {
    SCOPED_TRACE(claims);
    auto ctx = WrapFrameworkContext(Framework(claims));
    auto rc = ctx->GetRequestContext();
    EXPECT_EQ(rc["UserId"], "0");
    EXPECT_EQ(rc["OrgId"], "");
    EXPECT_TRUE(std::regex_match(rc["RequestId"], uuid4)) << rc["RequestId"];
    EXPECT_EQ(rc.size(), 3u);
    EXPECT_EQ(ctx->GetUser(), nullptr);  // user id 0 never asks
  }
  // A claims value that is not text is ignored too.
  auto fw = std::make_shared<webctx::BasicContext>();
  // The stored value holds an int, so the cast to a string gives null and the claims are skipped.
  fw->Set(types::kClaimsJsonKey, 42);
  EXPECT_EQ(WrapFrameworkContext(fw)->GetOrgId(), "");
  EXPECT_EQ(users_->Calls(), 0);
}

TEST_F(ContextTest, RequestIdsClonesAndTenantsAskedOnce) {
  users_->Add({7, "Ann", "ann@x", "ext-7"});
  authn_->SetTenants("ext-7", {{"t1", "one"}, {"t2", "two"}});
  auto fw = Framework(R"({"organization_id":"o","user_id":7})");
  auto a = WrapFrameworkContext(fw);
  auto b = WrapFrameworkContext(fw);
  // Both contexts wrap the same framework object, so the id belongs to the wrapper and not to the
  // request underneath.
  EXPECT_NE(a->GetRequestContext()["RequestId"], b->GetRequestContext()["RequestId"]);

  EXPECT_EQ(a->GetTenantIDs(), (std::vector<std::string>{"t1", "t2"}));
  // The second call must be answered from memory: the fake has still seen one tenant request and
  // one user lookup.
  EXPECT_EQ(a->GetTenantIDs(), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(authn_->TenantRequests(), std::vector<std::string>{"ext-7"});
  EXPECT_EQ(users_->Calls(), 1);

  // A clone keeps the id and the loaded user, and asks for tenants again,
  // also on another thread.
  auto clone = a->Clone();
  EXPECT_EQ(clone->GetRequestContext()["RequestId"], a->GetRequestContext()["RequestId"]);
  std::vector<std::string> tenants;
  // Joined at once, so the clone is used by one thread at a time and tenants can be read without a
  // lock.
  std::thread([&] { tenants = clone->GetTenantIDs(); }).join();
  EXPECT_EQ(tenants, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(authn_->TenantRequests().size(), 2u);
  // Still one lookup, because the clone took over the loaded user; only the tenant request went
  // from one to two.
  EXPECT_EQ(users_->Calls(), 1);
  EXPECT_FALSE(RetrieveWrappedFrameworkContext(*clone)->HasWriter());

  // Tenant ids in the claims are not carried by a clone either.
  auto with_tenants =
      WrapFrameworkContext(Framework(R"({"organization_id":"o","user_id":7,"tenant_ids":[]})"));
  // An empty list in the claims counts as known, so the request count stays at two.
  EXPECT_TRUE(with_tenants->GetTenantIDs().empty());
  EXPECT_EQ(authn_->TenantRequests().size(), 2u);
  // The clone starts with tenants unknown, looks up user 7 and gets the two tenants of "ext-7".
  EXPECT_EQ(with_tenants->Clone()->GetTenantIDs().size(), 2u);
}

TEST_F(ContextTest, UsersAreAskedForUntilFound) {
  auto ctx = WrapFrameworkContext(Framework(R"({"organization_id":"o","user_id":9})"));
  EXPECT_EQ(ctx->GetUser(), nullptr);
  EXPECT_EQ(ctx->GetTenantIDs(), std::vector<std::string>{});  // no user: empty, asked once
  // One lookup came from GetUser and one from inside GetTenantIDs, as a missing user is not
  // remembered.
  EXPECT_EQ(users_->Calls(), 2);
  users_->Add({9, "Bo", "bo@x", "ext-9"});
  ASSERT_NE(ctx->GetUser(), nullptr);
  EXPECT_EQ(ctx->GetUser()->GetID(), "9");
  // The first GetUser after the user was added made the third lookup; the second one used the kept
  // record.
  EXPECT_EQ(users_->Calls(), 3);
  // Without a user there was no external id to ask with, so the authentication service was never
  // reached.
  EXPECT_TRUE(authn_->TenantRequests().empty());
}

TEST_F(ContextTest, LoggersPerRequestAndPerCall) {
  auto rec = std::make_shared<repkg::logging::RecordingLogger>();
  auto helm = std::make_shared<repkg::logging::RecordingHelmLogger>();
  repkg::logging::SetServerLogger(rec);
  repkg::logging::SetHelmLogger(helm);
  auto ctx = WrapFrameworkContext(Framework(""));
  // Equal pointers show that the logger is kept, and the single With call below that it was made
  // once.
  EXPECT_EQ(ctx->Logger(), ctx->Logger());
  EXPECT_EQ(rec->WithCalls().size(), 1u);
  EXPECT_EQ(rec->WithCalls()[0], ctx->GetRequestContext()["RequestId"]);
  ctx->HelmLogger();
  ctx->HelmLogger();
  // The helm logger is not kept: two calls make two.
  EXPECT_EQ(helm->WithCount(), 2);
}

TEST_F(ContextTest, OrganisationIsReadOnceFound) {
  rowstore::DB db;
  ASSERT_TRUE(testfixtures::OpenDatabase("core_context_test", models::kTestSchema, &db));
  repkg::db::SetServerDB(db);
  auto ctx = WrapFrameworkContext(Framework(R"({"organization_id":"org-1","user_id":1})"));
  // The row does not exist yet. This miss must not be remembered, or the read after the insert
  // would still give null.
  EXPECT_EQ(ctx->GetOrg(), nullptr);
  models::Organization o;
  o.OrganizationID = "org-1";
  o.Name = "acme";
  o.TenantID = "t";
  ASSERT_TRUE(db.Create(o).ok());
  auto org = ctx->GetOrg();
  ASSERT_NE(org, nullptr);
  EXPECT_EQ(org->Name, "acme");
  // With the row gone, only the kept pointer can still answer.
  ASSERT_TRUE(db.Exec("DELETE FROM organizations").ok());
  EXPECT_EQ(ctx->GetOrg(), org);  // kept
  EXPECT_EQ(ctx->Clone()->GetOrg(), org);
  // Without an organisation id the getter returns before it queries.
  EXPECT_EQ(WrapFrameworkContext(Framework(""))->GetOrg(), nullptr);
  // Puts an empty handle back, since the fixture's TearDown does not reset the database.
  repkg::db::SetServerDB(rowstore::DB());
}

// A raw WebSocket handshake against `port` with an optional Origin header;
// gives the answer's HTTP status (101 when the server accepted it) and, once
// accepted, the payload of the server's first (short, text) frame.
int Handshake(int port, const std::string& host, const std::optional<std::string>& origin,
              std::string* frame) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  // Needed to construct the socket but never run, as every call here blocks.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  http::request<http::empty_body> req{http::verb::get, "/logs", 11};
  req.set(http::field::host, host);
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::sec_websocket_version, "13");
  // A fixed key will do, because the server's accept value is not checked.
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  if (origin) req.set(http::field::origin, *origin);
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an upgrade answer has no body
  beast::error_code ec;
  http::read_header(sock, buf, parser, ec);
  // No readable answer gives -1, which matches none of the expected statuses.
  if (ec) return -1;
  int status = parser.get().result_int();
  if (status == 101) {
    // A short unmasked text frame: 0x81, the length, the payload.
    std::string bytes = beast::buffers_to_string(buf.data());
    // Reading the header may already have taken in part of the frame, so the loop starts from what
    // is buffered. "hello" needs 2 + 5 = 7 bytes. The second byte is the length itself only below
    // 126, and the cast keeps it from being read as negative.
    while (bytes.size() < 2 || bytes.size() < 2u + static_cast<unsigned char>(bytes[1])) {
      char more[64];
      size_t n = sock.read_some(boost::asio::buffer(more), ec);
      if (ec) break;
      bytes.append(more, n);
    }
    if (bytes.size() >= 2) *frame = bytes.substr(2, static_cast<unsigned char>(bytes[1]));
  }
  return status;
}

// Sends one handshake per case and compares both what the client saw and what the handler
// recorded. The three accepted cases come first, and their order in the record is fixed by the
// greeting: the client waits for it, and the handler records the outcome before sending it.
TEST(UpgradeTest, OriginCheckOverLoopback) {
  std::mutex mu;
  std::vector<std::string> outcomes;
  webctx::HttpServer server([&](std::shared_ptr<webctx::ServerContext> c) {
    auto ws = Upgrade(*c);
    // Held to the end of the handler, including the wait for the client to close. A client that
    // kept its connection open would therefore block the next handler here.
    std::lock_guard lock(mu);
    if (!ws) {
      const auto* ie = repkg::ierror::Of(ws.error());
      outcomes.push_back(ie ? ie->GetIEC().SubCode : "plain");
      return;
    }
    outcomes.push_back("upgraded");
    (void)(*ws)->WriteText("hello");
    (void)(*ws)->ReadText();  // until the client closes
  });
  // Port 0 lets the system choose a free port, which is read back for the Host header and the
  // origins.
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    const char* what;
    std::optional<std::string> origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"same host", "http://" + host, 101},
      {"same host in capitals", "HTTP://127.0.0.1:" + std::to_string(server.Port()), 101},
      {"no Origin", std::nullopt, 101},
      {"other host", "http://evil.example", 403},
      {"same name, other port", "http://127.0.0.1:1", 403},
      // Origins whose host merely starts with the server's.
      {"server's host as a prefix of another name", "http://" + host + ".evil.example", 403},
      {"a longer port", "http://" + host + "0", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, so a refused handshake leaves it empty and cannot show an earlier
    // greeting.
    std::string frame;
    EXPECT_EQ(Handshake(server.Port(), host, c.origin, &frame), c.status);
    EXPECT_EQ(frame, c.status == 101 ? "hello" : "");
  }
  // Comes before the check of outcomes, which reads the list without the mutex.
  server.Stop();
  // Three upgrades and four refusals, in the order of the cases; "plain" would mean an error that
  // Upgrade had not wrapped.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"upgraded", "upgraded", "upgraded", "ISE_001",
                                                "ISE_001", "ISE_001", "ISE_001"}));
}

}  // namespace
}  // namespace internal::core
