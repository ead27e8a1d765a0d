#include "repkg/mq/rabbitmq/rabbitmq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "repkg/ierror/ierror.h"
#include "repkg/logging/recording_logger.h"
#include "repkg/mq/rabbitmq/test_context.h"
#include "tests/rabbitmq_server.h"

namespace repkg::mq::rabbitmq {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

MQConnConfig Settings(const std::string& host, const std::string& user,
                      const std::string& password) {
  MQConnConfig c;
  c.Driver = kRabbitMQDriver;
  c.RabbitMQ = std::make_shared<MQConnConfigRabbitMQ>();
  c.RabbitMQ->Host = host;
  c.RabbitMQ->Username = user;
  c.RabbitMQ->Password = password;
  return c;
}

std::string SubCode(const errors::Error& e) {
  const auto* ie = ierror::Of(e);
  return ie == nullptr ? "(plain) " + e.Message() : ie->GetIEC().SubCode;
}

class RabbitMQTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& mq = testfixtures::SharedRabbitMQ();
    auto st = mq.Started();
    ASSERT_TRUE(st.ok()) << st.error().Message();
  }

  void SetUp() override {
    auto& mq = testfixtures::SharedRabbitMQ();
    ASSERT_TRUE(mq.Started().ok());
    // Every test has its own alias, so its own connections.
    alias_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ConnConfigs().Set(alias_, Settings(mq.HostPort(), mq.User(), mq.Password()));
    log_ = std::make_shared<logging::RecordingLogger>();
    logging::SetServerLogger(log_);
  }
  void TearDown() override { logging::SetServerLogger(logging::NewConsoleLogger()); }

  std::shared_ptr<IPublisher> Publisher(const std::string& topic, const std::string& alias = "") {
    auto p = manager_.GetPublisher(Ctx(), "pub_" + alias_, {alias.empty() ? alias_ : alias, topic});
    EXPECT_TRUE(p.ok()) << p.error().Message();
    return p.ok() ? *p : nullptr;
  }
  std::shared_ptr<IConsumer> Consumer(const std::string& queue, std::vector<std::string> topics,
                                      const std::string& tag = "") {
    ConsumerConfig c;
    c.ConnAlias = alias_;
    c.QueueName = queue;
    c.Publisher = "pub";
    c.Topics = std::move(topics);
    auto r = manager_.GetConsumer(Ctx(), tag.empty() ? "con_" + queue : tag, c, {});
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? *r : nullptr;
  }
  // Dequeues with a short limit; nothing when the queue stays empty.
  std::shared_ptr<Message> TryDequeue(IConsumer& c, std::chrono::milliseconds limit = 300ms) {
    TestContext ctx(limit);
    auto m = c.Dequeue(ctx);
    return m.ok() ? *m : nullptr;
  }
  // Columns of `queue` as the broker lists them ("name" first), blank-separated.
  std::string QueueColumns(const std::string& queue, const std::vector<std::string>& columns) {
    std::string out;
    std::vector<std::string> args = {"list_queues", "-q", "--no-table-headers", "name"};
    args.insert(args.end(), columns.begin(), columns.end());
    auto st = testfixtures::SharedRabbitMQ().Ctl(args, &out);
    EXPECT_TRUE(st.ok()) << st.error().Message();
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string name, value, rest;
      fields >> name;
      if (name != queue) continue;
      while (fields >> value) rest += (rest.empty() ? "" : " ") + value;
      return rest;
    }
    return "no queue " + queue;
  }
  // The ready and unacknowledged counts of `queue`, as the broker sees them.
  std::string QueueCounts(const std::string& queue) {
    return QueueColumns(queue, {"messages_ready", "messages_unacknowledged"});
  }
  // The counts of `queue` once they read `want`: the broker moves deliveries
  // in its own time, so they are looked at again (each look a rabbitmqctl
  // run) up to 20 times; the last look's counts otherwise.
  std::string AwaitQueueCounts(const std::string& queue, const std::string& want) {
    std::string got;
    for (int look = 0; look < 20; ++look) {
      got = QueueCounts(queue);
      if (got == want) break;
      std::this_thread::sleep_for(200ms);
    }
    return got;
  }
  // Waits until `conn` knows that the broker closed it (30 s at most: the
  // close travels to the client on its own).
  static bool AwaitClosed(const std::shared_ptr<Connection>& conn) {
    for (int i = 0; i < 600 && conn->Alive(); ++i) std::this_thread::sleep_for(50ms);
    return !conn->Alive();
  }

  // A context of its own for each call, so that its time limit measures
  // that call only, never the rabbitmqctl runs (slow on a loaded machine) or
  // the broker's start before it.
  static TestContext Ctx(std::chrono::milliseconds limit = 30s) { return TestContext(limit); }

  std::string alias_;
  std::shared_ptr<logging::RecordingLogger> log_;
  RabbitMQManager manager_;
};

