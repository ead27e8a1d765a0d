#include "pkg/webctx/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "pkg/logger/logger.h"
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

}  // namespace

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
  auto closed = std::make_shared<Pending>();
  asio::post(socket.get_executor(), [&socket, done = closed->Handler()]() mutable {
    beast::error_code ec;
    socket.close(ec);
    done(ec);
  });
  closed->Wait();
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
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  if (ec) return errors::Error("writing the response: " + ec.message());
  return errors::Ok();
}

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  State(Handler h, ServerLimits l) : handler(std::move(h)), limits(l) {}

  // Reads the connection's request within the deadline and hands it over.
  void Serve(std::unique_ptr<ServerContext::Impl> impl) const {
    auto ec = RunWithin(impl->socket, limits.read_timeout, [&](auto done) {
      http::async_read(impl->socket, impl->buffer, impl->req, std::move(done));
    });
    if (ec) return;  // a time-out has closed the socket already
    Request r;
    r.method = std::string(impl->req.method_string());
    r.target = std::string(impl->req.target());
    for (const auto& f : impl->req) {
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    r.body = impl->req.body();
    auto ctx = std::make_shared<ServerContext>(std::move(r), std::move(impl));
    handler(ctx);
    if (ctx->HasWriter()) (void)ctx->Respond(404, "text/plain", "404 page not found");
  }

  // The acceptor thread: a connection at a time, up to the cap.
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
        impl = std::make_unique<ServerContext::Impl>(loop, limits.write_timeout);
        acceptor->accept(impl->socket, ec);
      } catch (const std::exception& e) {
        logger::Log().Error("webctx: cannot set up a connection: {}", e.what());
        ec = asio::error::no_memory;
      }
      std::unique_lock lock(mu);
      if (stopping) return;
      if (ec == asio::error::connection_aborted) continue;  // that client is gone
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
      // Detached: a connection's thread is gone as soon as it ends; `live`
      // lets `Stop` wait for the rest.
      ++live;
      try {
        std::thread([this, self = shared_from_this(), impl = std::move(impl)]() mutable {
          try {
            Serve(std::move(impl));
          } catch (const std::exception& e) {
            logger::Log().Error("webctx: connection ended by an error: {}", e.what());
          } catch (...) {
            logger::Log().Error("webctx: connection ended by an error of unknown kind");
          }
          Ended();
        }).detach();
      } catch (const std::system_error& e) {
        --live;  // no thread to be had: the connection is closed
        logger::Log().Error("webctx: connection dropped: no thread for it: {}", e.what());
      }
    }
  }

  void Ended() {
    std::lock_guard lock(mu);
    --live;
    ++ended;
    cv.notify_all();
  }

  const Handler handler;
  const ServerLimits limits;
  int cap = 1;                   ///< connections served at once
  std::shared_ptr<IoLoop> loop;  ///< before the acceptor, which runs on it
  std::optional<tcp::acceptor> acceptor;
  std::mutex mu;
  std::condition_variable cv;
  int live = 0;             ///< connection threads that have not ended
  unsigned long ended = 0;  ///< connections ended so far
  bool stopping = false;
};

HttpServer::HttpServer(Handler handler, ServerLimits limits)
    : state_(std::make_shared<State>(std::move(handler), limits)) {}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::MaxConnections() const { return state_->cap; }

errors::Status HttpServer::Start(const std::string& address, int port) {
  beast::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return errors::Error("bad listen address " + address + ": " + ec.message());
  auto loop = IoLoop::Start(kIoThreads);
  if (!loop) return errors::Error("cannot listen on " + address + ": " + loop.error().Message());
  state_->loop = *loop;
  auto& acceptor = state_->acceptor.emplace(state_->loop->io());
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return errors::Error("cannot listen on " + address + ": " + ec.message());
  port_ = acceptor.local_endpoint().port();
  state_->cap = ConnectionCap(state_->limits.max_connections);
  try {
    acceptor_ = std::thread([state = state_] { state->Accept(); });
  } catch (const std::system_error& e) {
    acceptor.close(ec);
    return errors::Error("cannot listen on " + address + ": " + e.what());
  }
  return errors::Ok();
}

void HttpServer::Stop() {
  if (!acceptor_.joinable()) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->cv.notify_all();
  }
  // Ends a blocking accept (it fails), without a descriptor of our own.
  ::shutdown(state_->acceptor->native_handle(), SHUT_RDWR);
  acceptor_.join();
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->live == 0; });
  }
  beast::error_code ec;
  state_->acceptor->close(ec);
  state_->acceptor.reset();
  state_->loop.reset();  // its threads end unless a connection outlives the server
}

}  // namespace webctx
