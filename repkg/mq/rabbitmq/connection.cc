/*
 * Runs one AMQP connection that several threads share, from dialing and login to channels, queues,
 * publishing and consuming. The mutex `mu_` guards the library's connection object and the channel
 * states, and methods whose names end in "Locked" expect it to be held. Incoming frames are read
 * either by a background reader or by a thread that is waiting for something; `DrainLocked` passes
 * them to `FileFrame`, which sorts them into the channel's inbox, its publish outcomes or a closed
 * state, and `cv_` wakes the waiters. Calls that need the broker's answer collect it through
 * `ReplyLocked`. A dead connection stays dead, so going on takes a new `Open`.
 */
#include "repkg/mq/rabbitmq/connection.h"

#include <amqp_tcp_socket.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <thread>

namespace repkg::mq::rabbitmq {
namespace {

// Proposed to the broker at login. The reader polls for at most a second at a time, well inside
// this interval.
constexpr int kHeartbeatSeconds = 10;
constexpr int kDialSeconds = 10;
constexpr int kRpcSeconds = 30;

// Copies the bytes, because the library reuses the memory behind its frames. A null pointer gives
// an empty string.
std::string Text(amqp_bytes_t b) {
  return b.bytes == nullptr ? std::string() : std::string(static_cast<const char*>(b.bytes), b.len);
}

// Makes a view and no copy: `s` must outlive the library call that gets it. The cast is there
// because the library's type has a non-const pointer.
amqp_bytes_t Bytes(const std::string& s) {
  return amqp_bytes_t{s.size(), const_cast<char*>(s.data())};
}

// Counts the readers of all connections in the process. Relaxed order is enough because no other
// data is published through it.
std::atomic<int> reader_threads{0};

errors::Error ContextEnded(const logging::IContext& ctx) {
  auto err = ctx.Err();
  return errors::Error(err.ok() ? "context canceled" : err.error().Message());
}

}  // namespace

// Splits off an optional port, 5672 by default. "mq:5673" gives ("mq", 5673) and "[::1]:5673"
// gives ("::1", 5673). A bare "::1" has more than one colon, so all of it is the name and the
// default port applies. "mq:" is an error, since a colon promises a port.
errors::Result<std::pair<std::string, int>> SplitHostPort(const std::string& host) {
  std::string name = host;
  std::string port;
  bool has_port = false;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return errors::Error("invalid host \"" + host + "\"");
    name = host.substr(1, close - 1);
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return errors::Error("invalid host \"" + host + "\"");
      port = host.substr(close + 2);
      has_port = true;
    }
  } else if (auto colon = host.find(':');
             colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    has_port = true;
  }
  if (!has_port) return std::make_pair(name, 5672);
  int value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end check refuses trailing characters: "56x" parses as 56 but stops at the "x". The range
  // check refuses values such as 0 and 70000.
  if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
    return errors::Error("invalid port in host \"" + host + "\"");
  }
  return std::make_pair(name, value);
}

