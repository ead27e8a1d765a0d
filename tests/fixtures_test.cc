// Tests of the shared fixtures: the fake server seen through a raw socket and
// a verifying TLS client, the temporary HOME, and the process runner.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>
#include <filesystem>

#include "tests/fake_server.h"
#include "tests/process_runner.h"
#include "tests/temp_home.h"

namespace testfixtures {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Sends `raw` over one connection and reads until the server closes it.
template <class Stream>
std::string Exchange(Stream& s, const std::string& raw) {
  asio::write(s, asio::buffer(raw));
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    // The error_code overload reports the server's close through ec instead of throwing. Appending
    // before the check keeps any bytes already read, and any other error also ends the loop, so a
    // broken connection shows up as a shorter reply.
    size_t n = s.read_some(asio::buffer(buf), ec);
    out.append(buf, n);
    if (ec) break;
  }
  return out;
}

// Uses blocking calls only, so the io_context is never run. It returns only once the server closes
// the connection, so the last request or its answer must bring that about or the test hangs.
std::string RawHttp(const FakeServer& server, const std::string& raw) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
  return Exchange(s, raw);
}

TEST(FakeServerTest, RecordsRequestsExactlyAndAnswersInOrder) {
  FakeServer server;
  CannedResponse first = CannedResponse::Json("404 Not Found", R"({"code":"x"})");
  first.headers.push_back({"X-Two", "a"});
  first.headers.push_back({"X-Two", "b"});
  // The queued answer is expected to serve the first request; the second finds the queue empty and
  // goes to the handler.
  server.Enqueue(first);
  server.SetHandler([](const RecordedRequest& r) {
    auto resp = CannedResponse::Text("201 Made Up", "text/plain", "echo:" + r.body);
    // Ends the connection after the second answer, which Exchange waits for.
    resp.close = true;
    return resp;
  });
  // Two requests on one connection: a keep-alive GET with a body, then a
  // chunked POST.
  std::string reply =
      RawHttp(server,
              "GET /api/v1/x?a=1&b=%2C HTTP/1.1\r\nHost: h\r\nenvironment-id: e1\r\n"
              "Authorization: one\r\nAuthorization: two\r\nContent-Length: 3\r\n\r\nabc"
              "POST /y HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
              "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n");

  auto reqs = server.Requests();
  // ASSERT rather than EXPECT, because the lines below index both entries.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].request_line, "GET /api/v1/x?a=1&b=%2C HTTP/1.1");
  EXPECT_EQ(reqs[0].Path(), "/api/v1/x");
  EXPECT_EQ(reqs[0].Query(), "a=1&b=%2C");
  EXPECT_TRUE(reqs[0].HasHeaderExact("environment-id"));
  EXPECT_FALSE(reqs[0].HasHeaderExact("Environment-Id"));
  // HeaderValues is expected to ignore case and keep repeated headers in order, while
  // HasHeaderExact above tells the two spellings apart.
  EXPECT_EQ(reqs[0].HeaderValues("authorization"), (std::vector<std::string>{"one", "two"}));
  // The POST follows these three bytes directly, so reading more or fewer than Content-Length says
  // would spoil the second request line.
  EXPECT_EQ(reqs[0].body, "abc");
  EXPECT_EQ(reqs[1].method, "POST");
  // The chunks of 3 and 2 bytes, "hel" and "lo", are joined and their size lines dropped.
  EXPECT_EQ(reqs[1].body, "hello");

  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("X-Two: a\r\nX-Two: b\r\n"), std::string::npos);
  // The JSON text is 12 bytes long. The searched text runs across the blank line, so
  // Content-Length must also be the last header.
  EXPECT_NE(reply.find("Content-Length: 12\r\n\r\n{\"code\":\"x\"}"), std::string::npos);
  EXPECT_NE(reply.find("HTTP/1.1 201 Made Up\r\n"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(reply.find("echo:hello"), std::string::npos);
}

TEST(FakeServerTest, UnscriptedRequestGets404AndTakeoverOwnsTheConnection) {
  FakeServer server;
  std::string reply = RawHttp(server, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);

  CannedResponse upgrade;
  upgrade.takeover = [](ServerConnection& c, const RecordedRequest&) {
    // "frame" is sent right behind the request's blank line, so the server may already have read
    // it; buffered hands such bytes to the takeover.
    std::string text = "raw:" + c.buffered;
    asio::write(*c.tcp, asio::buffer(text));
  };
  server.Enqueue(upgrade);
  reply = RawHttp(server, "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\nframe");
  // Equality over the whole reply shows that the server adds no status line or headers of its own
  // to a takeover.
  EXPECT_EQ(reply, "raw:frame");
}

TEST(FakeServerTest, ServesHttpsThatVerifiesAgainstTheTestAuthority) {
  FakeServer server(FakeServer::Scheme::kHttps);
  server.Enqueue(CannedResponse::Json("200 OK", "{}"));
  EXPECT_EQ(server.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);

  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.load_verify_file(FakeServer::CaFile());
  ctx.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<tcp::socket> s(io, ctx);
  SSL_set1_host(s.native_handle(), "localhost");
  s.lowest_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
  s.handshake(asio::ssl::stream_base::client);  // throws when verification fails
  std::string reply =
      Exchange(s, "GET /s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].Path(), "/s");
}

TEST(TempHomeTest, SetsHomeAndCwdAndRemovesEverything) {
  // getenv may return null, from which no std::string can be built. The value is copied because
  // the pointer may not survive the change of HOME.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string old_cwd = std::filesystem::current_path();
  // Lives outside the block so the path is still known after the TempHome is destroyed.
  std::string root;
  {
    TempHome home;
    root = home.Root();
    EXPECT_EQ(std::getenv("HOME"), home.Home());
    EXPECT_EQ(std::filesystem::current_path(), home.Work());
    ASSERT_TRUE(home.WriteFile("sub/dir/f.txt", "text"));
    // Written by relative path and read back by absolute path, which shows that relative names
    // land in Work().
    EXPECT_EQ(home.ReadFile(home.Work() + "/sub/dir/f.txt"), "text");
    // A missing file gives an empty optional, which differs from an empty file's "".
    EXPECT_FALSE(home.ReadFile("missing").has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  // An unset HOME and an empty one count as equal here.
  EXPECT_EQ(std::getenv("HOME") ? std::getenv("HOME") : "", old_home);
  EXPECT_EQ(std::filesystem::current_path(), old_cwd);
}

TEST(ProcessRunnerTest, CapturesStreamsStatusAndUsesExactlyTheGivenEnvironment) {
  // HOME is left out on purpose of the check below: $HOME must expand to nothing even though the
  // test process may have one.
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}};
  // No shell is involved: the script text is one argument of sh itself.
  ProcessResult r =
      RunProcess({"sh", "-c", "cat; echo \"[$ONLY][$HOME]\"; echo oops >&2; exit 3", "ignored"},
                 env, ProcessOptions{.stdin_text = "input;$(x)\n", .working_dir = ""});
  EXPECT_EQ(r.exit_code, 3);
  // cat copies stdin to its end before echo runs, which fixes the order. The "$(x)" stays as it is
  // because it arrives as data, not as script text.
  EXPECT_EQ(r.out, "input;$(x)\n[this][]\n");
  EXPECT_EQ(r.err, "oops\n");

  ProcessResult missing = RunProcess({"no-such-program-zel"}, env);
  // The lookup on PATH fails before any child is started, so there is no exit status to report.
  EXPECT_EQ(missing.exit_code, -1);
  EXPECT_NE(missing.error.find("not found"), std::string::npos);

  TempHome home;
  ProcessResult pwd =
      RunProcess({"pwd"}, env, ProcessOptions{.stdin_text = {}, .working_dir = home.Home()});
  EXPECT_EQ(pwd.out, home.Home() + "\n");
  // The shell expands $$ to its own process id, so it kills itself and ends by signal 9, reported
  // as 137.
  ProcessResult sig = RunProcess({"sh", "-c", "kill -9 $$"}, env);
  EXPECT_EQ(sig.exit_code, 128 + 9);
}

}  // namespace
}  // namespace testfixtures
