// The server's message-queue layer, independent of the broker: named
// connections with per-driver settings, publishers that send JSON payloads on
// topics, consumers that read a named queue bound to a list of topics.
//
// The server's wiring registers the connection settings (`ConnConfigs()`)
// and asks a driver from `Drivers()` for its publishers and consumers; the
// one driver, "rabbitmq", lives in repkg/mq/rabbitmq and registers itself at
// start-up. Every failure is an `IError` (repkg/ierror).
//
//   repkg::mq::ConnConfigs().Set("default", conn);
//   auto broker = *repkg::mq::Drivers().Get("rabbitmq");
//   auto pub = broker->Manager()->GetPublisher(ctx, "events", {"default", "events.new"});
//   if (pub) st = (*pub)->Enqueue(ctx, "", nullptr, nlohmann::json{{"id", 7}});
//
// The registries are filled during start-up and read afterwards; each is
// guarded by its own lock, so a late registration is safe too.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"
#include "repkg/logging/logging.h"

namespace repkg::mq {

using Driver = std::string;       ///< a driver's name: "rabbitmq"
using MQConnAlias = std::string;  ///< a connection's alias
using PublisherAlias = std::string;
using ConsumerAlias = std::string;

inline constexpr char kRabbitMQDriver[] = "rabbitmq";

struct MQConnConfigRabbitMQ {
  bool Disabled = false;  ///< "disabled"
  std::string Host;       ///< "host": a host name, optionally ":port"
  std::string Port;       ///< "port": not used by the driver (the host carries the port)
  std::string Username;   ///< "username"
  std::string Password;   ///< "password": never written out
};

/// Settings for AWS SNS and SQS; no driver of this system reads them.
struct MQConnConfigSNS_SQS {
  bool DisableSetup = false;       ///< "disable_setup"
  std::string AWSAccountID;        ///< "aws_account_id"
  std::string AWSRegion;           ///< "aws_region"
  std::string AWSAccessKeyID;      ///< "aws_access_key_id"
  std::string AWSSecretAccessKey;  ///< "aws_secret_access_key"
  std::string AWSS3Bucket;         ///< "aws_s3_bucket"
  bool EnableTelemetry = false;    ///< "enable_telemetry"
};

/// The settings of one connection.
struct MQConnConfig {
  std::string Driver;                              ///< "driver": a `Driver` name
  std::shared_ptr<MQConnConfigRabbitMQ> RabbitMQ;  ///< "rabbitmq"
  std::shared_ptr<MQConnConfigSNS_SQS> SNS_SQS;    ///< "sns_sqs"
};

/// Reads the settings from their JSON (or YAML-turned-JSON) form, keys as
/// above. There is deliberately no writer: the settings hold passwords.
errors::Result<MQConnConfig> ConnConfigFromJson(const nlohmann::json& j);

struct PublisherConfig {
  MQConnAlias ConnAlias;     ///< "connection"
  std::string DefaultTopic;  ///< "default_topic": the routing key when a message names none

  /// A copy.
  PublisherConfig DeepCopy() const { return *this; }
  /// An unchanged copy: neither the alias nor the default topic is prefixed.
  PublisherConfig PrefixEnvironment(const std::string& env) const;
  /// The first failing check ("IVE_002"), or success.
  errors::Status Validate() const;
};

/// At most one of the two may be set.
struct ConsumerConfigMaxRetry {
  uint64_t Count = 0;                ///< "count"
  std::chrono::nanoseconds Time{0};  ///< "time"

  errors::Status Validate() const;
};

struct ConsumerConfig {
  MQConnAlias ConnAlias;     ///< "connection"
  std::string QueueName;     ///< "queue_name"
  PublisherAlias Publisher;  ///< "publisher": the publisher that belongs to this consumer
  /// "topics": the routing keys the queue is bound to; nothing when absent.
  std::optional<std::vector<std::string>> Topics;
  ConsumerConfigMaxRetry MaxRetry;  ///< "max_retry"

