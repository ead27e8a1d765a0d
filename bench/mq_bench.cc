// Message-queue and JWT-check throughput.
//
// The JWT check (BM_JWTCheck) has a bare RS256 verify of the same token
// beside it (BM_JWTBareRS256Verify), the anchor: the goal is the check
// within 2x of it.
//
// Messages go through a real broker on loopback (tests/rabbitmq_server.h,
// started once). Each driver figure has a plain librabbitmq loop beside it
// doing the same wire work, the anchor: publishing waits for the broker's
// confirmation of every message (what `Enqueue` guarantees), consuming
// acknowledges every message. The goal is the driver within 1.3x of its
// anchor. A fire-and-forget publish loop is shown for scale only: it does
// not know whether the broker took a message.
//
//   build/bench/mq_bench [--benchmark_filter=Publish]
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <benchmark/benchmark.h>
#include <openssl/pem.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg/config/envconf.h"
#include "pkg/strutil/base64.h"
#include "repkg/logging/logging.h"
#include "repkg/mq/rabbitmq/rabbitmq.h"
#include "repkg/mq/rabbitmq/test_context.h"
#include "routers/middleware/jwt.h"
#include "routers/middleware/test_tokens.h"
#include "tests/rabbitmq_server.h"
#include "tests/temp_folder.h"

namespace {

using repkg::mq::rabbitmq::TestContext;
using json = nlohmann::json;

const json& Payload() {
  static const json p = {{"id", 123456},
                         {"organization_id", "org-7f3a9c"},
                         {"event", "workflow.finished"},
                         {"status", "Succeeded"}};
  return p;
}

testfixtures::RabbitMQServer& Broker() {
  auto& mq = testfixtures::SharedRabbitMQ();
  if (auto st = mq.Started(); !st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    std::exit(1);
  }
  return mq;
}

// The driver's settings for the broker, under alias "bench".
void Register() {
  static bool done = [] {
    auto& mq = Broker();
    repkg::mq::MQConnConfig c;
    c.Driver = repkg::mq::kRabbitMQDriver;
    c.RabbitMQ = std::make_shared<repkg::mq::MQConnConfigRabbitMQ>();
    c.RabbitMQ->Host = mq.HostPort();
    c.RabbitMQ->Username = mq.User();
    c.RabbitMQ->Password = mq.Password();
    repkg::mq::ConnConfigs().Set("bench", c);
    return true;
  }();
  (void)done;
}

// A plain librabbitmq connection with one channel.
struct Plain {
  amqp_connection_state_t conn = amqp_new_connection();
  explicit Plain(bool confirms) {
    auto& mq = Broker();
    amqp_socket_t* s = amqp_tcp_socket_new(conn);
    if (amqp_socket_open(s, mq.Host().c_str(), mq.Port()) != AMQP_STATUS_OK) std::abort();
    auto r = amqp_login(conn, "/", 0, AMQP_DEFAULT_FRAME_SIZE, 10, AMQP_SASL_METHOD_PLAIN,
                        mq.User().c_str(), mq.Password().c_str());
    if (r.reply_type != AMQP_RESPONSE_NORMAL) std::abort();
    amqp_channel_open(conn, 1);
    if (confirms) amqp_confirm_select(conn, 1);
    if (amqp_get_rpc_reply(conn).reply_type != AMQP_RESPONSE_NORMAL) std::abort();
  }
  ~Plain() {
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn);
  }
  int Publish(const std::string& key, const std::string& body) {
    amqp_basic_properties_t p{};
    p._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
    p.content_type = amqp_cstring_bytes("text/plain");
    return amqp_basic_publish(conn, 1, amqp_cstring_bytes("amq.topic"),
                              amqp_cstring_bytes(key.c_str()), 0, 0, &p,
                              amqp_bytes_t{body.size(), const_cast<char*>(body.data())});
  }
  // Waits for the broker's confirmation of the last message.
  bool WaitAck() {
    for (;;) {
      amqp_frame_t f;
      if (amqp_simple_wait_frame(conn, &f) != AMQP_STATUS_OK) return false;
      if (f.frame_type != AMQP_FRAME_METHOD) continue;
      if (f.payload.method.id == AMQP_BASIC_ACK_METHOD) return true;
      if (f.payload.method.id == AMQP_BASIC_NACK_METHOD) return false;
    }
  }
  void Declare(const std::string& queue, const std::string& key) {
    amqp_queue_declare(conn, 1, amqp_cstring_bytes(queue.c_str()), 0, 1, 0, 0, amqp_empty_table);
    amqp_queue_bind(conn, 1, amqp_cstring_bytes(queue.c_str()), amqp_cstring_bytes("amq.topic"),
                    amqp_cstring_bytes(key.c_str()), amqp_empty_table);
    amqp_queue_purge(conn, 1, amqp_cstring_bytes(queue.c_str()));
  }
};

