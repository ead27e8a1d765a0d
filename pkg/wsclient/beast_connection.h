// The client connection over Boost.Beast, a template of its transport (plain
// TCP or TLS); each transport is opened in a translation unit of its own, so
// that the two heavy instantiations compile side by side (internal to the
// package).
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>

#include "pkg/wsclient/beast_reading.h"
#include "pkg/wsclient/connection.h"
#include "pkg/wsclient/url.h"

namespace wsclient::beast_connection {

using beast_reading::HandshakeError;
using beast_reading::ReadFrames;
using beast_reading::TeardownNotice;
namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

using PlainWs = websocket::stream<TeardownNotice<beast::tcp_stream>>;
using SecureWs = websocket::stream<TeardownNotice<beast::ssl_stream<beast::tcp_stream>>>;

// Time allowed for connecting and both handshakes together.
inline constexpr std::chrono::seconds kHandshakeTimeout{45};
// How often a dial in progress asks whether to stop.
inline constexpr std::chrono::milliseconds kStopPoll{50};

struct DialStopped : errors::Payload {};
struct SendStopped : errors::Payload {};

inline bool IsIpLiteral(const std::string& host) {
  beast::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

template <class Ws>
class BeastConnection : public Connection {
 public:
  explicit BeastConnection(Url url)
      : url_(std::move(url)), tls_(ssl::context::tls_client), ws_(MakeStream()) {}

  ~BeastConnection() override { Close(); }

  errors::Status Open(const std::function<bool()>& stop) {
    if constexpr (std::is_same_v<Ws, SecureWs>) {
      if (auto st = SetUpTls(); !st) return st;
    }
    errors::Status result = errors::Error("connection attempt did not finish");
    tcp::resolver resolver(ioc_);
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    tcp_layer.expires_after(kHandshakeTimeout);
    const std::string where = url_.host + ":" + url_.port;

    auto upgrade = [this, &result] {
      ws_.async_handshake(url_.host_header, url_.target, [&result](beast::error_code ec) {
        result = ec ? errors::Status(HandshakeError(ec)) : errors::Ok();
      });
    };
    resolver.async_resolve(
        url_.host, url_.port,
        [&, upgrade](beast::error_code ec, tcp::resolver::results_type endpoints) {
          if (ec) {
            result = errors::Error("dial tcp: lookup " + url_.host + ": " + ec.message());
            return;
          }
          tcp_layer.async_connect(
              endpoints, [&, upgrade](beast::error_code ec, const tcp::endpoint&) {
                if (ec) {
                  result = errors::Error("dial tcp " + where + ": " + ec.message());
                  return;
                }
                if constexpr (std::is_same_v<Ws, SecureWs>) {
                  ws_.next_layer().async_handshake(
                      ssl::stream_base::client, [this, &result, upgrade](beast::error_code ec) {
                        if (ec) {
                          result = errors::Error("tls: " + TlsFailure(ec));
                          return;
                        }
                        upgrade();
                      });
                } else {
                  upgrade();
                }
              });
        });
    if (!stop) {
      ioc_.run();
    } else {
      while (!ioc_.stopped()) {
        ioc_.run_for(kStopPoll);
        if (ioc_.stopped() || !stop()) continue;
        // Abandon the attempt: what is still pending ends as aborted.
        resolver.cancel();
        beast::error_code ignored;
        tcp_layer.socket().close(ignored);
        ioc_.run();
        ioc_.restart();
        return errors::Error("websocket: dial stopped", std::make_shared<DialStopped>());
      }
    }
    ioc_.restart();
    tcp_layer.expires_never();
    return result;
  }

  void StartReading(std::function<bool(std::string_view)> on_frame,
                    std::function<void()> on_end) override {
    on_frame_ = std::move(on_frame);
    on_end_ = std::move(on_end);
    // The peer's close frame (or a violation, which Beast answers with one)
    // ends the reading at once, not the teardown after it; from then on no
    // frame can be sent, and a write would wait behind the teardown for as
    // long as the peer keeps its socket open.
    ws_.next_layer().on_teardown = [this] {
      closing_ = true;
      EndReading();
    };
    work_.emplace(ioc_.get_executor());
    net::post(ioc_, [this] { ReadFrames(ws_, buffer_, on_frame_, [this] { EndReading(); }); });
    thread_ = std::thread([this] { ioc_.run(); });
  }

  errors::Status SendText(std::string text, std::chrono::milliseconds timeout,
                          const std::function<bool()>& stop) override {
    if (!thread_.joinable() || closed_) return errors::Error("websocket: connection not running");
    if (closing_) return errors::Error("websocket: close sent");
    auto done = std::make_shared<std::promise<errors::Status>>();
    auto result = done->get_future();
    auto msg = std::make_shared<std::string>(std::move(text));
    net::post(ioc_, [this, done, msg] {
      ws_.text(true);
      ws_.async_write(net::buffer(*msg), [done, msg](beast::error_code ec, std::size_t) {
        done->set_value(ec ? errors::Status(errors::Error(ec.message())) : errors::Ok());
      });
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (result.wait_for(std::clamp(left, std::chrono::milliseconds(0), kStopPoll)) ==
          std::future_status::ready) {
        return result.get();
      }
      // The write is left to the teardown or to Close.
      if (closing_) return errors::Error("websocket: close sent");
      if (stop && stop()) {
        return errors::Error("websocket: send stopped", std::make_shared<SendStopped>());
      }
      if (left <= std::chrono::milliseconds(0)) {
        return errors::Error("websocket: write timed out after " + std::to_string(timeout.count()) +
                             "ms");
      }
    }
  }

  void StartClose(std::function<void(const errors::Error&)> on_failed) override {
    if (!thread_.joinable() || closed_) {
      on_failed(errors::Error("websocket: connection not running"));
      return;
    }
    net::post(ioc_, [this, on_failed = std::move(on_failed)] {
      ws_.async_close(websocket::close_code::normal, [on_failed](beast::error_code ec) {
        // Aborted or closed: the closing handshake finished through the reader.
        if (ec && ec != net::error::operation_aborted && ec != websocket::error::closed) {
          on_failed(errors::Error(ec.message()));
        }
      });
    });
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (thread_.joinable()) {
      net::post(ioc_, [this] {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        work_.reset();
      });
      thread_.join();
    } else {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    }
  }

 private:
  Ws MakeStream() {
    if constexpr (std::is_same_v<Ws, SecureWs>) {
      return Ws(ioc_, tls_);
    } else {
      return Ws(ioc_);
    }
  }

  errors::Status SetUpTls() {
    tls_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // Honours SSL_CERT_FILE and SSL_CERT_DIR, else the system's trust store.
    beast::error_code ec;
    tls_.set_default_verify_paths(ec);
    if (ec) return errors::Error("tls: " + ec.message());
    tls_.set_verify_mode(ssl::verify_peer);
    SSL* handle = ws_.next_layer().native_handle();
    if (IsIpLiteral(url_.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), url_.host.c_str());
    } else {
      SSL_set_tlsext_host_name(handle, url_.host.c_str());
      SSL_set1_host(handle, url_.host.c_str());
    }
    // The stream copied the context's verify mode when it was made.
    SSL_set_verify(handle, SSL_VERIFY_PEER, nullptr);
    return errors::Ok();
  }

  std::string TlsFailure(const beast::error_code& ec) {
    long verify = SSL_get_verify_result(ws_.next_layer().native_handle());
    if (verify != X509_V_OK) {
      return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    return ec.message();
  }

  void EndReading() {
    if (ended_) return;
    ended_ = true;
    if (on_end_) on_end_();
  }

  Url url_;
  net::io_context ioc_;
  ssl::context tls_;
  Ws ws_;
  beast::flat_buffer buffer_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::thread thread_;
  std::function<bool(std::string_view)> on_frame_;
  std::function<void()> on_end_;
  bool ended_ = false;                // touched on the connection's thread only
  std::atomic<bool> closing_{false};  // set on the connection's thread
  bool closed_ = false;               // touched on the owner's thread only
};

template <class Ws>
errors::Result<std::unique_ptr<Connection>> OpenAs(Url url, const std::function<bool()>& stop) {
  auto conn = std::make_unique<BeastConnection<Ws>>(std::move(url));
  if (auto st = conn->Open(stop); !st) return st.error();
  return std::unique_ptr<Connection>(std::move(conn));
}


/// Opens a connection over TLS (connection_tls.cc).
errors::Result<std::unique_ptr<Connection>> OpenSecure(Url url, const std::function<bool()>& stop);

}  // namespace wsclient::beast_connection
