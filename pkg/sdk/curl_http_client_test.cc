// The libcurl client against the loopback fake server: the wire stays as
// given, responses come back as received, TLS trust follows SSL_CERT_FILE.
#include "pkg/sdk/curl_http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "tests/fake_server.h"
#include "tests/scoped_env.h"
#include "tests/silent_listener.h"

namespace sdk {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;
using testfixtures::RecordedRequest;

using testfixtures::ScopedEnv;

// Runs one table of method and body pairs through a single client and compares the head the server
// recorded with what was given. Because the client is shared, a body or length left over from one
// call would show up in the next, for instance in the DELETE without a body that follows a PATCH.
TEST(CurlHttpClientTest, SendsHeadersExactlyAsGiven) {
  FakeServer server;
  server.SetHandler([](const RecordedRequest&) { return CannedResponse::Json("200 OK", "{}"); });
  CurlHttpClient client;
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string want_length;  // "" when no Content-Length may be sent
  };
  // The wanted length is the body's size in bytes, so {"q":1} gives "7" and "gone" gives "4".
  // Without a body, POST and PATCH must still announce "0", while GET and DELETE must send no
  // length at all.
  const std::vector<Case> cases = {
      {"GET", std::nullopt, ""},    {"GET", "{\"q\":1}", "7"},  // GET with a body
      {"POST", std::nullopt, "0"},  {"PUT", "x", "1"},         {"PATCH", std::nullopt, "0"},
      {"DELETE", std::nullopt, ""}, {"DELETE", "gone", "4"},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.method = c.method;
    req.url = server.BaseUrl() + "/api/v1/x?a=1";
    // The two Authorization entries must both arrive, in this order, and the empty value must
    // still produce a header line. Content-Length and Host carry wrong values on purpose: neither
    // "999" nor "elsewhere" may reach the server.
    req.headers = {{"environment-id", "e1"}, {"Authorization", "one"},  {"Authorization", "two"},
                   {"X-Empty", ""},          {"Content-Length", "999"}, {"Host", "elsewhere"}};
    req.body = c.body;
    // The count before the call lets the check below show that one call makes one request, and
    // that the last recorded request belongs to this case.
    size_t before = server.RequestCount();
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << c.method << ": " << resp.error().Message();
    ASSERT_EQ(server.RequestCount(), before + 1);
    RecordedRequest got = server.Requests().back();
    EXPECT_EQ(got.request_line, c.method + " /api/v1/x?a=1 HTTP/1.1");
    EXPECT_TRUE(got.HasHeaderExact("environment-id")) << got.raw_head;
    EXPECT_EQ(got.HeaderValues("Authorization"), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(got.HasHeaderExact("X-Empty"));
    EXPECT_EQ(got.Header("Host"), server.HostPort());
    // Whole lists are compared, so a second Content-Length beside the right one fails too, and an
    // empty list stands for no such header.
    EXPECT_EQ(got.HeaderValues("Content-Length"), c.want_length.empty()
                                                      ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.want_length});
    EXPECT_EQ(got.body, c.body.value_or(""));
    // Nothing of libcurl's own defaults.
    for (const char* name : {"Accept", "Expect", "Content-Type", "User-Agent"}) {
      EXPECT_TRUE(got.HeaderValues(name).empty()) << c.method << " sent " << name;
    }
  }
}

// The fields the URL and the body decide are ignored in whatever case they
// are given: one "Host" (the URL's), one "Content-Length" (the body's), no
// "Transfer-Encoding"; and a caller's "accept" or "content-type" in lower case
// stands alone, without libcurl's own beside it.
TEST(CurlHttpClientTest, HeaderNamesAreComparedWithoutCase) {
  FakeServer server;
  server.SetHandler([](const RecordedRequest&) { return CannedResponse::Json("200 OK", "{}"); });
  CurlHttpClient client;
  for (const char* host : {"host", "HOST", "hOsT", "Host"}) {
    for (const char* length : {"content-length", "CONTENT-LENGTH"}) {
      SCOPED_TRACE(std::string(host) + " " + length);
      HttpRequest req;
      req.method = "POST";
      req.url = server.BaseUrl() + "/x";
      req.headers = {{host, "elsewhere.example"},
                     {length, "999"},
                     {"transfer-encoding", "chunked"},
                     {"accept", "text/plain"},
                     {"content-type", "text/plain"}};
      req.body = "abc";
      auto resp = client.Do(req);
      ASSERT_TRUE(resp) << resp.error().Message();
      RecordedRequest got = server.Requests().back();
      // Comparing against a one-element list catches both a wrong Host and a second one sent next
      // to the right one.
      EXPECT_EQ(got.HeaderValues("Host"), std::vector<std::string>{server.HostPort()})
          << got.raw_head;
      EXPECT_EQ(got.HeaderValues("Content-Length"), std::vector<std::string>{"3"}) << got.raw_head;
      EXPECT_TRUE(got.HeaderValues("Transfer-Encoding").empty()) << got.raw_head;
      EXPECT_EQ(got.HeaderValues("Accept"), std::vector<std::string>{"text/plain"});
      EXPECT_EQ(got.HeaderValues("Content-Type"), std::vector<std::string>{"text/plain"});
      EXPECT_EQ(got.body, "abc");
    }
  }
}

