/*
 * Checks the queue layer's settings types and its registry without a broker. The validation tests
 * compare the text of the first failing check, with an empty text meaning success. The rest covers
 * environment prefixes, which must work on copies, reading a connection from JSON, and storing a
 * connection under an alias. The registry is shared by the whole process, so its test uses an
 * alias of its own and erases it at the end.
 */
#include "repkg/mq/mq.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "repkg/ierror/ierror.h"

namespace repkg::mq {
namespace {

using namespace std::chrono_literals;

// Passes validation as it stands, so a case that spoils one field shows the error of that field
// alone.
ConsumerConfig FullConsumer() {
  ConsumerConfig c;
  c.ConnAlias = "default";
  c.QueueName = "q";
  c.Publisher = "p";
  c.Topics = std::vector<std::string>{"a.*", "b.#"};
  return c;
}

// The description and code of a failed check ("" when it passed).
std::string Failure(const errors::Status& st) {
  if (st.ok()) return "";
  const auto* ie = ierror::Of(st.error());
  EXPECT_NE(ie, nullptr);
  // The null check above records a failure without stopping the test, so the plain message is
  // returned to keep the comparison readable.
  if (ie == nullptr) return st.error().Message();
  EXPECT_EQ(ie->GetIEC().SubCode, "IVE_002");
  return ie->Error();
}

// The all-empty case pins the order of the checks: several fields are missing at once, yet the
// connection alias is the one reported. The cases after it break one rule at a time.
TEST(ConsumerConfigTest, ValidateReportsTheFirstFailingCheck) {
  struct Case {
    const char* name;
    std::function<void(ConsumerConfig&)> change;
    std::string want;
  } cases[] = {
      {"all empty", [](ConsumerConfig& c) { c = ConsumerConfig{}; },
       "Consumer connection alias is required"},
      {"no queue", [](ConsumerConfig& c) { c.QueueName.clear(); },
       "Consumer queue name is required"},
      {"no publisher", [](ConsumerConfig& c) { c.Publisher.clear(); },
       "Consumer publisher alias is required"},
      {"absent topics", [](ConsumerConfig& c) { c.Topics.reset(); },
       "Consumer topics are required"},
      {"empty topics", [](ConsumerConfig& c) { c.Topics->clear(); },
       "Consumer topics are required"},
      {"count and time",
       [](ConsumerConfig& c) {
         c.MaxRetry = {3, 5s};
       },
       "Consumer max retry count and time cannot be set at the same time"},
      {"count only",
       [](ConsumerConfig& c) {
         // Zero counts as not set, so {3, 0s} passes while {3, 5s} is refused.
         c.MaxRetry = {3, 0s};
       },
       ""},
      {"time only",
       [](ConsumerConfig& c) {
         c.MaxRetry = {0, 5s};
       },
       ""},
      {"complete", [](ConsumerConfig&) {}, ""},
  };
  for (const auto& tc : cases) {
    // Built anew for each case, so one case's change cannot reach the next.
    ConsumerConfig c = FullConsumer();
    tc.change(c);
    EXPECT_EQ(Failure(c.Validate()), tc.want) << tc.name;
  }
}

TEST(PublisherConfigTest, ValidateAndPrefix) {
  EXPECT_EQ(Failure(PublisherConfig{}.Validate()), "Publisher connection alias is required");
  EXPECT_EQ(Failure(PublisherConfig{"default", ""}.Validate()),
            "Publisher default topic is required");
  EXPECT_EQ(Failure(PublisherConfig{"default", "t"}.Validate()), "");
  // Publishers are not prefixed: alias and topic stay as they are.
  PublisherConfig p = PublisherConfig{"default", "t"}.PrefixEnvironment("prod");
  EXPECT_EQ(p.ConnAlias, "default");
  EXPECT_EQ(p.DefaultTopic, "t");
}

TEST(ConsumerConfigTest, PrefixEnvironmentCopiesAndPrefixesQueueAndPublisher) {
  EXPECT_EQ(PrefixEnvironment("orders", "prod"), "prod_orders");
  ConsumerConfig src = FullConsumer();
  src.MaxRetry.Count = 3;
  ConsumerConfig c = src.PrefixEnvironment("prod");
  EXPECT_EQ(c.QueueName, "prod_q");
  EXPECT_EQ(c.Publisher, "prod_p");
  EXPECT_EQ(c.ConnAlias, "default");
  EXPECT_EQ(c.MaxRetry.Count, 3u);
  EXPECT_EQ(c.Topics, src.Topics);
  // The copy's list is lengthened and its first entry overwritten; the source must still hold its
  // two topics, which proves that the lists are not shared.
  c.Topics->push_back("c");
  (*c.Topics)[0] = "changed";
  EXPECT_EQ(*src.Topics, (std::vector<std::string>{"a.*", "b.#"}));
  ConsumerConfig none;
  EXPECT_FALSE(none.DeepCopy().Topics.has_value());
}

TEST(ConnConfigTest, ReadsTheSettingsDocument) {
  // The password holds characters that have a meaning in a URL and must arrive unaltered.
  auto c = ConnConfigFromJson(nlohmann::json::parse(R"({
    "driver": "rabbitmq",
    "rabbitmq": {"host": "mq:5673", "port": "1", "username": "u", "password": "p@:/"},
    "sns_sqs": {"aws_region": "eu-west-1", "enable_telemetry": true}})"));
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Driver, "rabbitmq");
  ASSERT_NE(c->RabbitMQ, nullptr);
  EXPECT_EQ(c->RabbitMQ->Host, "mq:5673");
  EXPECT_EQ(c->RabbitMQ->Password, "p@:/");
  ASSERT_NE(c->SNS_SQS, nullptr);
  EXPECT_EQ(c->SNS_SQS->AWSRegion, "eu-west-1");
  EXPECT_TRUE(c->SNS_SQS->EnableTelemetry);

  // A missing block leaves its pointer null, which tells it apart from a block that is present but
  // empty.
  auto bare = ConnConfigFromJson(nlohmann::json::parse(R"({"driver": "rabbitmq"})"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->RabbitMQ, nullptr);
  // A string where a boolean belongs is an error that names the key; it is not converted.
  auto bad = ConnConfigFromJson(nlohmann::json::parse(R"({"rabbitmq": {"disabled": "yes"}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "invalid value of \"disabled\"");
}

TEST(RegistryTest, ConnConfigsByAlias) {
  InitRegistries();
  MQConnConfig c;
  c.Driver = kRabbitMQDriver;
  ConnConfigs().Set("registry_test", c);
  ASSERT_TRUE(ConnConfigs().Get("registry_test").has_value());
  EXPECT_EQ(ConnConfigs().Get("registry_test")->Driver, "rabbitmq");
  EXPECT_FALSE(ConnConfigs().Get("other").has_value());
  ConnConfigs().Erase("registry_test");
  EXPECT_FALSE(ConnConfigs().Get("registry_test").has_value());
}

}  // namespace
}  // namespace repkg::mq
