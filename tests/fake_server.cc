/*
 * Runs a small blocking HTTP/1.1 server over Boost.Asio, with TLS as an option. The constructor
 * binds the listener and starts AcceptLoop, which gives each accepted socket a thread running
 * Serve. Serve parses requests out of a byte buffer, asks Answer for the response and writes it,
 * looping until the connection ends or is taken over. mu_ guards the state shared by these threads
 * and the test: the queue, handler, recorded requests, open sockets, thread lists and the stop
 * flag. Stop unblocks the threads by shutting their sockets down, then joins them.
 */
#include "tests/fake_server.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pkg/strutil/quote.h"
#include "tests/test_certs.h"

namespace testfixtures {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Reads and writes over either a plain socket or a TLS stream.
class Io {
 public:
  explicit Io(ServerConnection& c) : c_(c) {}
  // Appends what arrives to `buf`; false at the end of the stream or on error.
  bool ReadMore(std::string& buf) {
    char tmp[16384];
    boost::system::error_code ec;
    size_t n = c_.tls ? c_.tls->read_some(asio::buffer(tmp), ec)
                      : c_.tcp->read_some(asio::buffer(tmp), ec);
    // Bytes that arrive together with an error are still delivered; the error then shows on the
    // next call, when nothing more is read.
    if (n > 0) buf.append(tmp, n);
    return n > 0 || !ec;
  }
  bool Write(const std::string& data) {
    boost::system::error_code ec;
    if (c_.tls) {
      asio::write(*c_.tls, asio::buffer(data), ec);
    } else {
      asio::write(*c_.tcp, asio::buffer(data), ec);
    }
    return !ec;
  }

 private:
  ServerConnection& c_;
};

// Parses the head (request line and header lines, without the blank line).
void ParseHead(std::string_view head, RecordedRequest& req) {
  // The head comes without its final CRLFs, so the last header line has no terminator and runs to
  // the end of the text.
  size_t eol = head.find("\r\n");
  req.request_line = std::string(head.substr(0, eol));
  std::string_view line = req.request_line;
  size_t s1 = line.find(' ');
  size_t s2 = line.rfind(' ');
  // The target is what lies between the first and the last space: "GET /a HTTP/1.1" has them at 3
  // and 6, giving "/a". With fewer than two spaces method, target and version stay empty, and only
  // request_line keeps the text.
  if (s1 != std::string_view::npos && s2 > s1) {
    req.method = std::string(line.substr(0, s1));
    req.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
    req.version = std::string(line.substr(s2 + 1));
  }
  size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view h = head.substr(pos, end - pos);
    size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      req.headers.emplace_back(std::string(h.substr(0, colon)), Trim(h.substr(colon + 1)));
    }
    pos = end + 2;
  }
}

// Reads one chunked body from `buf` (more from `io` as needed). False on a
// broken stream.
bool ReadChunked(Io& io, std::string& buf, std::string& body) {
  // Each round takes one size line and its data. For "4\r\nWiki\r\n0\r\n\r\n" it reads size 4,
  // waits for 6 bytes, keeps "Wiki", drops the CRLF, then meets size 0 and the empty line. Bytes
  // after that stay in `buf` for the next request.
  for (;;) {
    size_t eol;
    while ((eol = buf.find("\r\n")) == std::string::npos) {
      if (!io.ReadMore(buf)) return false;
    }
    // The size is hexadecimal ("1a" is 26), and parsing stops at the first other character, so a
    // chunk extension after ";" is ignored.
    size_t size = std::strtoul(buf.substr(0, eol).c_str(), nullptr, 16);
    buf.erase(0, eol + 2);
    if (size == 0) {
      // Trailers end with an empty line.
      for (;;) {
        while ((eol = buf.find("\r\n")) == std::string::npos) {
          if (!io.ReadMore(buf)) return false;
        }
        bool empty = eol == 0;
        buf.erase(0, eol + 2);
        if (empty) return true;
      }
    }
    while (buf.size() < size + 2) {
      if (!io.ReadMore(buf)) return false;
    }
    body.append(buf, 0, size);
    buf.erase(0, size + 2);
  }
}

bool HasHeader(const HeaderList& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& kv) { return strutil::EqualFold(kv.first, name); });
}

}  // namespace

std::string RecordedRequest::Path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::Query() const {
  // Only the first "?" splits the target: "/x?a=1?b" gives "a=1?b".
  size_t q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strutil::EqualFold(k, name)) return v;
  }
  return "";
}

std::vector<std::string> RecordedRequest::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (strutil::EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool RecordedRequest::HasHeaderExact(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& kv) { return kv.first == name; });
}

CannedResponse CannedResponse::Json(std::string status, std::string body) {
  return Text(std::move(status), "application/json", std::move(body));
}