// Puts `n` messages on `key` and waits until the broker has them all.
void Fill(const std::string& key, int64_t n) {
  Plain p(/*confirms=*/true);
  std::string body = Payload().dump();
  for (int64_t i = 0; i < n; ++i) p.Publish(key, body);
  amqp_basic_publish(p.conn, 1, amqp_cstring_bytes("amq.topic"), amqp_cstring_bytes("fill.end"), 0,
                     0, nullptr, amqp_cstring_bytes("end"));
  // Confirmations may come as "multiple": wait for the one covering the marker.
  for (;;) {
    amqp_frame_t f;
    if (amqp_simple_wait_frame(p.conn, &f) != AMQP_STATUS_OK) std::abort();
    if (f.frame_type == AMQP_FRAME_METHOD && f.payload.method.id == AMQP_BASIC_ACK_METHOD &&
        static_cast<amqp_basic_ack_t*>(f.payload.method.decoded)->delivery_tag ==
            static_cast<uint64_t>(n + 1)) {
      break;
    }
  }
}

void BM_PlainPublishConfirmed(benchmark::State& state) {
  Plain p(/*confirms=*/true);
  std::string body = Payload().dump();
  for (auto _ : state) {
    if (p.Publish("bench.plain", body) != AMQP_STATUS_OK || !p.WaitAck()) {
      state.SkipWithError("publish failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DriverPublish(benchmark::State& state) {
  Register();
  TestContext ctx(std::chrono::hours(1));
  repkg::mq::rabbitmq::RabbitMQManager m;
  auto pub = m.GetPublisher(ctx, "bench", {"bench", "bench.driver"});
  if (!pub.ok()) {
    state.SkipWithError(pub.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    if (!(*pub)->Enqueue(ctx, "", nullptr, Payload()).ok()) {
      state.SkipWithError("publish failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Several threads on one publisher: confirmations of their messages overlap.
void BM_DriverPublishThreads(benchmark::State& state) {
  Register();
  static std::shared_ptr<repkg::mq::IPublisher> shared;
  TestContext ctx(std::chrono::hours(1));
  if (state.thread_index() == 0) {
    repkg::mq::rabbitmq::RabbitMQManager m;
    auto pub = m.GetPublisher(ctx, "bench_threads", {"bench", "bench.threads"});
    if (!pub.ok()) std::abort();
    shared = *pub;
  }
  for (auto _ : state) {
    if (!shared->Enqueue(ctx, "", nullptr, Payload()).ok()) {
      state.SkipWithError("publish failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainPublishUnconfirmed(benchmark::State& state) {
  Plain p(/*confirms=*/false);
  std::string body = Payload().dump();
  for (auto _ : state) {
    if (p.Publish("bench.unconfirmed", body) != AMQP_STATUS_OK) {
      state.SkipWithError("publish failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int64_t kConsumed = 20000;

void BM_PlainConsume(benchmark::State& state) {
  Plain p(/*confirms=*/false);
  p.Declare("bench_plain_q", "bench.consume.plain");
  Fill("bench.consume.plain", kConsumed);
  amqp_basic_consume(p.conn, 1, amqp_cstring_bytes("bench_plain_q"), amqp_empty_bytes, 0, 0, 0,
                     amqp_empty_table);
  if (amqp_get_rpc_reply(p.conn).reply_type != AMQP_RESPONSE_NORMAL) std::abort();
  for (auto _ : state) {
    amqp_envelope_t env;
    amqp_maybe_release_buffers(p.conn);
    auto r = amqp_consume_message(p.conn, &env, nullptr, 0);
    if (r.reply_type != AMQP_RESPONSE_NORMAL) {
      state.SkipWithError("consume failed");
      break;
    }
    benchmark::DoNotOptimize(env.message.body.len);
    amqp_basic_ack(p.conn, 1, env.delivery_tag, 0);
    amqp_destroy_envelope(&env);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DriverConsume(benchmark::State& state) {
  Register();
  TestContext ctx(std::chrono::hours(1));
  repkg::mq::rabbitmq::RabbitMQManager m;
  repkg::mq::ConsumerConfig c;
  c.ConnAlias = "bench";
  c.QueueName = "bench_driver_q";
  c.Publisher = "bench";
  c.Topics = std::vector<std::string>{"bench.consume.driver"};
  auto consumer = m.GetConsumer(ctx, "bench_consumer", c, {});
  if (!consumer.ok()) {
    state.SkipWithError(consumer.error().Message().c_str());
    return;
  }
  {
    Plain p(false);
    amqp_queue_purge(p.conn, 1, amqp_cstring_bytes("bench_driver_q"));
  }
  Fill("bench.consume.driver", kConsumed);
  for (auto _ : state) {
    auto msg = (*consumer)->Dequeue(ctx);
    if (!msg.ok() || !(*consumer)->Ack(ctx, **msg).ok()) {
      state.SkipWithError("consume failed");
      break;
    }
    benchmark::DoNotOptimize((*msg)->Body.size());
  }
  state.SetItemsProcessed(state.iterations());
  (void)(*consumer)->Shutdown(ctx);
}

// One RSA-2048 key in a PEM file named by the settings, and a token it signed.
struct JwtSetup {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  std::string dir = testfixtures::MakeTempFolder("/tmp", "zel-jwt-bench");
  std::string path;
  std::string token;

  JwtSetup() {
    if (dir.empty()) std::abort();
    path = dir + "/key.pem";
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_PUBKEY(f, key);
    std::fclose(f);
    config::GetEnvConf().JWTPublicKeyFileLocation = path;
    json claims = {{"sub", "u-1"},       {"email", "ada@example.com"}, {"tenantId", "t-a"},
                   {"roles", {"Admin"}}, {"exp", 4102444800},          {"iat", 1700000000}};
    token = routers::middleware::testtokens::Token(key, claims);
  }
  ~JwtSetup() {
    EVP_PKEY_free(key);
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
};

// The whole check: the key file read, the signature verified, the claims
// read into both layouts.
void BM_JWTCheck(benchmark::State& state) {
  JwtSetup setup;
  std::string token = "Bearer " + setup.token;
  for (auto _ : state) {
    auto out = routers::middleware::ValidateAndParseJWT(token);
    if (!out.ok()) {
      state.SkipWithError(out.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->get());
  }
  state.SetItemsProcessed(state.iterations());
}

// The anchor: only the RS256 verify of the same token's signature with a key
// parsed once (base64 decoding of the signature included).
void BM_JWTBareRS256Verify(benchmark::State& state) {
  JwtSetup setup;
  auto dot = setup.token.rfind('.');
  std::string signed_part = setup.token.substr(0, dot);
  std::string sig_text = setup.token.substr(dot + 1);
  for (auto _ : state) {
    std::string raw;
    if (!strutil::WebSafeBase64Unescape(sig_text, &raw)) {
      state.SkipWithError("the signature is not URL-safe base64");
      break;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, setup.key);
    int ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                              reinterpret_cast<const unsigned char*>(signed_part.data()),
                              signed_part.size());
    EVP_MD_CTX_free(ctx);
    if (ok != 1) {
      state.SkipWithError("the bare verify refused the token");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainPublishConfirmed)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DriverPublish)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DriverPublishThreads)->Threads(8)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainPublishUnconfirmed)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainConsume)->Iterations(kConsumed)->UseRealTime();
BENCHMARK(BM_DriverConsume)->Iterations(kConsumed)->UseRealTime();
BENCHMARK(BM_JWTCheck)->MinTime(1.0);
BENCHMARK(BM_JWTBareRS256Verify)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
