#include "pkg/webctx/server.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "pkg/webctx/server_impl.h"

namespace webctx {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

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
  beast::error_code ec;
  http::write(socket, res, ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  if (ec) return errors::Error("writing the response: " + ec.message());
  return errors::Ok();
}

struct HttpServer::State {
  State(Handler h, ServerLimits l) : handler(std::move(h)), limits(l) {}

  // Reads the connection's request within the deadline and hands it over.
  void Serve(std::unique_ptr<ServerContext::Impl> impl) const {
    beast::error_code rec;
    bool read = false;
    http::async_read(impl->socket, impl->buffer, impl->req, [&](beast::error_code ec, std::size_t) {
      rec = ec;
      read = true;
    });
    impl->io.run_for(limits.read_timeout);
    if (!read) {
      beast::error_code ignored;
      impl->socket.close(ignored);
      impl->io.restart();
      impl->io.run();
      return;
    }
    if (rec) return;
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

  void Ended() {
    std::lock_guard lock(mu);
    --live;
    cv.notify_all();
  }

  const Handler handler;
  const ServerLimits limits;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::mutex mu;
  std::condition_variable cv;
  int live = 0;  ///< connection threads that have not ended
  bool stopping = false;
};

HttpServer::HttpServer(Handler handler, ServerLimits limits)
    : state_(std::make_shared<State>(std::move(handler), limits)) {}

HttpServer::~HttpServer() { Stop(); }

errors::Status HttpServer::Start(const std::string& address, int port) {
  beast::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return errors::Error("bad listen address " + address + ": " + ec.message());
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  state_->acceptor.open(ep.protocol(), ec);
  if (!ec) state_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) state_->acceptor.bind(ep, ec);
  if (!ec) state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return errors::Error("cannot listen on " + address + ": " + ec.message());
  port_ = state_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([state = state_] {
    const int cap = std::max(1, state->limits.max_connections);
    while (true) {
      {
        // At the cap, further clients wait in the listen queue.
        std::unique_lock lock(state->mu);
        state->cv.wait(lock, [&] { return state->stopping || state->live < cap; });
        if (state->stopping) return;
      }
      auto impl = std::make_unique<ServerContext::Impl>();
      beast::error_code aec;
      state->acceptor.accept(impl->socket, aec);
      std::lock_guard lock(state->mu);
      if (state->stopping) return;
      if (aec) continue;
      // Detached: a connection's thread is gone as soon as it ends; `live`
      // lets `Stop` wait for the rest.
      ++state->live;
      try {
        std::thread([state, impl = std::move(impl)]() mutable {
          state->Serve(std::move(impl));
          state->Ended();
        }).detach();
      } catch (const std::system_error&) {
        --state->live;  // no thread to be had: the connection is dropped
      }
    }
  });
  return errors::Ok();
}

void HttpServer::Stop() {
  if (!acceptor_.joinable()) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->cv.notify_all();
  }
  // Wakes the blocking accept with a connection of our own.
  {
    beast::error_code ec;
    tcp::socket poke(state_->io);
    poke.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
    if (ec) state_->acceptor.close(ec);
  }
  acceptor_.join();
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->live == 0; });
  }
  beast::error_code ec;
  state_->acceptor.close(ec);
}

}  // namespace webctx