  /// A copy with its own topic list (an absent list stays absent).
  ConsumerConfig DeepCopy() const { return *this; }
  /// A copy whose queue name and publisher alias start with "<env>_".
  ConsumerConfig PrefixEnvironment(const std::string& env) const;
  /// The first failing check ("IVE_002"), or success.
  errors::Status Validate() const;
};

struct ConsumersSettings {
  bool Disabled = false;  ///< "disabled"
};

/// "<env>_<alias>", for consumer and publisher aliases alike.
std::string PrefixEnvironment(const std::string& alias, const std::string& env);

/// A received message.
struct Message {
  std::string Id;  ///< the message id property
  int64_t RetryCount = 0;
  std::string CorrelationId;  ///< the correlation id property
  std::string Topic;          ///< the routing key it arrived with
  std::string Body;           ///< the body bytes
  std::any Raw;               ///< the driver's own delivery, which `Ack` and `Nack` need
};

class IPublisher {
 public:
  virtual ~IPublisher() = default;
  /// Sends `payload` as JSON on `topic` (the default topic when empty) with
  /// the message id `*id` (none when null). Succeeds only once the broker
  /// has taken the message.
  virtual errors::Status Enqueue(const logging::IContext& ctx, const std::string& topic,
                                 const std::string* id, const nlohmann::json& payload) = 0;
};

class IConsumer {
 public:
  virtual ~IConsumer() = default;
  /// Acknowledges the delivery behind `msg`.
  virtual errors::Status Ack(const logging::IContext& ctx, const Message& msg) = 0;
  /// The next message of the queue; waits until one arrives or `ctx` ends.
  virtual errors::Result<std::shared_ptr<Message>> Dequeue(const logging::IContext& ctx) = 0;
  /// Rejects the delivery behind `msg`, putting it back on the queue.
  virtual errors::Status Nack(const logging::IContext& ctx, const Message& msg) = 0;
  /// Ends this consumer's subscription and its use of the broker.
  virtual errors::Status Shutdown(const logging::IContext& ctx) = 0;
};

class IManager {
 public:
  virtual ~IManager() = default;
  virtual errors::Result<std::shared_ptr<IConsumer>> GetConsumer(
      const logging::IContext& ctx, const ConsumerAlias& alias, const ConsumerConfig& config,
      const ConsumersSettings& settings) = 0;
  virtual errors::Result<std::shared_ptr<IPublisher>> GetPublisher(
      const logging::IContext& ctx, const PublisherAlias& alias, const PublisherConfig& config) = 0;
};

class IMessageBroker {
 public:
  virtual ~IMessageBroker() = default;
  virtual errors::Status Init(const MQConnAlias& alias, const MQConnConfig& config) = 0;
  virtual std::shared_ptr<IManager> Manager() = 0;
  virtual errors::Status Shutdown() = 0;
};

/// A process-wide map guarded by its own lock.
template <class K, class V>
class Registry {
 public:
  void Set(const K& key, V value) {
    std::lock_guard lock(mu_);
    map_[key] = std::move(value);
  }
  /// The value under `key`, or nothing.
  std::optional<V> Get(const K& key) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  void Erase(const K& key) {
    std::lock_guard lock(mu_);
    map_.erase(key);
  }
  void Clear() {
    std::lock_guard lock(mu_);
    map_.clear();
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return map_.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<K, V> map_;
};

/// Connection settings by alias (filled by the server's wiring).
Registry<MQConnAlias, MQConnConfig>& ConnConfigs();
/// Drivers by name ("rabbitmq", registered at start-up).
Registry<Driver, std::shared_ptr<IMessageBroker>>& Drivers();
/// Publisher and consumer settings by alias, and the consumers' switches,
/// for the server's wiring to keep; nothing here reads them.
Registry<PublisherAlias, PublisherConfig>& PublisherConfigs();
Registry<ConsumerAlias, ConsumerConfig>& ConsumerConfigs();
Registry<ConsumerAlias, ConsumersSettings>& ConsumerSettings();

/// Makes the registries (empty). Called once by the start-up; later calls
/// leave them as they are.
void InitRegistries();

}  // namespace repkg::mq