TEST(SplitHostPortTest, HostMayCarryItsPort) {
  struct Case {
    std::string host, want_host;
    int want_port;
  } cases[] = {{"mq.local", "mq.local", 5672},
               {"mq.local:5673", "mq.local", 5673},
               {"[::1]:5674", "::1", 5674},
               {"[::1]", "::1", 5672},
               {"::1", "::1", 5672}};
  for (const auto& c : cases) {
    auto r = SplitHostPort(c.host);
    ASSERT_TRUE(r.ok()) << c.host;
    EXPECT_EQ(r->first, c.want_host) << c.host;
    EXPECT_EQ(r->second, c.want_port) << c.host;
  }
  for (const char* bad : {"mq:", "mq:x", "mq:70000", "[::1"}) {
    EXPECT_FALSE(SplitHostPort(bad).ok()) << bad;
  }
}

TEST_F(RabbitMQTest, TopicRoutingAckAndRejectWithRequeue) {
  auto consumer = Consumer("routing_q", {"orders.*", "audit.#"});
  auto publisher = Publisher("orders.new");
  ASSERT_TRUE(consumer && publisher);
  std::string id = "m-1";
  ASSERT_TRUE(publisher->Enqueue(Ctx(), "", &id, json{{"n", 1}}).ok());  // default topic
  ASSERT_TRUE(publisher->Enqueue(Ctx(), "billing.new", nullptr, json{{"n", 2}}).ok());  // unbound
  ASSERT_TRUE(publisher->Enqueue(Ctx(), "audit.a.b", nullptr, json{{"n", 3}}).ok());

  auto first = TryDequeue(*consumer, 5s);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Topic, "orders.new");
  EXPECT_EQ(first->Id, "m-1");
  EXPECT_EQ(first->Body, R"({"n":1})");
  EXPECT_EQ(first->RetryCount, 0);
  // Rejected with requeue: it comes back.
  ASSERT_TRUE(consumer->Nack(Ctx(), *first).ok());
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto m = TryDequeue(*consumer, 5s);
    ASSERT_NE(m, nullptr);
    seen.push_back(m->Topic + " " + m->Body);
    ASSERT_TRUE(consumer->Ack(Ctx(), *m).ok());
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{R"(audit.a.b {"n":3})", R"(orders.new {"n":1})"}));
  // Acknowledged: nothing is left, and "billing.new" never reached the queue.
  EXPECT_EQ(TryDequeue(*consumer), nullptr);
  EXPECT_EQ(QueueCounts("routing_q"), "0 0");

  // A message the driver did not deliver is ignored.
  Message by_hand;
  by_hand.Raw = std::string("something else");
  EXPECT_TRUE(consumer->Ack(Ctx(), by_hand).ok());
  EXPECT_TRUE(consumer->Nack(Ctx(), Message{}).ok());
}

