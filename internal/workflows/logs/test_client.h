// Test helper (header only): a WebSocket client of a log stream on
// loopback that sends its messages and records every frame and the close.
//
//   Seen seen = Follow(port, "/logs/run", {Auth(token)});
//   EXPECT_EQ(seen.close_code, 1000);
#pragma once

#include <sys/socket.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace internal::workflows::logs::testclient {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;

// What a client saw of one stream.
struct Seen {
  std::vector<std::string> frames;
  int close_code = -1;
  std::string close_reason;
  std::string error;
  /// The frames' "content" members.
  std::vector<std::string> Contents() const {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(json::parse(f).value("content", ""));
    return out;
  }
};

// How a client leaves a stream before its end.
enum class Leaving {
  kCloseFrame,  ///< sends a close frame (and waits a little for the answer)
  kDrop,        ///< drops the TCP connection
};

struct FollowOptions {
  /// Pause between two of the messages.
  std::chrono::milliseconds gap{0};
  /// The longest the client stays; past it, it drops the connection and
  /// `error` is "timed out".
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
  /// How the client leaves when its frame handler returns false.
  Leaving leaving = Leaving::kDrop;
  /// The loopback address the client connects from (any when empty).
  std::string from{};
};

// Sends `messages`, then reads until the server closes, handing each frame
// to `frame` (`seen.frames` stays empty); `frame` returns false to leave.
template <typename OnFrame>
inline Seen FollowEach(int port, const std::string& path, const std::vector<std::string>& messages,
                       const FollowOptions& options, OnFrame frame) {
  Seen seen;
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  // Past the limit the socket is shut down under the reading thread.
  std::mutex mu;
  std::condition_variable cv;
  bool over = false, timed_out = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, options.limit, [&] { return over; })) return;
    timed_out = true;
    ::shutdown(ws.next_layer().native_handle(), SHUT_RDWR);
  });
  try {
    ws.read_message_max(8 << 20);
    tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(port));
    if (!options.from.empty()) {
      ws.next_layer().open(tcp::v4());
      ws.next_layer().bind(tcp::endpoint(boost::asio::ip::make_address(options.from), 0));
    }
    ws.next_layer().connect(server);
    ws.handshake("127.0.0.1:" + std::to_string(port), path);
    for (size_t i = 0; i < messages.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(options.gap);
      ws.write(boost::asio::buffer(messages[i]));
    }
    for (;;) {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec == websocket::error::closed) {
        seen.close_code = ws.reason().code;
        seen.close_reason = std::string(ws.reason().reason.c_str());
        break;
      }
      if (ec) {
        seen.error = ec.message();
        break;
      }
      if (frame(beast::buffers_to_string(buf.data()))) continue;
      if (options.leaving == Leaving::kCloseFrame) {
        ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
        io.run_for(std::chrono::seconds(2));
      }
      beast::error_code ignored;
      ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      ws.next_layer().close(ignored);
      break;
    }
  } catch (const std::exception& e) {
    seen.error = e.what();
  }
  {
    std::lock_guard lock(mu);
    over = true;
  }
  cv.notify_all();
  watchdog.join();
  if (timed_out) seen.error = "timed out";
  return seen;
}

// As `FollowEach`, keeping every frame.
inline Seen Follow(int port, const std::string& path, const std::vector<std::string>& messages,
                   std::chrono::milliseconds gap = std::chrono::milliseconds(0),
                   const std::string& from = "") {
  std::vector<std::string> frames;
  Seen seen = FollowEach(port, path, messages, {.gap = gap, .from = from}, [&](std::string&& f) {
    frames.push_back(std::move(f));
    return true;
  });
  seen.frames = std::move(frames);
  return seen;
}

inline std::string Auth(const std::string& token) { return json{{"Authorization", token}}.dump(); }

}  // namespace internal::workflows::logs::testclient
