// Fuzzes the URL reader, which takes server addresses and the locations a
// server redirects to: parsing must never crash, hang or leak; a URL that
// parses is written as a text that parses to the same parts, and that text
// is written again as itself; its host's name and port put together again
// are its host; the query codec gives back the values it encoded, and query
// escaping gives back the text it escaped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/sdk/url.h"
#include "pkg/strutil/quote.h"

namespace {

void Require(bool ok, const char* what, std::string_view in, std::string_view out = {}) {
  if (ok) return;
  std::fprintf(stderr, "%s\nin: %s\nout: %s\n", what, strutil::Quote(in).c_str(),
               strutil::Quote(out).c_str());
  std::abort();
}

// The parts a URL is made of, as its reader gives them.
std::string Parts(const sdk::Url& u) {
  auto password = u.Password();
  return strutil::Quote(u.scheme) + " " + strutil::Quote(u.opaque) + " " +
         (u.has_user ? strutil::Quote(u.Username()) : "-") + " " +
         (password ? strutil::Quote(*password) : "-") + " " + strutil::Quote(u.host) + " " +
         strutil::Quote(u.path) + " " + (u.force_query ? "?" : "") + strutil::Quote(u.raw_query) +
         " " + strutil::Quote(u.fragment);
}

void CheckUrl(std::string_view text) {
  auto url = sdk::Url::Parse(text);
  if (!url) return;
  // Brackets around the name of a host that has them, and ":" before a port
  // (or where the host ends with one).
  const std::string port = url->Port();
  std::string host = url->host.starts_with('[') ? "[" + url->Hostname() + "]" : url->Hostname();
  if (!port.empty() || url->host.ends_with(':')) host += ":" + port;
  Require(host == url->host, "the host's name and port are not the host", text, host);
  const std::string written = url->String();
  auto back = sdk::Url::Parse(written);
  Require(back.ok(), "what was written does not parse", text, written);
  sdk::Url meant = *url;
  // A relative path whose first segment holds a ":" is written after "./",
  // so that the segment is not read as a scheme (RFC 3986, 4.2).
  if (meant.scheme.empty() && meant.host.empty() && !meant.has_user && written.starts_with("./") &&
      !meant.path.starts_with("./")) {
    meant.path = "./" + meant.path;
  }
  Require(Parts(*back) == Parts(meant), "what was written parses to other parts", text, written);
  Require(back->String() == written, "what was written is written otherwise", written,
          back->String());
}

void CheckQuery(std::string_view text) {
  const sdk::QueryValues values = sdk::ParseQuery(text);
  const std::string encoded = sdk::EncodeQuery(values);
  Require(sdk::ParseQuery(encoded) == values, "an encoded query reads back otherwise", text,
          encoded);
  const std::string escaped = sdk::QueryEscape(text);
  auto unescaped = sdk::QueryUnescape(escaped);
  Require(unescaped.ok() && *unescaped == text, "an escaped text unescapes otherwise", text,
          escaped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckUrl(text);
  CheckQuery(text);
  return 0;
}