TEST_F(RabbitMQTest, PayloadThatIsNotJsonIsRefusedAndNothingSent) {
  auto consumer = Consumer("payload_q", {"payload"});
  auto publisher = Publisher("payload");
  ASSERT_TRUE(consumer && publisher);
  auto st = publisher->Enqueue(Ctx(), "", nullptr, json("\xff\xfe not text"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(SubCode(st.error()), "IVE_003");
  EXPECT_EQ(TryDequeue(*consumer), nullptr);
}

TEST_F(RabbitMQTest, EmptyDeliveriesAreRejectedNotLeftPending) {
  auto consumer = Consumer("empty_q", {"empty"});
  ASSERT_TRUE(consumer);
  // The driver never sends an empty body, so publish them on a plain channel.
  auto conn =
      Connection::Open({"127.0.0.1", testfixtures::SharedRabbitMQ().Port(), "guest", "guest"});
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  auto ch = (*conn)->OpenChannel(true);
  ASSERT_TRUE(ch.ok());
  for (int i = 0; i < 12; ++i) {
    auto seq = (*conn)->Publish(**ch, kExchange, "empty", {}, i < 11 ? "" : "last");
    ASSERT_TRUE(seq.ok());
    ASSERT_TRUE((*conn)->WaitConfirm(**ch, *seq, Ctx()).ok());
  }
  auto m = consumer->Dequeue(Ctx());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Message(), "empty message dequeue limit exceeded, returning error");
  EXPECT_EQ(SubCode(m.error()), "ISE_001");
  auto last = TryDequeue(*consumer, 5s);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Body, "last");
  ASSERT_TRUE(consumer->Ack(Ctx(), *last).ok());
  // No empty delivery waits unacknowledged on the broker.
  EXPECT_EQ(QueueCounts("empty_q"), "0 0");
}

TEST_F(RabbitMQTest, ReconnectsAfterTheBrokerClosesTheConnection) {
  auto consumer = Consumer("reconnect_q", {"re"});
  auto publisher = Publisher("re");
  ASSERT_TRUE(consumer && publisher);
  ASSERT_TRUE(publisher->Enqueue(Ctx(), "", nullptr, json("before")).ok());
  auto before = TryDequeue(*consumer, 5s);
  ASSERT_NE(before, nullptr);
  ASSERT_TRUE(consumer->Ack(Ctx(), *before).ok());

  // The shared connections the two use (open, so the look-up opens nothing).
  auto published_on = GetConnection(alias_, kPublishersConnection);
  auto consumed_on = GetConnection(alias_, kConsumersConnection);
  ASSERT_TRUE(published_on.ok() && consumed_on.ok());
  auto st = testfixtures::SharedRabbitMQ().Ctl({"close_all_connections", "test closes"});
  ASSERT_TRUE(st.ok()) << st.error().Message();
  // The broker's close reaches the client on its own; once it has, the
  // acknowledgement of a delivery from the closed connection cannot go
  // anywhere, and the next Enqueue reconnects.
  ASSERT_TRUE(AwaitClosed(*published_on) && AwaitClosed(*consumed_on));
  EXPECT_FALSE(consumer->Ack(Ctx(), *before).ok());

  int publisher_setups = 0;
  auto count = [&] {
    publisher_setups = 0;
    for (const auto& l : log_->Lines()) {
      if (l.message == "try setup rabbitmq publisher connection: [pub_" + alias_ + "]" ||
          l.message == "try setting up rabbitmq publisher channel: [pub_" + alias_ + "]") {
        ++publisher_setups;
      }
    }
  };
  count();
  EXPECT_EQ(publisher_setups, 2);  // the first connect
  auto sent = publisher->Enqueue(Ctx(), "", nullptr, json("after"));
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  count();
  EXPECT_EQ(publisher_setups, 4);
  std::shared_ptr<Message> after;
  for (int i = 0; i < 3 && !after; ++i) after = TryDequeue(*consumer, 3s);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->Body, R"("after")");
  EXPECT_TRUE(consumer->Ack(Ctx(), *after).ok());
  EXPECT_TRUE(log_->Has("info", "try setup rabbitmq consumer connection: [con_reconnect_q]"));
}

