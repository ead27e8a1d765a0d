// The server and its WebSockets under load and faults, on loopback: silent
// and many clients, more clients than descriptors, huge messages from
// clients not yet known, clients that stop reading, a handler that throws.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/strutil/quote.h"
#include "pkg/webctx/server.h"
#include "pkg/webctx/server_impl.h"
#include "pkg/webctx/websocket.h"
#include "tests/process_usage.h"

namespace webctx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A plain TCP client whose reads give up after `wait`, from the loopback
// address `from` (any when empty).
int Connect(int port, std::chrono::seconds wait, const std::string& from = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{static_cast<time_t>(wait.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (!from.empty()) {
    tcp::endpoint local(asio::ip::make_address(from), 0);
    if (::bind(fd, local.data(), static_cast<socklen_t>(local.size())) != 0) {
      ::close(fd);
      return -1;
    }
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  if (::connect(fd, ep.data(), static_cast<socklen_t>(ep.size())) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Send(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Everything the server sends until it closes; "" with `*eof` false when the
// read gave up first.
std::string ReadToEnd(int fd, bool* eof) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    *eof = n == 0;
    return out;
  }
}

// Those of `fds` the server closes within `wait` (all waited on at once),
// looked for until `enough` of them are (all when 0).
std::vector<int> ClosedOf(std::vector<int> fds, std::chrono::milliseconds wait, size_t enough = 0) {
  if (enough == 0) enough = fds.size();
  auto deadline = Clock::now() + wait;
  std::vector<int> closed;
  while (closed.size() < enough && Clock::now() < deadline) {
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (::poll(polled.data(), polled.size(), static_cast<int>(left.count()) + 1) <= 0) break;
    std::vector<int> open;
    for (const auto& p : polled) {
      char buf[4096];
      if (p.revents != 0 && ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
        closed.push_back(p.fd);
      } else {
        open.push_back(p.fd);
      }
    }
    fds.swap(open);
  }
  return closed;
}

// How many of `fds` the server closes within `wait` (all waited on at once).
int ClosedWithin(std::vector<int> fds, std::chrono::milliseconds wait) {
  return static_cast<int>(ClosedOf(std::move(fds), wait).size());
}

std::string Get(int port, const std::string& from = "") {
  int fd = Connect(port, std::chrono::seconds(10), from);
  std::string req = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  bool eof = false;
  std::string answer = ReadToEnd(fd, &eof);
  ::close(fd);
  return answer;
}

HttpServer::Handler Hello() {
  return [](std::shared_ptr<ServerContext> c) { (void)c->Respond(200, "text/plain", "hi"); };
}

// Silent clients are cut off after the read time-out, and no more than the
// cap are served at once: the others wait their turn and are served too.
TEST(HttpServer, SilentClientsAreCutOffAndCapped) {
  constexpr int kCap = 8;
  constexpr int kClients = 30;
  HttpServer server(Hello(), {std::chrono::milliseconds(300), kCap});
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  testfixtures::PeakSampler peak;
  std::vector<int> silent;
  for (int i = 0; i < kClients; ++i)
    silent.push_back(Connect(server.Port(), std::chrono::seconds(1)));
  // Four rounds of the cap, each ended by the time-out.
  EXPECT_EQ(ClosedWithin(silent, std::chrono::seconds(8)), kClients);
  for (int fd : silent) ::close(fd);
  peak.Stop();
  // A thread that has just ended may still be on its way out.
  EXPECT_LE(peak.PeakThreads() - peak.StartThreads(), kCap + 2);
  // A client that speaks is still served.
  EXPECT_NE(Get(server.Port()).find("\r\n\r\nhi"), std::string::npos);
}

// A finished connection leaves nothing behind while the server runs: its
// thread, and the thread's stack, are released at once.
TEST(HttpServer, FinishedConnectionsAreReaped) {
  HttpServer server(Hello());
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  ASSERT_NE(Get(server.Port()).find("hi"), std::string::npos);  // warm up
  int threads = testfixtures::ThreadCount();
  int mappings = testfixtures::MappingCount();
  for (int i = 0; i < 400; ++i) ASSERT_NE(Get(server.Port()).find("hi"), std::string::npos) << i;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (testfixtures::ThreadCount() > threads && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(testfixtures::ThreadCount(), threads);
  // Two mappings (stack and guard page) per connection before; a few
  // cached stacks and arenas are fine.
  EXPECT_LT(testfixtures::MappingCount() - mappings, 40);
}

// The last holder of the I/O loop may be a handler on one of its own
// threads: the loop goes, and its threads still end without touching it.
TEST(IoLoop, ReleasedByItsOwnHandlerItsThreadsEnd) {
  auto loop = IoLoop::Start(2);
  ASSERT_TRUE(loop.ok()) << loop.error().Message();
  // Counted with the loop's threads, after whatever their start brought along.
  int threads = testfixtures::ThreadCount() - 2;
  std::promise<void> posted, released;
  auto done = released.get_future();
  asio::io_context& io = (*loop)->io();
  // It lets go only once `post` has returned here: a poster must hold the
  // loop while posting.
  asio::post(io, [last = std::move(*loop), go = posted.get_future(), &released]() mutable {
    go.wait();
    last.reset();
    released.set_value();
  });
  posted.set_value();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (testfixtures::ThreadCount() > threads && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(testfixtures::ThreadCount(), threads);
}

// A WebSocket client on loopback.
struct Client {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};

  explicit Client(int port) {
    ws.read_message_max(64 << 20);
    asio::connect(ws.next_layer(), tcp::resolver(io).resolve("127.0.0.1", std::to_string(port)));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  }
  beast::error_code Write(const std::string& text) {
    beast::error_code ec;
    ws.write(asio::buffer(text), ec);
    return ec;
  }
  // Reads until the connection ends; the close code, or -1 when it broke.
  int ReadToClose() {
    for (;;) {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec == websocket::error::closed) return ws.reason().code;
      if (ec) return -1;
    }
  }
};

// What the server read of one client: the first message under the first
// limit, the next one under the authenticated limit.
struct Read {
  std::vector<size_t> sizes;
  std::string error;
};

class Reads {
 public:
  static constexpr std::chrono::seconds kWait{3};
  HttpServer::Handler Handler() {
    return [this](std::shared_ptr<ServerContext> c) {
      Read got;
      auto ws = Upgrader(SameOriginOrNone).Upgrade(*c);
      if (!ws) {
        got.error = ws.error().Message();
      } else if (auto first = (*ws)->ReadTextWithin(kWait, 1000, "bye"); !first) {
        got.error = first.error().Message();
      } else {
        got.sizes.push_back(first->size());
        (*ws)->SetReadLimit(kAuthenticatedReadLimit);
        auto second = (*ws)->ReadTextWithin(kWait, 1000, "bye");
        if (second) got.sizes.push_back(second->size());
        (void)(*ws)->Close(1000, "bye");
      }
      std::lock_guard lock(mu_);
      reads_.push_back(std::move(got));
    };
  }
  std::vector<Read> Wait(size_t n) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (reads_.size() >= n) return reads_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  std::vector<Read> reads_;
};

TEST(WebSocket, MessagesAreCappedSmallUntilTheReadLimitIsRaised) {
  struct Case {
    const char* name;
    std::vector<size_t> sent;
    std::vector<size_t> read;
    int close_code;
  } cases[] = {
      {"a token, then a larger message", {4 << 10, 100 << 10}, {4 << 10, 100 << 10}, 1000},
      {"too large a first message", {16 << 10}, {}, 1009},
      {"too large a later one", {100, 2 << 20}, {100}, 1009},
  };
  for (const auto& c : cases) {
    Reads reads;
    HttpServer server(reads.Handler());
    ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
    Client client(server.Port());
    for (size_t n : c.sent) client.Write(std::string(n, 'a'));
    int code = client.ReadToClose();
    auto got = reads.Wait(1);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].sizes, c.read) << c.name;
    EXPECT_EQ(got[0].error.empty(), !c.read.empty()) << c.name;
    // A refused message may still be on its way when the server closes, and
    // the close frame then lost to the reset.
    if (c.close_code == 1009 && code == -1) code = 1009;
    EXPECT_EQ(code, c.close_code) << c.name;
  }
}

// Clients not yet known cannot make the server hold what they send.
TEST(WebSocket, HugeFirstMessagesCostTheServerNoMemory) {
  constexpr int kClients = 20;
  const std::string huge(16 << 20, 'a');  // shared by the clients, made before measuring
  Reads reads;
  HttpServer server(reads.Handler());
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  testfixtures::PeakSampler peak;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      Client client(server.Port());
      client.Write(huge);
      client.ReadToClose();
    });
  }
  for (auto& t : clients) t.join();
  auto got = reads.Wait(kClients);
  peak.Stop();
  ASSERT_EQ(got.size(), static_cast<size_t>(kClients));
  for (const auto& r : got) EXPECT_TRUE(r.sizes.empty() && !r.error.empty()) << r.error;
  EXPECT_LT(peak.PeakRssKiB() - peak.StartRssKiB(), 8 * 1024) << "KiB";
}