CannedResponse CannedResponse::Text(std::string status, std::string content_type,
                                    std::string body) {
  CannedResponse r;
  r.status = std::move(status);
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

struct FakeServer::Impl {
  asio::io_context io;
  // Declared after `io` because it is built from it and must be destroyed before it.
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;
};

FakeServer::FakeServer(Scheme scheme) : scheme_(scheme), impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, which is read back from the acceptor once it is
  // bound.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(64, ec);
  if (ec) {
    std::fprintf(stderr, "fake server: cannot listen: %s\n", ec.message().c_str());
    std::abort();
  }
  port_ = impl_->acceptor.local_endpoint().port();
  if (scheme_ == Scheme::kHttps) {
    const TestCertificates& certs = GetTestCertificates();
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(certs.cert_file);
    impl_->tls->use_private_key_file(certs.key_file, asio::ssl::context::pem);
  }
  // Started last, since the loop uses the acceptor and the TLS context as soon as it runs.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

FakeServer::~FakeServer() { Stop(); }

// Waits for handlers and takeover functions still running, so it must not be called from one of
// them: it would join its own thread.
void FakeServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes the blocked accept() and every blocked read.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& weak : open_) {
      // The socket is shut down, not closed: its connection thread still uses the descriptor and
      // sees its read end. A connection already over has no socket left to lock.
      if (auto s = weak.lock()) ::shutdown(s->native_handle(), SHUT_RDWR);
    }
  }
  // Joined before the list is taken, because this thread is the one that adds connection threads.
  accept_thread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    threads.swap(connection_threads_);
    ended_.clear();
  }
  // Joined without mu_, which the ending threads need to record their ids and to finish Answer.
  for (auto& t : threads) t.join();
}

void FakeServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

void FakeServer::Enqueue(CannedResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(response));
}

std::string FakeServer::BaseUrl() const {
  return std::string(scheme_ == Scheme::kHttps ? "https://" : "http://") + HostPort();
}

std::string FakeServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FakeServer::CaFile() { return GetTestCertificates().ca_file; }

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t FakeServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

void FakeServer::AcceptLoop() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(*socket, ec);
    std::vector<std::thread> ended;
    bool stop;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop = stopping_;
      // The threads of connections that ended are joined as others come, so
      // a server that lives as long as its test program holds none of them.
      for (auto it = connection_threads_.begin(); !stop && it != connection_threads_.end();) {
        // The id goes together with the thread, since the system may give it to a later thread
        // after the join.
        if (ended_.erase(it->get_id()) > 0) {
          ended.push_back(std::move(*it));
          it = connection_threads_.erase(it);
        } else {
          ++it;
        }
      }
      // Checking the flag and registering the socket under one lock leaves no gap: either Stop
      // finds the socket in open_, or this loop sees stopping_ and drops it.
      if (!stop && !ec) {
        std::erase_if(open_, [](const auto& weak) { return weak.expired(); });
        open_.push_back(socket);
        // The new thread cannot put its id into ended_ before it is in the list, as that insert
        // waits for the lock held here. Its captured pointer keeps the socket alive.
        connection_threads_.emplace_back([this, socket] {
          Serve(socket);
          std::lock_guard<std::mutex> lock(mu_);
          ended_.insert(std::this_thread::get_id());
        });
      }
    }
    for (auto& t : ended) t.join();
    if (stop) return;
  }
}

CannedResponse FakeServer::Answer(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(request);
  if (!queue_.empty()) {
    CannedResponse r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }
  if (handler_) {
    // Copied so that SetHandler may replace handler_ during the call. Handlers of different
    // connections can run at the same time.
    Handler h = handler_;
    // The handler may be slow or call back into the server: run it unlocked.
    mu_.unlock();
    CannedResponse r = h(request);
    // The guard unlocks on return, so the mutex must be held again by then.
    mu_.lock();
    return r;
  }
  return CannedResponse::Text("404 Not Found", "text/plain", "no canned response\n");
}

void FakeServer::Serve(std::shared_ptr<tcp::socket> socket) {
  ServerConnection conn;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  if (impl_->tls) {
    tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(*socket, *impl_->tls);
    boost::system::error_code ec;
    tls->handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    conn.tls = tls.get();
  } else {
    conn.tcp = socket.get();
  }
  Io io(conn);
  // Kept across requests: a read may bring in part of the next one, which the next round starts
  // from.
  std::string buf;
  for (;;) {
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!io.ReadMore(buf)) return;
    }
    RecordedRequest req;
    req.raw_head = buf.substr(0, head_end + 4);
    ParseHead(std::string_view(buf).substr(0, head_end), req);
    buf.erase(0, head_end + 4);
    std::string te = req.Header("Transfer-Encoding");
    if (!te.empty() && strcasestr(te.c_str(), "chunked")) {
      if (!ReadChunked(io, buf, req.body)) return;
    } else {
      // Without the header this is 0, so the body is empty and the loop does not wait.
      size_t length = std::strtoul(req.Header("Content-Length").c_str(), nullptr, 10);
      while (buf.size() < length) {
        if (!io.ReadMore(buf)) return;
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);
    }

    CannedResponse resp = Answer(req);
    if (resp.takeover) {
      conn.buffered = std::move(buf);
      resp.takeover(conn, req);
      return;
    }
    std::string out = "HTTP/1.1 " + resp.status + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    // The length is that of the body even for HEAD, where the body itself is left out below.
    if (!HasHeader(resp.headers, "Content-Length") &&
        !HasHeader(resp.headers, "Transfer-Encoding")) {
      out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    }
    bool close =
        resp.close || strutil::EqualFold(req.Header("Connection"), "close") || req.version == "HTTP/1.0";
    if (close && !HasHeader(resp.headers, "Connection")) out += "Connection: close\r\n";
    out += "\r\n";
    if (req.method != "HEAD") out += resp.body;
    if (!io.Write(out) || close) {
      if (tls) {
        boost::system::error_code ec;
        // Ends the TLS session properly before the socket goes; the result is ignored, as the
        // client may have left already.
        tls->shutdown(ec);
      }
      return;
    }
  }
}

}  // namespace testfixtures