// Dials, logs in and then starts the reader. An early return drops `c`, whose destructor frees
// what was made so far; `reader_end_` is still unset then, so the destructor does not wait for a
// thread.
errors::Result<std::shared_ptr<Connection>> Connection::Open(const Endpoint& ep) {
  std::shared_ptr<Connection> c(new Connection());
  c->conn_ = amqp_new_connection();
  if (c->conn_ == nullptr) return errors::Error("cannot make an AMQP connection");
  amqp_socket_t* socket = amqp_tcp_socket_new(c->conn_);
  if (socket == nullptr) return errors::Error("cannot make a TCP socket");
  timeval dial{kDialSeconds, 0};
  int rc = amqp_socket_open_noblock(socket, ep.host.c_str(), ep.port, &dial);
  if (rc != AMQP_STATUS_OK) {
    return errors::Error("dial tcp " + ep.host + ":" + std::to_string(ep.port) + ": " +
                         amqp_error_string2(rc));
  }
  amqp_rpc_reply_t r = amqp_login(c->conn_, "/", 0, AMQP_DEFAULT_FRAME_SIZE, kHeartbeatSeconds,
                                  AMQP_SASL_METHOD_PLAIN, ep.username.c_str(), ep.password.c_str());
  if (r.reply_type != AMQP_RESPONSE_NORMAL) {
    std::string why = r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION
                          ? amqp_error_string2(r.library_error)
                          : "refused by the broker";
    // A broker that refuses with connection.close gives a code and a text, which say more than the
    // general wording above.
    if (r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION &&
        r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
      auto* m = static_cast<amqp_connection_close_t*>(r.reply.decoded);
      why = "Exception (" + std::to_string(m->reply_code) + ") Reason: " + Text(m->reply_text);
    }
    return errors::Error("login to " + ep.host + ":" + std::to_string(ep.port) + " failed: " + why);
  }
  // Bounds the wait for an answer. Such calls run with `mu_` held, so a silent broker would
  // otherwise block the other users of the connection as well.
  timeval rpc{kRpcSeconds, 0};
  amqp_set_rpc_timeout(c->conn_, &rpc);
  c->sockfd_ = amqp_get_sockfd(c->conn_);
  // The destructor writes a byte into this pipe to interrupt the reader's poll.
  if (pipe2(c->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return errors::Error("cannot make a pipe");
  // Detached: a reader ends with its connection (the broker dropped it),
  // often long before the connection object goes, and leaves nothing behind
  // that someone would have to join.
  auto end = std::make_shared<ReaderEnd>();
  reader_threads.fetch_add(1, std::memory_order_relaxed);
  // The thread gets a raw pointer on purpose: a shared one would keep the connection alive while
  // the reader runs, and the destructor that stops the reader would not start. The pointer stays
  // valid during the loop because the destructor waits for `ended`.
  std::thread([raw = c.get(), end] {
    raw->ReaderLoop();
    // From here on the connection may be gone: only `end` is used.
    reader_threads.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard lock(end->mu);
    end->ended = true;
    end->cv.notify_all();
  }).detach();
  c->reader_end_ = std::move(end);
  return c;
}

// Stops the reader first, then closes and frees the library's connection, and closes the pipe
// last. The reader uses both the connection and the pipe, so neither may go before it has ended.
Connection::~Connection() {
  if (reader_end_) {
    // The reader may be in its poll or asleep on `reader_cv_`; the byte ends the first, the flag
    // with the notification the second.
    char b = 1;
    (void)!write(wake_[1], &b, 1);
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    reader_cv_.notify_all();
    std::unique_lock lock(reader_end_->mu);
    // Returns at once when the reader ended earlier, as it does after the broker dropped the
    // connection.
    reader_end_->cv.wait(lock, [&] { return reader_end_->ended; });
  }
  if (conn_ != nullptr) {
    {
      std::lock_guard lock(mu_);
      // A closing handshake makes sense on a live connection alone; a dead one is just freed.
      if (!dead_ && sockfd_ >= 0) (void)amqp_connection_close(conn_, AMQP_REPLY_SUCCESS);
    }
    amqp_destroy_connection(conn_);
  }
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

int Connection::ReaderThreads() { return reader_threads.load(std::memory_order_relaxed); }

// Reads the socket while no other thread does, so that closures are noticed and heartbeats keep
// flowing on an idle connection. It ends when the connection is dead, when `stopping_` is set or
// when the pipe has a byte.
void Connection::ReaderLoop() {
  for (;;) {
    {
      // While waiters read the socket themselves, stay out of their way.
      std::unique_lock lock(mu_);
      if (dead_ || stopping_) return;
      // A wait from 50 ms ago still counts as active, so the reader does not step in between two
      // calls of a busy consumer. After 200 ms without one it takes over.
      if (waiter_reads_ ||
          std::chrono::steady_clock::now() - last_wait_ < std::chrono::milliseconds(200)) {
        // Its own condition: waking it on every filed frame would cost a
        // thread switch per message.
        reader_cv_.wait_for(lock, std::chrono::milliseconds(200));
        continue;
      }
    }
    // Polls without the lock, so other threads can publish or acknowledge meanwhile. The state
    // must therefore be checked again afterwards.
    pollfd fds[2] = {{sockfd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Wakes at least every second so heartbeats go out on an idle connection.
    int n = poll(fds, 2, 1000);
    if (n > 0 && (fds[1].revents & POLLIN)) return;
    std::unique_lock lock(mu_);
    if (dead_) return;
    // A waiter that started reading meanwhile takes what arrived: it sits in
    // its own poll, which only the data itself wakes.
    if (waiter_reads_) continue;
    // Runs after a poll timeout too, because the library sends due heartbeats and detects missing
    // ones inside its read call.
    DrainLocked();
    // Copied while the lock is held, since it is needed after the unlock.
    bool stop = dead_;
    lock.unlock();
    cv_.notify_all();
    if (stop) return;
  }
}

// Calls `done` under the lock until it returns a status. One waiter at a time reads the socket and
// the others sleep on `cv_`. Both waits last 50 ms at most, because nothing signals the end of a
// context or a deadline; `done` finds out by being called again. It must return a status once the
// connection is dead, or the loop would not end.
template <class Done>
errors::Status Connection::WaitLocked(std::unique_lock<std::mutex>& lock, Done done) {
  for (;;) {
    if (std::optional<errors::Status> end = done()) return *end;
    last_wait_ = std::chrono::steady_clock::now();
    if (waiter_reads_) {
      cv_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    if (!dead_ && (amqp_data_in_buffer(conn_) || amqp_frames_enqueued(conn_))) {
      DrainLocked();  // the library holds unread data: no need to wait for the socket
      cv_.notify_all();
      continue;
    }
    // Set before the unlock, so that neither the reader nor a second waiter starts reading while
    // this thread polls without the lock.
    waiter_reads_ = true;
    lock.unlock();
    pollfd fd{sockfd_, POLLIN, 0};
    (void)poll(&fd, 1, 50);
    lock.lock();
    waiter_reads_ = false;
    // Another thread may have closed the connection during the poll, so the flag is looked at
    // again.
    if (!dead_) DrainLocked();
    cv_.notify_all();
  }
}

void Connection::DrainLocked() {
  // One read of what the socket has, then whatever that left in the
  // library's buffers; the socket is not asked again (it would say "nothing"
  // nearly always, at the cost of a call).
  for (bool first = true; !dead_; first = false) {
    if (!first && !amqp_data_in_buffer(conn_) && !amqp_frames_enqueued(conn_)) break;
    amqp_frame_t frame;
    // A zero timeout makes the read return at once, which matters because the lock is held.
    timeval now{0, 0};
    int rc = amqp_simple_wait_frame_noblock(conn_, &frame, &now);
    // Nothing more to read is the normal end; any status other than this and success means that
    // the connection is lost.
    if (rc == AMQP_STATUS_TIMEOUT) break;
    if (rc != AMQP_STATUS_OK) {
      MarkDeadLocked(amqp_error_string2(rc));
      break;
    }
    FileFrame(frame);
  }
  // Lets the library recycle frame memory. What is kept from the frames has been copied into
  // strings by now.
  if (!dead_) amqp_maybe_release_buffers(conn_);
}

// Sorts one frame into the state of its channel; the caller holds the lock. `ch` is null for a
// channel that is no longer registered, and the frame must be dealt with even then.
void Connection::FileFrame(const amqp_frame_t& frame) {
  if (frame.frame_type != AMQP_FRAME_METHOD) return;
  auto it = channels_.find(frame.channel);
  ChannelState* ch = it == channels_.end() ? nullptr : it->second.get();
  void* decoded = frame.payload.method.decoded;
  switch (frame.payload.method.id) {
    case AMQP_BASIC_DELIVER_METHOD: {
      auto* d = static_cast<amqp_basic_deliver_t*>(decoded);
      Delivery del;
      del.tag = d->delivery_tag;
      del.routing_key = Text(d->routing_key);
      amqp_message_t msg;
      // The message's header and body follow in frames of their own and are collected here, even
      // for an unknown channel. Left unread, they would be dropped by the frame type check above.
      amqp_rpc_reply_t r = amqp_read_message(conn_, frame.channel, &msg, 0);
      if (r.reply_type != AMQP_RESPONSE_NORMAL) {
        // After a half-read message the position in the stream is unknown, so the whole connection
        // is given up.
        MarkDeadLocked(r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION
                           ? amqp_error_string2(r.library_error)
                           : "unexpected frame inside a message");
        return;
      }
      // A property holds a value only when its flag bit is set.
      if (msg.properties._flags & AMQP_BASIC_MESSAGE_ID_FLAG) {
        del.message_id = Text(msg.properties.message_id);
      }
      if (msg.properties._flags & AMQP_BASIC_CORRELATION_ID_FLAG) {
        del.correlation_id = Text(msg.properties.correlation_id);
      }
      del.body = Text(msg.body);
      amqp_destroy_message(&msg);
      // A delivery for a closed channel is dropped; it was not acknowledged, so the broker keeps
      // the message.
      if (ch != nullptr && ch->open) ch->inbox.push_back(std::move(del));
      return;
    }
    case AMQP_BASIC_ACK_METHOD:
    case AMQP_BASIC_NACK_METHOD: {
      if (ch == nullptr) return;
      bool taken = frame.payload.method.id == AMQP_BASIC_ACK_METHOD;
      uint64_t tag;
      bool multiple;
      if (taken) {
        auto* a = static_cast<amqp_basic_ack_t*>(decoded);
        tag = a->delivery_tag;
        multiple = a->multiple;
      } else {
        auto* a = static_cast<amqp_basic_nack_t*>(decoded);
        tag = a->delivery_tag;
        multiple = a->multiple;
      }
      // A "multiple" answer settles the pending numbers up to the tag. With 3, 4, 5 and 7 pending
      // and tag 5, the first three get an outcome and 7 stays. The loop stops at the first larger
      // number, so it relies on ascending order.
      if (multiple) {
        for (auto p = ch->pending.begin(); p != ch->pending.end() && *p <= tag;) {
          ch->outcomes[*p] = taken;
          p = ch->pending.erase(p);
        }
      } else if (ch->pending.erase(tag) > 0) {
        // Recorded only for a number still pending. An answer that comes after `WaitConfirm` gave
        // up is dropped, so no outcome stays behind unread.
        ch->outcomes[tag] = taken;
      }
      return;
    }
    case AMQP_BASIC_CANCEL_METHOD:  // the broker ended the subscription (queue deleted)
      // Messages already in the inbox stay; `NextDelivery` hands them out before it reports the
      // end.
      if (ch != nullptr) ch->subscribed = false;
      return;
    case AMQP_CHANNEL_CLOSE_METHOD: {
      auto* c = static_cast<amqp_channel_close_t*>(decoded);
      std::string reason =
          "Exception (" + std::to_string(c->reply_code) + ") Reason: " + Text(c->reply_text);
      // AMQP wants a close confirmed before the channel number is used again.
      amqp_channel_close_ok_t ok{};
      (void)amqp_send_method(conn_, frame.channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
      if (ch != nullptr) ChannelClosedLocked(*ch, reason);
      return;
    }
    case AMQP_CONNECTION_CLOSE_METHOD: {
      auto* c = static_cast<amqp_connection_close_t*>(decoded);
      std::string reason =
          "Exception (" + std::to_string(c->reply_code) + ") Reason: " + Text(c->reply_text);
      amqp_connection_close_ok_t ok{};
      (void)amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      MarkDeadLocked(reason);
      return;
    }
    default:
      return;
  }
}

// The first reason wins: a later `Close` does not hide why the broker ended the connection.
// Channel states live on with their holders, closed and with an empty inbox, since their
// deliveries can no longer be acknowledged. Publish outcomes are kept, so a confirmation that came
// before the loss still counts.
void Connection::MarkDeadLocked(const std::string& reason) {
  if (dead_) return;
  dead_ = true;
  dead_reason_ = reason;
  for (auto& [n, ch] : channels_) {
    ch->open = false;
    ch->subscribed = false;
    ch->closed_reason = reason;
    ch->inbox.clear();
  }
  channels_.clear();
  cv_.notify_all();
}

void Connection::ChannelClosedLocked(ChannelState& ch, const std::string& reason) {
  ch.open = false;
  ch.subscribed = false;
  ch.closed_reason = reason;
  ch.inbox.clear();  // the broker puts unacknowledged deliveries back
  // Frees the number for `OpenChannel`. It is the last use of `ch`, because the map may hold the
  // last reference to it.
  channels_.erase(ch.number);
  cv_.notify_all();
}

// Must directly follow the library call it judges, since the library keeps just the latest result.
// A library error or connection.close ends the whole connection, whereas channel.close ends this
// channel and leaves the others working.
errors::Status Connection::ReplyLocked(const char* what, ChannelState* ch) {
  amqp_rpc_reply_t r = amqp_get_rpc_reply(conn_);
  std::string reason;
  switch (r.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      DrainLocked();  // frames of other channels the call set aside
      return errors::Ok();
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      reason = amqp_error_string2(r.library_error);
      MarkDeadLocked(reason);
      break;
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        auto* c = static_cast<amqp_connection_close_t*>(r.reply.decoded);
        reason = "Exception (" + std::to_string(c->reply_code) + ") Reason: " + Text(c->reply_text);
        amqp_connection_close_ok_t ok{};
        (void)amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
        MarkDeadLocked(reason);
      } else if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        auto* c = static_cast<amqp_channel_close_t*>(r.reply.decoded);
        reason = "Exception (" + std::to_string(c->reply_code) + ") Reason: " + Text(c->reply_text);
        if (ch != nullptr) {
          amqp_channel_close_ok_t ok{};
          (void)amqp_send_method(conn_, ch->number, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
          ChannelClosedLocked(*ch, reason);
        }
      } else {
        reason = "unexpected answer of the broker";
      }
      break;
    default:
      reason = "no answer";
      MarkDeadLocked(reason);
  }
  return errors::Error(std::string(what) + ": " + reason);
}

// Asks about the connection first, because its loss closes the channels too and is the real cause.
errors::Status Connection::UsableLocked(const ChannelState& ch) const {
  if (dead_) return errors::Error("connection is not open: " + dead_reason_);
  if (!ch.open) return errors::Error("channel is not open: " + ch.closed_reason);
  return errors::Ok();
}

bool Connection::Alive() const {
  std::lock_guard lock(mu_);
  return !dead_;
}

std::string Connection::DeadReason() const {
  std::lock_guard lock(mu_);
  return dead_reason_;
}

bool Connection::Usable(const ChannelState& ch) const {
  std::lock_guard lock(mu_);
  return !dead_ && ch.open;
}

// False does not mean that the inbox is empty: after a cancel it may still hold deliveries.
bool Connection::Subscribed(const ChannelState& ch) const {
  std::lock_guard lock(mu_);
  return !dead_ && ch.open && ch.subscribed;
}

int Connection::OpenChannels() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(channels_.size());
}

// Takes the lowest free number: with 1 and 3 in use the new channel is 2.
errors::Result<std::shared_ptr<ChannelState>> Connection::OpenChannel(bool confirms) {
  std::lock_guard lock(mu_);
  if (dead_) return errors::Error("connection is not open: " + dead_reason_);
  amqp_channel_t number = 1;
  int max = amqp_get_channel_max(conn_);
  // Without a negotiated limit, 2047 is used as the bound.
  if (max <= 0) max = 2047;
  while (channels_.count(number) > 0) ++number;
  if (number > max) return errors::Error("no free channel");
  auto ch = std::make_shared<ChannelState>();
  ch->number = number;
  // Registered before the call, so frames for the new channel that arrive with the answer find
  // their state.
  channels_[number] = ch;
  amqp_channel_open(conn_, number);
  if (auto st = ReplyLocked("channel.open", ch.get()); !st) {
    // Does nothing if `ReplyLocked` has already removed the channel.
    channels_.erase(number);
    return st.error();
  }
  if (confirms) {
    // Turns on publisher confirms: the broker then numbers the messages of this channel, and
    // `Publish` counts along.
    amqp_confirm_select(conn_, number);
    if (auto st = ReplyLocked("confirm.select", ch.get()); !st) {
      channels_.erase(number);
      return st.error();
    }
    ch->confirms = true;
  }
  return ch;
}

// Closing a channel that is already closed succeeds.
errors::Status Connection::CloseChannel(ChannelState& ch) {
  std::lock_guard lock(mu_);
  if (dead_ || !ch.open) return errors::Ok();
  amqp_channel_close(conn_, ch.number, AMQP_REPLY_SUCCESS);
  auto st = ReplyLocked("channel.close", &ch);
  // A normal answer leaves the state open, so it is closed here; after a closure by the broker
  // that has been done already.
  if (ch.open) ChannelClosedLocked(ch, "closed by the client");
  return st;
}

// Wakes the waiters and leaves the library's object in place for the destructor, because other
// threads may still hold this connection.
void Connection::Close() {
  std::lock_guard lock(mu_);
  if (dead_) return;
  (void)amqp_connection_close(conn_, AMQP_REPLY_SUCCESS);
  MarkDeadLocked("closed by the client");
}

errors::Status Connection::DeclareQueue(ChannelState& ch, const std::string& queue) {
  std::lock_guard lock(mu_);
  if (auto st = UsableLocked(ch); !st) return st;
  // Durable, not exclusive and not auto-deleted: the queue outlives a broker restart and its
  // consumers. Declaring it again with the same settings is accepted; different settings make the
  // broker close the channel.
  amqp_queue_declare(conn_, ch.number, Bytes(queue), /*passive=*/0, /*durable=*/1,
                     /*exclusive=*/0, /*auto_delete=*/0, amqp_empty_table);
  return ReplyLocked("queue.declare", &ch);
}

errors::Status Connection::BindQueue(ChannelState& ch, const std::string& queue,
                                     const std::string& exchange, const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto st = UsableLocked(ch); !st) return st;
  amqp_queue_bind(conn_, ch.number, Bytes(queue), Bytes(exchange), Bytes(key), amqp_empty_table);
  return ReplyLocked("queue.bind", &ch);
}

errors::Status Connection::Consume(ChannelState& ch, const std::string& queue,
                                   const std::string& tag, uint16_t prefetch) {
  std::lock_guard lock(mu_);
  if (auto st = UsableLocked(ch); !st) return st;
  // Comes before the subscription, because a non-global limit applies to consumers started after
  // it. A prefetch of 0 means no limit.
  amqp_basic_qos(conn_, ch.number, /*prefetch_size=*/0, prefetch, /*global=*/0);
  if (auto st = ReplyLocked("basic.qos", &ch); !st) return st;
  amqp_basic_consume(conn_, ch.number, Bytes(queue), Bytes(tag), /*no_local=*/0, /*no_ack=*/0,
                     /*exclusive=*/0, amqp_empty_table);
  auto st = ReplyLocked("basic.consume", &ch);
  // First deliveries may be filed before this line runs. They are not lost, since `FileFrame` asks
  // whether the channel is open and not whether it is subscribed.
  if (st) ch.subscribed = true;
  return st;
}

errors::Status Connection::Cancel(ChannelState& ch, const std::string& tag) {
  std::lock_guard lock(mu_);
  if (auto st = UsableLocked(ch); !st) return st;
  amqp_basic_cancel(conn_, ch.number, Bytes(tag));
  auto st = ReplyLocked("basic.cancel", &ch);
  if (st) ch.subscribed = false;
  return st;
}

// Sends a message and returns its number for `WaitConfirm`, or 0 on a channel without confirms.
// Success means that the message was handed to the socket, not that the broker took it.
errors::Result<uint64_t> Connection::Publish(ChannelState& ch, const std::string& exchange,
                                             const std::string& key, const PublishProps& props,
                                             const std::string& body) {
  std::unique_lock lock(mu_);
  // Anything the broker sent first (a closed channel or connection) counts.
  DrainLocked();
  if (auto st = UsableLocked(ch); !st) return st.error();
  amqp_basic_properties_t p{};
  p._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
  p.content_type = Bytes(props.content_type);
  // Left out when empty, so the receiver sees no message id instead of an empty one.
  if (!props.message_id.empty()) {
    p._flags |= AMQP_BASIC_MESSAGE_ID_FLAG;
    p.message_id = Bytes(props.message_id);
  }
  if (props.persistent) {
    p._flags |= AMQP_BASIC_DELIVERY_MODE_FLAG;
    p.delivery_mode = AMQP_DELIVERY_PERSISTENT;
  }
  int rc = amqp_basic_publish(conn_, ch.number, Bytes(exchange), Bytes(key), /*mandatory=*/0,
                              /*immediate=*/0, &p, Bytes(body));
  if (rc != AMQP_STATUS_OK) {
    std::string reason = amqp_error_string2(rc);
    // Reads what the broker sent, since a close from it may explain the failure. If neither
    // connection nor channel turns out closed, the connection is marked dead, because part of the
    // message may have been written.
    DrainLocked();
    if (!dead_ && ch.open) MarkDeadLocked(reason);
    return errors::Error("publish: " + reason);
  }
  uint64_t seq = 0;
  if (ch.confirms) {
    // Counted under the same lock as the send, because the broker numbers messages in order of
    // arrival. A failed send takes no number, and the entry exists before an answer can be filed.
    seq = ++ch.next_seq;
    ch.pending.insert(seq);
  }
  lock.unlock();
  cv_.notify_all();
  return seq;
}

// Looks for the outcome first, so a confirmation that has arrived beats a closed channel, an ended
// context or a passed deadline.
errors::Status Connection::WaitConfirm(ChannelState& ch, uint64_t seq, const logging::IContext& ctx,
                                       std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  return WaitLocked(lock, [&]() -> std::optional<errors::Status> {
    if (auto it = ch.outcomes.find(seq); it != ch.outcomes.end()) {
      bool taken = it->second;
      ch.outcomes.erase(it);
      if (taken) return errors::Ok();
      return errors::Error("the broker refused the message");
    }
    if (auto st = UsableLocked(ch); !st) return st;
    if (ctx.Done()) {
      ch.pending.erase(seq);
      return errors::Status(ContextEnded(ctx));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Forgetting the number makes a late answer harmless. The broker may still have taken the
      // message, so this error does not prove that it was lost.
      ch.pending.erase(seq);
      return errors::Error("no confirmation from the broker");
    }
    return std::nullopt;
  });
}

// Ends in one of three ways: a delivery, an empty optional once the subscription, channel or
// connection is gone, or an error when the context ends. The inbox is checked first, so messages
// received before a cancel are still handed out.
errors::Result<std::optional<Delivery>> Connection::NextDelivery(ChannelState& ch,
                                                                 const logging::IContext& ctx) {
  std::unique_lock lock(mu_);
  std::optional<Delivery> got;
  auto st = WaitLocked(lock, [&]() -> std::optional<errors::Status> {
    if (!ch.inbox.empty()) {
      got = std::move(ch.inbox.front());
      ch.inbox.pop_front();
      return errors::Ok();
    }
    if (dead_ || !ch.open || !ch.subscribed) return errors::Ok();
    if (ctx.Done()) return errors::Status(ContextEnded(ctx));
    return std::nullopt;
  });
  if (!st) return st.error();
  return got;
}

// The tag is valid on the channel that delivered it and nowhere else. AMQP has no answer to an
// ack, so success means sent; an unknown tag shows up later as a closed channel.
errors::Status Connection::Ack(ChannelState& ch, uint64_t tag) {
  std::lock_guard lock(mu_);
  if (auto st = UsableLocked(ch); !st) return st;
  int rc = amqp_basic_ack(conn_, ch.number, tag, /*multiple=*/0);
  if (rc != AMQP_STATUS_OK) {
    MarkDeadLocked(amqp_error_string2(rc));
    return errors::Error(std::string("basic.ack: ") + amqp_error_string2(rc));
  }
  return errors::Ok();
}

errors::Status Connection::Reject(ChannelState& ch, uint64_t tag, bool requeue) {
  std::lock_guard lock(mu_);
  if (auto st = UsableLocked(ch); !st) return st;
  // With `requeue` the message returns to the queue; without it the broker drops it or
  // dead-letters it, as the queue is set up.
  int rc = amqp_basic_reject(conn_, ch.number, tag, requeue ? 1 : 0);
  if (rc != AMQP_STATUS_OK) {
    MarkDeadLocked(amqp_error_string2(rc));
    return errors::Error(std::string("basic.reject: ") + amqp_error_string2(rc));
  }
  return errors::Ok();
}

}  // namespace repkg::mq::rabbitmq
