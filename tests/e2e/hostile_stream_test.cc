// Log streams from a hostile platform: a stream that breaks the protocol, or
// sends its close frame and keeps the connection, ends by itself; Ctrl-C ends
// the command within about a second whatever state the connection is in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/background_process.h"
#include "tests/e2e/platform_fixture.h"
#include "tests/silent_listener.h"
#include "tests/terminal_process.h"
#include "tests/ws_fake_server.h"

namespace platform_e2e {
namespace {

using Clock = std::chrono::steady_clock;
using testfixtures::WsFakeServer;

constexpr char kHello[] = R"([{"ID":"1","Values":{"line":"hello"}}])";

// A loopback port whose accept queue is full: the kernel drops the SYNs of
// further connections, so they stay in the TCP handshake.
class FullBacklog {
 public:
  FullBacklog() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 0) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len)) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullBacklog() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

class HostileStreamE2e : public PlatformE2e {
 protected:
  // `log` against the stream host `host_port`.
  std::unique_ptr<testfixtures::TerminalProcess> StartLog(const std::string& host_port) {
    WriteFreshConfig();
    return std::make_unique<testfixtures::TerminalProcess>(
        std::vector<std::string>{binary_, "log", "-e", "job-1", "--tessary-server", host_port,
                                 "--frontegg-server", idp_.HostPort(), "--key", kClientId,
                                 "--secret", kSecret},
        Env(), home_.Work());
  }
  static WsFakeServer::Options Tls(std::string raw, WsFakeServer::AfterFrames after) {
    return {.frames = {kHello}, .raw = std::move(raw), .after = after, .tls = true};
  }
};

// Whatever the server sends after a good frame, the stream ends with the next
// authorisation message, though the server never drops the connection.
TEST_F(HostileStreamE2e, BrokenOrClosedStreamsEndByThemselves) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {
      {"close frame, socket kept", "\x88\x02\x03\xe8"s},
      {"reserved opcode", "\x83\x00"s},
      {"reserved bits", "\xc1\x01x"s},
      {"masked frame", "\x81\x81\x01\x02\x03\x04y"s},
      {"text that is not UTF-8", "\x81\x02\xc3\x28"s},
      {"length of 2^63", "\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00"s},
      {"fragmented ping", "\x09\x00"s},
      {"close code 1005", "\x88\x02\x03\xed"s},
  };
  for (const auto& c : cases) {
    WsFakeServer ws(Tls(c.raw, WsFakeServer::AfterFrames::kIgnore));
    auto zel = StartLog("127.0.0.1:" + std::to_string(ws.port()));
    ASSERT_TRUE(zel->started()) << zel->error();
    auto start = Clock::now();
    EXPECT_EQ(zel->Wait(std::chrono::seconds(15)), 0) << c.name << ": " << zel->Output();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6)) << c.name;
    EXPECT_NE(zel->Output().find("hello"), std::string::npos) << c.name << ": " << zel->Output();
  }
}

// SIGINT in each state of the connection ends `log` (status 0, as every
// interrupted stream) within about a second.
TEST_F(HostileStreamE2e, CtrlCEndsTheCommandInEveryState) {
  // An access token far larger than the socket buffers: a server that reads
  // nothing holds its send.
  const std::string huge(16 << 20, 't');
  idp_.SetHandler([&](const testfixtures::RecordedRequest&) {
    return Canned::Json("200 OK", R"({"accessToken":")" + huge + R"("})");
  });
  FullBacklog backlog;
  testfixtures::SilentListener silent;
  WsFakeServer stalled(Tls("", WsFakeServer::AfterFrames::kStall));
  WsFakeServer deaf(Tls("", WsFakeServer::AfterFrames::kIgnore));
  WsFakeServer closed(Tls("\x88\x02\x03\xe8", WsFakeServer::AfterFrames::kIgnore));
  auto at = [](const WsFakeServer& ws) { return "127.0.0.1:" + std::to_string(ws.port()); };
  const struct {
    const char* state;
    std::string host_port;
    const char* wait_for;  // output that shows the state is near
    std::chrono::milliseconds settle;
  } cases[] = {
      {"connecting", backlog.HostPort(), "Connecting to endpoint", std::chrono::milliseconds(300)},
      {"handshake", silent.HostPort(), "Connecting to endpoint", std::chrono::milliseconds(300)},
      {"blocked in send", at(stalled), "hello", std::chrono::milliseconds(2000)},
      {"blocked in read", at(deaf), "hello", std::chrono::milliseconds(1500)},
      {"after a close frame", at(closed), "hello", std::chrono::milliseconds(200)},
  };
  for (const auto& c : cases) {
    auto zel = StartLog(c.host_port);
    ASSERT_TRUE(zel->started()) << zel->error();
    ASSERT_TRUE(zel->WaitForOutput(c.wait_for)) << c.state << ": " << zel->Output();
    std::this_thread::sleep_for(c.settle);
    auto start = Clock::now();
    zel->Signal(SIGINT);
    EXPECT_EQ(zel->Wait(std::chrono::seconds(15)), 0) << c.state << ": " << zel->Output();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << c.state;
    EXPECT_NE(
        zel->Output().find("Received SIGINT interrupt signal. Closing all pending connections"),
        std::string::npos)
        << c.state << ": " << zel->Output();
  }
}

// SIGINT ends `log` also when its output goes to a pipe nobody reads and the
// stream has filled it: the reader is blocked writing a log line, and
// neither the interrupt's own line nor the close waits for it. Whether the
// server answers the close frame or not.
TEST_F(HostileStreamE2e, CtrlCEndsTheCommandWhenNobodyReadsItsOutput) {
  const std::string frame = R"([{"ID":"1","Values":{"line":")" + std::string(2048, 'x') + R"("}}])";
  for (auto after : {WsFakeServer::AfterFrames::kRead, WsFakeServer::AfterFrames::kIgnore}) {
    SCOPED_TRACE(after == WsFakeServer::AfterFrames::kRead ? "answered" : "ignored");
    WsFakeServer ws({.frames = std::vector<std::string>(2000, frame), .after = after, .tls = true});
    WriteFreshConfig();
    testfixtures::BackgroundProcess zel(
        {binary_, "log", "-e", "job-1", "--tessary-server",
         "127.0.0.1:" + std::to_string(ws.port()), "--frontegg-server", idp_.HostPort(), "--key",
         kClientId, "--secret", kSecret},
        Env(), {.working_dir = home_.Work()});
    ASSERT_TRUE(zel.started()) << zel.error();
    ASSERT_TRUE(zel.WaitUntilPipeFull(std::chrono::seconds(30))) << zel.PipeBytes();
    zel.Signal(SIGINT);
    // A hang check, not a speed goal.
    auto status = zel.Wait(std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGINT";
    EXPECT_EQ(*status, 0);
  }
}

}  // namespace
}  // namespace platform_e2e
