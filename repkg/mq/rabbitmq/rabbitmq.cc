/*
 * Implements the driver's publishers and consumers on top of `Connection`, sharing one broker
 * connection per (name, alias) pair through a process-wide table. Both sides go through
 * `Reconnect`, which takes a live connection from the table and opens a channel owned by the
 * caller. A sent message passes from JSON encoding to publish to the wait for the broker's
 * confirm; a received one carries its connection, channel and tag in `Message::Raw`, which is how
 * the later answer finds its way back. Locks are taken in the order owner's `mu_`, then the
 * table's lock.
 */
#include "repkg/mq/rabbitmq/rabbitmq.h"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "pkg/logger/logger.h"
#include "repkg/ierror/ierror.h"

namespace repkg::mq::rabbitmq {
namespace {

// Bounds one `Dequeue` call, not the consumer: the count starts again with the next call.
constexpr int kDequeueTries = 11;

errors::Error BrokerError(const errors::Error& cause) {
  return ierror::WrapWithCode(cause, ierror::ISE_001);
}
// Wraps the text in an `Error` first so that the other overload is chosen; both kinds of failure
// end up with the same code, ISE_001.
errors::Error BrokerError(const std::string& description) {
  return BrokerError(errors::Error(description));
}

std::shared_ptr<logging::ILogger> Log() { return logging::ServerLogger(); }

// The driver's own delivery, kept in `Message::Raw`.
struct RawDelivery {
  // Delivery tags count per channel, so a tag means nothing on another one. Holding both pointers
  // sends the answer to the channel that delivered the message, even after the consumer has moved
  // to a new one.
  std::shared_ptr<Connection> connection;
  std::shared_ptr<ChannelState> channel;
  uint64_t tag = 0;
};

// The shared connections by (name, alias).
struct ConnectionTable {
  // Guards `open`, and stays held while `GetConnection` dials, so two callers with the same key
  // cannot both open a connection.
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Connection>> open;
};
ConnectionTable& Table() {
  static ConnectionTable* table = new ConnectionTable();  // outlives every user
  return *table;
}

// Drops `conn` from the table when it holds no channel any more.
void ReleaseIfUnused(const std::shared_ptr<Connection>& conn) {
  auto& t = Table();
  std::lock_guard lock(t.mu);
  if (conn->OpenChannels() > 0) return;
  for (auto it = t.open.begin(); it != t.open.end(); ++it) {
    // Matches by pointer, not by key: if the connection died and a newer one took its place under
    // the same key, the newer entry stays.
    if (it->second == conn) {
      t.open.erase(it);
      break;
    }
  }
  conn->Close();
}

// What differs between the publishers' and the consumers' side.
struct Side {
  const char* connection_name;
  const char* connection_log;
  const char* channel_log;
  const char* channel_error;
  bool confirms;
};
constexpr Side kPublisherSide = {kPublishersConnection,
                                 "try setup rabbitmq publisher connection: [",
                                 "try setting up rabbitmq publisher channel: [",
                                 "failed to setup rabittmq publisher channel", true};
constexpr Side kConsumerSide = {kConsumersConnection, "try setup rabbitmq consumer connection: [",
                                "try setup rabbitmq consumer channel: [",
                                "failed to setup rabittmq consumer channel", false};

// Opens the shared connection and an own channel where missing or closed
// (the owner's lock held).
errors::Status Reconnect(const Side& side, const std::string& alias, const MQConnAlias& conn_alias,
                         std::shared_ptr<Connection>* conn, std::shared_ptr<ChannelState>* ch) {
  bool took = false;
  if (!*conn || !(*conn)->Alive()) {
    Log()->Infof(side.connection_log + alias + "]");
    auto shared = GetConnection(conn_alias, side.connection_name);
    if (!shared) return shared.error();
    ch->reset();  // it belonged to the connection that ended
    *conn = *shared;
    took = true;
  }
  // A lost connection always means a new channel, while a channel closed alone is replaced on the
  // same connection, without a second connection log line.
  if (took || !*ch || !(*conn)->Usable(**ch)) {
    Log()->Infof(side.channel_log + alias + "]");
    ch->reset();
    auto opened = (*conn)->OpenChannel(side.confirms);
    if (!opened) return BrokerError(side.channel_error);
    *ch = *opened;
  }
  return errors::Ok();
}

}  // namespace

DriverSettings& CurrentSettings() {
  static DriverSettings settings;
  return settings;
}

errors::Result<std::shared_ptr<Connection>> InitConnection(const MQConnAlias& alias,
                                                           const MQConnConfig& config) {
  logger::Log().Info("Creating rabbitmq connection");
  if (config.RabbitMQ == nullptr) {
    return BrokerError("connection \"" + alias + "\" has no rabbitmq settings");
  }
  const auto& s = *config.RabbitMQ;
  // The port travels inside the host setting: "mq.local:5673" dials port 5673, "mq.local" dials
  // 5672.
  auto hp = SplitHostPort(s.Host);
  if (!hp) return BrokerError(hp.error());
  auto conn = Connection::Open({hp->first, hp->second, s.Username, s.Password});
  if (!conn) return BrokerError(conn.error());
  return *conn;
}

errors::Result<std::shared_ptr<Connection>> GetConnection(const MQConnAlias& alias,
                                                          const std::string& name) {
  // An empty alias and "default" give the same key, so both share one connection.
  MQConnAlias key = alias.empty() ? "default" : alias;
  auto& t = Table();
  std::lock_guard lock(t.mu);
  auto it = t.open.find({name, key});
  // A dead entry is not returned; it falls through and is overwritten below once the new
  // connection is open. Holders of the old pointer keep it until they reconnect.
  if (it != t.open.end() && it->second->Alive()) return it->second;
  auto config = ConnConfigs().Get(key);
  if (!config) return BrokerError("no connection settings for alias \"" + key + "\"");
  auto conn = InitConnection(key, *config);
  if (!conn) return conn.error();
  t.open[{name, key}] = *conn;
  return *conn;
}

// The broker.

errors::Status RabbitMQMessageBroker::Init(const MQConnAlias&, const MQConnConfig&) {
  return errors::Ok();
}

std::shared_ptr<IManager> RabbitMQMessageBroker::Manager() {
  return std::make_shared<RabbitMQManager>();
}

errors::Status RabbitMQMessageBroker::Shutdown() { return errors::Ok(); }

void RegisterDriver() { Drivers().Set(kRabbitMQDriver, std::make_shared<RabbitMQMessageBroker>()); }

// The manager.

errors::Result<std::shared_ptr<IPublisher>> RabbitMQManager::GetPublisher(
    const logging::IContext&, const PublisherAlias& alias, const PublisherConfig& config) {
  auto p = std::make_shared<RabbitMQPublisher>(alias, config);
  // Connecting here makes wrong settings or an unreachable broker fail at creation rather than at
  // the first `Enqueue`.
  if (auto st = p->connect(); !st) return st.error();
  return std::shared_ptr<IPublisher>(p);
}

errors::Result<std::shared_ptr<IConsumer>> RabbitMQManager::GetConsumer(
    const logging::IContext&, const ConsumerAlias& alias, const ConsumerConfig& config,
    const ConsumersSettings&) {
  auto c = std::make_shared<RabbitMQConsumer>(alias, config);
  if (auto st = c->connect(); !st) return st.error();
  // Needs the channel that `connect` has just opened.
  if (auto st = c->DeclareAndBind(); !st) return st.error();
  return std::shared_ptr<IConsumer>(c);
}

// The publisher.

RabbitMQPublisher::~RabbitMQPublisher() {
  if (connection_ && channel_) (void)connection_->CloseChannel(*channel_);
}

errors::Status RabbitMQPublisher::connect() {
  std::lock_guard lock(mu_);
  return ConnectLocked();
}

errors::Status RabbitMQPublisher::ConnectLocked() {
  return Reconnect(kPublisherSide, alias_, config_.ConnAlias, &connection_, &channel_);
}

errors::Status RabbitMQPublisher::Enqueue(const logging::IContext& ctx, const std::string& topic,
                                          const std::string* id, const nlohmann::json& payload) {
  std::string body;
  try {
    // `dump` throws on strings that are not valid UTF-8. Encoding comes before any lock or broker
    // call, so a bad payload costs no connection.
    body = payload.dump();
  } catch (const nlohmann::json::exception& e) {
    return ierror::WrapWithCode(errors::Error(std::string("json: ") + e.what()), ierror::IVE_003);
  }
  const std::string& key = topic.empty() ? config_.DefaultTopic : topic;
  std::shared_ptr<Connection> conn;
  std::shared_ptr<ChannelState> ch;
  {
    std::lock_guard lock(mu_);
    if (!connection_ || !channel_ || !connection_->Usable(*channel_)) {
      if (auto st = ConnectLocked(); !st) return st;
    }
    // The copies let the publish and the confirm wait run without `mu_`, so threads sharing this
    // publisher wait for their confirms side by side. They also keep this channel's state alive if
    // another thread reconnects meanwhile.
    conn = connection_;
    ch = channel_;
  }
  // Last point at which an ended context still means that nothing was sent.
  if (ctx.Done()) {
    auto err = ctx.Err();
    return BrokerError(err.ok() ? errors::Error("context canceled") : err.error());
  }
  auto seq = conn->Publish(*ch, kExchange, key,
                           {.content_type = "text/plain",
                            .message_id = id ? *id : "",
                            .persistent = true},
                           body);
  // An error from the wait does not prove the message was lost: if the context ends after the
  // publish, the broker may still take it, and a caller that tries again can produce a duplicate.
  errors::Status st = seq ? conn->WaitConfirm(*ch, *seq, ctx) : errors::Status(seq.error());
  if (!st) {
    Log()->Errorf("Failed to publish. Error: " + st.error().Message());
    return BrokerError(st.error());
  }
  return errors::Ok();
}

// The consumer.

RabbitMQConsumer::~RabbitMQConsumer() {
  if (connection_ && channel_) (void)connection_->CloseChannel(*channel_);
}

errors::Status RabbitMQConsumer::connect() {
  std::lock_guard lock(mu_);
  return ConnectLocked();
}

errors::Status RabbitMQConsumer::ConnectLocked() {
  return Reconnect(kConsumerSide, alias_, config_.ConnAlias, &connection_, &channel_);
}

// Requires a successful `connect` before it, since the pointers are used unchecked. A reconnect in
// `Dequeue` does not repeat this step; it relies on the durable queue and its bindings still being
// on the broker.
errors::Status RabbitMQConsumer::DeclareAndBind() {
  std::lock_guard lock(mu_);
  if (auto st = connection_->DeclareQueue(*channel_, config_.QueueName); !st) {
    Log()->Errorf("Failed to declare queue. Error: " + st.error().Message());
    return BrokerError("Failed to connect with external service");
  }
  queue_ = config_.QueueName;
  // Without topics the queue is declared but gets no binding to the exchange.
  if (config_.Topics) {
    for (const auto& t : *config_.Topics) {
      if (auto st = connection_->BindQueue(*channel_, queue_, kExchange, t); !st) {
        Log()->Errorf("Failed to bind queue. Error: " + st.error().Message());
        return BrokerError(st.error());
      }
    }
  }
  return errors::Ok();
}

errors::Result<std::shared_ptr<Message>> RabbitMQConsumer::Dequeue(const logging::IContext& ctx) {
  // Held for the whole wait, whereas `mu_` covers only the setup below. `Shutdown` can therefore
  // take `mu_` and cancel the subscription while a reader is waiting.
  std::lock_guard reader(read_mu_);
  std::shared_ptr<Connection> conn;
  std::shared_ptr<ChannelState> ch;
  {
    std::lock_guard lock(mu_);
    if (!connection_ || !channel_ || !connection_->Usable(*channel_)) {
      if (auto st = ConnectLocked(); !st) return st.error();
    }
    // The subscription flag lives in the channel's state, so a freshly opened channel reads as
    // unsubscribed and is subscribed here. The prefetch is read at this moment; later changes
    // reach only later subscriptions.
    if (!connection_->Subscribed(*channel_)) {
      if (auto st =
              connection_->Consume(*channel_, queue_, alias_, CurrentSettings().consumer_prefetch);
          !st) {
        Log()->Errorf("Failed to init consumer. Error: " + st.error().Message());
        return BrokerError(st.error());
      }
    }
    conn = connection_;
    ch = channel_;
  }
  // Empty bodies and an ended subscription both use up tries. With 11 empty messages ahead of a
  // full one, this call rejects all 11 and returns the error, and the next call delivers the full
  // one. After a lost connection the tries run out on the old channel, and the next call
  // reconnects.
  for (int i = 0; i < kDequeueTries; ++i) {
    auto next = conn->NextDelivery(*ch, ctx);
    if (!next) return BrokerError(next.error());
    if (!next->has_value()) continue;  // the subscription ended: an empty delivery at once
    Delivery& d = **next;
    if (d.body.empty()) {
      // Nothing to hand out; rejecting it keeps it from lingering unacknowledged.
      (void)conn->Reject(*ch, d.tag, /*requeue=*/false);
      continue;
    }
    auto msg = std::make_shared<Message>();
    msg->Id = std::move(d.message_id);
    msg->CorrelationId = std::move(d.correlation_id);
    msg->Topic = std::move(d.routing_key);
    msg->Body = std::move(d.body);
    // The stored type must stay exactly `shared_ptr<const RawDelivery>`, because the cast in
    // `Answer` matches no other.
    msg->Raw = std::make_shared<const RawDelivery>(RawDelivery{conn, ch, d.tag});
    return msg;
  }
  return BrokerError("empty message dequeue limit exceeded, returning error");
}

errors::Status RabbitMQConsumer::Answer(const Message& msg, bool ack) {
  // The pointer form of `any_cast` gives null for an empty or foreign value instead of throwing.
  const auto* raw = std::any_cast<std::shared_ptr<const RawDelivery>>(&msg.Raw);
  if (raw == nullptr || *raw == nullptr) return errors::Ok();  // not a delivery of this driver
  const RawDelivery& d = **raw;
  if (!d.connection || !d.channel) return BrokerError("delivery not initialized");
  // Uses the message's own connection and channel, not the consumer's members, so it needs no
  // `mu_`. If that channel has closed, the answer fails rather than going out on the new one.
  auto st = ack ? d.connection->Ack(*d.channel, d.tag)
                : d.connection->Reject(*d.channel, d.tag, /*requeue=*/true);
  if (!st) return BrokerError(st.error());
  return errors::Ok();
}

errors::Status RabbitMQConsumer::Ack(const logging::IContext&, const Message& msg) {
  return Answer(msg, true);
}

errors::Status RabbitMQConsumer::Nack(const logging::IContext&, const Message& msg) {
  return Answer(msg, false);
}

// The order matters: the own channel must be closed before `ReleaseIfUnused` counts channels, or
// the connection would look used. An error returns early with the members kept, so the call can be
// repeated. Deliveries not yet acknowledged go back to the queue when the channel closes.
errors::Status RabbitMQConsumer::Shutdown(const logging::IContext&) {
  std::lock_guard lock(mu_);
  if (connection_ && channel_ && connection_->Usable(*channel_)) {
    if (connection_->Subscribed(*channel_)) {
      if (auto st = connection_->Cancel(*channel_, alias_); !st) return BrokerError(st.error());
    }
    if (auto st = connection_->CloseChannel(*channel_); !st) return BrokerError(st.error());
  }
  if (connection_) ReleaseIfUnused(connection_);
  // With both pointers empty, a later `Dequeue` would connect and subscribe anew.
  channel_.reset();
  connection_.reset();
  Log()->Infof("Consumer shutdown successful: " + alias_);
  return errors::Ok();
}

}  // namespace repkg::mq::rabbitmq
