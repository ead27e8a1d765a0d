/*
 * Sends HTTP requests through a libcurl opened at run time and follows redirects itself. Do checks
 * the headers, has Impl::Start load the library and set up the share handle, then loops: each
 * round runs one transfer in Once and either returns the answer or rewrites the request for the
 * next hop. The libcurl callbacks fill an Exchange on Once's stack and note there why they stopped
 * a transfer; Once turns that into the error text. Start must succeed before Once may use `lib`,
 * and one deadline spans all hops.
 */
#include "pkg/sdk/curl_http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "pkg/lazylib/lazylib.h"
#include "pkg/sdk/url.h"
#include "pkg/strutil/http_header.h"
#include "pkg/strutil/quote.h"

namespace sdk {
namespace {

// libcurl is opened on the first request rather than linked: with its two
// dozen libraries of its own it was most of the loader's work at start-up,
// and many commands never make a request.
// The soname of the libcurl the program was built against (set by the build).
constexpr const char* kSoname = ZEL_CURL_SONAME;

// The types come from curl's header through decltype, which does not evaluate its operand, so no
// link-time reference arises. easy_setopt is variadic: an argument must already have the type its
// option reads, hence the 1L constants and the casts to long and curl_off_t further down.
struct CurlLib {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_share_cleanup) share_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Looks up one symbol and casts it to the type of `fn`. The calls are chained with &&, so the
// first failure ends the chain and `missing` names that symbol.
template <class F>
bool Bind(const char* name, F& fn, std::string& missing) {
  auto address = lazylib::Symbol(kSoname, name);
  fn = address.ok() ? reinterpret_cast<F>(*address) : nullptr;
  if (!fn) missing = name;
  return fn != nullptr;
}

// The library, loaded and initialised once per process; the error says why not.
const errors::Result<const CurlLib*>& Curl() {
  // Initialisation of a local static is thread-safe and happens once, so concurrent first requests
  // wait for one load. A failure is kept as well: later calls get the same error without another
  // try.
  static const errors::Result<const CurlLib*> lib = []() -> errors::Result<const CurlLib*> {
    auto handle = lazylib::Open(kSoname);
    if (!handle.ok()) return handle.error();
    // Static, because the returned pointer is used for the rest of the process.
    static CurlLib l;
    std::string missing;
    bool ok = Bind("curl_global_init", l.global_init, missing) &&
              Bind("curl_easy_init", l.easy_init, missing) &&
              Bind("curl_easy_setopt", l.easy_setopt, missing) &&
              Bind("curl_easy_perform", l.easy_perform, missing) &&
              Bind("curl_easy_getinfo", l.easy_getinfo, missing) &&
              Bind("curl_easy_strerror", l.easy_strerror, missing) &&
              Bind("curl_easy_cleanup", l.easy_cleanup, missing) &&
              Bind("curl_share_init", l.share_init, missing) &&
              Bind("curl_share_setopt", l.share_setopt, missing) &&
              Bind("curl_share_cleanup", l.share_cleanup, missing) &&
              Bind("curl_slist_append", l.slist_append, missing) &&
              Bind("curl_slist_free_all", l.slist_free_all, missing);
    if (!ok) return errors::Error("cannot load libcurl: no symbol " + missing);
    if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return errors::Error("cannot load libcurl: initialisation failed");
    }
    return &l;
  }();
  return lib;
}

bool IsTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

// Refusing control bytes other than tab keeps CR and LF out, so a value cannot start a header line
// of its own. The unsigned type matters: bytes from 0x80 up pass, whereas as negative chars they
// would compare below 0x20.
bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// "Get", "Post": how failures name the method.
std::string MethodWord(const std::string& method) {
  // The default also keeps the string non-empty; substr(1) on an empty view would throw.
  std::string m = method.empty() ? "GET" : method;
  return m.substr(0, 1) + strutil::AsciiLower(std::string_view(m).substr(1));
}

// An unset variable and an empty one look the same to the callers.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Compares the host as text, without resolving it. Once uses this to bypass any proxy.
bool IsLoopback(const std::string& host) {
  return strutil::EqualFold(host, "localhost") || host.rfind("127.", 0) == 0 || host == "::1";
}

// host:port with the scheme's default port filled in.
std::string CanonicalAddr(const Url& u) {
  std::string host = strutil::AsciiLower(u.Hostname());
  // The last colon starts a port only if no ']' follows it and something comes after it. So
  // "[::1]:8080" has port 8080, while "[::1]" and "host:" get the scheme's default.
  size_t colon = u.host.rfind(':');
  bool has_port = colon != std::string::npos && u.host.find(']', colon) == std::string::npos &&
                  colon + 1 < u.host.size();
  std::string port = has_port ? u.host.substr(colon + 1) : (u.scheme == "https" ? "443" : "80");
  return host + ":" + port;
}

// Whether a credential header may follow a redirect from `from` to `to`.
bool SameOrSubdomain(const Url& from, const Url& to) {
  std::string i = CanonicalAddr(from), d = CanonicalAddr(to);
  if (i == d) return true;
  // The comparison includes the port and a leading dot: "api.example.test:443" ends in
  // ".example.test:443" and matches, while "badexample.test:443" does not. The size test comes
  // first so that the subtraction cannot wrap. It works one way only: going from a subdomain to
  // its parent does not match.
  return d.size() > i.size() && d.compare(d.size() - i.size() - 1, i.size() + 1, "." + i) == 0;
}

// Whether the two URLs are of one origin: scheme, host and port.
bool SameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && CanonicalAddr(a) == CanonicalAddr(b);
}