// What `Enqueue` confirmed into a durable queue is on the broker's disk: it
// outlives a restart of the broker, and the consumer reads all of it.
TEST_F(RabbitMQTest, ConfirmedMessagesSurviveABrokerRestart) {
  constexpr int kMessages = 50;
  auto& mq = testfixtures::SharedRabbitMQ();
  auto consumer = Consumer("restart_q", {"restart"});
  auto publisher = Publisher("restart");
  ASSERT_TRUE(consumer && publisher);
  for (int i = 0; i < kMessages; ++i) {
    std::string id = "r-" + std::to_string(i);
    ASSERT_TRUE(publisher->Enqueue(Ctx(), "", &id, json(i)).ok()) << i;
  }
  EXPECT_EQ(QueueColumns("restart_q", {"messages", "messages_persistent"}), "50 50");

  auto st = mq.Ctl({"stop_app"});
  ASSERT_TRUE(st.ok()) << st.error().Message();
  st = mq.Ctl({"start_app"});
  ASSERT_TRUE(st.ok()) << st.error().Message() << mq.Log();
  EXPECT_EQ(QueueColumns("restart_q", {"messages", "messages_persistent"}), "50 50");

  // The first calls after the restart may only learn that the connection
  // ended; the next ones reconnect.
  std::set<std::string> ids;
  for (int tries = 0; ids.size() < kMessages && tries < kMessages + 10; ++tries) {
    auto m = TryDequeue(*consumer, 3s);
    if (!m) continue;
    EXPECT_EQ(m->Body, std::to_string(std::stoi(m->Id.substr(2))));
    ids.insert(m->Id);
    ASSERT_TRUE(consumer->Ack(Ctx(), *m).ok());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(AwaitQueueCounts("restart_q", "0 0"), "0 0");
}

// A broker that keeps dropping the connection while the handlers still hold
// deliveries of it (and so the ended connections): no reader thread (and its
// stack) stays behind per drop.
TEST_F(RabbitMQTest, ABrokerThatKeepsDroppingTheConnectionLeavesOneReader) {
  constexpr int kDrops = 20;
  auto& mq = testfixtures::SharedRabbitMQ();
  auto ep = SplitHostPort(mq.HostPort());
  ASSERT_TRUE(ep.ok());
  // One message, on a connection of its own that is closed before the drop.
  auto publish = [&](int i) {
    auto conn = Connection::Open({ep->first, ep->second, mq.User(), mq.Password()});
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    auto ch = (*conn)->OpenChannel(/*confirms=*/true);
    ASSERT_TRUE(ch.ok()) << ch.error().Message();
    auto seq = (*conn)->Publish(**ch, kExchange, "flap", {}, std::to_string(i));
    ASSERT_TRUE(seq.ok()) << seq.error().Message();
    ASSERT_TRUE((*conn)->WaitConfirm(**ch, *seq, Ctx()).ok());
    (*conn)->Close();
  };
  // Earlier tests' connections stay in this count as they are.
  const int readers_before = Connection::ReaderThreads();
  auto consumer = Consumer("flap_q", {"flap"});
  ASSERT_TRUE(consumer);
  std::vector<std::shared_ptr<Message>> held;  // handlers not done with them
  for (int i = 0; i <= kDrops; ++i) {
    ASSERT_NO_FATAL_FAILURE(publish(i));
    // The first call after a drop may only learn of it; the next reconnects.
    std::shared_ptr<Message> m;
    for (int tries = 0; tries < 5 && !m; ++tries) m = TryDequeue(*consumer, 3s);
    ASSERT_NE(m, nullptr) << "after drop " << i;
    held.push_back(std::move(m));
    if (i < kDrops) {
      auto st = mq.Ctl({"close_all_connections", "test drops"});
      ASSERT_TRUE(st.ok()) << st.error().Message();
    }
  }
  int setups = 0;
  for (const auto& l : log_->Lines()) {
    if (l.message == "try setup rabbitmq consumer connection: [con_flap_q]") ++setups;
  }
  EXPECT_EQ(setups, kDrops + 1);
  EXPECT_LE(Connection::ReaderThreads() - readers_before, 1);
  ASSERT_TRUE(consumer->Shutdown(Ctx()).ok());
  EXPECT_TRUE(mq.Ctl({"delete_queue", "flap_q"}).ok());
}

TEST_F(RabbitMQTest, ReconnectsAfterTheBrokerClosesTheChannel) {
  auto consumer = Consumer("channel_q", {"ch"});
  auto publisher = Publisher("ch");
  ASSERT_TRUE(consumer && publisher);
  ASSERT_TRUE(publisher->Enqueue(Ctx(), "", nullptr, json(1)).ok());
  auto one = TryDequeue(*consumer, 5s);
  ASSERT_NE(one, nullptr);
  ASSERT_TRUE(consumer->Ack(Ctx(), *one).ok());
  // A second acknowledgement of the same delivery makes the broker close the
  // channel; once the client knows, the old delivery is refused rather than
  // answered on another channel.
  (void)consumer->Ack(Ctx(), *one);
  errors::Status late;
  for (int i = 0; i < 100 && late.ok(); ++i) {
    std::this_thread::sleep_for(50ms);
    late = consumer->Ack(Ctx(), *one);
  }
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(SubCode(late.error()), "ISE_001");

  ASSERT_TRUE(publisher->Enqueue(Ctx(), "", nullptr, json(2)).ok());
  auto two = TryDequeue(*consumer, 5s);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->Body, "2");
  int channel_setups = 0;
  for (const auto& l : log_->Lines()) {
    if (l.message == "try setup rabbitmq consumer channel: [con_channel_q]") ++channel_setups;
  }
  EXPECT_EQ(channel_setups, 2);
  ASSERT_TRUE(consumer->Ack(Ctx(), *two).ok());
  EXPECT_EQ(QueueCounts("channel_q"), "0 0");
}

