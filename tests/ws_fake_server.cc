#include "tests/ws_fake_server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace testfixtures {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

struct WsFakeServer::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<ssl::context> tls;
  int live_fd = -1;  // socket of the connection being served, for Stop
};

WsFakeServer::WsFakeServer(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  if (!options_.cert_chain_file.empty()) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(options_.cert_chain_file);
    impl_->tls->use_private_key_file(options_.key_file, ssl::context::pem);
  }
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { Run(); });
}

WsFakeServer::~WsFakeServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Wake a blocked accept or read; the serving thread closes the sockets.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    if (impl_->live_fd >= 0) ::shutdown(impl_->live_fd, SHUT_RDWR);
    cv_.notify_all();
  }
  thread_.join();
}

std::string WsFakeServer::Url(const std::string& path) const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> WsFakeServer::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<std::string> WsFakeServer::Targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

std::optional<int> WsFakeServer::CloseCode() const {
  std::lock_guard lock(mu_);
  return close_code_;
}

bool WsFakeServer::WaitForReceived(std::size_t n, std::chrono::seconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
}

bool WsFakeServer::WaitForDisconnect(std::chrono::seconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return disconnects_ > 0; });
}

namespace {

template <class Ws>
void Serve(Ws& ws, const WsFakeServer::Options& options, std::mutex& mu,
           std::condition_variable& cv, std::vector<std::string>& received,
           std::vector<std::string>& targets, std::optional<int>& close_code,
           const bool& stopping) {
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(ws.next_layer(), buffer, req);
  {
    std::lock_guard lock(mu);
    targets.push_back(std::string(req.target()));
  }
  ws.accept(req);
  for (const auto& frame : options.frames) {
    ws.text(true);
    ws.write(net::buffer(frame));
  }
  if (options.after == WsFakeServer::AfterFrames::kIgnore) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stopping; });
    return;
  }
  if (options.after == WsFakeServer::AfterFrames::kClose) {
    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
    return;
  }
  while (true) {
    beast::flat_buffer frame;
    beast::error_code ec;
    ws.read(frame, ec);
    std::lock_guard lock(mu);
    if (ec) {
      if (ec == websocket::error::closed) close_code = ws.reason().code;
      return;
    }
    received.push_back(beast::buffers_to_string(frame.data()));
    cv.notify_all();
  }
}

}  // namespace

void WsFakeServer::Run() {
  while (true) {
    beast::error_code ec;
    tcp::socket socket(impl_->ioc);
    impl_->acceptor.accept(socket, ec);
    {
      std::lock_guard lock(mu_);
      if (stopping_ || ec) break;
      impl_->live_fd = socket.native_handle();
    }
    try {
      if (impl_->tls) {
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), *impl_->tls);
        ws.next_layer().handshake(ssl::stream_base::server);
        Serve(ws, options_, mu_, cv_, received_, targets_, close_code_, stopping_);
      } else {
        websocket::stream<tcp::socket> ws(std::move(socket));
        Serve(ws, options_, mu_, cv_, received_, targets_, close_code_, stopping_);
      }
    } catch (const std::exception&) {
      // A client that goes away mid-handshake or mid-frame ends its session.
    }
    std::lock_guard lock(mu_);
    impl_->live_fd = -1;
    ++disconnects_;
    cv_.notify_all();
  }
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace testfixtures