// Other 3xx codes, such as 304, are final answers for Do.
bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The state of one transfer, handed to the callbacks as their user pointer. libcurl calls them on
// the thread that runs easy_perform, so no lock is needed.
struct Exchange {
  HttpResponse response;
  const HttpRequest* request = nullptr;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::uint64_t max_body = 0;
  // What happened to the body, once it started.
  bool body_started = false;
  // Settled by StartBody for the whole body, which therefore never splits between sink and memory.
  bool to_sink = false;
  // Why the transfer was cut short by one of the callbacks.
  bool deadline_passed = false;
  bool too_large = false;
  // Kept whole so that Once can return the sink's own error unchanged.
  std::optional<errors::Error> sink_error;
};

// Room for a body this large is made before it arrives; past it, the body grows
// as it comes. The length is the peer's word, so it only bounds a reservation.
constexpr uint64_t kMaxBodyReservation = uint64_t{256} << 20;

// Makes room for the body a Content-Length announces, so that a large answer is
// received into one buffer of its size: growing by doubling would copy it
// several times into fresh memory and leave up to twice its size in use.
void ReserveBody(Exchange& ex, std::string_view length) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
  // Only a plain number that fits counts: "12, 12" leaves `end` short of the end and an overflow
  // sets `ec`; both skip the reservation.
  if (ec != std::errc() || end != length.data() + length.size()) return;
  try {
    std::string& body = ex.response.body;
    // The smallest of the three wins: with a max_body of 1 GiB, an announced 5 GiB reserves 256
    // MiB.
    body.reserve(static_cast<size_t>(std::min({value, kMaxBodyReservation, ex.max_body})));
  } catch (const std::exception&) {
    // Only a hint: the body still grows as it arrives.
  }
}

// The head of the answer is complete: its body goes to the sink, or into
// memory.
void StartBody(Exchange& ex) {
  ex.body_started = true;
  const HttpResponse& r = ex.response;
  BodySink* sink = ex.request->sink;
  // The body of a redirect that Do will follow must not reach the sink, which would otherwise
  // receive it ahead of the real answer. A redirect without a Location is final, so its body may
  // go there.
  bool followed = IsRedirect(r.status_code) && !r.Header("Location").empty();
  if (sink && !followed && sink->Accept(r)) {
    ex.to_sink = true;
    return;
  }
  if (std::string length = r.Header("Content-Length"); !length.empty()) ReserveBody(ex, length);
}

// libcurl passes one complete header line per call, without a terminating null. Every path returns
// the full length, since any other value would fail the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after 1xx answers or a proxy CONNECT) starts over.
    HttpResponse& r = ex->response;
    r = HttpResponse();
    // "HTTP/1.1 404 Not Found" gives proto "HTTP/1.1", code 404 and status "404 Not Found";
    // "HTTP/2 200" gives status "200 OK". Without a space the whole line becomes the proto and the
    // status stays empty.
    size_t sp = line.find(' ');
    r.proto = std::string(line.substr(0, sp));
    std::string_view status = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
    // atoi gives 0 when there is no number; Once then asks libcurl for the code.
    r.status_code = std::atoi(std::string(status.substr(0, 3)).c_str());
    if (r.proto.rfind("HTTP/2", 0) == 0 || r.proto.rfind("HTTP/3", 0) == 0) {
      // These protocols carry no reason phrase; the status line gets the standard one.
      r.status = std::to_string(r.status_code) + " " + StatusText(r.status_code);
    } else {
      r.status = std::string(status);
    }
    return size * n;
  }
  // Names as sent: the dumps show them so, and look-ups ignore case anyway.
  if (auto field = strutil::ParseHeaderLine(line, strutil::HeaderNameCase::kAsSent)) {
    // Repeated headers keep an entry each, in order of arrival, which HeaderValues relies on.
    ex->response.headers.emplace_back(std::move(field->name), std::move(field->value));
  }
  return size * n;
}

