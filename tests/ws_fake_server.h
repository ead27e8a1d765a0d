// A WebSocket server on loopback that plays the platform's log streams.
//
// Each connection gets the scripted frames right after its handshake; the
// server then records every text frame the client sends (the authorisation
// messages) and the status of the client's close frame. It can also close
// the stream itself, or ignore the client completely after the frames, to
// play a server that never answers a close frame.
//
//   testfixtures::WsFakeServer ws({.frames = {R"([{"ID":"1","Values":{"a":"hi"}}])"}});
//   run the client against ws.Url("/api/v1/ws/test/abc");
//   ws.WaitForReceived(2);  EXPECT_EQ(ws.Received()[0], ...);
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testfixtures {

class WsFakeServer {
 public:
  enum class AfterFrames {
    kRead,    // read the client's frames; answer its close frame
    kClose,   // close the stream with status 1000 (then read until the client answers)
    kIgnore,  // read nothing more; never answer a close frame
  };
  struct Options {
    std::vector<std::string> frames{};  // text frames sent after the handshake
    AfterFrames after = AfterFrames::kRead;
    /// PEM files for wss; plain ws when empty.
    std::string cert_chain_file{};
    std::string key_file{};
  };

  explicit WsFakeServer(Options options);
  ~WsFakeServer();
  WsFakeServer(const WsFakeServer&) = delete;
  WsFakeServer& operator=(const WsFakeServer&) = delete;

  int port() const { return port_; }
  /// "ws://127.0.0.1:<port>" (or wss) followed by `path`.
  std::string Url(const std::string& path) const;
  /// The base for the client's stream addresses when the API host is this
  /// server: "wss://127.0.0.1:<port>/api/v1".
  std::string ApiBase() const { return Url("/api/v1"); }

  /// Text frames received from clients, in order.
  std::vector<std::string> Received() const;
  /// Request targets of the handshakes so far.
  std::vector<std::string> Targets() const;
  /// The status of the last close frame received, if any.
  std::optional<int> CloseCode() const;
  /// Waits (up to `limit`) until `n` frames have been received.
  bool WaitForReceived(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) const;
  /// Waits (up to `limit`) until a client connection has ended.
  bool WaitForDisconnect(std::chrono::seconds limit = std::chrono::seconds(30)) const;

 private:
  struct Impl;
  void Run();
  Options options_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> received_;
  std::vector<std::string> targets_;
  std::optional<int> close_code_;
  int disconnects_ = 0;
  bool stopping_ = false;
};

}  // namespace testfixtures
