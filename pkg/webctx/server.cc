#include "pkg/webctx/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "pkg/logger/logger.h"
#include "pkg/strutil/hex.h"
#include "pkg/webctx/server_impl.h"

namespace webctx {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The socket work is small (the connection threads do the rest).
constexpr int kIoThreads = 2;
// How long the acceptor waits after a failed accept (no descriptor, no
// memory) before it tries again, unless a connection ends first.
constexpr std::chrono::milliseconds kAcceptBackOff{100};

// The connections served at once: the setting, or half the descriptor limit
// when that is less. Each connection takes its socket, and what its handler
// opens (a database or HTTP connection) takes more.
int ConnectionCap(int setting) {
  int cap = std::max(1, setting);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return cap;
  rlim_t share = std::max<rlim_t>(1, limit.rlim_cur / 2);
  if (share >= static_cast<rlim_t>(cap)) return cap;
  logger::Log().Warn(
      "webctx: serving at most {} connections at once, half the limit of {} open files "
      "(max_connections is {})",
      share, limit.rlim_cur, cap);
  return static_cast<int>(share);
}

// How long a refused request's client may go on sending before the
// connection is closed.
constexpr std::chrono::milliseconds kLinger{500};
constexpr char kBodyTooLarge[] = "request body too large";

// What a peer over its connection cap is told before the connection is
// closed; sent without waiting, as a courtesy.
constexpr std::string_view kTooManyConnections =
    "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain\r\nContent-Length: 40\r\n"
    "Connection: close\r\n\r\ntoo many connections from this address\r\n";
static_assert(std::string_view("too many connections from this address\r\n").size() == 40);

// A connection still sending its request is closed to make room only once
// it has had this long, since a client sends its request at once and a
// burst of clients should not be cut off while the server catches up with
// them; and it has gone quiet once nothing has come from it for as long.
constexpr std::chrono::milliseconds kSendGrace{1000};

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The length of the scheme of `target` ("http" of "http://h/"), 0 when it
// has none.
std::size_t SchemeLength(std::string_view target) {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (target.empty() || !alpha(target[0])) return 0;
  for (std::size_t i = 1; i < target.size(); ++i) {
    char c = target[i];
    if (c == ':') return i;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// The next segment of `path` after its leading "/", and the rest after it.
std::string_view NextSegment(std::string_view& path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto end = path.find('/');
  auto segment = path.substr(0, end);
  path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  return segment;
}

bool PathMatches(std::string_view pattern, std::string_view path) {
  while (!pattern.empty() || !path.empty()) {
    auto want = NextSegment(pattern);
    if (want == "*" && pattern.empty()) return !path.empty();
    if (path.empty() && !want.empty()) return false;
    auto got = NextSegment(path);
    if (!want.empty() && want.front() == ':') {
      if (got.empty()) return false;
    } else if (want != got) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string RoutePath(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') {
    if (std::size_t scheme = SchemeLength(path); scheme > 0) {
      path.remove_prefix(scheme + 1);
      if (path.substr(0, 2) == "//") {
        auto slash = path.find('/', 2);  // past the authority
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
      }
    }
  }
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = strutil::HexDigitValue(path[i + 1]);
      int lo = strutil::HexDigitValue(path[i + 2]);
      if (hi >= 0 && lo >= 0 && IsUnreserved(static_cast<unsigned char>(hi * 16 + lo))) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

bool RouteMatches(std::string_view method, std::string_view path, const Request& request) {
  if (!method.empty() && method != request.method) return false;
  return PathMatches(path, RoutePath(request.target));
}

std::size_t BodyLimitFor(const ServerLimits& limits, const Request& head) {
  for (const auto& route : limits.route_body_limits) {
    if (RouteMatches(route.method, route.path, head)) return route.max_body;
  }
  return limits.max_body;
}

asio::ip::address PeerGroup(const asio::ip::address& peer) {
  if (!peer.is_v6()) return peer;
  auto v6 = peer.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  // Every link-local address shares one /64: those hosts are told apart.
  if (v6.is_link_local()) return peer;
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes);
}

void StreamSet::Add(Stream* stream) {
  std::lock_guard lock(mu_);
  streams_.insert(stream);
  if (stopping_) stream->GoAway();
}

void StreamSet::Remove(Stream* stream) {
  std::lock_guard lock(mu_);
  streams_.erase(stream);
}

void StreamSet::GoAwayAll() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  for (Stream* s : streams_) s->GoAway();
}

int StreamSet::DropAll() {
  std::lock_guard lock(mu_);
  for (Stream* s : streams_) s->Drop();
  return static_cast<int>(streams_.size());
}

errors::Result<std::shared_ptr<IoLoop>> IoLoop::Start(int threads) {
  try {
    auto loop = std::make_shared<IoLoop>();
    for (int i = 0; i < threads; ++i) loop->threads_.emplace_back([io = loop->io_] { io->run(); });
    return loop;
  } catch (const std::exception& e) {
    return errors::Error(std::string("cannot start the I/O loop: ") + e.what());
  }
}

IoLoop::~IoLoop() {
  work_.reset();
  io_->stop();
  // The last holder may be a handler on one of the loop's own threads, which
  // cannot join itself nor wait for the others' handlers safely; each thread
  // holds the context, so they may all end on their own.
  bool own_thread = std::any_of(threads_.begin(), threads_.end(), [](const std::thread& t) {
    return t.get_id() == std::this_thread::get_id();
  });
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (own_thread) {
      t.detach();
    } else {
      t.join();
    }
  }
}

bool Pending::WaitUntil(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return done_; });
}

