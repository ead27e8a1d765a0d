/*
 * Checks the decoders, text forms, URL splitting and SIGINT handling directly, and the streaming
 * loop end to end against local servers. In the StreamTest cases a fake server is given frames to
 * send, a ScriptedInterrupts decides when Ctrl-C arrives, and the log kept by RecordingSink shows
 * what the user would have seen. The interrupt usually depends on how many messages the server has
 * received, so a case ends on progress and not on a guessed delay. Server and client run
 * concurrently, hence the wait for the disconnect before a close code is read.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <mutex>
#include <thread>

#include "pkg/logger/logger.h"
#include "pkg/wsclient/connection.h"
#include "pkg/wsclient/frames.h"
#include "pkg/wsclient/go_text.h"
#include "pkg/wsclient/stream.h"
#include "pkg/wsclient/url.h"
#include "tests/fake_server.h"
#include "tests/silent_listener.h"
#include "tests/test_certs.h"
#include "tests/ws_fake_server.h"
#include "tests/ws_frame.h"

namespace wsclient {
namespace {

using testfixtures::WsFakeServer;

// Covers both edges of the exponent form: 123456 and 0.0001 stay plain, 1000000 and 0.00001 do
// not. 12345678901234567890 is too large for a signed 64-bit integer, so it goes through the
// decoder's unsigned case.
TEST(GoTextTest, FormatsDecodedValues) {
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("hello")", "hello"},
      {"true", "true"},
      {"null", "<nil>"},
      {"7", "7"},
      {"-2.5", "-2.5"},
      {"123456", "123456"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1e21", "1e+21"},
      {"12345678901234567890", "1.2345678901234567e+19"},
      {R"([1,"a",null])", "[1 a <nil>]"},
      {R"({"b":2,"a":{"c":[true]}})", "map[a:map[c:[true]] b:2]"},
  };
  for (const auto& c : cases) {
    // Values arrive through the frame decoder, which holds numbers as doubles.
    auto msgs = DecodeMessages(std::string(R"([{"Values":{"k":)") + c.json + "}}]");
    ASSERT_TRUE(msgs.ok()) << c.json;
    EXPECT_EQ(GoText((*msgs)[0].Values["k"]), c.text) << c.json;
  }
}

// Four items in one frame: lower-case keys, a null item, null Values beside an unknown key, and
// one message that spells its ID twice.
TEST(FramesTest, DecodesMessageLists) {
  auto msgs = DecodeMessages(
      R"([{"id":"1","values":{"a":"x"}},null,{"ID":"2","Values":null,"Other":5},{"Id":"3","ID":"4"}])");
  ASSERT_TRUE(msgs.ok()) << msgs.error().Message();
  ASSERT_EQ(msgs->size(), 4u);
  EXPECT_EQ((*msgs)[0].ID, "1");
  EXPECT_EQ((*msgs)[0].Values["a"], "x");
  // The null item keeps its place as an empty message, so the positions still match the frame's.
  EXPECT_EQ((*msgs)[1].ID, "");
  EXPECT_TRUE((*msgs)[2].Values.is_null());
  EXPECT_EQ((*msgs)[3].ID, "4");  // the last of two spellings wins
  EXPECT_TRUE(DecodeMessages("null")->empty());
}

// The first list holds an object where a list belongs, a numeric ID, a list as Values, a number as
// a message, text that is not JSON and a list without its closing bracket.
TEST(FramesTest, RejectsFramesOfTheWrongShape) {
  for (const char* frame : {R"({"ID":"1"})", R"([{"ID":1}])", R"([{"Values":[1]}])", "[1]",
                            "not json", R"([{"ID":"1"})"}) {
    EXPECT_FALSE(DecodeMessages(frame).ok()) << frame;
  }
  // A list in place of the entry, fields that are not text, and an object that never ends.
  for (const char* frame : {R"([{"content":"x"}])", R"({"content":7})", R"({"podName":{}})", "{"}) {
    EXPECT_FALSE(DecodeLogEntry(frame).ok()) << frame;
  }
  // Spelled unlike the documented "content" and "podName" on purpose, with a key the decoder does
  // not know.
  auto entry = DecodeLogEntry(R"({"Content":"line","podname":"p","extra":1})");
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->Content, "line");
  EXPECT_EQ(entry->PodName, "p");
}

// What the client reads from a server's bytes: data frames whole (fragments
// joined, control frames answered and left out) up to the close; and a
// server that declines the upgrade is reported as Dial reports it.
TEST(ReadServerBytesTest, ReadsFramesAfterTheUpgrade) {
  using testfixtures::WsFrame;
  // Longer than 65535 bytes, so the frame header needs the 64-bit form of the length.
  const std::string big(70000, 'b');
  // WsFrame takes the final-fragment flag, the opcode and the payload. In the first case a ping
  // (9) falls between a text frame's start (1) and its continuation (0), and a binary frame (2)
  // follows. The close frame (8) carries 0x03e8, status 1000; the text after it must not be read.
  struct Case {
    const char* name;
    std::string bytes;
    bool raw_upgrade;
    std::vector<std::string> read;
    std::string error;  // "" for none
  } cases[] = {
      {"fragments, a ping, a large frame and the close",
       WsFrame(false, 1, "[{\"ID\":") + WsFrame(true, 9, "p") + WsFrame(true, 0, "\"1\"}]") +
           WsFrame(true, 2, big) + WsFrame(true, 8, "\x03\xe8") + WsFrame(true, 1, "after"),
       false,
       {"[{\"ID\":\"1\"}]", big},
       ""},
      {"a server that just goes", WsFrame(true, 1, "one"), false, {"one"}, ""},
      {"a declined upgrade",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno",
       true,
       {},
       "websocket: bad handshake"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> read;
    // The handler returns true each time, so reading ends with the server's bytes and not by the
    // handler's choice.
    errors::Status st = ReadServerBytes(c.bytes, c.raw_upgrade, [&](std::string_view frame) {
      read.emplace_back(frame);
      return true;
    });
    EXPECT_EQ(read, c.read) << c.name;
    EXPECT_EQ(st.ok() ? "" : st.error().Message(), c.error) << c.name;
  }
}

// Without a port in the URL, wss gives 443, while host_header stays as written and gains no port.
TEST(UrlTest, SplitsAddresses) {
  auto u = ParseUrl("wss://api.example.test/api/v1/ws/test/abc?x=1");
  ASSERT_TRUE(u.ok());
  EXPECT_TRUE(u->secure);
  EXPECT_EQ(u->host, "api.example.test");
  EXPECT_EQ(u->port, "443");
  EXPECT_EQ(u->host_header, "api.example.test");
  EXPECT_EQ(u->target, "/api/v1/ws/test/abc?x=1");

  // The brackets are dropped from `host`, which names the address to connect to, but kept in
  // `host_header`. The missing path becomes "/".
  u = ParseUrl("ws://[::1]:8000");
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(u->secure);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "8000");
  EXPECT_EQ(u->host_header, "[::1]:8000");
  EXPECT_EQ(u->target, "/");

  // In order: a foreign scheme, no scheme, no host, a port that is not a number, user information,
  // and a colon with no port after it.
  for (const char* bad : {"http://h/x", "h/x", "ws:///x", "ws://h:x/", "ws://u@h/", "ws://h:/"}) {
    EXPECT_FALSE(ParseUrl(bad).ok()) << bad;
  }
}

TEST(AuthorizationMessageTest, IsAJsonObjectWithTheBareToken) {
  EXPECT_EQ(AuthorizationMessage("eyJ.abc"), R"({"Authorization":"eyJ.abc"})");
  EXPECT_EQ(AuthorizationMessage("a\"b\\<&>"), R"({"Authorization":"a\"b\\\u003c\u0026\u003e"})");
  // Escaped as every other JSON text the tool writes: the line separator and
  // invalid UTF-8 never reach the server raw.
  EXPECT_EQ(AuthorizationMessage("x\xe2\x80\xa8y\xffz\x01"),
            R"({"Authorization":"x\u2028y\ufffdz\u0001"})");
}

TEST(SigintInterruptsTest, CatchesSigintAndForgetsOldOnes) {
  Interrupts& sigint = SigintInterrupts();
  sigint.Reset();
  raise(SIGINT);  // would end the process without the handler
  EXPECT_TRUE(sigint.Wait(std::chrono::milliseconds(1000)));
  // The Wait before this one used the interrupt up, so the same signal is not reported twice.
  EXPECT_FALSE(sigint.Wait(std::chrono::milliseconds(10)));
  // raise returns only after the handler has run, so the byte is already in the pipe when Reset
  // empties it.
  raise(SIGINT);
  sigint.Reset();
  EXPECT_FALSE(sigint.Wait(std::chrono::milliseconds(10)));
}

// Interrupts once `when` holds; otherwise waits out the interval.
class ScriptedInterrupts : public Interrupts {
 public:
  explicit ScriptedInterrupts(std::function<bool()> when) : when_(std::move(when)) {}
  // There is nothing to forget: whether an interrupt is due depends on the condition alone.
  void Reset() override {}
  // The condition is tested once, before the sleep, so it takes effect at the next call at the
  // latest. With a timeout of zero this is a plain check, as the dial and the send use it. Unlike
  // a real SIGINT the interrupt is not used up: it stays due for as long as the condition holds.
  bool Wait(std::chrono::milliseconds timeout) override {
    if (when_()) return true;
    std::this_thread::sleep_for(timeout);
    return false;
  }

 private:
  std::function<bool()> when_;
};

// Fires once `count` has grown past what it is now: after a message over a
// connection still to come. An interrupt already due would end the next dial
// before a slow handshake is done, which reads as a clean end.
ScriptedInterrupts AfterMore(std::function<size_t()> count) {
  // Read when the object is made, so create it just before the connection it is meant for. With 3
  // messages received so far, it fires at the fourth.
  const size_t now = count();
  return ScriptedInterrupts([count = std::move(count), now] { return count() > now; });
}

// Records log entries; the reader thread writes too.
class RecordingSink : public logger::LogSink {
 public:
  // The lines and their mutex are shared with the fixture, because the logger owns the sink while
  // the test still has to read what it recorded.
  explicit RecordingSink(std::shared_ptr<std::vector<std::string>> lines,
                         std::shared_ptr<std::mutex> mu)
      : lines_(std::move(lines)), mu_(std::move(mu)) {}
  void Write(logger::Level, std::string_view message) override {
    std::lock_guard lock(*mu_);
    lines_->emplace_back(message);
  }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
  std::shared_ptr<std::mutex> mu_;
};

// Captures the console log for one test.
class StreamTest : public ::testing::Test {
 protected:
  // The logger is replaced for the whole process, so TearDown has to put a stderr one back for the
  // tests that follow.
  void SetUp() override {
    logger::SetLogger(
        std::make_unique<logger::Logger>(std::make_unique<RecordingSink>(lines_, mu_)));
  }
  void TearDown() override {
    logger::SetLogger(std::make_unique<logger::Logger>(logger::NewStderrSink()));
  }

  // Returns a copy made under the lock, so callers can search it while another thread goes on
  // logging.
  std::vector<std::string> Lines() {
    std::lock_guard lock(*mu_);
    return *lines_;
  }
  bool Logged(const std::string& line) {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool LoggedSomewhere(const std::string& text) {
    for (const auto& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Authorises every 50 ms in place of every second, to keep the tests short; send_timeout keeps
  // its default of five seconds.
  StreamOptions Fast(Interrupts* interrupts) {
    return {.interrupts = interrupts,
            .auth_interval = std::chrono::milliseconds(50),
            .close_wait = std::chrono::milliseconds(1000)};
  }

  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
};

TEST_F(StreamTest, LogsMessageValuesAndClosesCleanlyOnInterrupt) {
  WsFakeServer server({.frames = {R"([{"ID":"1","Values":{"line":"hello"}}])",
                                  R"([{"ID":"2","Values":{"a":1000000,"b":["x","y"]}}])"}});
  // Two messages show that the authorisation is repeated and not just sent once.
  ScriptedInterrupts interrupts([&] { return server.Received().size() >= 2; });
  auto st = ConnectAndLog(server.Url("/api/v1/ws/test/job-1"), "tok-123", Fast(&interrupts));
  ASSERT_TRUE(st.ok()) << st.error().Message();

  ASSERT_TRUE(server.WaitForDisconnect());
  EXPECT_EQ(server.Targets(), std::vector<std::string>{"/api/v1/ws/test/job-1"});
  auto received = server.Received();
  // At least two, not exactly: another message may be sent before the client sees the count reach
  // two.
  ASSERT_GE(received.size(), 2u);
  for (const auto& frame : received) EXPECT_EQ(frame, R"({"Authorization":"tok-123"})");
  EXPECT_EQ(server.CloseCode(), 1000);

  // The whole log is compared, which also fixes the order: values by frame and then by key, the
  // interrupt, and the reader's end.
  auto lines = Lines();
  std::vector<std::string> want{"hello", "1e+06", "[x y]",
                                "Received SIGINT interrupt signal. Closing all pending connections",
                                "Receiver Channel Closed! Exiting...."};
  EXPECT_EQ(lines, want);
  // The token is a credential and must not turn up in the console log.
  EXPECT_FALSE(LoggedSomewhere("tok-123"));
}

TEST_F(StreamTest, WorkflowStreamLogsEntryContentOnly) {
  WsFakeServer server({.frames = {R"({"content":"step 1 done","podName":"wf-pod-1"})",
                                  R"({"content":"step 2 done","podName":"wf-pod-2"})"}});
  // A single authorisation is enough here, since the frames are what is being tested.
  ScriptedInterrupts interrupts([&] { return server.Received().size() >= 1; });
  ASSERT_TRUE(LogWorkflow(server.Url("/api/v1/ws/argo-workflows/logs/wf"), "t", Fast(&interrupts)));
  auto lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "step 1 done");
  EXPECT_EQ(lines[1], "step 2 done");
  // The pod name is decoded with the entry but must not reach the log.
  EXPECT_FALSE(LoggedSomewhere("wf-pod"));
}

// The first frame is an object where a list is due, so LogMessagesFrame returns false and the
// valid second frame is never handled.
TEST_F(StreamTest, WrongFrameStopsTheReaderButNotTheAuthorisation) {
  WsFakeServer server({.frames = {R"({"ID":"1","Values":{"a":"first"}})",
                                  R"([{"ID":"2","Values":{"a":"second"}}])"}});
  // The reader has stopped, yet authorisation goes on until the interrupt.
  ScriptedInterrupts interrupts([&] { return server.Received().size() >= 3; });
  ASSERT_TRUE(ConnectAndLog(server.Url("/x"), "t", Fast(&interrupts)));
  auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  // Compares the start of the line only, because the parser's own explanation follows it.
  EXPECT_EQ(lines[0].rfind("Could not parse message, wrong structure send from websocket. Must be "
                           "of type []XMessage. Err: ",
                           0),
            0u)
      << lines[0];
  EXPECT_FALSE(Logged("second"));
  EXPECT_GE(server.Received().size(), 3u);
  // The reader ended long before the interrupt; Signals remembers that, so the closing wait finds
  // it done at once.
  EXPECT_TRUE(Logged("Receiver Channel Closed! Exiting...."));
}

TEST_F(StreamTest, EndsWhenTheServerClosesTheStream) {
  WsFakeServer server({.frames = {R"([{"ID":"1","Values":{"a":"bye"}}])"},
                       .after = WsFakeServer::AfterFrames::kClose});
  // With no interrupt to come, only a failed authorisation message can end this stream.
  ScriptedInterrupts never([] { return false; });
  ASSERT_TRUE(ConnectAndLog(server.Url("/x"), "t", Fast(&never)));
  // Nothing but the frame's value is logged: a server that leaves is neither an error nor an
  // interrupt.
  EXPECT_EQ(Lines(), std::vector<std::string>{"bye"});
}

TEST_F(StreamTest, GivesUpWaitingForAServerThatIgnoresTheClose) {
  WsFakeServer server({.frames = {R"([{"ID":"1","Values":{"a":"hi"}}])"},
                       .after = WsFakeServer::AfterFrames::kIgnore});
  int waits = 0;
  // Due from the third time it is asked. The server's count is no help here, as this server
  // ignores what the client sends.
  ScriptedInterrupts interrupts([&] { return ++waits > 2; });
  StreamOptions options = Fast(&interrupts);
  // This wait is sat out in full, so it is cut from a second to 200 ms.
  options.close_wait = std::chrono::milliseconds(200);
  ASSERT_TRUE(ConnectAndLog(server.Url("/x"), "t", options));
  EXPECT_TRUE(Logged("Timeout in closing receiving channel. Exiting...."));
  EXPECT_FALSE(Logged("Receiver Channel Closed! Exiting...."));
}

// The reader ends with the peer's close frame, not with the TCP teardown.
TEST_F(StreamTest, EndsOnThePeersCloseFrameThoughTheSocketStaysOpen) {
  WsFakeServer server({.frames = {R"([{"ID":"1","Values":{"a":"hi"}}])"},
                       .after = WsFakeServer::AfterFrames::kAnswerAndHold});
  ScriptedInterrupts interrupts([&] { return server.Received().size() >= 1; });
  StreamOptions options = Fast(&interrupts);
  // Longer than in the other cases, so that a reader which missed the close frame would show up as
  // the timeout line ruled out below.
  options.close_wait = std::chrono::milliseconds(3000);
  ASSERT_TRUE(ConnectAndLog(server.Url("/x"), "t", options));
  ASSERT_TRUE(server.WaitForDisconnect());
  EXPECT_EQ(server.CloseCode(), 1000);
  EXPECT_TRUE(Logged("Receiver Channel Closed! Exiting...."));
  EXPECT_FALSE(Logged("Timeout in closing receiving channel. Exiting...."));
}

// A server that stops reading cannot hold an authorisation message up for
// longer than the send time-out.
TEST_F(StreamTest, AServerThatReadsNothingEndsTheStream) {
  WsFakeServer server({.frames = {R"([{"ID":"1","Values":{"a":"hi"}}])"},
                       .after = WsFakeServer::AfterFrames::kStall});
  // Never due, so the send cannot be ended by an interrupt and has to run into its time-out.
  ScriptedInterrupts never([] { return false; });
  StreamOptions options = Fast(&never);
  options.send_timeout = std::chrono::milliseconds(300);
  // Far more than the socket buffers take.
  const std::string token(16 << 20, 't');
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ConnectAndLog(server.Url("/x"), token, options));
  // Five seconds is the default send_timeout, so finishing sooner shows that the 300 ms given
  // above was used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Logged("hi"));
}

// Sets SSL_CERT_FILE for one scope.
class TrustFile {
 public:
  // Remembers the former value, if there was one, so that the destructor can tell an unset
  // variable from an empty one.
  explicit TrustFile(const std::string& file) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  // Puts the environment back even when a failed ASSERT leaves the test early.
  ~TrustFile() {
    if (old_) {
      setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(StreamTest, SecureStreamTrustsTheConfiguredAuthorityOnly) {
  const auto& certs = testfixtures::GetTestCertificates();
  WsFakeServer server({.frames = {R"([{"ID":"1","Values":{"a":"over tls"}}])"}, .tls = true});
  // Over plain ws the rest of the test would say nothing about certificates.
  ASSERT_EQ(server.Url("").rfind("wss://", 0), 0u);
  ScriptedInterrupts interrupts([&] { return server.Received().size() >= 1; });
  {
    // The test authority is trusted only inside this block; the last connection below is made
    // without it.
    TrustFile trust(certs.ca_file);
    ASSERT_TRUE(ConnectAndLog(server.Url("/x"), "t", Fast(&interrupts)));
    EXPECT_TRUE(Logged("over tls"));
    ASSERT_TRUE(server.WaitForDisconnect());
    EXPECT_EQ(server.CloseCode(), 1000);
    // By name as well as by address.
    auto by_name = AfterMore([&] { return server.Received().size(); });
    // The server's name is checked against its certificate, so "localhost" has to be accepted as
    // well as the address.
    ASSERT_TRUE(ConnectAndLog("wss://localhost:" + std::to_string(server.port()) + "/y", "t",
                              Fast(&by_name)));
    EXPECT_EQ(server.Targets().back(), "/y");
  }
  // An authority nobody configured is not trusted.
  auto untrusted = AfterMore([&] { return server.Received().size(); });
  // Same server and path as the first connection, so the missing trust is what makes the
  // difference.
  auto st = ConnectAndLog(server.Url("/x"), "t", Fast(&untrusted));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("certificate verify failed"), std::string::npos)
      << st.error().Message();
}

// One HTTPS server answers ordinary requests and hands a single path over to the WebSocket script,
// as when the API and the streams share a host.
TEST_F(StreamTest, StreamCanShareAHostWithTheApi) {
  const auto& certs = testfixtures::GetTestCertificates();
  TrustFile trust(certs.ca_file);
  // Shared because both the server's handler and the test use it.
  auto script = std::make_shared<testfixtures::WsScript>(testfixtures::WsScript::Options{
      .frames = {R"([{"ID":"1","Values":{"a":"via the api host"}}])"}});
  testfixtures::FakeServer api(testfixtures::FakeServer::Scheme::kHttps);
  api.SetHandler([script](const testfixtures::RecordedRequest& r) {
    if (r.Path() == "/api/v1/ws/test/u-1") return testfixtures::WsTakeover(script);
    return testfixtures::CannedResponse::Json("404 Not Found", "{}");
  });
  ScriptedInterrupts interrupts([&] { return script->Received().size() >= 1; });
  ASSERT_TRUE(
      ConnectAndLog("wss://" + api.HostPort() + "/api/v1/ws/test/u-1", "t", Fast(&interrupts)));
  EXPECT_TRUE(Logged("via the api host"));
  ASSERT_TRUE(script->WaitForDisconnect());
  EXPECT_EQ(script->CloseCode(), 1000);
  // The 404 declines the upgrade, which the caller sees as a connection that could not be opened.
  auto elsewhere = AfterMore([&] { return script->Received().size(); });
  EXPECT_FALSE(
      ConnectAndLog("wss://" + api.HostPort() + "/api/v1/elsewhere", "t", Fast(&elsewhere)).ok());
}

TEST_F(StreamTest, UnreachableHostIsAnError) {
  int port;
  {
    // A port that was just free: nothing listens there.
    boost::asio::io_context ioc;
    // Port 0 lets the system choose a free one; the acceptor closes at the end of the block, so
    // the later dial finds no listener.
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  ScriptedInterrupts never([] { return false; });
  auto st = ConnectAndLog("ws://127.0.0.1:" + std::to_string(port) + "/x", "t", Fast(&never));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("dial tcp 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << st.error().Message();
  auto lines = Lines();
  // Just the one error line: the function returns before any reader or authorisation is started.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Error connecting to websocket server. Err: " + st.error().Message());

  // An address that is not ws or wss is reported as an error in the same way.
  EXPECT_FALSE(ConnectAndLog("http://127.0.0.1/x", "t", Fast(&never)).ok());
}

// Ctrl-C while the server has not answered the upgrade yet ends the stream
// at once, not when the handshake time-out expires.
TEST_F(StreamTest, InterruptDuringTheHandshakeEndsAtOnce) {
  testfixtures::SilentListener silent;
  // With ws the upgrade request goes unanswered, with wss already the TLS handshake, so both
  // stages of setting up are interrupted.
  for (const std::string scheme : {"ws", "wss"}) {
    auto start = std::chrono::steady_clock::now();
    // Due 300 ms after the start, by which time the client is waiting for an answer.
    ScriptedInterrupts interrupts(
        [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
    auto st = ConnectAndLog(scheme + "://" + silent.HostPort() + "/api/v1/ws/test/x", "t",
                            Fast(&interrupts));
    // An interrupted dial counts as a normal end, unlike one that fails.
    EXPECT_TRUE(st.ok()) << scheme << ": " << st.error().Message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << scheme;
  }
  // One line per scheme and nothing else; in particular no "Error connecting" line for the dropped
  // attempt.
  EXPECT_EQ(Lines(), std::vector<std::string>(
                         2, "Received SIGINT interrupt signal. Closing all pending connections"));
}

}  // namespace
}  // namespace wsclient