// Returning less than given makes libcurl stop the transfer.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // The headers are complete by now, so the sink can judge the answer by them.
  if (!ex->body_started) StartBody(*ex);
  std::string_view bytes(data, size * n);
  // Bytes for the sink do not count towards max_body, which limits only what is held in memory.
  if (ex->to_sink) {
    if (auto st = ex->request->sink->Write(bytes); !st) {
      ex->sink_error = st.error();
      return 0;
    }
    return bytes.size();
  }
  std::string& body = ex->response.body;
  // The body never exceeds max_body, so the subtraction cannot wrap, while adding the sizes might
  // overflow. With a limit of 10 and 8 bytes held, a piece of 2 still fits and a piece of 3 stops
  // the transfer.
  if (bytes.size() > ex->max_body - body.size()) {
    ex->too_large = true;
    return 0;
  }
  body.append(bytes);
  return bytes.size();
}

// Called about once a second at least, also while nothing arrives.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  // A non-zero return aborts the transfer with the same libcurl code for a passed deadline and for
  // a cancelled context; the flag lets Once tell them apart. A deadline of time_point::max() is
  // never reached.
  if (std::chrono::steady_clock::now() >= ex->deadline) {
    ex->deadline_passed = true;
    return 1;
  }
  return ex->request->context && ex->request->context->Cancelled() ? 1 : 0;
}

std::string Seconds(std::chrono::milliseconds d) {
  // 30000 ms reads "30s", while 1500 ms reads "1500ms" so that no fraction is lost.
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// The deleters carry the function table because the free functions are known only at run time.
struct SlistFree {
  const CurlLib* lib;
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
};
struct EasyFree {
  const CurlLib* lib;
  void operator()(CURL* c) const { lib->easy_cleanup(c); }
};

}  // namespace

struct CurlHttpClient::Impl {
  // Made on the first request, with the library.
  std::once_flag share_once;
  const CurlLib* lib = nullptr;
  CURLSH* share = nullptr;
  CurlTimeouts timeouts;
  // One mutex for each kind of shared data; libcurl names the kind in every lock call, and it
  // serves as the index.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  // The access mode is ignored: shared and exclusive requests both take the mutex exclusively.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }

  // Loads the library and makes the shared connection and DNS cache.
  errors::Status Start();

  // One exchange without following redirects, to end by `deadline`.
  // `redirect_to` receives the absolute Location of a redirect answer.
  errors::Result<HttpResponse> Once(const HttpRequest& req, const Url& url,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::string& redirect_to);
};

CurlHttpClient::CurlHttpClient(CurlTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
  impl_->timeouts = timeouts;
}

CurlHttpClient::~CurlHttpClient() {
  // `share` is null if no request got as far as Start, and then `lib` is null too. libcurl refuses
  // to free a share still in use, so the client must outlive its running requests.
  if (impl_->share) impl_->lib->share_cleanup(impl_->share);
}

errors::Status CurlHttpClient::Impl::Start() {
  const auto& loaded = Curl();
  // Returning before call_once leaves `share_once` unused on failure, so `lib` is only ever set to
  // a loaded library.
  if (!loaded) return loaded.error();
  std::call_once(share_once, [&] {
    lib = *loaded;
    share = lib->share_init();
    // The lock functions go in before any data is shared, since requests on several threads use
    // this one handle.
    lib->share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    lib->share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    // The lock callbacks get this address back, so the Impl must not move; the client holds it by
    // unique_ptr.
    lib->share_setopt(share, CURLSHOPT_USERDATA, this);
    // Each exchange has its own easy handle, so connections, DNS results and TLS sessions carry
    // over to the next request only through this share.
    lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  });
  return errors::Ok();
}