void Pending::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
}

boost::system::error_code Pending::error() {
  std::lock_guard lock(mu_);
  return ec_;
}

void Pending::Finish(boost::system::error_code ec) {
  std::lock_guard lock(mu_);
  ec_ = ec;
  done_ = true;
  cv_.notify_all();
}

void CloseOnStrand(tcp::socket& socket) {
  OnStrand(socket, [&socket] {
    beast::error_code ignored;
    socket.close(ignored);
  });
}

ServerContext::ServerContext(Request request, std::unique_ptr<Impl> impl)
    : BasicContext(std::move(request)), impl_(std::move(impl)) {}

ServerContext::~ServerContext() = default;

bool ServerContext::HasWriter() const {
  std::lock_guard lock(impl_->mu);
  return !impl_->answered;
}

errors::Status ServerContext::Respond(int status, const std::string& content_type,
                                      const std::string& body) {
  std::lock_guard lock(impl_->mu);
  return impl_->WriteLocked(status, content_type, body);
}

errors::Status ServerContext::Impl::WriteLocked(int status, const std::string& content_type,
                                                const std::string& body) {
  if (answered) return errors::Error("the request was already answered");
  answered = true;
  http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
  res.set(http::field::content_type, content_type);
  res.keep_alive(false);
  res.body() = body;
  res.prepare_payload();
  // A client that stops reading is dropped at the deadline.
  auto ec = RunWithin(socket, write_timeout,
                      [&](auto done) { http::async_write(socket, res, std::move(done)); });
  // The send side only: a client still sending (a refused body) is read
  // a while longer, so that the answer is not lost to a reset.
  OnStrand(socket, [this] {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  });
  if (ec) return errors::Error("writing the response: " + ec.message());
  return errors::Ok();
}

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  State(Handler h, ServerLimits l, HeadCheck c)
      : handler(std::move(h)), limits(std::move(l)), check(std::move(c)) {}

  // The socket as a request's reads see it: a read that brings bytes stamps
  // `heard`, so that a connection still sending its request can be told from
  // one that has gone quiet.
  class HeardSocket {
   public:
    using executor_type = tcp::socket::executor_type;
    HeardSocket(tcp::socket& socket, std::atomic<Clock::time_point>& heard)
        : socket_(socket), heard_(heard) {}
    executor_type get_executor() { return socket_.get_executor(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
      return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
          [this](auto handler, const Buffers& b) {
            auto ex = asio::get_associated_executor(handler, socket_.get_executor());
            socket_.async_read_some(
                b, asio::bind_executor(ex, [&heard = heard_, handler = std::move(handler)](
                                               beast::error_code ec, std::size_t n) mutable {
                  if (n > 0) heard.store(Clock::now(), std::memory_order_relaxed);
                  std::move(handler)(ec, n);
                }));
          },
          token, buffers);
    }

   private:
    tcp::socket& socket_;
    std::atomic<Clock::time_point>& heard_;
  };

  // A connection as `Stop` and the acceptor see it (guarded by `mu`, but
  // for `heard`).
  struct Conn {
    Conn(ServerContext::Impl* i, asio::ip::address p, Clock::time_point now)
        : impl(i), peer(std::move(p)), accepted(now), heard(now) {}
    ServerContext::Impl* impl;   ///< null once the connection has gone
    asio::ip::address peer;      ///< its peer's group (`PeerGroup`)
    Clock::time_point accepted;  ///< when it was accepted
    /// When bytes of the request last came (its reads set it).
    std::atomic<Clock::time_point> heard;
    Context* ctx = nullptr;  ///< once the head has arrived
    /// Its request not read whole yet, counted in `sending`.
    bool sending = true;
    /// Its head being judged: the server's time, not the peer's.
    bool judging = false;
    bool closed_for_room = false;  ///< closed to make room for another
  };

  // Reads the connection's request, the head first and the body once the
  // head was admitted, each within its deadline, and hands it over.
  void Serve(std::unique_ptr<ServerContext::Impl> impl, Conn& conn) {
    std::shared_ptr<ServerContext> ctx;
    // Before the connection goes (`impl` or `ctx`), `Stop` is told.
    struct Leave {
      State& state;
      Conn& conn;
      ~Leave() {
        std::lock_guard lock(state.mu);
        state.SendingEnded(conn);
        conn.impl = nullptr;
        conn.ctx = nullptr;
      }
    } leave{*this, conn};
    const auto start = Clock::now();
    auto& parser = impl->parser.emplace();
    parser.header_limit(kHeadLimit);
    // Judged once the route is known (no limit is not "none" here: Beast
    // would read that as a limit below every length).
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    HeardSocket stream(impl->socket, conn.heard);
    auto ec = RunWithin(
        impl->socket, std::min(limits.head_timeout, limits.read_timeout),
        [&](auto done) { http::async_read_header(stream, impl->buffer, parser, std::move(done)); });
    if (ec) return;  // a time-out has closed the socket already
    const auto& head = parser.get();
    impl->req.version(head.version());
    Request r;
    r.method = std::string(head.method_string());
    r.target = std::string(head.target());
    for (const auto& f : head) {
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    ctx = std::make_shared<ServerContext>(std::move(r), std::move(impl));
    auto& in = ctx->impl();
    {
      // A request with a body still to come keeps its place among those
      // still sending theirs until the body is in, so that stalled bodies
      // are held to the same share as stalled heads.
      std::lock_guard lock(mu);
      if (conn.closed_for_room) return;  // its socket is closed
      if (parser.is_done()) {
        SendingEnded(conn);
      } else {
        conn.judging = true;
      }
      conn.ctx = ctx.get();
      if (stopping) ctx->Cancel();
    }
    // A refused request is answered, not read: it is no longer sending.
    auto refuse = [&](int status, const std::string& message) {
      {
        std::lock_guard lock(mu);
        SendingEnded(conn);
      }
      Refuse(*ctx, status, message);
    };
    if (check) {
      Admission verdict = check(*ctx);
      if (verdict.status != 0) return refuse(verdict.status, verdict.message);
    }
    // A body larger than its route needs is refused before it is read.
    const std::size_t limit = BodyLimitFor(limits, ctx->request());
    if (auto length = parser.content_length(); length && *length > limit) {
      return refuse(413, kBodyTooLarge);
    }
    if (!parser.is_done()) {
      {
        // Judged: the peer's time starts again.
        std::lock_guard lock(mu);
        conn.judging = false;
        conn.heard = Clock::now();
        cv.notify_all();
      }
      parser.body_limit(limit);  // a chunked body is counted as it comes
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.read_timeout -
                                                                        (Clock::now() - start));
      ec = RunWithin(in.socket, std::max(left, std::chrono::milliseconds(1)), [&](auto done) {
        http::async_read(stream, in.buffer, parser, std::move(done));
      });
      {
        std::lock_guard lock(mu);
        if (conn.closed_for_room) return;  // its socket is closed
        if (!ec) SendingEnded(conn);
      }
      if (ec == http::error::body_limit) return refuse(413, kBodyTooLarge);
      if (ec) return;
    }
    in.req = parser.release();
    in.parser.reset();
    ctx->SetBody(std::move(in.req.body()));
    handler(ctx);
    if (ctx->HasWriter()) (void)ctx->Respond(404, "text/plain", "404 page not found");
  }

  // Answers a refused request, and drops what the client still sends a
  // short while (a body, read into a small buffer), so that a reset does
  // not discard the answer on its way.
  static void Refuse(ServerContext& ctx, int status, const std::string& message) {
    if (!ctx.Respond(status, "text/plain", message).ok()) return;
    auto& in = ctx.impl();
    const auto until = Clock::now() + kLinger;
    char sink[4096];
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      auto ec = RunWithin(in.socket, std::max(left, std::chrono::milliseconds(1)), [&](auto done) {
        in.socket.async_read_some(asio::buffer(sink), std::move(done));
      });
      if (ec) return;  // the client closed, or the time is up (and the socket closed)
    }
  }

  // Refuses a connection of a peer at its cap without waiting on it: the
  // answer and the end of the stream go out, and what the peer has sent so
  // far is dropped, so that the close does not reset the connection (and
  // lose the answer) unless the peer sends more.
  static void RefusePeer(tcp::socket& socket) {
    int fd = socket.native_handle();
    (void)::send(fd, kTooManyConnections.data(), kTooManyConnections.size(),
                 MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 4 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    beast::error_code ignored;
    socket.close(ignored);
  }

  // The acceptor thread: a connection at a time, up to the caps.
  void Accept() {
    int failures = 0;
    while (true) {
      unsigned long ended_before;
      {
        // At the cap, further clients wait in the listen queue.
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopping || live < cap; });
        if (stopping) return;
        ended_before = ended;
      }
      std::unique_ptr<ServerContext::Impl> impl;
      beast::error_code ec;
      try {
        impl = std::make_unique<ServerContext::Impl>(loop, streams, limits.write_timeout);
        acceptor->accept(impl->socket, ec);
      } catch (const std::exception& e) {
        logger::Log().Error("webctx: cannot set up a connection: {}", e.what());
        ec = asio::error::no_memory;
      }
      asio::ip::address peer;
      if (!ec) peer = PeerGroup(impl->socket.remote_endpoint(ec).address());
      std::unique_lock lock(mu);
      if (stopping) return;
      if (ec == asio::error::connection_aborted || ec == asio::error::not_connected) {
        continue;  // that client is gone
      }
      if (ec) {
        // Out of descriptors or memory: the client waits in the queue
        // until some are free again, rather than the acceptor spinning.
        if (failures++ == 0) logger::Log().Error("webctx: accept failed: {}", ec.message());
        cv.wait_for(lock, kAcceptBackOff, [&] { return stopping || ended != ended_before; });
        continue;
      }
      if (failures > 0) {
        logger::Log().Info("webctx: accepting again after {} failed attempts", failures);
        failures = 0;
      }
      // One peer cannot take the slots of the others.
      const int per_peer = limits.max_connections_per_peer;
      if (auto held = by_peer.find(peer);
          per_peer > 0 && held != by_peer.end() && held->second >= per_peer) {
        lock.unlock();
        RefusePeer(impl->socket);
        continue;
      }
      if (!MakeRoom(lock)) return;
      // Detached: a connection's thread is gone as soon as it ends; `live`
      // lets `Stop` wait for the rest.
      ++live;
      ++by_peer[peer];
      ++sending;
      ++sending_by_peer[peer];
      auto conn = conns.emplace(conns.end(), impl.get(), peer, Clock::now());
      try {
        std::thread([this, self = shared_from_this(), impl = std::move(impl), conn,
                     peer]() mutable {
          try {
            Serve(std::move(impl), *conn);
          } catch (const std::exception& e) {
            logger::Log().Error("webctx: connection ended by an error: {}", e.what());
          } catch (...) {
            logger::Log().Error("webctx: connection ended by an error of unknown kind");
          }
          Ended(conn, peer);
        }).detach();
      } catch (const std::system_error& e) {
        // No thread to be had: the connection is closed.
        --live;
        if (--by_peer[peer] == 0) by_peer.erase(peer);
        SendingEnded(*conn);
        conns.erase(conn);
        logger::Log().Error("webctx: connection dropped: no thread for it: {}", e.what());
      }
    }
  }

  // Waits (`lock` held) until the connections still sending their request
  // hold less than their share, closing one of them to make room: of the
  // peers holding the most (or half as many), the oldest that has gone
  // quiet. When none of theirs has, one still in its grace is waited for,
  // since it may yet; only when all of theirs have had it and are still
  // sending is the oldest closed. So many peers of one connection each, gone
  // quiet, cannot cut off a client still sending. False once the server is
  // stopping.
  bool MakeRoom(std::unique_lock<std::mutex>& lock) {
    while (!stopping && sending >= sending_cap) {
      const auto now = Clock::now();
      // Those being judged are not the peer's doing and stay.
      auto closable = [](const Conn& c) { return c.sending && !c.judging; };
      int most = 0;
      for (const auto& c : conns) {
        if (closable(c)) most = std::max(most, sending_by_peer.at(c.peer));
      }
      // Peers holding half as many as the most count as holding the most:
      // else each peer that overtook others barely lighter, its connections
      // all new, would hold up the next connection for a grace.
      const int heavy = (most + 1) / 2;
      Conn* quiet = nullptr;   // gone quiet: of the peer holding the most, the oldest
      Conn* oldest = nullptr;  // still sending, past its grace: likewise
      bool in_grace = false;
      std::optional<Clock::time_point> wake;
      auto heavier = [&](const Conn& c, const Conn* than) {
        return than == nullptr || sending_by_peer.at(c.peer) > sending_by_peer.at(than->peer);
      };
      for (auto& c : conns) {  // the oldest first
        if (!closable(c) || sending_by_peer.at(c.peer) < heavy) continue;
        const auto heard = c.heard.load(std::memory_order_relaxed);
        if (now - heard >= kSendGrace) {
          if (heavier(c, quiet)) quiet = &c;
          continue;
        }
        const bool young = now - c.accepted < kSendGrace;
        in_grace = in_grace || young;
        if (!young && heavier(c, oldest)) oldest = &c;
        // When it has had its grace, or has gone quiet.
        auto next = young ? c.accepted + kSendGrace : heard + kSendGrace;
        wake = std::min(wake.value_or(next), next);
      }
      Conn* room = quiet != nullptr ? quiet : in_grace ? nullptr : oldest;
      if (room != nullptr) {
        SendingEnded(*room);
        room->closed_for_room = true;
        CloseOnStrand(room->impl->socket);
        continue;
      }
      // One goes quiet, has had its grace, is judged or ends.
      if (wake) {
        cv.wait_until(lock, *wake);
      } else {
        cv.wait(lock);
      }
    }
    return !stopping;
  }

  // The connection's request no longer counts as still being sent (`mu`
  // held).
  void SendingEnded(Conn& conn) {
    if (!conn.sending) return;
    conn.sending = false;
    --sending;
    if (--sending_by_peer[conn.peer] == 0) sending_by_peer.erase(conn.peer);
    cv.notify_all();
  }

  void Ended(std::list<Conn>::iterator conn, const asio::ip::address& peer) {
    std::lock_guard lock(mu);
    conns.erase(conn);
    if (--by_peer[peer] == 0) by_peer.erase(peer);
    --live;
    ++ended;
    cv.notify_all();
  }

  const Handler handler;
  const ServerLimits limits;
  const HeadCheck check;
  std::atomic<int> cap{1};       ///< connections served at once
  int sending_cap = 1;           ///< of them, connections still sending their request
  std::shared_ptr<IoLoop> loop;  ///< before the acceptor, which runs on it
  std::shared_ptr<StreamSet> streams = std::make_shared<StreamSet>();
  std::optional<tcp::acceptor> acceptor;
  std::mutex mu;
  std::condition_variable cv;
  int live = 0;             ///< connection threads that have not ended
  unsigned long ended = 0;  ///< connections ended so far
  bool stopping = false;
  int sending = 0;                                   ///< connections still sending their request
  std::map<asio::ip::address, int> by_peer;          ///< live connections per peer group
  std::map<asio::ip::address, int> sending_by_peer;  ///< of them, still sending their request
  std::list<Conn> conns;                             ///< the live connections, oldest first
};