TEST_F(RabbitMQTest, EachAliasUsesItsOwnSettings) {
  auto& mq = testfixtures::SharedRabbitMQ();
  auto good = Publisher("a");
  ASSERT_TRUE(good);
  // With the first alias's connection open, other aliases still dial their own.
  ConnConfigs().Set("wrong_password", Settings(mq.HostPort(), "guest", "not-the-password"));
  ConnConfigs().Set("no_broker", Settings("127.0.0.1:1", "guest", "guest"));
  for (const char* alias : {"wrong_password", "no_broker", "missing_alias"}) {
    auto p = manager_.GetPublisher(Ctx(), "p", {alias, "a"});
    ASSERT_FALSE(p.ok()) << alias;
    EXPECT_EQ(SubCode(p.error()), "ISE_001") << alias;
  }
  // A second user: its alias's connection logs in as that user.
  ASSERT_TRUE(mq.Ctl({"add_user", "zel_other", "other p@ss:/word"}).ok());
  ASSERT_TRUE(mq.Ctl({"set_permissions", "-p", "/", "zel_other", ".*", ".*", ".*"}).ok());
  ConnConfigs().Set("other_user", Settings(mq.HostPort(), "zel_other", "other p@ss:/word"));
  auto other = Publisher("a", "other_user");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Enqueue(Ctx(), "", nullptr, json(1)).ok());
  ASSERT_TRUE(good->Enqueue(Ctx(), "", nullptr, json(1)).ok());
  std::string users;
  ASSERT_TRUE(mq.Ctl({"list_connections", "-q", "--no-table-headers", "user"}, &users).ok());
  EXPECT_NE(users.find("zel_other"), std::string::npos) << users;
  EXPECT_NE(users.find("guest"), std::string::npos) << users;
}

TEST_F(RabbitMQTest, ManyThreadsPublishingLoseNothing) {
  constexpr int kThreads = 8, kEach = 250;
  auto consumer = Consumer("load_q", {"load"});
  auto shared = Publisher("load");
  auto second = Publisher("load");  // another channel on the same connection
  ASSERT_TRUE(consumer && shared && second);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto& pub = t % 2 == 0 ? shared : second;
      for (int i = 0; i < kEach; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        if (!pub->Enqueue(Ctx(), "", &id, json{{"t", t}, {"i", i}}).ok()) ++failures;
      }
    });
  }
  // Consume while they publish.
  std::set<std::string> ids;
  int received = 0;
  while (received < kThreads * kEach) {
    auto m = TryDequeue(*consumer, 10s);
    if (!m) break;
    ++received;
    ids.insert(m->Id);
    ASSERT_TRUE(consumer->Ack(Ctx(), *m).ok());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(TryDequeue(*consumer), nullptr);
}