errors::Result<HttpResponse> CurlHttpClient::Impl::Once(
    const HttpRequest& req, const Url& url, std::chrono::steady_clock::time_point deadline,
    std::string& redirect_to) {
  std::unique_ptr<CURL, EasyFree> curl(lib->easy_init(), EasyFree{lib});
  if (!curl) return errors::Error("cannot start a transfer");
  CURL* h = curl.get();
  Url target = url;
  // A fragment is not part of what goes to the server. `url` keeps it for the error text.
  target.fragment.clear();
  std::string url_text = target.String();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Exchange ex;
  ex.request = &req;
  ex.deadline = deadline;
  ex.max_body = timeouts.max_body;

  lib->easy_setopt(h, CURLOPT_SHARE, share);
  lib->easy_setopt(h, CURLOPT_URL, url_text.c_str());
  // Keeps libcurl from collapsing "/./" and "/../", so the path goes out as the caller wrote it.
  lib->easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // Stops libcurl from using signals for its timeouts, which would not work well with several
  // threads.
  lib->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  lib->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  lib->easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  lib->easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  lib->easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  // libcurl leaves the progress callback off by default; without this line neither the deadline
  // nor a cancellation would stop a transfer.
  lib->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  lib->easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  lib->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  // Less than one byte a second for the whole period: the peer has gone quiet.
  lib->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // This option counts in seconds and the connect timeout above in milliseconds, so the units of
  // the two durations matter.
  lib->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.no_progress.count()));

  std::string ca_file = Getenv("SSL_CERT_FILE"), ca_dir = Getenv("SSL_CERT_DIR");
  // When these are unset, libcurl keeps its built-in certificate locations.
  if (!ca_file.empty()) lib->easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  if (!ca_dir.empty()) lib->easy_setopt(h, CURLOPT_CAPATH, ca_dir.c_str());

  std::string proxy;
  if (IsLoopback(url.Hostname())) {
    // "*" matches every host, so a proxy set in the environment is not used for loopback
    // addresses.
    lib->easy_setopt(h, CURLOPT_NOPROXY, "*");
  } else if (url.scheme == "http" && Getenv("http_proxy").empty() &&
             !(proxy = Getenv("HTTP_PROXY")).empty()) {
    // libcurl reads only the lower-case name for plain HTTP.
    lib->easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  }

  // Both arms give a temporary string, whose life the reference extends to the end of the
  // function.
  const std::string& method = req.method.empty() ? std::string("GET") : req.method;
  if (req.body) {
    // The explicit size lets the body contain null bytes. libcurl does not copy POSTFIELDS, so
    // `req.body` must stay unchanged until easy_perform returns.
    lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    lib->easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    // POSTFIELDS selects POST; CUSTOMREQUEST replaces just the method word and leaves the body
    // handling alone.
    if (method != "POST") lib->easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    // NOBODY also tells libcurl to expect no body; a mere change of the method word would leave it
    // waiting for one.
    lib->easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // These methods normally carry a body, so an empty one is sent with an explicit length of
    // zero.
    lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    lib->easy_setopt(h, CURLOPT_POSTFIELDS, "");
    if (method != "POST") lib->easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    lib->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // DELETE, for example, goes out in the shape of a GET, without a body.
    if (method != "GET") lib->easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* list = nullptr;
  bool has_accept = false, has_expect = false, has_content_type = false;
  for (const auto& [name, value] : req.headers) {
    // libcurl derives these three from the URL and the body; a copy from the caller could
    // contradict what is really sent.
    if (strutil::EqualFold(name, "Host") || strutil::EqualFold(name, "Content-Length") ||
        strutil::EqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    has_accept = has_accept || strutil::EqualFold(name, "Accept");
    has_expect = has_expect || strutil::EqualFold(name, "Expect");
    has_content_type = has_content_type || strutil::EqualFold(name, "Content-Type");
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = lib->slist_append(list, line.c_str());
  }
  // Keep libcurl from adding headers of its own.
  if (!has_accept) list = lib->slist_append(list, "Accept:");
  // A name with a bare colon removes libcurl's own header. For Expect this also avoids waiting for
  // a 100 answer before a large body is sent.
  if (!has_expect) list = lib->slist_append(list, "Expect:");
  if (!has_content_type) list = lib->slist_append(list, "Content-Type:");
  std::unique_ptr<curl_slist, SlistFree> headers(list, SlistFree{lib});
  // libcurl keeps the pointer and does not copy the list, so `headers` must hold it until the
  // transfer is over.
  lib->easy_setopt(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = lib->easy_perform(h);
  // The reasons noted by the callbacks are checked before libcurl's code, which says only that a
  // callback stopped the transfer. The sink's error is returned as it is, the others with method
  // and URL in front.
  if (rc != CURLE_OK) {
    if (ex.sink_error) return *ex.sink_error;
    std::string cause;
    if (ex.deadline_passed) {
      cause = "no complete answer within " + Seconds(timeouts.total) +
              " (the time allowed for a request)";
    } else if (ex.too_large) {
      cause = "the answer is larger than " + std::to_string(timeouts.max_body) +
              " bytes (the largest answer held in memory)";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
      cause = "context canceled";
    } else {
      // The buffer holds the more detailed message but may be empty; the general text for the code
      // then takes its place.
      cause = errbuf[0] ? errbuf : lib->easy_strerror(rc);
    }
    return errors::Error(MethodWord(method) + " " + strutil::Quote(url.String()) + ": " + cause);
  }
  char* location = nullptr;
  // libcurl resolves Location against the request URL. The string belongs to the easy handle and
  // is gone after its cleanup, so it is copied here.
  lib->easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  redirect_to = location ? location : "";
  if (ex.response.status_code == 0) {
    long code = 0;
    lib->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    ex.response.status_code = static_cast<int>(code);
  }
  return std::move(ex.response);
}

errors::Result<HttpResponse> CurlHttpClient::Do(const HttpRequest& request) {
  // A working copy, since redirects rewrite its URL, method, headers and body.
  HttpRequest req = request;
  if (req.method.empty()) req.method = "GET";
  auto fail = [&](const std::string& url, const std::string& cause) {
    return errors::Error(MethodWord(req.method) + " " + strutil::Quote(url) + ": " + cause);
  };
  // The headers are checked before the library is loaded or anything is sent, and redirects add
  // only a Referer later.
  for (const auto& [name, value] : req.headers) {
    if (!ValidHeaderName(name)) {
      return errors::Error("net/http: invalid header field name " + strutil::Quote(name));
    }
    if (!ValidHeaderValue(value)) {
      return errors::Error("net/http: invalid header field value for " + strutil::Quote(name));
    }
  }
  if (auto st = impl_->Start(); !st) return fail(req.url, st.error().Message());
  // Set once before the loop, so all hops share it: with a total of 30 s, a first hop of 20 s
  // leaves 10 s for the rest. A total of zero or less means no limit.
  const auto deadline = impl_->timeouts.total.count() > 0
                            ? std::chrono::steady_clock::now() + impl_->timeouts.total
                            : std::chrono::steady_clock::time_point::max();
  std::vector<Url> visited;
  for (;;) {
    auto url = Url::Parse(req.url);
    if (!url) return fail(req.url, url.error().Message());
    if (url->scheme != "http" && url->scheme != "https") {
      return fail(req.url, "unsupported protocol scheme " + strutil::Quote(url->scheme));
    }
    if (url->host.empty()) return fail(req.url, "http: no Host in request URL");
    // `visited` holds one entry per redirect answered, so at most 10 requests go out: the tenth
    // redirect raises the size to 10 and the call ends here.
    if (visited.size() >= 10) return fail(req.url, "stopped after 10 redirects");
    // Catches a cancellation before the first transfer or between two hops, when no progress
    // callback runs.
    if (req.context && req.context->Cancelled()) return fail(req.url, "context canceled");

    std::string location;
    auto response = impl_->Once(req, *url, deadline, location);
    if (!response) return response;
    int code = response->status_code;
    if (!IsRedirect(code) || location.empty()) return response;

    auto next = Url::Parse(location);
    if (!next)
      return fail(req.url, "failed to parse Location header " + strutil::Quote(location) + ": " +
                               next.error().Message());
    // A POST answered with 302 continues as a GET without a body, and a HEAD stays a HEAD. 307 and
    // 308 repeat the method and the body.
    if (code != 307 && code != 308) {
      if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
      req.body.reset();
    } else if (req.body && req.credentials_in_body && !SameOrigin(*url, *next)) {
      // Only 307 and 308 send the body again, so only they need this check. It is stricter than
      // the header rule below: a subdomain counts as another origin.
      return fail(req.url, "refusing to follow the redirect to " + strutil::Quote(location) +
                               ": the request's body holds credentials");
    }
    // Credentials do not follow a redirect to another host.
    if (!SameOrSubdomain(*url, *next)) {
      // The headers are erased from the working copy, so they do not return if a later hop leads
      // back to the first host.
      std::erase_if(req.headers, [](const auto& kv) {
        return strutil::EqualFold(kv.first, "Authorization") ||
               strutil::EqualFold(kv.first, "Www-Authenticate") ||
               strutil::EqualFold(kv.first, "Cookie") || strutil::EqualFold(kv.first, "Cookie2");
      });
    }
    // Drops the Referer of the previous hop, so that there is at most one and none at all after a
    // step from https to http.
    std::erase_if(req.headers,
                  [](const auto& kv) { return strutil::EqualFold(kv.first, "Referer"); });
    if (!(url->scheme == "https" && next->scheme == "http")) {
      // The page address is passed on without its fragment and user info, so a name or password in
      // the URL does not reach the next server.
      Url ref = *url;
      ref.fragment.clear();
      ref.has_user = false;
      ref.user_info.clear();
      req.headers.emplace_back("Referer", ref.String());
    }
    visited.push_back(*url);
    req.url = location;
  }
}

std::string StatusText(int code) {
  static const std::map<int, std::string> kTexts = {{100, "Continue"},
                                                    {101, "Switching Protocols"},
                                                    {102, "Processing"},
                                                    {103, "Early Hints"},
                                                    {200, "OK"},
                                                    {201, "Created"},
                                                    {202, "Accepted"},
                                                    {203, "Non-Authoritative Information"},
                                                    {204, "No Content"},
                                                    {205, "Reset Content"},
                                                    {206, "Partial Content"},
                                                    {207, "Multi-Status"},
                                                    {208, "Already Reported"},
                                                    {226, "IM Used"},
                                                    {300, "Multiple Choices"},
                                                    {301, "Moved Permanently"},
                                                    {302, "Found"},
                                                    {303, "See Other"},
                                                    {304, "Not Modified"},
                                                    {305, "Use Proxy"},
                                                    {307, "Temporary Redirect"},
                                                    {308, "Permanent Redirect"},
                                                    {400, "Bad Request"},
                                                    {401, "Unauthorized"},
                                                    {402, "Payment Required"},
                                                    {403, "Forbidden"},
                                                    {404, "Not Found"},
                                                    {405, "Method Not Allowed"},
                                                    {406, "Not Acceptable"},
                                                    {407, "Proxy Authentication Required"},
                                                    {408, "Request Timeout"},
                                                    {409, "Conflict"},
                                                    {410, "Gone"},
                                                    {411, "Length Required"},
                                                    {412, "Precondition Failed"},
                                                    {413, "Request Entity Too Large"},
                                                    {414, "Request URI Too Long"},
                                                    {415, "Unsupported Media Type"},
                                                    {416, "Requested Range Not Satisfiable"},
                                                    {417, "Expectation Failed"},
                                                    {418, "I'm a teapot"},
                                                    {421, "Misdirected Request"},
                                                    {422, "Unprocessable Entity"},
                                                    {423, "Locked"},
                                                    {424, "Failed Dependency"},
                                                    {425, "Too Early"},
                                                    {426, "Upgrade Required"},
                                                    {428, "Precondition Required"},
                                                    {429, "Too Many Requests"},
                                                    {431, "Request Header Fields Too Large"},
                                                    {451, "Unavailable For Legal Reasons"},
                                                    {500, "Internal Server Error"},
                                                    {501, "Not Implemented"},
                                                    {502, "Bad Gateway"},
                                                    {503, "Service Unavailable"},
                                                    {504, "Gateway Timeout"},
                                                    {505, "HTTP Version Not Supported"},
                                                    {506, "Variant Also Negotiates"},
                                                    {507, "Insufficient Storage"},
                                                    {508, "Loop Detected"},
                                                    {510, "Not Extended"},
                                                    {511, "Network Authentication Required"}};
  // An unknown code gives an empty text; OnHeader then builds "299 " for a 299 over HTTP/2.
  auto it = kTexts.find(code);
  return it == kTexts.end() ? "" : it->second;
}

std::shared_ptr<HttpClient> DefaultHttpClient() {
  // All users of the default client share its connections. Creating it does not load libcurl; the
  // first request does.
  static std::shared_ptr<HttpClient> client = std::make_shared<CurlHttpClient>();
  return client;
}

// Returns the first match. A missing header and an empty one both give "", so use HeaderValues to
// tell them apart.
std::string HeaderValue(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (strutil::EqualFold(k, name)) return v;
  }
  return "";
}

// Keeps every match in order, as needed for headers that may repeat, such as Set-Cookie. The
// result is empty if the name is absent.
std::vector<std::string> HeaderValues(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (strutil::EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

}  // namespace sdk
