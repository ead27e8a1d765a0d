// One AMQP 0-9-1 connection over librabbitmq, shared by the channels of
// several publishers or consumers.
//
// librabbitmq is not thread-safe, so every use of the connection happens
// under its one lock. A reader thread per connection waits for the socket
// (without the lock), then reads whatever arrived and files it: deliveries
// in their channel's inbox, publisher confirms by sequence number, a
// channel closed by the broker, the connection closed by the broker. It
// also keeps the heartbeats going while nobody else calls the library.
// Waiters sleep on a condition variable until their item is filed. The
// reader ends with the connection and leaves no thread behind, however long
// the connection object is still held.
//
// The broker's closing of a channel or of the connection is answered and
// remembered here (`Alive()`, `ChannelState::open`); the owners reopen.
//
//   auto conn = Connection::Open({"127.0.0.1", 5672, "guest", "guest"});
//   auto ch = (*conn)->OpenChannel(/*confirms=*/true);
//   auto seq = (*conn)->Publish(**ch, "amq.topic", "a.b", {}, "{}");
//   auto st = (*conn)->WaitConfirm(**ch, *seq, ctx);
#pragma once

#include <amqp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "pkg/errors/error.h"
#include "repkg/logging/logging.h"

namespace repkg::mq::rabbitmq {

/// Where and as whom to connect. The credentials go to the login call as
/// they are; nothing is formatted into a URL.
struct Endpoint {
  std::string host;
  int port = 5672;
  std::string username;
  std::string password;
};

/// Splits a host setting into host and port: "name:port" or "[v6]:port"
/// carry their port, anything else takes 5672. An error for a port that is
/// not a number from 1 to 65535.
errors::Result<std::pair<std::string, int>> SplitHostPort(const std::string& host);

/// A message as it arrived.
struct Delivery {
  uint64_t tag = 0;
  std::string routing_key;
  std::string message_id;
  std::string correlation_id;
  std::string body;
};

/// What one channel has seen. Guarded by its connection's lock; a state is
/// never reused once its channel is closed.
struct ChannelState {
  amqp_channel_t number = 0;
  bool open = true;
  std::string closed_reason;
  // Publisher confirms: sequence numbers in flight and the broker's answers.
  bool confirms = false;
  uint64_t next_seq = 0;
  std::set<uint64_t> pending;
  std::map<uint64_t, bool> outcomes;  ///< true: taken, false: refused
  // Subscription.
  bool subscribed = false;
  std::deque<Delivery> inbox;
};

/// The properties of a message to publish.
struct PublishProps {
  std::string content_type;
  std::string message_id;  ///< not sent when empty
  /// Delivery mode 2: a durable queue keeps the message on disk, so it
  /// outlives a restart of the broker (and is confirmed once written).
  bool persistent = false;
};

class Connection {
 public:
  /// Dials, logs in (virtual host "/", heartbeat 10 s) and starts the reader.
  static errors::Result<std::shared_ptr<Connection>> Open(const Endpoint& ep);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// False once the socket failed or the broker closed the connection.
  bool Alive() const;
  /// Why the connection ended ("" while alive).
  std::string DeadReason() const;
  /// Whether `ch` can still be used: connection alive and channel open.
  bool Usable(const ChannelState& ch) const;
  /// Whether `ch` holds a live subscription.
  bool Subscribed(const ChannelState& ch) const;
  /// The number of channels open on it.
  int OpenChannels() const;

  /// Opens a channel; with `confirms`, in publisher-confirm mode.
  errors::Result<std::shared_ptr<ChannelState>> OpenChannel(bool confirms);
  /// Closes the channel (nothing when it is closed already).
  errors::Status CloseChannel(ChannelState& ch);
  /// Closes the connection (nothing when it ended already).
  void Close();
  /// Reader threads of the process's connections that have not ended.
  static int ReaderThreads();

  /// Declares a durable queue (not auto-deleted, not exclusive).
  errors::Status DeclareQueue(ChannelState& ch, const std::string& queue);
  errors::Status BindQueue(ChannelState& ch, const std::string& queue, const std::string& exchange,
                           const std::string& key);
  /// Subscribes with manual acknowledgement under `tag`, the broker sending
  /// at most `prefetch` deliveries ahead of their acknowledgement (0: no
  /// limit).
  errors::Status Consume(ChannelState& ch, const std::string& queue, const std::string& tag,
                         uint16_t prefetch);
  /// Ends the subscription `tag`, waiting for the broker.
  errors::Status Cancel(ChannelState& ch, const std::string& tag);

  /// Publishes (mandatory and immediate off); gives the confirm sequence
  /// number on a confirm channel.
  errors::Result<uint64_t> Publish(ChannelState& ch, const std::string& exchange,
                                   const std::string& key, const PublishProps& props,
                                   const std::string& body);
  /// Waits for the broker's answer to message `seq`: success when taken; an
  /// error when refused, when the channel or connection ends first, when
  /// `ctx` ends or after `limit`.
  errors::Status WaitConfirm(ChannelState& ch, uint64_t seq, const logging::IContext& ctx,
                             std::chrono::milliseconds limit = std::chrono::seconds(30));

  /// The next delivery of the channel, waiting for it; nothing once the
  /// subscription, the channel or the connection has ended; an error when
  /// `ctx` ends first.
  errors::Result<std::optional<Delivery>> NextDelivery(ChannelState& ch,
                                                       const logging::IContext& ctx);
  /// Acknowledges one delivery (not multiple).
  errors::Status Ack(ChannelState& ch, uint64_t tag);
  /// Rejects one delivery, putting it back when `requeue`.
  errors::Status Reject(ChannelState& ch, uint64_t tag, bool requeue);

 private:
  Connection() = default;
  void ReaderLoop();
  /// Waits until `done()` holds (lock held on entry and exit). One waiter at
  /// a time reads the socket itself, so an answer reaches its waiter without
  /// a hand-over between threads; the others sleep until it files something.
  /// `done()` gives an error or success to end the wait, nothing to go on.
  template <class Done>
  errors::Status WaitLocked(std::unique_lock<std::mutex>& lock, Done done);
  /// Reads and files everything that arrived (lock held).
  void DrainLocked();
  void FileFrame(const amqp_frame_t& frame);
  void MarkDeadLocked(const std::string& reason);
  void ChannelClosedLocked(ChannelState& ch, const std::string& reason);
  /// Checks the reply of the last synchronous call on `ch` (lock held).
  errors::Status ReplyLocked(const char* what, ChannelState* ch);
  errors::Status UsableLocked(const ChannelState& ch) const;

  mutable std::mutex mu_;
  std::condition_variable cv_;         ///< waiters: something was filed
  std::condition_variable reader_cv_;  ///< the reader's pauses
  bool stopping_ = false;
  amqp_connection_state_t conn_ = nullptr;
  int sockfd_ = -1;
  int wake_[2] = {-1, -1};
  bool dead_ = false;
  bool waiter_reads_ = false;  ///< a waiter is reading the socket
  std::chrono::steady_clock::time_point last_wait_{};
  std::string dead_reason_;
  std::map<amqp_channel_t, std::shared_ptr<ChannelState>> channels_;
  /// The reader's end, told by the (detached) reader thread; shared, since
  /// the connection may go as soon as it has been told.
  struct ReaderEnd {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
  };
  std::shared_ptr<ReaderEnd> reader_end_;
};

}  // namespace repkg::mq::rabbitmq
