// A loopback HTTP and HTTPS server for tests.
//
// It listens on 127.0.0.1 on a free port, records every request exactly as it
// arrived (request line, header names in their case and order, duplicates
// kept, the body) and answers from a script: a handler called per request, or
// a queue of canned responses taken in order. Each connection runs on its own
// thread and may carry many requests (keep-alive). A request is recorded
// before it is answered, so once a client has its response the record is
// there to read.
//
//   testfixtures::FakeServer server;                       // or FakeServer(kHttps)
//   server.Enqueue({"404 Not Found", {{"Content-Type", "application/json"}}, "{}"});
//   ... call server.BaseUrl() + "/api/v1/x" ...
//   EXPECT_EQ(server.Requests()[0].Header("environment-id"), "e1");
//
// HTTPS uses the certificates of tests/test_certs.h; clients trust them by
// setting SSL_CERT_FILE to `CaFile()`.
//
// Protocol upgrades (WebSocket): a response with `takeover` set is not
// written; the connection is handed to that function instead, which owns it
// until it returns (then the connection is closed).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testfixtures {

/// Header lines in the order they came or go, names in their own case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// One request as the server received it.
struct RecordedRequest {
  std::string request_line;  ///< e.g. "GET /api/v1/x?a=1 HTTP/1.1"
  std::string method;        ///< "GET"
  std::string target;        ///< "/api/v1/x?a=1", as sent
  std::string version;       ///< "HTTP/1.1"
  HeaderList headers;        ///< as received: names in their case, duplicates kept
  std::string body;          ///< the body bytes (chunked bodies joined)
  std::string raw_head;      ///< the bytes of the request line and headers, CRLFs included

  /// The target before "?".
  std::string Path() const;
  /// The target after the first "?", "" when there is none.
  std::string Query() const;
  /// The first value of the header, names compared without regard to case;
  /// "" when absent.
  std::string Header(std::string_view name) const;
  /// Every value of the header in arrival order (names compared without case).
  std::vector<std::string> HeaderValues(std::string_view name) const;
  /// Whether a header line with exactly this name (case included) arrived.
  bool HasHeaderExact(std::string_view name) const;
};

/// The connection handed to a takeover function: exactly one of `tcp` and
/// `tls` is set. `buffered` holds bytes already read past the request.
struct ServerConnection {
  boost::asio::ip::tcp::socket* tcp = nullptr;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>* tls = nullptr;
  std::string buffered;
};

/// An answer of the fake server.
struct CannedResponse {
  /// Status code and reason as written after "HTTP/1.1 ", e.g. "404 Not Found".
  std::string status = "200 OK";
  /// Header lines written as given. "Content-Length" is added when absent
  /// (and no "Transfer-Encoding" is given).
  HeaderList headers;
  std::string body;
  /// Close the connection after this answer.
  bool close = false;
  /// When set, nothing is written: the connection is handed over (upgrades).
  std::function<void(ServerConnection&, const RecordedRequest&)> takeover;

  /// A response with a JSON body and "Content-Type: application/json".
  static CannedResponse Json(std::string status, std::string body);
  /// A response with a body of the given content type.
  static CannedResponse Text(std::string status, std::string content_type, std::string body);
};

class FakeServer {
 public:
  enum class Scheme { kHttp, kHttps };
  using Handler = std::function<CannedResponse(const RecordedRequest&)>;

  /// Starts listening on 127.0.0.1 at a free port. Aborts the test program
  /// when no socket can be opened.
  explicit FakeServer(Scheme scheme = Scheme::kHttp);
  /// Stops accepting, closes open connections and joins their threads.
  ~FakeServer();
  /// The same, ahead of the destructor: for an owner whose handler uses
  /// state that dies before the server (a derived fixture's members). Once
  /// it returns no handler runs; later calls do nothing.
  void Stop();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  /// Answers every later request with `handler` (queued responses go first).
  void SetHandler(Handler handler);
  /// Queues one response; queued responses are used in order, before the handler.
  void Enqueue(CannedResponse response);

  /// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string BaseUrl() const;
  /// "127.0.0.1:PORT".
  std::string HostPort() const;
  int Port() const { return port_; }
  /// The CA file clients must trust for HTTPS (see tests/test_certs.h).
  static std::string CaFile();

  /// Every request recorded so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  /// How many requests arrived so far.
  size_t RequestCount() const;

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
  CannedResponse Answer(const RecordedRequest& request);

  Scheme scheme_;
  int port_ = 0;
  struct Impl;
  std::unique_ptr<Impl> impl_;

  mutable std::mutex mu_;
  std::deque<CannedResponse> queue_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::weak_ptr<boost::asio::ip::tcp::socket>> open_;
  std::vector<std::thread> connection_threads_;
  // Connection threads that have ended and wait to be joined.
  std::set<std::thread::id> ended_;
  bool stopping_ = false;
  std::thread accept_thread_;
};

}  // namespace testfixtures