// A client that stops reading holds the server's writer no longer than the
// write time-out; the connection is then closed.
TEST(WebSocket, AReaderThatStopsReadingIsDropped) {
  const auto timeout = std::chrono::milliseconds(500);
  std::promise<std::pair<std::string, Clock::duration>> result;
  HttpServer server([&](std::shared_ptr<ServerContext> c) {
    auto ws = Upgrader(SameOriginOrNone, {.write_timeout = timeout}).Upgrade(*c);
    if (!ws) return result.set_value({ws.error().Message(), {}});
    const std::string frame(64 << 10, 'x');
    auto start = Clock::now();
    errors::Status st = errors::Ok();
    while ((st = (*ws)->WriteText(frame))) start = Clock::now();
    result.set_value({st.error().Message(), Clock::now() - start});
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  Client client(server.Port());
  auto outcome = result.get_future();
  // Gives up after a while, so that the server's write ends either way.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [error, stalled] = outcome.get();
  EXPECT_EQ(error, kWriteTimedOut);
  EXPECT_LT(stalled, timeout * 4);
  EXPECT_EQ(client.ReadToClose(), -1);  // the frames sent so far, then the cut
}

// A server in a child process whose descriptor limit is `nofile`, so that
// running out of descriptors cannot harm the test itself. The child obeys
// one-byte orders, each acknowledged: 'f' takes every free descriptor (as
// other parts of a process might), 'r' gives them back.
class ChildServer {
 public:
  ChildServer(rlim_t nofile, ServerLimits limits, HttpServer::Handler handler) {
    int orders[2], answers[2];
    if (::pipe(orders) != 0 || ::pipe(answers) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(orders[1]);
      ::close(answers[0]);
      Child(orders[0], answers[1], nofile, limits, std::move(handler));
    }
    ::close(orders[0]);
    ::close(answers[1]);
    orders_ = orders[1];
    answers_ = answers[0];
    int started[2] = {0, 0};
    if (pid_ > 0 && Receive(started, sizeof started)) {
      port = started[0];
      max_connections = started[1];
    }
  }
  ~ChildServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(orders_);
    ::close(answers_);
  }

  /// "" while the child runs, else how it ended.
  std::string Ended() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return "";
    pid_ = -1;
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
  }
  bool Order(char order) {
    char ack = 0;
    return ::write(orders_, &order, 1) == 1 && Receive(&ack, 1) && ack == order;
  }
  /// The CPU time the child has used.
  std::chrono::milliseconds CpuTime() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // utime and stime are the 12th and 13th fields after the command's ")".
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i)
      if (i >= 12) ticks += std::stol(field);
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  }

  int port = 0;
  int max_connections = 0;

 private:
  [[noreturn]] static void Child(int orders, int answers, rlim_t nofile, ServerLimits limits,
                                 HttpServer::Handler handler) {
    rlimit limit{nofile, nofile};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    HttpServer server(std::move(handler), limits);
    if (!server.Start("127.0.0.1", 0).ok()) ::_exit(3);
    int started[2] = {server.Port(), server.MaxConnections()};
    if (::write(answers, started, sizeof started) != sizeof started) ::_exit(4);
    std::vector<int> taken;
    char order;
    while (::read(orders, &order, 1) == 1) {
      if (order == 'f') {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
      } else if (order == 'r') {
        for (int fd : taken) ::close(fd);
        taken.clear();
      }
      if (::write(answers, &order, 1) != 1) break;
    }
    server.Stop();
    ::_exit(0);
  }
  bool Receive(void* data, size_t n) {
    pollfd p{answers_, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1 && ::read(answers_, data, n) == static_cast<ssize_t>(n);
  }

  pid_t pid_ = -1;
  int orders_ = -1;
  int answers_ = -1;
};

