// WebSocket streams on loopback that play the platform's log streams.
//
// A `WsScript` says what a stream sends and records what the client sends
// back: right after the handshake it sends the scripted frames; then it
// records every text frame (the authorisation messages) and the status of
// the client's close frame, or closes the stream itself, or ignores the
// client completely (a server that never answers a close frame), or answers
// the close frame but leaves the connection open until the client drops it,
// or stops reading altogether (the client's sends back up). Raw bytes may
// follow the frames: frames no well-behaved server would send.
//
// A script is served either by a `WsFakeServer` of its own, or, when the
// stream must live on the same host as the fake platform API (the tool's
// stream addresses are built from the API host), by a `FakeServer` whose
// handler answers the stream's path with `WsTakeover(script)`.
//
//   testfixtures::WsFakeServer ws({.frames = {R"([{"ID":"1","Values":{"a":"hi"}}])"}});
//   run the client against ws.Url("/api/v1/ws/test/abc");
//   ws.WaitForReceived(2);  EXPECT_EQ(ws.Received()[0], ...);
//
//   auto script = std::make_shared<testfixtures::WsScript>(options);
//   api.SetHandler([&](const RecordedRequest& r) {
//     return r.Path() == "/api/v1/ws/test/u-1" ? testfixtures::WsTakeover(script) : ...;
//   });
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fake_server.h"

namespace testfixtures {

class WsScript {
 public:
  enum class AfterFrames {
    kRead,           // read the client's frames; answer its close frame
    kClose,          // close the stream with status 1000 (then read until the client answers)
    kIgnore,         // read nothing more; never answer a close frame
    kAnswerAndHold,  // answer the client's close frame, then keep the socket open
    kStall,          // read nothing at all (a client that drops the connection with unsent
                     // data is seen only when the server stops)
  };
  struct Options {
    std::vector<std::string> frames{};  // text frames sent after the handshake
    /// Bytes written as they are after the frames (a hand-made frame that
    /// breaks the protocol, a close frame without the teardown).
    std::string raw{};
    AfterFrames after = AfterFrames::kRead;
    /// wss with the test certificates (a WsFakeServer of its own only; over
    /// a FakeServer, its scheme decides).
    bool tls = false;
  };

  explicit WsScript(Options options) : options_(std::move(options)) {}
  const Options& options() const { return options_; }

  /// Text frames received from clients, in order.
  std::vector<std::string> Received() const;
  /// Request targets of the handshakes so far.
  std::vector<std::string> Targets() const;
  /// The status of the last close frame received, if any.
  std::optional<int> CloseCode() const;
  /// Waits (up to `limit`) until `n` frames have been received.
  bool WaitForReceived(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) const;
  /// Waits (up to `limit`) until a connection has ended.
  bool WaitForDisconnect(std::chrono::seconds limit = std::chrono::seconds(30)) const;

  /// Serves one connection whose upgrade request is `request` (already
  /// read). Returns when the stream has ended. Used by the servers.
  void Serve(ServerConnection& conn, const RecordedRequest& request);

 private:
  template <class Ws>
  void Run(Ws& ws, const RecordedRequest& request);
  void Record(std::string frame);
  void Ended(std::optional<int> close_code);

  Options options_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> received_;
  std::vector<std::string> targets_;
  std::optional<int> close_code_;
  int disconnects_ = 0;
};

/// A response of the HTTP fake that hands the connection to `script`.
CannedResponse WsTakeover(std::shared_ptr<WsScript> script);

/// A server of its own for one script.
class WsFakeServer {
 public:
  using AfterFrames = WsScript::AfterFrames;
  using Options = WsScript::Options;

  explicit WsFakeServer(Options options);
  WsFakeServer(const WsFakeServer&) = delete;
  WsFakeServer& operator=(const WsFakeServer&) = delete;

  int port() const { return server_.Port(); }
  /// "ws://127.0.0.1:<port>" (or wss) followed by `path`.
  std::string Url(const std::string& path) const;

  std::vector<std::string> Received() const { return script_->Received(); }
  std::vector<std::string> Targets() const { return script_->Targets(); }
  std::optional<int> CloseCode() const { return script_->CloseCode(); }
  bool WaitForReceived(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    return script_->WaitForReceived(n, limit);
  }
  bool WaitForDisconnect(std::chrono::seconds limit = std::chrono::seconds(30)) const {
    return script_->WaitForDisconnect(limit);
  }

 private:
  std::shared_ptr<WsScript> script_;
  FakeServer server_;
};

}  // namespace testfixtures