HttpServer::HttpServer(Handler handler, ServerLimits limits, HeadCheck check)
    : state_(std::make_shared<State>(std::move(handler), std::move(limits), std::move(check))) {}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::MaxConnections() const { return state_->cap; }

errors::Status HttpServer::Start(const std::string& address, int port) {
  std::lock_guard life(life_mu_);
  if (stopped_) return errors::Error(kServerStopped);
  if (started_) return errors::Error("the server is started already");
  beast::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return errors::Error("bad listen address " + address + ": " + ec.message());
  auto& st = *state_;
  // What a failed start set up goes with it, so that it may be tried again.
  auto fail = [&](const std::string& why) {
    if (st.acceptor) st.acceptor->close(ec);
    st.acceptor.reset();
    st.loop.reset();
    return errors::Error("cannot listen on " + address + ": " + why);
  };
  auto loop = IoLoop::Start(kIoThreads);
  if (!loop) return fail(loop.error().Message());
  st.loop = *loop;
  auto& acceptor = st.acceptor.emplace(st.loop->io());
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  auto local = ec ? tcp::endpoint() : acceptor.local_endpoint(ec);
  if (ec) return fail(ec.message());
  const int cap = ConnectionCap(st.limits.max_connections);
  st.cap = cap;
  const int share = std::clamp(st.limits.unread_share_percent, 1, 100);
  st.sending_cap = std::max(1, static_cast<int>(static_cast<long long>(cap) * share / 100));
  try {
    acceptor_ = std::thread([state = state_] { state->Accept(); });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  port_ = local.port();
  started_ = true;
  return errors::Ok();
}

void HttpServer::Stop() {
  std::lock_guard life(life_mu_);
  const bool running = started_ && !stopped_;
  stopped_ = true;
  if (!running) return;
  auto& st = *state_;
  const auto deadline = Clock::now() + st.limits.stop_timeout;
  {
    std::lock_guard lock(st.mu);
    st.stopping = true;
    st.cv.notify_all();
  }
  // Ends a blocking accept (it fails), without a descriptor of our own.
  ::shutdown(st.acceptor->native_handle(), SHUT_RDWR);
  acceptor_.join();
  {
    // A connection without a request yet loses nothing; the requests under
    // way are told through their contexts.
    std::lock_guard lock(st.mu);
    for (auto& conn : st.conns) {
      if (conn.impl == nullptr) continue;
      if (conn.ctx == nullptr) {
        CloseOnStrand(conn.impl->socket);
      } else {
        conn.ctx->Cancel();
      }
    }
  }
  st.streams->GoAwayAll();
  std::unique_lock lock(st.mu);
  if (!st.cv.wait_until(lock, deadline, [&] { return st.live == 0; })) {
    // Past the bound, what is left is cut off; its threads end on their
    // own, holding what they use.
    for (auto& conn : st.conns) {
      if (conn.impl != nullptr) CloseOnStrand(conn.impl->socket);
    }
    int left = st.live;
    lock.unlock();
    int streams = st.streams->DropAll();
    logger::Log().Warn(
        "webctx: stopped after {} ms with {} connections still served ({} WebSockets cut off)",
        st.limits.stop_timeout.count(), left, streams);
  } else {
    lock.unlock();
  }
  beast::error_code ec;
  st.acceptor->close(ec);
  st.acceptor.reset();
  st.loop.reset();  // its threads end unless a connection outlives the server
}

}  // namespace webctx
