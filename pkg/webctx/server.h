// A small HTTP/1.1 server (Boost.Beast) that hands each request to a
// handler as a live `ServerContext`.
//
// It listens on an address and port (port 0 picks a free one), serves each
// connection on its own thread and reads one request per connection. The
// handler answers with `Respond`, or takes the connection over with a
// WebSocket upgrade (websocket.h); a request left unanswered gets "404 Not
// Found". A handler that throws ends its connection, not the server. `Stop`
// (or the destructor) closes the listener and waits for the connection
// threads.
//
// Bounds (`ServerLimits`): a request must arrive whole within 30 s and an
// answer must be taken by the client within 30 s, or the connection is
// closed; at most 1,024 connections are served at once (at most half the
// process's open-file limit), and further ones wait in the listen queue
// until one ends. The sockets share a few I/O threads, so a connection
// costs one descriptor. When no descriptor is to be had, the server tries
// accepting again every 100 ms or when a connection ends. A connection's
// thread and memory are released as soon as it ends.
//
//   webctx::HttpServer server([](std::shared_ptr<webctx::ServerContext> c) {
//     c->Respond(200, "text/plain", "hi");
//   });
//   ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());  // then server.Port()
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "pkg/webctx/context.h"

namespace webctx {

class WebSocket;

/// The context of a request being served: it can answer once, or become a
/// WebSocket.
class ServerContext : public BasicContext {
 public:
  struct Impl;
  ServerContext(Request request, std::unique_ptr<Impl> impl);
  ~ServerContext() override;

  bool HasWriter() const override;
  /// Writes the answer and closes the connection; an error when the
  /// request was already answered or taken over.
  errors::Status Respond(int status, const std::string& content_type, const std::string& body);

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

/// The bounds of a server (settings, with their defaults).
struct ServerLimits {
  /// How long a client may take to send its request (header and body).
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  /// Connections served at once (fewer when the open-file limit is low).
  int max_connections = 1024;
  /// How long a client may take to read the answer; past it the
  /// connection is dropped and `Respond` fails.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
};

class HttpServer {
 public:
  using Handler = std::function<void(std::shared_ptr<ServerContext>)>;
  explicit HttpServer(Handler handler, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Starts listening; the port is known afterwards.
  errors::Status Start(const std::string& address, int port);
  int Port() const { return port_; }
  /// The connections served at once, known after `Start`: the setting, or
  /// half the open-file limit when that is less.
  int MaxConnections() const;
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread acceptor_;
  int port_ = 0;
};

}  // namespace webctx