// Queued answers are served in order, the 404 for the first call and the bare 204 for the second.
// The status text must come back as sent, including a comma in the reason and a status with no
// reason at all.
TEST(CurlHttpClientTest, ResponseAsReceived) {
  FakeServer server;
  CannedResponse r = CannedResponse::Text("404 Nope, Not Here", "text/html", "<p>gone</p>");
  r.headers.push_back({"Set-Cookie", "a=1"});
  r.headers.push_back({"Set-Cookie", "b=2"});
  server.Enqueue(r);
  server.Enqueue(CannedResponse{"204", {}, "", false, nullptr});
  CurlHttpClient client;
  // The request is filled by position: method, URL, headers, body, then the context, which is left
  // out here and passed in the cancellation test.
  auto resp = client.Do({"GET", server.BaseUrl() + "/", {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status_code, 404);
  EXPECT_EQ(resp->status, "404 Nope, Not Here");
  EXPECT_EQ(resp->proto, "HTTP/1.1");
  // The lookup is in lower case while the server sent "Set-Cookie", so names match without regard
  // to case; the two values stay separate and in order.
  EXPECT_EQ(HeaderValues(resp->headers, "set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(resp->Header("content-type"), "text/html");
  EXPECT_EQ(resp->body, "<p>gone</p>");

  resp = client.Do({"GET", server.BaseUrl() + "/", {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status_code, 204);
  EXPECT_EQ(resp->status, "204");
}

// A large answer is received into one buffer of the announced size; an answer
// to HEAD announces a size but has no body.
TEST(CurlHttpClientTest, LargeBodyArrivesInOneBufferOfItsSize) {
  FakeServer server;
  // 5u << 20 is 5 * 1,048,576 = 5,242,880 bytes, far more than arrives in one piece, so a body
  // grown step by step would have to be reallocated on the way.
  const std::string big(5u << 20, 'x');
  server.SetHandler(
      [&big](const RecordedRequest&) { return CannedResponse::Text("200 OK", "text/plain", big); });
  CurlHttpClient client;
  auto resp = client.Do({"GET", server.BaseUrl() + "/", {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->Header("content-length"), std::to_string(big.size()));
  EXPECT_EQ(resp->body, big);
  // Growing a string by appending usually leaves spare room, so a capacity equal to the size shows
  // that the space was reserved once from the announced length.
  EXPECT_EQ(resp->body.capacity(), big.size());

  auto head = client.Do({"HEAD", server.BaseUrl() + "/", {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->body, "");
  // The announced size must not be reserved for an answer without a body; the small bound leaves
  // room for a string's built-in buffer or a minor allocation.
  EXPECT_LT(head->body.capacity(), 4096u);
}

// An answer of exactly the largest size held in memory is taken; one byte
// more fails the call with the limit named.
TEST(CurlHttpClientTest, AnswersUpToTheMemoryLimit) {
  FakeServer server;
  // The other settings keep their defaults, so the size limit is the one thing that differs from a
  // plain client.
  CurlHttpClient client({.max_body = 100000});
  // The two sizes sit on either side of the limit: 100000 bytes equal it and pass, 100001 exceed
  // it by one and fail.
  for (size_t size : {size_t{100000}, size_t{100001}}) {
    SCOPED_TRACE(size);
    const std::string body(size, 'b');
    server.Enqueue(CannedResponse::Text("200 OK", "text/plain", body));
    auto resp = client.Do({"GET", server.BaseUrl() + "/big", {}, std::nullopt, std::nullopt});
    if (size == 100000) {
      ASSERT_TRUE(resp) << resp.error().Message();
      EXPECT_EQ(resp->body, body);
      continue;
    }
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Message(),
              "Get \"" + server.BaseUrl() +
                  "/big\": the answer is larger than 100000 bytes (the largest answer held in "
                  "memory)");
  }
}

// One client serves all four calls while the environment changes between them, which works only if
// the variable is read at each call and not once in the constructor.
TEST(CurlHttpClientTest, HttpsTrustsTheBundleInSslCertFile) {
  FakeServer server(FakeServer::Scheme::kHttps);
  server.SetHandler([](const RecordedRequest&) { return CannedResponse::Json("200 OK", "{}"); });
  CurlHttpClient client;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    std::string url = "https://" + host + ":" + std::to_string(server.Port()) + "/s";
    {
      // The inner block restores the variable before the next override is set up, so the two
      // settings do not overlap.
      ScopedEnv trust({{"SSL_CERT_FILE", FakeServer::CaFile()}});
      auto ok = client.Do({"GET", url, {}, std::nullopt, std::nullopt});
      ASSERT_TRUE(ok) << ok.error().Message();
      EXPECT_EQ(ok->status, "200 OK");
    }
    // With the system's authorities only, the server is not trusted.
    ScopedEnv no_trust({{"SSL_CERT_FILE", std::nullopt}});
    // The same client has just reached this host with success, so this also requires that a
    // connection kept from that call does not let the new one past the changed trust settings.
    auto bad = client.Do({"GET", url, {}, std::nullopt, std::nullopt});
    ASSERT_FALSE(bad);
    // rfind with position 0 is a "starts with" test. The cause after the prefix comes from the TLS
    // layer and its wording may vary, so it is left unchecked.
    EXPECT_EQ(bad.error().Message().rfind("Get \"" + url + "\": ", 0), 0u) << bad.error().Message();
  }
}

// One server answers by path with the different redirects, and a second one stands for a foreign
// origin. What each server recorded shows how the method, body and headers changed on the way.
TEST(CurlHttpClientTest, FollowsRedirectsLikeTheReferenceClient) {
  FakeServer other;
  other.SetHandler([](const RecordedRequest&) { return CannedResponse::Json("200 OK", "{}"); });
  FakeServer server;
  // The handler captures this string by value, so it needs no access to the other server object
  // while it answers.
  std::string other_url = other.BaseUrl();
  server.SetHandler([other_url](const RecordedRequest& r) {
    CannedResponse resp;
    if (r.Path() == "/302")
      resp = {"302 Found", {{"Location", "/final"}}, "", false, nullptr};
    else if (r.Path() == "/307")
      resp = {"307 Temporary Redirect", {{"Location", "/final"}}, "", false, nullptr};
    else if (r.Path() == "/away")
      resp = {"302 Found", {{"Location", other_url + "/there"}}, "", false, nullptr};
    else if (r.Path() == "/loop")
      resp = {"302 Found", {{"Location", "/loop"}}, "", false, nullptr};
    else if (r.Path() == "/bare")
      resp = {"302 Found", {}, "moved", false, nullptr};
    else
      resp = CannedResponse::Json("200 OK", "{\"at\":\"" + r.Path() + "\"}");
    return resp;
  });
  CurlHttpClient client;
  HttpHeaders creds = {{"Authorization", "tok"}, {"Content-Type", "application/json"}};

  auto r302 = client.Do({"POST", server.BaseUrl() + "/302", creds, "body", std::nullopt});
  ASSERT_TRUE(r302);
  EXPECT_EQ(r302->body, "{\"at\":\"/final\"}");
  // The last recorded request is the one made after the redirect; the one before it was the
  // original POST to /302.
  auto final302 = server.Requests().back();
  EXPECT_EQ(final302.method, "GET");
  EXPECT_EQ(final302.body, "");
  // The relative Location stays on the same host, so the credentials are kept, unlike in the /away
  // case below.
  EXPECT_EQ(final302.Header("Authorization"), "tok");
  EXPECT_EQ(final302.Header("Referer"), server.BaseUrl() + "/302");

  auto r307 = client.Do({"POST", server.BaseUrl() + "/307", creds, "body", std::nullopt});
  ASSERT_TRUE(r307);
  auto final307 = server.Requests().back();
  EXPECT_EQ(final307.method, "POST");
  EXPECT_EQ(final307.body, "body");

  auto away = client.Do({"GET", server.BaseUrl() + "/away", creds, std::nullopt, std::nullopt});
  ASSERT_TRUE(away);
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_TRUE(other.Requests()[0].HeaderValues("Authorization").empty());
  // Dropping headers is limited to credentials: Content-Type still travels to the other server,
  // even though Authorization from the same list does not.
  EXPECT_EQ(other.Requests()[0].Header("Content-Type"), "application/json");
  // The credentials are known in any case, and an old "Referer" is replaced.
  HttpHeaders any_case = {{"authorization", "tok"},  {"COOKIE", "c=1"},          {"cookie2", "c=2"},
                          {"www-authenticate", "w"}, {"referer", "http://old/"}, {"X-Kept", "k"}};
  auto away_lower =
      client.Do({"GET", server.BaseUrl() + "/away", any_case, std::nullopt, std::nullopt});
  ASSERT_TRUE(away_lower);
  ASSERT_EQ(other.RequestCount(), 2u);
  const RecordedRequest there = other.Requests()[1];
  for (const char* name : {"Authorization", "Cookie", "Cookie2", "Www-Authenticate"}) {
    EXPECT_TRUE(there.HeaderValues(name).empty()) << name << "\n" << there.raw_head;
  }
  EXPECT_EQ(there.HeaderValues("Referer"), std::vector<std::string>{server.BaseUrl() + "/away"});
  EXPECT_EQ(there.Header("X-Kept"), "k");

  // /loop redirects to itself, so nothing but the redirect limit ends the call, and it ends as an
  // error instead of handing back the last 302.
  auto loop = client.Do({"GET", server.BaseUrl() + "/loop", {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Message(),
            "Get \"" + server.BaseUrl() + "/loop\": stopped after 10 redirects");

  // A 302 without a Location gives nothing to follow, so it is returned as an ordinary answer with
  // its body.
  auto bare = client.Do({"GET", server.BaseUrl() + "/bare", {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, "302 Found");
  EXPECT_EQ(bare->body, "moved");
}

TEST(CurlHttpClientTest, RefusesBadRequestsBeforeSending) {
  FakeServer server;
  CurlHttpClient client;
  struct Case {
    HttpRequest req;
    std::string want;
  };
  const std::string base = server.BaseUrl();
  const std::vector<Case> cases = {
      {{"GET", base + "/", {{"X-Bad", "a\r\nInjected: yes"}}, std::nullopt, std::nullopt},
       "net/http: invalid header field value for \"X-Bad\""},
      {{"GET", base + "/", {{"Bad Name", "v"}}, std::nullopt, std::nullopt},
       "net/http: invalid header field name \"Bad Name\""},
      {{"GET", "//127.0.0.1/x", {}, std::nullopt, std::nullopt},
       "Get \"//127.0.0.1/x\": unsupported protocol scheme \"\""},
      {{"POST", "ftp://127.0.0.1/x", {}, std::nullopt, std::nullopt},
       "Post \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {{"GET", "http:///x", {}, std::nullopt, std::nullopt},
       "Get \"http:///x\": http: no Host in request URL"},
  };
  for (const auto& c : cases) {
    auto r = client.Do(c.req);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // The header cases point at this running server, so a count of zero shows they were refused
  // before anything was sent.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(CurlHttpClientTest, TransportFailuresAndCancellation) {
  CurlHttpClient client;
  std::string dead_url;
  {
    // This server lives just long enough to hand out an address; once the block ends nothing
    // listens there, and the call below is expected to fail to connect.
    FakeServer gone;
    dead_url = gone.BaseUrl() + "/x";
  }
  auto refused = client.Do({"DELETE", dead_url, {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().rfind("Delete \"" + dead_url + "\": ", 0), 0u);

  auto [ctx, cancel] = Context().WithCancel();
  // The context is cancelled before the call starts, so the request must not reach the server at
  // all, which the count of zero confirms.
  cancel();
  FakeServer server;
  auto early = client.Do({"GET", server.BaseUrl() + "/x", {}, std::nullopt, ctx});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Message(), "Get \"" + server.BaseUrl() + "/x\": context canceled");
  EXPECT_EQ(server.RequestCount(), 0u);

  // Cancelled while waiting for the answer: the server cancels, then holds
  // the answer back until the client has given up. The handler holds its own
  // copy of the future: the server's thread may still be leaving wait() when
  // this test's locals are gone.
  auto [live, cancel_live] = Context().WithCancel();
  std::promise<void> client_done;
  std::shared_future<void> done = client_done.get_future().share();
  // The init capture makes a copy of the cancel function under the same name; a structured binding
  // could not be captured by its plain name before C++20.
  server.SetHandler([done, cancel_live = cancel_live](const RecordedRequest&) {
    cancel_live();
    // Holding the answer back removes a race: if the 200 were sent right after the cancellation,
    // the client might receive it first and succeed.
    done.wait();
    return CannedResponse::Json("200 OK", "{}");
  });
  auto late = client.Do({"GET", server.BaseUrl() + "/y", {}, std::nullopt, live});
  // The handler is released before the assertions, since a failing ASSERT leaves the test at once.
  client_done.set_value();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "Get \"" + server.BaseUrl() + "/y\": context canceled");
}

}  // namespace
}  // namespace sdk

namespace sdk {
namespace {

TEST(CurlHttpClientTest, ProxiesFromTheEnvironmentButNeverForLoopback) {
  FakeServer proxy;
  proxy.SetHandler([](const RecordedRequest&) { return CannedResponse::Json("200 OK", "{}"); });
  FakeServer server;
  server.SetHandler([](const RecordedRequest&) { return CannedResponse::Json("200 OK", "{}"); });
  // Both spellings are set or cleared, so proxy settings from the machine running the test cannot
  // change the outcome.
  ScopedEnv env({{"http_proxy", std::nullopt},
                 {"HTTP_PROXY", proxy.BaseUrl()},
                 {"no_proxy", std::nullopt},
                 {"NO_PROXY", std::nullopt}});
  CurlHttpClient client;

  ASSERT_TRUE(client.Do({"GET", server.BaseUrl() + "/direct", {}, std::nullopt, std::nullopt}));
  // The name "localhost" is tried as well as the address in BaseUrl(), since the exemption has to
  // cover both forms.
  ASSERT_TRUE(client.Do({"GET",
                         "http://localhost:" + std::to_string(server.Port()) + "/direct",
                         {},
                         std::nullopt,
                         std::nullopt}));
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(proxy.RequestCount(), 0u);

  // Names under .invalid are reserved and never resolve, so this call can succeed only by handing
  // the name to the proxy.
  auto via = client.Do({"GET", "http://api.example.invalid/x?y=1", {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(via) << via.error().Message();
  ASSERT_EQ(proxy.RequestCount(), 1u);
  // A plain http request through a proxy carries the whole URL in its request line, not just the
  // path as in a direct request.
  EXPECT_EQ(proxy.Requests()[0].request_line, "GET http://api.example.invalid/x?y=1 HTTP/1.1");

  // HTTP_PROXY is still set from above. The entry is a parent domain, and it must exclude
  // api.example.invalid too.
  ScopedEnv excluded({{"NO_PROXY", std::string("example.invalid")}});
  auto direct = client.Do({"GET", "http://api.example.invalid/x", {}, std::nullopt, std::nullopt});
  EXPECT_FALSE(direct);  // no proxy, and the name does not resolve
  EXPECT_EQ(proxy.RequestCount(), 1u);
}

// A host that accepts the connection and never answers gives up by itself:
// during the TLS handshake through the connect time-out, after a plain
// request through the no-progress time-out.
TEST(CurlHttpClientTest, SilentHostsTimeOut) {
  testfixtures::SilentListener silent;
  // The overall deadline keeps its default of 5 minutes, so an early failure must come from one of
  // these two short time-outs: about 700 ms for https, about 1 second for http.
  CurlHttpClient client(
      {.connect = std::chrono::milliseconds(700), .no_progress = std::chrono::seconds(1)});
  for (const std::string scheme : {"https", "http"}) {
    auto start = std::chrono::steady_clock::now();
    auto r = client.Do(
        {"GET", scheme + "://" + silent.HostPort() + "/x", {}, std::nullopt, std::nullopt});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << scheme;
    EXPECT_EQ(
        r.error().Message().rfind("Get \"" + scheme + "://" + silent.HostPort() + "/x\": ", 0), 0u)
        << r.error().Message();
    // The lower bound shows that the client really waited instead of failing at once, with 100 ms
    // of slack below the shorter time-out. The upper bound of 5 seconds is far below the 30-second
    // defaults, so it shows that the given values were used.
    EXPECT_GE(took, std::chrono::milliseconds(600)) << scheme;
    EXPECT_LT(took, std::chrono::seconds(5)) << scheme << ": " << r.error().Message();
  }
}

}  // namespace
}  // namespace sdk