// Answers "hi", or upgrades a WebSocket request, sends "hi" on it and holds
// it a while.
void HiOrWebSocket(std::shared_ptr<ServerContext> c) {
  if (!strutil::EqualFold(c->request().Header("Upgrade"), "websocket")) {
    (void)c->Respond(200, "text/plain", "hi");
    return;
  }
  auto ws = Upgrader(SameOriginOrNone).Upgrade(*c);
  if (!ws) return;
  (void)(*ws)->WriteText("hi");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Many more clients than the server has descriptors, silent ones and
// WebSockets: the server serves at most half its descriptor limit at once,
// lets the others wait, and lives to serve again.
TEST(HttpServer, MoreClientsThanDescriptorsWaitTheirTurn) {
  constexpr rlim_t kNoFile = 128;
  constexpr int kClients = 300;
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;
    std::string answered;  // in each client's answer
  } cases[] = {
      {"silent clients", "", ""},
      {"websocket clients", upgrade, "101 Switching Protocols"},
  };
  for (const auto& c : cases) {
    ChildServer child(kNoFile, {.read_timeout = std::chrono::milliseconds(300)}, HiOrWebSocket);
    ASSERT_NE(child.port, 0) << c.name;
    EXPECT_EQ(child.max_connections, static_cast<int>(kNoFile / 2)) << c.name;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(Connect(child.port, std::chrono::seconds(20)));
      ::send(clients.back(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    }
    int served = 0;
    for (int fd : clients) {
      bool eof = false;
      std::string answer = ReadToEnd(fd, &eof);
      if (eof && answer.find(c.answered) != std::string::npos &&
          (c.sent.empty() || answer.find("\x81\x02hi") != std::string::npos))
        ++served;
      ::close(fd);
    }
    EXPECT_EQ(served, kClients) << c.name;
    ASSERT_EQ(child.Ended(), "") << c.name;
    EXPECT_NE(Get(child.port).find("\r\n\r\nhi"), std::string::npos) << c.name;
  }
}

// The effective cap: the setting, or half the descriptor limit when less;
// without a setting, 1,024.
TEST(HttpServer, TheConnectionCapStaysWithinTheDescriptorLimit) {
  struct Case {
    rlim_t nofile;
    std::optional<int> setting;  // none: the default limits
    int cap;
  } cases[] = {{128, 1024, 64}, {128, 10, 10},    {4096, 1024, 1024},
               {128, {}, 64},   {4096, {}, 1024}, {2000, {}, 1000}};
  for (const auto& c : cases) {
    ServerLimits limits;
    if (c.setting) limits.max_connections = *c.setting;
    ChildServer child(c.nofile, limits, HiOrWebSocket);
    EXPECT_EQ(child.max_connections, c.cap)
        << c.nofile << " " << (c.setting ? std::to_string(*c.setting) : "default");
  }
}

// While no descriptor is to be had, clients wait and the server does not
// spin on its failing accepts; once descriptors are free again, the waiting
// clients are served.
TEST(HttpServer, AcceptBacksOffWhileDescriptorsAreOut) {
  constexpr int kClients = 5;
  ChildServer child(128, {}, HiOrWebSocket);
  ASSERT_NE(child.port, 0);
  ASSERT_TRUE(child.Order('f'));
  // Silent for now: a connection accepted with the descriptor a waiting
  // accept has kept keeps it, and the accepts after it fail.
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(Connect(child.port, std::chrono::seconds(10)));
  auto cpu = child.CpuTime();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(child.CpuTime() - cpu, std::chrono::milliseconds(100));
  ASSERT_EQ(child.Ended(), "");
  ASSERT_TRUE(child.Order('r'));
  const std::string req = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int fd : clients) ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  for (int fd : clients) {
    bool eof = false;
    EXPECT_NE(ReadToEnd(fd, &eof).find("\r\n\r\nhi"), std::string::npos);
    ::close(fd);
  }
  EXPECT_EQ(child.Ended(), "");
}

// An answer to a client that never reads holds the server no longer than
// the write deadline: the connection is dropped and its slot freed.
TEST(HttpServer, AClientThatNeverReadsIsDroppedWithinTheWriteDeadline) {
  const auto timeout = std::chrono::milliseconds(500);
  std::promise<std::pair<std::string, Clock::duration>> result;
  HttpServer server(
      [&](std::shared_ptr<ServerContext> c) {
        if (c->request().target != "/big") return (void)c->Respond(200, "text/plain", "hi");
        auto start = Clock::now();
        auto st = c->Respond(200, "text/plain", std::string(16 << 20, 'x'));
        result.set_value({st ? "" : st.error().Message(), Clock::now() - start});
      },
      {.max_connections = 1, .write_timeout = timeout});
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;  // no room to take the answer in
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.Port()));
  ASSERT_EQ(::connect(fd, ep.data(), static_cast<socklen_t>(ep.size())), 0);
  const std::string req = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  auto outcome = result.get_future();
  auto ready = outcome.wait_for(std::chrono::seconds(10));
  ::close(fd);  // ends the server's write either way
  ASSERT_EQ(ready, std::future_status::ready);
  auto [error, took] = outcome.get();
  EXPECT_NE(error.find("writing the response"), std::string::npos) << error;
  EXPECT_LT(took, timeout * 4);
  // The only slot is free again.
  EXPECT_NE(Get(server.Port()).find("\r\n\r\nhi"), std::string::npos);
}

