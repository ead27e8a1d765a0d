// The Beast side of a live request, shared by the server and the upgrader.
//
// Every socket of a server runs its operations on the server's one I/O loop
// (a few threads), each connection on a strand of its own; the connection's
// thread starts an operation there and waits for its end with a deadline.
// So a connection costs one descriptor, its socket, whatever it becomes.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/webctx/server.h"

namespace webctx {

/// The threads that run a server's socket operations. Whatever uses its
/// context holds it, so that a connection may outlive the server.
class IoLoop {
 public:
  /// An error when the context (it takes a few descriptors) or a thread
  /// cannot be had.
  static errors::Result<std::shared_ptr<IoLoop>> Start(int threads);
  IoLoop() = default;
  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  boost::asio::io_context& io() { return *io_; }

 private:
  // Each thread holds the context too: the last holder of the loop may be a
  // handler, and its thread goes on inside `run` after the loop is gone.
  std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_->get_executor()};
  std::vector<std::thread> threads_;
};

/// The end of one asynchronous operation, waited for on another thread.
class Pending : public std::enable_shared_from_this<Pending> {
 public:
  /// The completion handler to give the operation.
  auto Handler() {
    return
        [self = shared_from_this()](boost::system::error_code ec, auto&&...) { self->Finish(ec); };
  }
  /// Waits until the operation has ended or `deadline` passed; true when it
  /// has ended.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  void Wait();
  /// The operation's outcome, once it has ended.
  boost::system::error_code error();

 private:
  void Finish(boost::system::error_code ec);

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  boost::system::error_code ec_;
};

/// Runs `fn` on the strand of `socket` and waits for it: once accepted, a
/// socket is used on its strand alone, so that stopping the server may
/// close it whatever its thread is doing.
template <class Fn>
void OnStrand(boost::asio::ip::tcp::socket& socket, Fn fn) {
  auto ran = std::make_shared<Pending>();
  boost::asio::post(socket.get_executor(), [&fn, done = ran->Handler()]() mutable {
    fn();
    done(boost::system::error_code());
  });
  ran->Wait();
}

/// Closes `socket` on its strand, so that what is pending on it ends.
void CloseOnStrand(boost::asio::ip::tcp::socket& socket);

/// Runs `start(handler)` (it begins one operation on `socket`) on the
/// socket's strand and waits for the operation's end, `limit` at most (none
/// when empty). When the limit passes first, the socket is closed, the wait
/// goes on until the operation has ended, and the outcome is `timed_out`.
template <class Start>
boost::system::error_code RunWithin(boost::asio::ip::tcp::socket& socket,
                                    std::optional<std::chrono::milliseconds> limit, Start start) {
  auto pending = std::make_shared<Pending>();
  auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  // `start` lives until the operation has ended: this call waits for that.
  boost::asio::post(socket.get_executor(), [&start, handler = pending->Handler()]() mutable {
    start(std::move(handler));
  });
  if (!limit) pending->Wait();
  if (!limit || pending->WaitUntil(deadline)) return pending->error();
  CloseOnStrand(socket);
  pending->Wait();
  return boost::asio::error::timed_out;
}

/// An open WebSocket of a server, as stopping the server sees it.
class Stream {
 public:
  virtual ~Stream() = default;
  /// Starts a "going away" close (1001) unless a close was started
  /// already; does not wait for it.
  virtual void GoAway() = 0;
  /// Closes the socket, so that whatever is pending on it ends.
  virtual void Drop() = 0;
};

/// The open WebSockets of a server. The streams hold it (they may outlive
/// the server) and leave it before they go, so that it never reaches a
/// stream that has gone.
class StreamSet {
 public:
  /// Adds `stream`; once the server is stopping, it is told to go away at
  /// once.
  void Add(Stream* stream);
  void Remove(Stream* stream);
  /// Tells every stream, and every one added from now on, to go away.
  void GoAwayAll();
  /// Drops every stream; how many there were.
  int DropAll();

 private:
  std::mutex mu_;
  std::set<Stream*> streams_;
  bool stopping_ = false;
};

/// The group whose connections are counted together against a peer's caps:
/// an IPv4 address (an IPv4-mapped IPv6 one too, as a dual-stack listener
/// sees IPv4 clients), or the /64 network of an IPv6 address (a link-local
/// one on its own, since every link shares the same /64).
boost::asio::ip::address PeerGroup(const boost::asio::ip::address& peer);

/// The largest request head (request line and header fields).
inline constexpr std::uint32_t kHeadLimit = 8 * 1024;
/// The read buffer of a connection holds this much at most: what a peer
/// can make the server hold before its head was judged.
inline constexpr std::size_t kReadBufferLimit = 16 * 1024;

struct ServerContext::Impl {
  Impl(std::shared_ptr<IoLoop> l, std::shared_ptr<StreamSet> s,
       std::chrono::milliseconds write_limit)
      : loop(std::move(l)),
        streams(std::move(s)),
        socket(boost::asio::make_strand(loop->io())),
        write_timeout(write_limit) {}

  /// Answers once (the caller holds `mu`).
  errors::Status WriteLocked(int status, const std::string& content_type, const std::string& body);

  std::mutex mu;
  std::shared_ptr<IoLoop> loop;        ///< outlives the socket
  std::shared_ptr<StreamSet> streams;  ///< where an upgraded connection registers
  boost::asio::ip::tcp::socket socket;
  std::chrono::milliseconds write_timeout;
  boost::beast::flat_buffer buffer{kReadBufferLimit};
  /// Reads the request: the head first, then (once admitted) the body.
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
  /// The request read (its body moved to the context's request).
  boost::beast::http::request<boost::beast::http::string_body> req;
  bool answered = false;  ///< answered, or taken over by a WebSocket
};

}  // namespace webctx