TEST_F(RabbitMQTest, ShuttingOneConsumerDownLeavesTheOthers) {
  auto stopping = Consumer("shut_a_q", {"shut.a"});
  auto staying = Consumer("shut_b_q", {"shut.b"});
  auto publisher = Publisher("shut.b");
  ASSERT_TRUE(stopping && staying && publisher);
  ASSERT_TRUE(stopping->Shutdown(Ctx()).ok());
  EXPECT_TRUE(log_->Has("info", "Consumer shutdown successful: con_shut_a_q"));
  ASSERT_TRUE(publisher->Enqueue(Ctx(), "", nullptr, json("still here")).ok());
  auto m = TryDequeue(*staying, 5s);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Body, R"("still here")");
  EXPECT_TRUE(staying->Ack(Ctx(), *m).ok());
  // No "try setup" line for the staying consumer since its start.
  int setups = 0;
  for (const auto& l : log_->Lines()) {
    if (l.message == "try setup rabbitmq consumer connection: [con_shut_b_q]") ++setups;
  }
  EXPECT_EQ(setups, 1);
  // The durable queue stays on the broker; a message for it waits there.
  ASSERT_TRUE(publisher->Enqueue(Ctx(), "shut.a", nullptr, json(1)).ok());
  EXPECT_EQ(QueueCounts("shut_a_q"), "1 0");
}

// A deep queue: one Dequeue leaves the rest with the broker. Only the
// prefetch window travels to the consumer unacknowledged, and acknowledging
// one message lets exactly one more come.
TEST_F(RabbitMQTest, AConsumerHoldsNoMoreThanThePrefetch) {
  constexpr int kMessages = 20000;
  const std::string queue = "deep_q";
  auto ep = SplitHostPort(testfixtures::SharedRabbitMQ().HostPort());
  ASSERT_TRUE(ep.ok());
  auto filler = Connection::Open({ep->first, ep->second, "guest", "guest"});
  ASSERT_TRUE(filler.ok()) << filler.error().Message();
  auto ch = (*filler)->OpenChannel(/*confirms=*/true);
  ASSERT_TRUE(ch.ok()) << ch.error().Message();
  ASSERT_TRUE((*filler)->DeclareQueue(**ch, queue).ok());
  const std::string body(10 * 1024, 'm');
  uint64_t last = 0;
  for (int i = 0; i < kMessages; ++i) {
    auto seq = (*filler)->Publish(**ch, "", queue, {"text/plain", ""}, body);
    ASSERT_TRUE(seq.ok()) << seq.error().Message();
    last = *seq;
  }
  ASSERT_TRUE((*filler)->WaitConfirm(**ch, last, Ctx(60s), 60s).ok());
  (*filler)->Close();
  ASSERT_EQ(QueueCounts(queue), std::to_string(kMessages) + " 0");

  ASSERT_EQ(CurrentSettings().consumer_prefetch, 100);
  auto consumer = Consumer(queue, {});
  ASSERT_NE(consumer, nullptr);
  auto first = TryDequeue(*consumer, 5s);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Body, body);
  // The broker pushes the window in its own time; once it has, it holds the
  // rest back.
  EXPECT_EQ(AwaitQueueCounts(queue, std::to_string(kMessages - 100) + " 100"),
            std::to_string(kMessages - 100) + " 100");
  ASSERT_TRUE(consumer->Ack(Ctx(), *first).ok());
  auto second = TryDequeue(*consumer, 5s);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(AwaitQueueCounts(queue, std::to_string(kMessages - 101) + " 100"),
            std::to_string(kMessages - 101) + " 100");
  ASSERT_TRUE(consumer->Shutdown(Ctx()).ok());
  EXPECT_TRUE(testfixtures::SharedRabbitMQ().Ctl({"delete_queue", queue}).ok());
}

TEST_F(RabbitMQTest, DequeueEndsWithItsContext) {
  auto consumer = Consumer("idle_q", {"idle"});
  ASSERT_TRUE(consumer);
  TestContext ctx(200ms);
  auto m = consumer->Dequeue(ctx);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(SubCode(m.error()), "ISE_001");
  EXPECT_EQ(m.error().Message(), "context deadline exceeded");
}

TEST_F(RabbitMQTest, DriverIsRegisteredUnderItsName) {
  RegisterDriver();
  auto broker = Drivers().Get("rabbitmq");
  ASSERT_TRUE(broker.has_value());
  EXPECT_TRUE((*broker)->Init(alias_, {}).ok());
  ASSERT_NE((*broker)->Manager(), nullptr);
  auto p = (*broker)->Manager()->GetPublisher(Ctx(), "reg", {alias_, "reg"});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_TRUE((*p)->Enqueue(Ctx(), "", nullptr, json(nullptr)).ok());
  EXPECT_TRUE((*broker)->Shutdown().ok());
}

}  // namespace
}  // namespace repkg::mq::rabbitmq
