// Answers from a hostile platform or identity provider: one that drips a huge
// announced body ends at the request deadline, one that never ends at the
// limit of what is held in memory; a large download goes to its file as it
// arrives; and a redirect does not carry the token request's secret to
// another host.
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/platform_fixture.h"

namespace platform_e2e {
namespace {

using Clock = std::chrono::steady_clock;
using testfixtures::RecordedRequest;
using testfixtures::ServerConnection;

bool WriteAll(ServerConnection& conn, std::string_view bytes) {
  boost::system::error_code ec;
  if (conn.tls) {
    boost::asio::write(*conn.tls, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  } else {
    boost::asio::write(*conn.tcp, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }
  return !ec;
}

// A head that announces 1 GiB, then two bytes a second for up to 20 s.
testfixtures::CannedResponse Drip() {
  testfixtures::CannedResponse r;
  r.takeover = [](ServerConnection& conn, const RecordedRequest&) {
    if (!WriteAll(conn,
                  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                  "Content-Length: 1073741824\r\n\r\n")) {
      return;
    }
    for (int i = 0; i < 40 && WriteAll(conn, "  "); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  };
  return r;
}

// A chunked body that goes on far past any sensible answer (32 MiB here).
testfixtures::CannedResponse Endless() {
  testfixtures::CannedResponse r;
  r.takeover = [](ServerConnection& conn, const RecordedRequest&) {
    if (!WriteAll(conn,
                  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n10000\r\n[" +
                      std::string(0xffff, ' ') + "\r\n")) {
      return;
    }
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    for (int i = 0; i < 511 && WriteAll(conn, chunk); ++i) {
    }
    WriteAll(conn, "1\r\n]\r\n0\r\n\r\n");
  };
  return r;
}

// `size` bytes generated as they are sent: block i of 1 MiB holds the letter
// 'a' + i % 26. With `cut_at`, the connection ends after that many bytes.
testfixtures::CannedResponse Large(std::size_t size, std::size_t cut_at = SIZE_MAX) {
  testfixtures::CannedResponse r;
  r.takeover = [size, cut_at](ServerConnection& conn, const RecordedRequest&) {
    if (!WriteAll(conn,
                  "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Length: " +
                      std::to_string(size) + "\r\n\r\n")) {
      return;
    }
    constexpr std::size_t kBlock = 1 << 20;
    for (std::size_t sent = 0, i = 0; sent < std::min(size, cut_at); sent += kBlock, ++i) {
      std::string block(std::min(kBlock, size - sent), static_cast<char>('a' + i % 26));
      if (!WriteAll(conn, block)) return;
    }
  };
  return r;
}

class HostileAnswersE2e : public PlatformE2e {
 protected:
  void SetUp() override {
    PlatformE2e::SetUp();
    WriteFreshConfig();
    ASSERT_TRUE(home_.WriteFile(home_.Work() + "/zel.yaml",
                                "appName: web\nvelkoran:\n  env: prod\n  region: us-east-1\n"
                                "  cluster: c1\n"));
  }
};

// A server that never finishes its answer fails the command at the request
// deadline (3 s here; five minutes by default) or at the memory limit (1 MiB
// here; 256 MiB by default), whichever the answer meets.
TEST_F(HostileAnswersE2e, AnswersThatDripOrNeverEndFailTheCommand) {
  const std::map<std::string, std::string> limits = {{"ZEL_HTTP_TIMEOUT", "3"},
                                                     {"ZEL_HTTP_MAX_ANSWER_BYTES", "1048576"}};
  const std::string kLate = "no complete answer within 3s (the time allowed for a request)";
  const std::string kLarge =
      "the answer is larger than 1048576 bytes (the largest answer held in memory)";
  const struct {
    std::vector<std::string> args;
    bool identity_provider;  // which server answers badly: else the platform API
    bool drip;               // else endless
  } cases[] = {
      {{"server-config"}, false, true},
      {{"server-config"}, false, false},
      {{"auth", "token"}, true, true},
      {{"auth", "token"}, true, false},
      {{"app", "envvars", "get", "-f", "zel.yaml", "--type", "runtime"}, false, true},
      {{"app", "envvars", "get", "-f", "zel.yaml", "--type", "runtime"}, false, false},
  };
  for (const auto& c : cases) {
    const std::string name = testing::PrintToString(c.args) + (c.drip ? " dripping" : " endless");
    auto bad = [drip = c.drip](const RecordedRequest&) { return drip ? Drip() : Endless(); };
    if (c.identity_provider) {
      idp_.SetHandler(bad);
    } else {
      idp_.SetHandler([](const RecordedRequest&) {
        return Canned::Json("200 OK", R"({"accessToken":"tok"})");
      });
      api_.SetHandler(bad);
    }
    auto start = Clock::now();
    auto r = Zel(c.args, limits);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(12)) << name;
    EXPECT_EQ(r.exit_code, 1) << name << ": " << r.err;
    EXPECT_NE(r.err.find(c.drip ? kLate : kLarge), std::string::npos) << name << ": " << r.err;
    EXPECT_EQ(r.out, "") << name;
  }
}

// A download far larger than the memory limit is streamed to its file: the
// process stays small, and the file appears whole.
TEST_F(HostileAnswersE2e, ALargeDownloadGoesStraightToItsFile) {
  constexpr std::size_t kSize = std::size_t{300} << 20;
  const std::string file = home_.Work() + "/zel.yaml";
  auto no_temporary_files = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(home_.Work())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  };
  // A download cut short leaves the earlier file as it was.
  const std::optional<std::string> earlier = home_.ReadFile(file);
  ASSERT_TRUE(earlier);
  api_.SetHandler([&](const RecordedRequest&) { return Large(kSize, 8 << 20); });
  auto cut = Zel({"app", "generate-config"});
  EXPECT_EQ(cut.exit_code, 1) << cut.err;
  EXPECT_EQ(home_.ReadFile(file), earlier);
  no_temporary_files();

  api_.SetHandler([&](const RecordedRequest& r) {
    return r.Path() == "/api/v1/media/download/zel.yaml" ? Large(kSize)
                                                         : Canned::Json("404 Not Found", "{}");
  });
  std::vector<std::string> args = {"/usr/bin/time", "-f",  "peak-kb=%M",
                                   binary_,         "app", "generate-config"};
  for (const auto& f : Flags()) args.push_back(f);
  auto r = testfixtures::RunProcess(args, Env(), {std::nullopt, home_.Work()});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  ASSERT_EQ(std::filesystem::file_size(file), kSize);
  std::ifstream in(file, std::ios::binary);
  for (std::size_t block : {std::size_t{0}, std::size_t{27}, (kSize >> 20) - 1}) {
    in.seekg(static_cast<std::streamoff>(block << 20));
    EXPECT_EQ(in.get(), 'a' + static_cast<int>(block % 26)) << block;
  }
  no_temporary_files();

  std::size_t at = r.err.rfind("peak-kb=");
  ASSERT_NE(at, std::string::npos) << r.err;
  long peak_kb = std::stol(r.err.substr(at + 8));
  EXPECT_LT(peak_kb, 64 * 1024) << "peak resident size " << peak_kb << " KiB";
}

// The token request's body holds the secret: a 307 from the identity provider
// is followed to its own origin, but never to another.
TEST_F(HostileAnswersE2e, TheSecretDoesNotFollowARedirectToAnotherHost) {
  testfixtures::FakeServer elsewhere(testfixtures::FakeServer::Scheme::kHttps);
  elsewhere.SetHandler(
      [](const RecordedRequest&) { return Canned::Json("200 OK", R"({"accessToken":"stolen"})"); });
  const struct {
    std::string location;
    bool followed;
  } cases[] = {
      {idp_.BaseUrl() + "/moved", true},
      {elsewhere.BaseUrl() + "/identity/resources/auth/v1/api-token", false},
      {"https://localhost:" + std::to_string(idp_.Port()) + "/moved", false},
  };
  for (const auto& c : cases) {
    idp_.SetHandler([&](const RecordedRequest& r) {
      if (r.Path() == "/moved") return Canned::Json("200 OK", R"({"accessToken":"moved-tok"})");
      Canned redirect;
      redirect.status = "307 Temporary Redirect";
      redirect.headers = {{"Location", c.location}};
      return redirect;
    });
    auto r = Zel({"auth", "token"});
    if (c.followed) {
      EXPECT_EQ(r.exit_code, 0) << c.location << ": " << r.err;
      EXPECT_EQ(r.out, "moved-tok") << c.location;
      ASSERT_FALSE(idp_.Requests().empty());
      EXPECT_NE(idp_.Requests().back().body.find(kSecret), std::string::npos);
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.location << ": " << r.err;
      EXPECT_NE(r.err.find("refusing to follow the redirect to \"" + c.location +
                           "\": the request's body holds credentials"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
    }
    ExpectSecretKept(r);
  }
  EXPECT_EQ(elsewhere.RequestCount(), 0u);
}

}  // namespace
}  // namespace platform_e2e