// A handler that throws ends its own connection, not the server.
TEST(HttpServer, AHandlerThatThrowsEndsOnlyItsConnection) {
  HttpServer server([](std::shared_ptr<ServerContext> c) {
    if (c->request().target == "/throw") throw std::runtime_error("broken handler");
    (void)c->Respond(200, "text/plain", "hi");
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  int fd = Connect(server.Port(), std::chrono::seconds(10));
  const std::string req = "GET /throw HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  bool eof = false;
  EXPECT_EQ(ReadToEnd(fd, &eof), "");
  EXPECT_TRUE(eof);
  ::close(fd);
  EXPECT_NE(Get(server.Port()).find("\r\n\r\nhi"), std::string::npos);
}

// Sends `head` from `n` clients bound to `from` and keeps them silent.
std::vector<int> SilentClients(int port, int n, const std::string& from,
                               const std::string& head = "GET / HTTP/1.1\r\nHost: x\r\n") {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = Connect(port, std::chrono::seconds(5), from);
    if (fd < 0) break;
    Send(fd, head);
    fds.push_back(fd);
  }
  return fds;
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

// 1,024 silent connections from one address cannot delay another
// address's request: the first address holds its cap of the slots (the rest
// are turned away at once) and the request is answered while those are
// still held, long before the head deadline would free them.
TEST(HttpServer, SilentPeersCannotDelayAnotherAddress) {
  const ServerLimits defaults;
  HttpServer server(Hello());
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  ASSERT_EQ(server.MaxConnections(), 1024);  // the test process may open enough descriptors
  auto silent = SilentClients(server.Port(), 1024, "127.0.0.2");
  ASSERT_EQ(silent.size(), 1024u);
  auto start = Clock::now();
  std::string answer = Get(server.Port(), "127.0.0.3");
  auto took = Clock::now() - start;
  EXPECT_NE(answer.find("\r\n\r\nhi"), std::string::npos) << answer;
  // Those over the cap were closed at once; the cap's worth is still held.
  EXPECT_EQ(ClosedWithin(silent, std::chrono::seconds(1)), 1024 - 64);
  EXPECT_LT(took, defaults.head_timeout / 2)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  CloseAll(silent);
}

// A peer address holds at most its cap of connections: the 65th is
// answered 429 and closed while the 64 before it stay; 0 lifts the cap.
TEST(HttpServer, APeerAddressHoldsItsCapOfConnections) {
  struct Case {
    int per_peer;
    int held;  // of 65
  } cases[] = {{64, 64}, {0, 65}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.per_peer);
    HttpServer server(Hello(), {.max_connections_per_peer = c.per_peer});
    ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
    auto clients = SilentClients(server.Port(), 65, "127.0.0.2");
    ASSERT_EQ(clients.size(), 65u);
    std::vector<int> first(clients.begin(), clients.end() - 1);
    EXPECT_EQ(ClosedWithin(first, std::chrono::seconds(1)), 0);
    bool eof = false;
    std::string last = c.held == 65 ? "" : ReadToEnd(clients.back(), &eof);
    if (c.held == 65) {
      EXPECT_EQ(ClosedWithin({clients.back()}, std::chrono::milliseconds(500)), 0);
    } else {
      EXPECT_TRUE(eof);
      EXPECT_EQ(last.substr(0, last.find("\r\n")), "HTTP/1.1 429 Too Many Requests");
    }
    CloseAll(clients);
  }
}

// The head has its own deadline, shorter than the request's: a client that
// stops within its head is closed then, and one whose head came in time may
// take longer over its body.
TEST(HttpServer, TheRequestHeadHasItsOwnDeadline) {
  const ServerLimits limits{.read_timeout = std::chrono::seconds(30),
                            .head_timeout = std::chrono::milliseconds(300)};
  HttpServer server(
      [](std::shared_ptr<ServerContext> c) {
        (void)c->Respond(200, "text/plain", "got " + c->request().body);
      },
      limits);
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  auto start = Clock::now();
  auto silent = SilentClients(server.Port(), 1, "127.0.0.1");
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_EQ(ClosedWithin(silent, std::chrono::seconds(5)), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  CloseAll(silent);

  int fd = Connect(server.Port(), std::chrono::seconds(10));
  Send(fd, "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbo");
  std::this_thread::sleep_for(limits.head_timeout * 2);
  Send(fd, "dy");
  bool eof = false;
  EXPECT_NE(ReadToEnd(fd, &eof).find("\r\n\r\ngot body"), std::string::npos);
  ::close(fd);
}

// The path a target is routed by: the origin path of an absolute-form
// target, without the query, escapes of unreserved characters decoded and
// no others.
TEST(HttpServer, TargetsAreRoutedByTheirPath) {
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/small", "/small"},
      {"/small?x=/y", "/small"},
      {"http://127.0.0.1/small", "/small"},
      {"HTTP://127.0.0.1:8080/small?q=1", "/small"},
      {"https://[::1]:8443/a/b", "/a/b"},
      {"http:/small", "/small"},  // no authority
      // A scheme's letters, at each end of both ranges and just past them.
      {"zaZA:/small", "/small"},
      {"Az+-.09:/small", "/small"},
      {"@:/small", "@:/small"},
      {"[:/small", "[:/small"},
      {"`:/small", "`:/small"},
      {"{:/small", "{:/small"},
      {"a{:/small", "a{:/small"},
      {"http://h", "/"},
      {"http://h?x=/small", "/"},
      {"/%73mall", "/small"},
      {"/%73%4D%61ll", "/sMall"},
      {"/%7e%5F%2d%2E%30", "/~_-.0"},
      {"/a%2Fb%2fc", "/a%2Fb%2fc"},  // "/" is reserved: it stays escaped
      {"/%20%25%3F", "/%20%25%3F"},
      {"/%2573mall", "/%2573mall"},  // decoded once, not twice
      {"/%zz%4", "/%zz%4"},
      {"/%", "/%"},
      {"*", "*"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RoutePath(c.target), c.path) << c.target;
  // A target seen through a view of a longer buffer: an escape cut by the
  // view's end stays as it is, whatever follows in the buffer.
  const std::string_view buffer = "/a%4Fb";
  EXPECT_EQ(RoutePath(buffer.substr(0, 5)), "/aO");
  EXPECT_EQ(RoutePath(buffer.substr(0, 4)), "/a%4");
}

// A route's body limit, from the first route that matches.
TEST(HttpServer, BodyLimitsByRoute) {
  ServerLimits limits;
  limits.route_body_limits = {{"POST", "/workflow/:id/callback", 1 << 20},
                              {"", "/upload/*", 8 << 20},
                              {"", "/upload/small", 10}};
  struct Case {
    const char* method;
    const char* target;
    std::size_t limit;
  } cases[] = {
      {"POST", "/workflow/a1/callback", 1 << 20},
      {"POST", "/workflow/a1/callback?x=/y", 1 << 20},
      {"PUT", "/workflow/a1/callback", 64 << 10},     // another method
      {"POST", "/workflow//callback", 64 << 10},      // an empty segment is no id
      {"POST", "/workflow/a1/callback/x", 64 << 10},  // longer
      {"POST", "/workflow/a1", 64 << 10},             // shorter
      {"GET", "/upload/small", 8 << 20},              // the first match wins
      {"GET", "/upload/a/b", 8 << 20},
      {"GET", "/upload", 64 << 10},
      {"GET", "/uploads/a", 64 << 10},
      {"POST", "http://h/workflow/a1/callback", 1 << 20},  // absolute form
      {"POST", "/workflow/a1/%63allback", 1 << 20},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = c.method;
    r.target = c.target;
    EXPECT_EQ(BodyLimitFor(limits, r), c.limit) << c.method << " " << c.target;
  }
}

// Bodies up to their route's limit are read; one byte more is refused with
// 413 before the body is read, whether announced or sent in chunks.
TEST(HttpServer, BodiesAreCappedByTheirRoute) {
  ServerLimits limits;
  limits.route_body_limits = {{"POST", "/big", 1 << 20}};
  HttpServer server(
      [](std::shared_ptr<ServerContext> c) {
        (void)c->Respond(200, "text/plain", "got " + std::to_string(c->request().body.size()));
      },
      limits);
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  auto chunked = [](size_t n) {
    std::ostringstream hex;
    hex << std::hex << n;
    return "Transfer-Encoding: chunked\r\n\r\n" + hex.str() + "\r\n" + std::string(n, 'b') +
           "\r\n0\r\n\r\n";
  };
  auto sized = [](size_t n) {
    return "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'b');
  };
  struct Case {
    const char* target;
    std::string rest;  // header fields from Content-Length / Transfer-Encoding on
    std::string status;
  } cases[] = {
      {"/x", sized(64 << 10), "200 OK"},   {"/x", sized((64 << 10) + 1), "413 Payload Too Large"},
      {"/x", chunked(64 << 10), "200 OK"}, {"/x", chunked((64 << 10) + 1), "413 Payload Too Large"},
      {"/big", sized(1 << 20), "200 OK"},  {"/big", sized((1 << 20) + 1), "413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    int fd = Connect(server.Port(), std::chrono::seconds(10));
    Send(fd, std::string("POST ") + c.target + " HTTP/1.1\r\nHost: x\r\n" + c.rest);
    bool eof = false;
    std::string answer = ReadToEnd(fd, &eof);
    ::close(fd);
    std::string status = answer.substr(0, answer.find("\r\n"));
    EXPECT_EQ(status, "HTTP/1.1 " + c.status) << c.target << " " << c.rest.substr(0, 40);
  }
}

// Whatever spelling of a target reaches a route meets its rules: the body
// limit of "/small" (16 bytes) and a head check kept to "/admin", for the
// absolute form and escaped unreserved characters alike; an escaped "/" is
// another path.
TEST(HttpServer, RouteRulesMeetEverySpellingOfTheirRoute) {
  ServerLimits limits;
  limits.route_body_limits = {{"POST", "/small", 16}};
  HttpServer server(
      [](std::shared_ptr<ServerContext> c) {
        (void)c->Respond(200, "text/plain", "got " + std::to_string(c->request().body.size()));
      },
      limits,
      [](Context& head) {
        if (RouteMatches("", "/admin", head.request())) return Admission{403, "admins only"};
        return Admission{};
      });
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  struct Case {
    const char* target;
    size_t body;
    const char* status;
  } cases[] = {
      {"/small", 16, "200 OK"},
      {"/small", 17, "413 Payload Too Large"},
      {"http://127.0.0.1/small", 16, "200 OK"},
      {"http://127.0.0.1/small", 100, "413 Payload Too Large"},
      {"/%73mall", 100, "413 Payload Too Large"},
      {"HTTP://127.0.0.1:80/%73m%61ll?x=1", 17, "413 Payload Too Large"},
      {"/%2Fsmall", 100, "200 OK"},
      {"/admin", 0, "403 Forbidden"},
      {"http://127.0.0.1/admin", 0, "403 Forbidden"},
      {"/%61dmin?x", 0, "403 Forbidden"},
      {"/other", 0, "200 OK"},
  };
  for (const auto& c : cases) {
    int fd = Connect(server.Port(), std::chrono::seconds(10));
    Send(fd, std::string("POST ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                 std::to_string(c.body) + "\r\n\r\n" + std::string(c.body, 'b'));
    bool eof = false;
    std::string answer = ReadToEnd(fd, &eof);
    ::close(fd);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), std::string("HTTP/1.1 ") + c.status)
        << c.target << " " << c.body;
  }
}

// Stopping cancels the requests being served: a handler that works until
// its context is done sees it, and `Stop` returns long before its bound.
TEST(HttpServer, StopCancelsTheRequestsUnderWay) {
  std::promise<void> entered;
  std::atomic<bool> saw_done{false};
  HttpServer server(
      [&](std::shared_ptr<ServerContext> c) {
        entered.set_value();
        while (!c->Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        saw_done = true;
      },
      {.stop_timeout = std::chrono::seconds(3)});
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  int fd = Connect(server.Port(), std::chrono::seconds(10));
  Send(fd, "GET /work HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto start = Clock::now();
  server.Stop();
  auto took = Clock::now() - start;
  ::close(fd);
  EXPECT_TRUE(saw_done);
  EXPECT_LT(took, std::chrono::seconds(1))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// Waits for `calls` to return; a call that hangs cannot be abandoned, so
// the test ends its process then.
void AllReturnWithin(std::vector<std::future<void>>& calls, std::chrono::seconds wait,
                     const char* what) {
  auto deadline = Clock::now() + wait;
  for (auto& call : calls) {
    if (call.wait_until(deadline) == std::future_status::ready) continue;
    ADD_FAILURE() << what << " did not return within " << wait.count() << " s";
    std::_Exit(1);
  }
}

// A server is started and stopped any number of times: a second `Start`
// fails, as does one after `Stop`; a second `Stop` does nothing.
TEST(HttpServer, StartAndStopAnyNumberOfTimes) {
  HttpServer server(Hello());
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  const int port = server.Port();
  auto twice = server.Start("127.0.0.1", 0);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().Message(), "the server is started already");
  EXPECT_NE(Get(port).find("\r\n\r\nhi"), std::string::npos);  // still the first listener
  server.Stop();
  server.Stop();
  for (const char* address : {"127.0.0.1", "bad address"}) {
    auto again = server.Start(address, 0);
    ASSERT_FALSE(again.ok()) << address;
    EXPECT_EQ(again.error().Message(), kServerStopped) << address;
  }
  EXPECT_EQ(Get(port), "");
  // A start that failed may be tried again.
  HttpServer retried(Hello());
  EXPECT_FALSE(retried.Start("bad address", 0).ok());
  ASSERT_TRUE(retried.Start("127.0.0.1", 0).ok());
  EXPECT_NE(Get(retried.Port()).find("\r\n\r\nhi"), std::string::npos);
}

// Stops from several threads at once all return, the server stopped; one
// racing `Start` leaves the server stopped whichever comes first: the start
// fails, or the server it started answers no more.
TEST(HttpServer, StopsAndStartsFromAnyThread) {
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    HttpServer server(Hello());
    ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
    std::barrier go(3);
    std::vector<std::future<void>> stops;
    for (int i = 0; i < 3; ++i) {
      stops.push_back(std::async(std::launch::async, [&] {
        go.arrive_and_wait();
        server.Stop();
      }));
    }
    AllReturnWithin(stops, std::chrono::seconds(10), "Stop");
    EXPECT_EQ(Get(server.Port()), "");
  }
  int started = 0;
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    HttpServer server(Hello());
    std::barrier go(2);
    auto start = std::async(std::launch::async, [&] {
      go.arrive_and_wait();
      return server.Start("127.0.0.1", 0);
    });
    std::vector<std::future<void>> stop;
    stop.push_back(std::async(std::launch::async, [&] {
      go.arrive_and_wait();
      server.Stop();
    }));
    AllReturnWithin(stop, std::chrono::seconds(10), "Stop");
    auto st = start.get();
    if (st.ok()) {
      ++started;
      EXPECT_EQ(Get(server.Port()), "");
    } else {
      EXPECT_EQ(st.error().Message(), kServerStopped);
    }
  }
  RecordProperty("started_before_the_stop", started);
}

// Connections still sending their head hold their share of the slots at
// most: the share's worth are held, and one more connection closes the
// oldest of them of the peer that holds the most.
TEST(HttpServer, HeadsHoldTheirShareOfTheSlots) {
  struct Case {
    int percent;
    int slots;  // of 8
  } cases[] = {{50, 4}, {75, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    HttpServer server(Hello(), {.max_connections = 8, .unread_share_percent = c.percent});
    ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
    // The oldest of all is the light peer's.
    auto light = SilentClients(server.Port(), 1, "127.0.0.3");
    auto heavy = SilentClients(server.Port(), c.slots - 1, "127.0.0.2");
    ASSERT_EQ(heavy.size() + light.size(), static_cast<size_t>(c.slots));
    // Past the grace of the oldest, nothing is closed while none waits.
    std::vector<int> held(heavy);
    held.push_back(light[0]);
    EXPECT_EQ(ClosedWithin(held, std::chrono::milliseconds(1500)), 0);
    auto next = SilentClients(server.Port(), 1, "127.0.0.3");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(ClosedWithin({heavy[0]}, std::chrono::seconds(5)), 1);
    held.erase(held.begin());
    held.push_back(next[0]);
    EXPECT_EQ(ClosedWithin(held, std::chrono::milliseconds(500)), 0);
    CloseAll(heavy);
    CloseAll(light);
    CloseAll(next);
  }
}

// A burst of clients each a moment slow to send its head is not cut off to
// make room while the heads hold their share: each is served.
TEST(HttpServer, HeadsSentWithinTheirGraceAreNotCutOff) {
  HttpServer server(Hello(), {.max_connections = 8, .unread_share_percent = 50});
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  auto clients = SilentClients(server.Port(), 8, "127.0.0.2", "");
  ASSERT_EQ(clients.size(), 8u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int fd : clients) Send(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  int served = 0;
  for (int fd : clients) {
    bool eof = false;
    if (ReadToEnd(fd, &eof).find("\r\n\r\nhi") != std::string::npos) ++served;
  }
  EXPECT_EQ(served, 8);
  CloseAll(clients);
}

// Which of the connections still sending their head is closed to make room
// for the next: a light peer's head that has gone quiet outlasts the new
// heads of a peer holding the most (they are waited for until one of them
// has gone quiet), a peer holding half as many as the most is as heavy, and
// when every head is past its grace and still arriving, the oldest goes.
TEST(HttpServer, TheHeadClosedForRoomIsOfThePeerHoldingTheMost) {
  struct Case {
    const char* name;
    int early;       // heads from 127.0.0.2, past their grace when the rest come
    int late;        // heads from 127.0.0.3
    bool moving;     // all still arriving: a byte every 100 ms
    bool early_one;  // the one closed is one of the early ones, else of the late
  } cases[] = {
      {"a light peer's quiet head outlasts a heavy one's new heads", 1, 3, false, false},
      {"a peer holding half as many as the most is as heavy", 2, 4, false, true},
      {"when all are still arriving, the oldest goes", 1, 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(Hello(), {.max_connections = 2 * (c.early + c.late)});
    ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    auto early = SilentClients(server.Port(), c.early, "127.0.0.2", head);
    std::atomic<bool> done{false};
    std::vector<int> moving;
    std::mutex moving_mu;
    std::thread trickle([&] {
      while (!done) {
        {
          std::lock_guard lock(moving_mu);
          for (int fd : moving) ::send(fd, "a", 1, MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    auto keep_moving = [&](const std::vector<int>& fds) {
      std::lock_guard lock(moving_mu);
      if (c.moving) moving.insert(moving.end(), fds.begin(), fds.end());
    };
    keep_moving(early);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto late = SilentClients(server.Port(), c.late, "127.0.0.3", head);
    keep_moving(late);
    if (c.moving) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_EQ(early.size() + late.size(), static_cast<size_t>(c.early + c.late));
    auto next = SilentClients(server.Port(), 1, "127.0.0.4", head);
    // One of them goes (the first to go quiet), the others stay.
    auto gone = ClosedOf(c.early_one ? early : late, std::chrono::seconds(5), 1);
    EXPECT_EQ(gone.size(), 1u);
    std::vector<int> kept;
    for (int fd : c.early_one ? late : early) kept.push_back(fd);
    for (int fd : c.early_one ? early : late) {
      if (std::find(gone.begin(), gone.end(), fd) == gone.end()) kept.push_back(fd);
    }
    EXPECT_EQ(ClosedWithin(kept, std::chrono::milliseconds(500)), 0);
    done = true;
    trickle.join();
    CloseAll(early);
    CloseAll(late);
    CloseAll(next);
  }
}

// A request whose head is being judged, or whose handler is under way, is
// not closed to make room however long it takes, since the time is the
// server's: the next connection closes one still sending its head, and the
// slow request is answered.
TEST(HttpServer, ARequestBeingJudgedOrHandledIsNotClosedForRoom) {
  std::promise<void> judging, handling, judged, handled;
  auto judged_go = judged.get_future().share();
  auto handled_go = handled.get_future().share();
  HttpServer server(
      [&](std::shared_ptr<ServerContext> ctx) {
        if (ctx->request().target == "/slow") {
          handling.set_value();
          handled_go.wait();
        }
        (void)ctx->Respond(200, "text/plain", "got " + ctx->request().body);
      },
      {.max_connections = 4},  // two for those still sending
      [&](Context& head) {
        if (head.request().target == "/slow") {
          judging.set_value();
          judged_go.wait();
        }
        return Admission{};
      });
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  // Released whatever happens, before the server goes.
  struct Release {
    std::promise<void>& judged;
    std::promise<void>& handled;
    bool judged_set = false;
    bool handled_set = false;
    void Judged() {
      if (!std::exchange(judged_set, true)) judged.set_value();
    }
    void Handled() {
      if (!std::exchange(handled_set, true)) handled.set_value();
    }
    ~Release() {
      Judged();
      Handled();
    }
  } release{judged, handled};
  int slow = Connect(server.Port(), std::chrono::seconds(20), "127.0.0.2");
  Send(slow, "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody");
  ASSERT_EQ(judging.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The second makes room: the first goes once quiet, not the slow one
  // (older, and as quiet).
  auto heads = SilentClients(server.Port(), 2, "127.0.0.3");
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(ClosedWithin({heads[0]}, std::chrono::seconds(5)), 1);
  release.Judged();
  ASSERT_EQ(handling.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Whole, the slow request no longer holds room: the next needs none made.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto more = SilentClients(server.Port(), 1, "127.0.0.3");
  EXPECT_EQ(ClosedWithin({heads[1], more[0]}, std::chrono::milliseconds(1500)), 0);
  release.Handled();
  bool eof = false;
  EXPECT_NE(ReadToEnd(slow, &eof).find("\r\n\r\ngot body"), std::string::npos);
  ::close(slow);
  CloseAll(heads);
  CloseAll(more);
}

// 16 addresses with 64 silent connections each, the default cap of every
// one and all of the slots together, cannot make a 17th address wait for
// the head deadline: its request is answered while half of them are still
// held.
TEST(HttpServer, SilentPeersOnManyAddressesCannotDelayAnother) {
  const ServerLimits limits{.head_timeout = std::chrono::seconds(30)};
  HttpServer server(Hello(), limits);
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  ASSERT_EQ(server.MaxConnections(), 1024);
  std::vector<int> silent;
  for (int a = 0; a < 16; ++a) {
    auto some = SilentClients(server.Port(), 64, "127.0.1." + std::to_string(a + 1));
    ASSERT_EQ(some.size(), 64u) << a;
    silent.insert(silent.end(), some.begin(), some.end());
  }
  auto start = Clock::now();
  std::string answer = Get(server.Port(), "127.0.2.1");
  auto took = Clock::now() - start;
  EXPECT_NE(answer.find("\r\n\r\nhi"), std::string::npos) << answer;
  EXPECT_LT(took, limits.head_timeout / 3)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // Those over the share were closed; the share's worth is still held.
  int closed = ClosedWithin(silent, std::chrono::seconds(1));
  EXPECT_GE(closed, 1024 - 512);
  EXPECT_LT(closed, 1024);
  CloseAll(silent);
}

// `n` loopback addresses: "<prefix>.0.1" to "<prefix>.0.250", "<prefix>.1.1" and on.
std::vector<std::string> Addresses(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(prefix + "." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  return out;
}

// Connections that send `opening` and then nothing, `per_address` from each
// of `addresses`, held while it lives: each one the server closes is dialled
// again from its address at once, as an attacker keeps its hold.
class Holders {
 public:
  Holders(int port, const std::vector<std::string>& addresses, int per_address, std::string opening)
      : port_(port), opening_(std::move(opening)) {
    for (const auto& from : addresses) {
      for (int i = 0; i < per_address; ++i) {
        held_.push_back({Dial(from), from});
        if (held_.back().fd >= 0) ++dialled_;
      }
    }
    redialler_ = std::thread([this] { Redial(); });
  }
  ~Holders() {
    stop_ = true;
    redialler_.join();
    for (const auto& h : held_) {
      if (h.fd >= 0) ::close(h.fd);
    }
  }
  /// The connections dialled at the start.
  int Dialled() const { return dialled_; }
  /// The connections the server has closed so far (each dialled again).
  int Closed() const { return closed_.load(); }

 private:
  struct Held {
    int fd;
    std::string from;
  };
  int Dial(const std::string& from) {
    int fd = Connect(port_, std::chrono::seconds(5), from);
    if (fd >= 0) Send(fd, opening_);
    return fd;
  }
  void Redial() {
    while (!stop_) {
      std::vector<pollfd> polled;
      for (const auto& h : held_) polled.push_back({h.fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (size_t i = 0; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = ::recv(held_[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;  // a 429
        ::close(held_[i].fd);
        ++closed_;
        held_[i].fd = Dial(held_[i].from);
      }
    }
  }

  const int port_;
  const std::string opening_;
  std::vector<Held> held_;
  int dialled_ = 0;
  std::atomic<int> closed_{0};
  std::atomic<bool> stop_{false};
  std::thread redialler_;
};

// Sends `request` from `from`, a byte every `gap` (all at once when zero),
// and reads the answer to its end, each read waiting `wait` at most; "" when
// the server closed first or the wait ran out.
std::string Ask(int port, const std::string& from, const std::string& request,
                std::chrono::milliseconds gap, std::chrono::seconds wait) {
  int fd = Connect(port, wait, from);
  if (fd < 0) return "";
  if (gap.count() == 0) {
    Send(fd, request);
  } else {
    for (char c : request) {
      Send(fd, std::string(1, c));
      std::this_thread::sleep_for(gap);
    }
  }
  bool eof = false;
  std::string answer = ReadToEnd(fd, &eof);
  ::close(fd);
  return answer;
}

// Whether a client of another address is answered, its request sent a byte
// every `gap` (at once when zero), while `per_address` connections of each
// of `addresses` loopback addresses send `opening` and then nothing,
// dialling again whatever is closed. The server's deadlines are long, so
// that an answer at all, and before them, shows the room kept for it.
void ExpectAnsweredWhileOthersHold(int addresses, int per_address, const std::string& opening,
                                   std::chrono::milliseconds gap) {
  const ServerLimits limits{.read_timeout = std::chrono::seconds(60),
                            .head_timeout = std::chrono::seconds(60)};
  HttpServer server(Hello(), limits);
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  ASSERT_EQ(server.MaxConnections(), 1024);
  const auto start = Clock::now();
  Holders held(server.Port(), Addresses("127.3", addresses), per_address, opening);
  ASSERT_EQ(held.Dialled(), addresses * per_address);
  std::string answer = Ask(server.Port(), "127.4.0.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", gap,
                           std::chrono::seconds(50));
  auto took = Clock::now() - start;
  EXPECT_NE(answer.find("\r\n\r\nhi"), std::string::npos) << "answered \"" << answer << "\"";
  EXPECT_LT(took, limits.read_timeout)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The share was fought over: connections were closed and came back.
  EXPECT_GT(held.Closed(), 0);
}

// 16 addresses with 64 connections each that send a whole head and one byte
// of their body and then nothing cannot lock another address out.
TEST(HttpServer, StalledBodiesOnManyAddressesCannotLockAnotherOut) {
  ExpectAnsweredWhileOthersHold(16, 64,
                                "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nb",
                                std::chrono::milliseconds(0));
}

// A client whose head arrives slowly but steadily (a byte every 130 ms, 3.5 s
// in all) outlasts silent heads that hold the share: 16 addresses with 32
// each, or more addresses than the share with one each. Those closed to make
// room are of the peers holding the most, and gone quiet.
TEST(HttpServer, AHeadStillArrivingOutlastsSilentHeads) {
  struct Case {
    int addresses;
    int per_address;
  } cases[] = {{16, 32}, {600, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.addresses) + " x " + std::to_string(c.per_address));
    ExpectAnsweredWhileOthersHold(c.addresses, c.per_address, "GET / HTTP/1.1\r\nHost: x\r\n",
                                  std::chrono::milliseconds(130));
  }
}

// Peers are counted by IPv4 address, an IPv4-mapped IPv6 one as IPv4, and
// by the /64 network of an IPv6 address, but for link-local ones.
TEST(HttpServer, PeersAreCountedByAddressOrSlash64) {
  struct Case {
    const char* peer;
    const char* group;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::"},
      {"2001:db8:1:3::1", "2001:db8:1:3::"},
      {"::1", "::"},
      {"fe80::1", "fe80::1"},  // every link has the same /64
      {"fe80::2", "fe80::2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeerGroup(asio::ip::make_address(c.peer)).to_string(), c.group) << c.peer;
  }
  // A dual-stack listener sees IPv4 clients as mapped addresses: each still
  // counts on its own.
  HttpServer server(Hello());
  ASSERT_TRUE(server.Start("::", 0).ok());
  auto clients = SilentClients(server.Port(), 65, "127.0.0.2");
  ASSERT_EQ(clients.size(), 65u);
  bool eof = false;
  std::string last = ReadToEnd(clients.back(), &eof);
  EXPECT_EQ(last.substr(0, last.find("\r\n")), "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(Get(server.Port(), "127.0.0.3").find("\r\n\r\nhi"), std::string::npos);
  CloseAll(clients);
}

}  // namespace
}  // namespace webctx
