/*
 * Reads broker connection settings from JSON, checks and prefixes publisher and consumer
 * configurations, and keeps the process-wide registries. The accessors at the end all reach into
 * the single object behind `All()`. Parsing reports plain errors, while the `Validate` methods
 * report coded ones made by `Invalid`.
 */
#include "repkg/mq/mq.h"

#include <nlohmann/json.hpp>

#include "repkg/ierror/ierror.h"

namespace repkg::mq {
namespace {

// Keeps the message as the description and adds IVE_002, which carries the public code "INE" and
// status 400.
errors::Status Invalid(const char* message) {
  return ierror::WrapWithCode(errors::Error(message), ierror::IVE_002);
}

// Reads member `key` of `j` into `*out` when present and not null; an error
// names the key when its value has another kind.
template <class T>
errors::Status Member(const nlohmann::json& j, const char* key, T* out) {
  // An absent or null member leaves `*out` alone, so the default already in the field stands. A
  // failed conversion throws before the assignment and leaves it alone too.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return errors::Ok();
  try {
    *out = it->get<T>();
  } catch (const nlohmann::json::exception&) {
    return errors::Error(std::string("invalid value of \"") + key + "\"");
  }
  return errors::Ok();
}

struct Registries {
  Registry<MQConnAlias, MQConnConfig> conn_configs;
  Registry<Driver, std::shared_ptr<IMessageBroker>> drivers;
  Registry<PublisherAlias, PublisherConfig> publishers;
  Registry<ConsumerAlias, ConsumerConfig> consumers;
  Registry<ConsumerAlias, ConsumersSettings> consumer_settings;
};

// Made on first use and never destroyed, so drivers may still be reached
// while the process ends.
Registries& All() {
  static Registries* registries = new Registries();
  return *registries;
}

}  // namespace

errors::Result<MQConnConfig> ConnConfigFromJson(const nlohmann::json& j) {
  // `find` on an array or scalar finds nothing instead of failing, so without this check `[]`
  // would pass as settings with every default.
  if (!j.is_object()) return errors::Error("connection settings must be an object");
  MQConnConfig c;
  auto st = Member(j, "driver", &c.Driver);
  if (!st) return st.error();
  // A missing or null section leaves `c.RabbitMQ` unset, whereas an empty object sets it with
  // every field at its default.
  if (auto it = j.find("rabbitmq"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return errors::Error("invalid value of \"rabbitmq\"");
    auto r = std::make_shared<MQConnConfigRabbitMQ>();
    // The braced list reads all five members, in order, before the loop starts; the loop then
    // returns the first failure. With both "port" and "password" invalid, the error names "port".
    for (auto s : {Member(*it, "disabled", &r->Disabled), Member(*it, "host", &r->Host),
                   Member(*it, "port", &r->Port), Member(*it, "username", &r->Username),
                   Member(*it, "password", &r->Password)}) {
      if (!s) return s.error();
    }
    c.RabbitMQ = std::move(r);
  }
  if (auto it = j.find("sns_sqs"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return errors::Error("invalid value of \"sns_sqs\"");
    auto s = std::make_shared<MQConnConfigSNS_SQS>();
    for (auto m :
         {Member(*it, "disable_setup", &s->DisableSetup),
          Member(*it, "aws_account_id", &s->AWSAccountID), Member(*it, "aws_region", &s->AWSRegion),
          Member(*it, "aws_access_key_id", &s->AWSAccessKeyID),
          Member(*it, "aws_secret_access_key", &s->AWSSecretAccessKey),
          Member(*it, "aws_s3_bucket", &s->AWSS3Bucket),
          Member(*it, "enable_telemetry", &s->EnableTelemetry)}) {
      if (!m) return m.error();
    }
    c.SNS_SQS = std::move(s);
  }
  return c;
}

// "orders" in environment "prod" becomes "prod_orders". Both parameters are strings, so swapped
// arguments would still compile.
std::string PrefixEnvironment(const std::string& alias, const std::string& env) {
  return env + "_" + alias;
}

// The environment is ignored: a publisher's configuration comes back as an unchanged copy.
PublisherConfig PublisherConfig::PrefixEnvironment(const std::string&) const { return *this; }

errors::Status PublisherConfig::Validate() const {
  if (ConnAlias.empty()) return Invalid("Publisher connection alias is required");
  if (DefaultTopic.empty()) return Invalid("Publisher default topic is required");
  return errors::Ok();
}

errors::Status ConsumerConfigMaxRetry::Validate() const {
  // Zero means not set. A count of 3 with no time passes, as does neither; a count of 3 with any
  // time other than zero fails.
  if (Count != 0 && Time.count() != 0) {
    return Invalid("Consumer max retry count and time cannot be set at the same time");
  }
  return errors::Ok();
}

ConsumerConfig ConsumerConfig::PrefixEnvironment(const std::string& env) const {
  // Works on a copy, so the original keeps its names. Prefixing the result again would double the
  // prefix: "prod_prod_orders".
  ConsumerConfig c = DeepCopy();
  // The `mq::` is needed: inside this member the bare name finds the one-argument method, not the
  // free function.
  c.QueueName = mq::PrefixEnvironment(QueueName, env);
  c.Publisher = mq::PrefixEnvironment(Publisher, env);
  return c;
}

errors::Status ConsumerConfig::Validate() const {
  if (ConnAlias.empty()) return Invalid("Consumer connection alias is required");
  if (QueueName.empty()) return Invalid("Consumer queue name is required");
  if (Publisher.empty()) return Invalid("Consumer publisher alias is required");
  // The first test must come first, as `Topics` may be unset and is dereferenced by the second.
  if (!Topics || Topics->empty()) return Invalid("Consumer topics are required");
  return MaxRetry.Validate();
}

Registry<MQConnAlias, MQConnConfig>& ConnConfigs() { return All().conn_configs; }
Registry<Driver, std::shared_ptr<IMessageBroker>>& Drivers() { return All().drivers; }
Registry<PublisherAlias, PublisherConfig>& PublisherConfigs() { return All().publishers; }
Registry<ConsumerAlias, ConsumerConfig>& ConsumerConfigs() { return All().consumers; }
Registry<ConsumerAlias, ConsumersSettings>& ConsumerSettings() { return All().consumer_settings; }

// Builds the registries now instead of at the first accessor call; further calls change nothing.
void InitRegistries() { (void)All(); }

}  // namespace repkg::mq
