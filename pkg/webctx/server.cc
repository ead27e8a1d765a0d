#include "pkg/webctx/server.h"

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
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::mutex mu;
  std::vector<std::thread> connections;
  bool stopping = false;
};

HttpServer::HttpServer(Handler handler)
    : state_(std::make_shared<State>()), handler_(std::move(handler)) {}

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
  acceptor_ = std::thread([state = state_, handler = handler_] {
    while (true) {
      tcp::socket socket(state->io);
      beast::error_code aec;
      state->acceptor.accept(socket, aec);
      std::lock_guard lock(state->mu);
      if (state->stopping) return;
      if (aec) continue;
      state->connections.emplace_back([handler, sock = std::move(socket)]() mutable {
        auto impl = std::make_unique<ServerContext::Impl>(std::move(sock));
        beast::error_code rec;
        http::read(impl->socket, impl->buffer, impl->req, rec);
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
      });
    }
  });
  return errors::Ok();
}

void HttpServer::Stop() {
  if (!acceptor_.joinable()) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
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
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    threads.swap(state_->connections);
  }
  for (auto& t : threads) t.join();
  beast::error_code ec;
  state_->acceptor.close(ec);
}

}  // namespace webctx
