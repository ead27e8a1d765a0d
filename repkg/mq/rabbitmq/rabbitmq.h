// The RabbitMQ driver of the message-queue layer (AMQP 0-9-1 through
// librabbitmq), registered as "rabbitmq" at start-up (`RegisterDriver`).
//
// Publishers send JSON to the topic exchange "amq.topic" with the message's
// topic as routing key; consumers read a durable queue bound to that
// exchange once per topic and acknowledge or reject each message.
//
// Connections: the publishers of one connection alias share one broker
// connection ("publishers_connection"), the consumers of one alias another
// ("consumers_connection"); each alias has its own, made from its own
// settings in `ConnConfigs()` (the alias "default" when none is given).
// Each publisher and consumer has its own channel and reopens connection
// and channel when the broker closed them; nothing is retried within a
// call. Every use of a connection is serialised (see connection.h).
//
// Guarantees beyond a plain publish: publisher channels run in confirm mode
// and `Enqueue` succeeds only when the broker has taken the message; messages
// are persistent (delivery mode 2), so what a durable queue took survives a
// restart of the broker; deliveries with an empty body are rejected (not put
// back) instead of left pending; a consumer's `Shutdown` ends its own
// subscription and channel (and the shared connection only once no channel
// is left on it).
//
//   repkg::mq::rabbitmq::RegisterDriver();
//   auto pub = repkg::mq::rabbitmq::RabbitMQManager().GetPublisher(ctx, "p", {"default", "t"});
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "repkg/mq/mq.h"
#include "repkg/mq/rabbitmq/connection.h"

namespace repkg::mq::rabbitmq {

inline constexpr char kExchange[] = "amq.topic";
inline constexpr char kPublishersConnection[] = "publishers_connection";
inline constexpr char kConsumersConnection[] = "consumers_connection";

/// Settings of the driver; the server's wiring or a test may change them
/// before the first consumer subscribes.
struct DriverSettings {
  /// Deliveries the broker sends a consumer ahead of their acknowledgement:
  /// `Dequeue` takes one at a time, so a larger window only moves messages
  /// into this process's memory.
  uint16_t consumer_prefetch = 100;
};
DriverSettings& CurrentSettings();

class RabbitMQMessageBroker : public IMessageBroker {
 public:
  /// Accepts the settings and does nothing: the driver reads `ConnConfigs()`.
  errors::Status Init(const MQConnAlias& alias, const MQConnConfig& config) override;
  std::shared_ptr<IManager> Manager() override;
  /// Does nothing.
  errors::Status Shutdown() override;
};

class RabbitMQManager : public IManager {
 public:
  /// A connected consumer whose durable queue is declared and bound to
  /// "amq.topic" once per topic. `settings` are not consulted.
  errors::Result<std::shared_ptr<IConsumer>> GetConsumer(
      const logging::IContext& ctx, const ConsumerAlias& alias, const ConsumerConfig& config,
      const ConsumersSettings& settings) override;
  /// A connected publisher.
  errors::Result<std::shared_ptr<IPublisher>> GetPublisher(const logging::IContext& ctx,
                                                           const PublisherAlias& alias,
                                                           const PublisherConfig& config) override;
};

class RabbitMQPublisher : public IPublisher {
 public:
  RabbitMQPublisher(PublisherAlias alias, PublisherConfig config)
      : alias_(std::move(alias)), config_(std::move(config)) {}
  ~RabbitMQPublisher() override;

  /// Publishes one message and waits for the broker to take it. "IVE_003"
  /// when the payload cannot be encoded (nothing is sent), "ISE_001" for
  /// every broker failure.
  errors::Status Enqueue(const logging::IContext& ctx, const std::string& topic,
                         const std::string* id, const nlohmann::json& payload) override;

  /// Opens connection and channel where missing or closed.
  errors::Status connect();

 private:
  errors::Status ConnectLocked();

  PublisherAlias alias_;
  PublisherConfig config_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ChannelState> channel_;
  std::mutex mu_;
};

class RabbitMQConsumer : public IConsumer, public std::enable_shared_from_this<RabbitMQConsumer> {
 public:
  RabbitMQConsumer(ConsumerAlias alias, ConsumerConfig config)
      : alias_(std::move(alias)), config_(std::move(config)) {}
  ~RabbitMQConsumer() override;

  /// Acknowledges `msg`'s delivery; a message of another driver is ignored.
  errors::Status Ack(const logging::IContext& ctx, const Message& msg) override;
  /// The next message with a body, after at most 11 deliveries; deliveries
  /// with an empty body are rejected without requeue. One reader at a time.
  errors::Result<std::shared_ptr<Message>> Dequeue(const logging::IContext& ctx) override;
  /// Rejects `msg`'s delivery with requeue; a message of another driver is ignored.
  errors::Status Nack(const logging::IContext& ctx, const Message& msg) override;
  /// Cancels the subscription and closes this consumer's channel.
  errors::Status Shutdown(const logging::IContext& ctx) override;

  /// Opens connection and channel where missing or closed.
  errors::Status connect();
  /// Declares the queue and binds it once per topic.
  errors::Status DeclareAndBind();

 private:
  errors::Status ConnectLocked();
  errors::Status Answer(const Message& msg, bool ack);

  ConsumerAlias alias_;
  ConsumerConfig config_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ChannelState> channel_;
  std::string queue_;
  std::mutex read_mu_;  // one reader at a time
  std::mutex mu_;       // connection, channel and subscription
};

/// The shared connection `name` of `alias` ("default" when empty): the open
/// one, or a new one from the alias's settings.
errors::Result<std::shared_ptr<Connection>> GetConnection(const MQConnAlias& alias,
                                                          const std::string& name);
/// Opens a connection with `config`'s RabbitMQ settings.
errors::Result<std::shared_ptr<Connection>> InitConnection(const MQConnAlias& alias,
                                                           const MQConnConfig& config);

/// Registers the driver under "rabbitmq" in `Drivers()`.
void RegisterDriver();

}  // namespace repkg::mq::rabbitmq
