/*
 * Splits URLs into their parts, writes them back, and escapes or unescapes text by the rules of
 * the part it belongs to. `Escape` and `Unescape` do the byte work under a `Mode`, with
 * `ShouldEscape` deciding what may stand plain. `Url::Parse` takes off the fragment, then the
 * scheme and the query, then the authority, and decodes what is left as the path. Path and
 * fragment are held decoded, with their written form beside them when plain escaping would not
 * give it back. `Url::String` and `Url::RequestURI` use that written form as long as it still fits
 * the decoded value.
 */
#include "pkg/sdk/url.h"

#include <algorithm>

#include "pkg/strutil/hex.h"
#include "pkg/strutil/quote.h"

namespace sdk {
namespace {

// The part of a URL being read or written. The same byte can be plain in one and special in
// another: "/" stays as it is in kPath but becomes "%2F" in kPathSegment.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

// ASCII only and independent of the locale; a byte of 0x80 or more is not alphanumeric here, so it
// goes on to the escaping rules.
bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True when `c` cannot stand as it is in a part of this mode. The checks run from general to
// special, and a byte that no rule lets through is escaped.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // `Unescape` refuses most escapes of ASCII bytes in a host, so these bytes have to be allowed
    // plain: written as an escape, they could not be read back.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          // Within a whole path "/" separates segments and must stay; of this group just "?" would
          // end the path.
          return c == '?';
        case Mode::kPathSegment:
          // The text is one segment, so a "/" in it would split it in two; ";" and "," are escaped
          // as well.
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          // A plain ":" would end the user name, and "@", "/" or "?" could be taken for the end of
          // the user info.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        // Only "/", "?" and "@" get here for a host or zone, the others of this group having
        // returned above; they leave the switch and are escaped.
        case Mode::kHost:
        case Mode::kZone:
          break;
      }
  }
  if (mode == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Read as unsigned, so that the shift below gives an index from 0 to 15 for bytes past ASCII
  // too. For example "a b/" becomes "a%20b%2F" as a path segment and "a+b%2F" as a query
  // component.
  for (unsigned char c : s) {
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode) && !(mode == Mode::kZone && c >= 0x80)) {
      // A zone's bytes past ASCII are written as they are: escaped, a zone
      // may not hold them (net/url writes them so, and then refuses them).
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Decodes `s`, failing at the first bad escape. In the host modes it also checks the bytes that
// are not escaped, so for a host this is validation as well as decoding.
errors::Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  const bool host = mode == Mode::kHost || mode == Mode::kZone;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // The length is tested first, so the two digits are read only when both are there. The
      // message quotes up to three bytes: "%zz" in full, or "%4" when the text ends early.
      if (i + 2 >= s.size() || !strutil::IsHexDigit(s[i + 1]) || !strutil::IsHexDigit(s[i + 2])) {
        return errors::Error("invalid URL escape " + strutil::Quote(s.substr(i, 3)));
      }
      // The first digit counts sixteen: "%2F" gives 2 * 16 + 15 = 47, which is "/".
      const auto byte = static_cast<unsigned char>(strutil::HexDigitValue(s[i + 1]) * 16 +
                                                   strutil::HexDigitValue(s[i + 2]));
      const bool percent = s.substr(i, 3) == "%25";
      // A host escapes only bytes past ASCII ("%41" and "%2F" are refused, so
      // no escape can put a letter, or a "/", into it), and the percent sign
      // of an IPv6 zone; a zone only what a host could hold as it is (no byte
      // past ASCII), and a blank.
      if ((mode == Mode::kHost && byte < 0x80 && !percent) ||
          (mode == Mode::kZone && !percent && byte != ' ' && ShouldEscape(byte, Mode::kHost))) {
        return errors::Error("invalid URL escape " + strutil::Quote(s.substr(i, 3)));
      }
      out += static_cast<char>(byte);
      i += 3;
    } else if (c == '+') {
      // "+" means a blank in a query only; in a path or a password it is an ordinary plus.
      out += mode == Mode::kQueryComponent ? ' ' : '+';
      ++i;
    } else {
      // Bytes past ASCII may stand plain in a host. An ASCII byte that would need escaping, such
      // as a blank, is an error rather than being let through.
      if (host && static_cast<unsigned char>(c) < 0x80 &&
          ShouldEscape(static_cast<unsigned char>(c), mode)) {
        return errors::Error("invalid character " + strutil::Quote(s.substr(i, 1)) +
                             " in host name");
      }
      out += c;
      ++i;
    }
  }
  return out;
}

// Whether `s` could be the written form of a part in this mode. It lets "[" and "]" through
// although `Escape` would encode them in a path, so a path written "/[a]" keeps its brackets. A
// "%" passes without a look at its digits; the callers run `Unescape` next, which checks them.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        continue;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

errors::Error ParseError(std::string_view raw, const std::string& message) {
  return errors::Error("parse " + strutil::Quote(raw) + ": " + message);
}

// The scheme and the rest; an empty scheme when there is none.
errors::Result<std::pair<std::string, std::string_view>> SplitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must start with a letter, so "1a:b" has none and the whole text is the rest.
      if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return errors::Error("missing protocol scheme");
      return std::pair<std::string, std::string_view>{std::string(raw.substr(0, i)),
                                                      raw.substr(i + 1)};
    }
    // Another character before a ":", such as the "/" in "a/b:c", means that the colon belongs to
    // a path and there is no scheme.
    return std::pair<std::string, std::string_view>{"", raw};
  }
  return std::pair<std::string, std::string_view>{"", raw};
}

// Whether `port` is "" or ":" and digits.
bool ValidOptionalPort(std::string_view port) {
  // A lone ":" passes too, since there is no digit after it to fail the test.
  return port.empty() || (port[0] == ':' && std::all_of(port.begin() + 1, port.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          }));
}

// The host and the port of `host_port`: the port the digits after the last
// ":", the host without the brackets of an IPv6 address (up to the last "]",
// since a zone may hold one).
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view host_port) {
  std::string_view host = host_port, port;
  // A colon inside an IPv6 address is not taken for the port's: the last one in "[::1]" is
  // followed by "1]", which is not all digits. For "[::1]:80" the port is "80" and the host "::1".
  // Both results are views into `host_port`.
  if (size_t colon = host.rfind(':');
      colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return {host, port};
}

// The host as written: a zone's bytes by its own rule (see `Escape`).
std::string EscapeHost(std::string_view host) {
  size_t zone = host.starts_with('[') ? host.find('%') : std::string_view::npos;
  size_t close = host.rfind(']');
  // A zone needs a "%" inside the brackets; without one the host is escaped by a single rule.
  if (zone == std::string_view::npos || close == std::string_view::npos || close < zone) {
    return Escape(host, Mode::kHost);
  }
  // The decoded host "[fe80::1%en0]" is written in three pieces, "[fe80::1", "%25en0" and "]",
  // which is the form `ParseHost` reads back.
  return Escape(host.substr(0, zone), Mode::kHost) +
         Escape(host.substr(zone, close - zone), Mode::kZone) +
         Escape(host.substr(close), Mode::kHost);
}

// The host and port of an authority, as `Url::host` holds them.
errors::Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return errors::Error("missing ']' in host");
    // What follows the last "]" can be a port or nothing, so "[::1]x" is refused.
    std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return errors::Error("invalid port " + strutil::Quote(port) + " after host");
    }
    // "%25" starts an IPv6 zone ("[fe80::1%25en0]"), which escapes by rules
    // of its own.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      // The zone piece starts at its "%25" and ends before the "]", so "[fe80::1%25en0]:80" is
      // decoded as "[fe80::1", "%en0" and "]:80" and joined again, brackets and port included.
      auto before = Unescape(host.substr(0, zone), Mode::kHost);
      if (!before) return before.error();
      auto in_zone = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!in_zone) return in_zone.error();
      auto after = Unescape(host.substr(close), Mode::kHost);
      if (!after) return after.error();
      return *before + *in_zone + *after;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets the last colon has to start the port: "h:80" and "h:" pass, "h:8a" does
    // not.
    std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) {
      return errors::Error("invalid port " + strutil::Quote(port) + " after host");
    }
  }
  return Unescape(host, Mode::kHost);
}

// RFC 3986's userinfo: unreserved characters, escapes, sub-delimiters and
// ":" (and "@", which only the last one ends). Each byte past ASCII is one
// the rule does not take, as for net/url, which reads them as characters.
bool ValidUserinfo(std::string_view s) {
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  return std::all_of(s.begin(), s.end(), [](char c) {
    return IsAlnum(static_cast<unsigned char>(c)) || kAllowed.find(c) != std::string_view::npos;
  });
}

// Fills the user and host fields of `url`. They are set after all the checks have passed, so a
// failure leaves `url` as it was.
errors::Status ParseAuthority(std::string_view authority, Url& url) {
  // The last "@" ends the user info, so in "a@b@h" the user is "a@b" and the host is "h".
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  if (at != std::string_view::npos) {
    std::string_view user_info = authority.substr(0, at);
    if (!ValidUserinfo(user_info)) return errors::Error("net/url: invalid userinfo");
    // The name and the password are each unescaped; a bad escape fails.
    size_t colon = user_info.find(':');
    // The decoded parts are dropped, as this loop just checks them. With no colon the first part
    // is the whole user info and the second is empty.
    for (std::string_view part :
         {user_info.substr(0, colon),
          colon == std::string_view::npos ? std::string_view() : user_info.substr(colon + 1)}) {
      if (auto unescaped = Unescape(part, Mode::kUserPassword); !unescaped) {
        return unescaped.error();
      }
    }
    // The flag tells "@h", which has an empty user, from "h", which has none. The text is kept
    // undecoded because the split at ":" has to come first: in "a%3Ab:c" the name is "a:b".
    url.has_user = true;
    url.user_info = std::string(user_info);
  }
  url.host = *host;
  return errors::Ok();
}

}  // namespace

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

errors::Result<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Mode::kQueryComponent);
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    // A key with an empty list writes nothing, while an empty value still writes "key=".
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

QueryValues ParseQuery(std::string_view query) {
  QueryValues out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // `query` moves on before any `continue`, so a skipped pair cannot stall the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Pairs that cannot be read are dropped without an error. From "a=1&&b=%zz&c" what remains is
    // "a" with "1" and "c" with an empty value.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // The first "=" splits the pair, so "a=b=c" has the value "b=c".
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    out[*key].push_back(*value);
  }
  return out;
}

errors::Result<Url> Url::Parse(std::string_view raw) {
  // The fragment goes first, so that a "?", "/" or ":" inside it has no say in how the rest is
  // split.
  size_t hash = raw.find('#');
  std::string_view u = raw.substr(0, hash);
  Url url;
  // Without the cast a byte past ASCII would be negative where char is signed, and would be
  // refused as a control character.
  if (std::any_of(u.begin(), u.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return ParseError(u, "net/url: invalid control character in URL");
  }
  if (u == "*") {
    url.path = "*";
  } else {
    auto scheme = SplitScheme(u);
    if (!scheme) return ParseError(u, scheme.error().Message());
    url.scheme = strutil::AsciiLower(scheme->first);
    std::string_view rest = scheme->second;
    // A single "?" at the very end means an empty query. It is remembered in `force_query`,
    // because an empty `raw_query` alone could not say that the "?" was there.
    if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
      url.force_query = true;
      rest.remove_suffix(1);
    } else {
      size_t q = rest.find('?');
      if (q != std::string_view::npos) {
        url.raw_query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
      }
    }
    bool opaque = false;
    // After a scheme, text that does not start with "/" is opaque, as in "mailto:a@b", and neither
    // host nor path is filled. Without a scheme it is a relative path, whose first segment may not
    // hold a colon: "1a:b" fails here.
    if (rest.empty() || rest[0] != '/') {
      if (!url.scheme.empty()) {
        url.opaque = std::string(rest);
        opaque = true;
      } else if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
        return ParseError(u, "first path segment in URL cannot contain colon");
      }
    }
    if (!opaque) {
      if (rest.substr(0, 2) == "//" && (!url.scheme.empty() || rest.substr(0, 3) != "///")) {
        std::string_view authority = rest.substr(2);
        size_t slash = authority.find('/');
        // The path has to be cut out before `authority` is shortened, and it keeps its leading
        // slash.
        rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
        authority = authority.substr(0, slash);
        if (auto st = ParseAuthority(authority, url); !st) {
          return ParseError(u, st.error().Message());
        }
      } else if (!url.scheme.empty() && !rest.empty() && rest[0] == '/') {
        url.omit_host = true;
      }
      auto path = Unescape(rest, Mode::kPath);
      if (!path) return ParseError(u, path.error().Message());
      url.path = *path;
      std::string escaped = Escape(url.path, Mode::kPath);
      // "/a%20b" is what escaping "/a b" gives, so nothing more is kept. "/a%2Fb" decodes to
      // "/a/b", which would be written with a plain slash, so the written form is stored.
      url.raw_path = escaped == rest ? "" : std::string(rest);
    }
  }
  if (hash != std::string_view::npos) {
    std::string_view frag = raw.substr(hash + 1);
    auto f = Unescape(frag, Mode::kFragment);
    if (!f) return ParseError(raw, f.error().Message());
    url.fragment = *f;
    // The same rule as for `raw_path`: the written form is stored only where escaping the decoded
    // fragment would give something else.
    url.raw_fragment = Escape(url.fragment, Mode::kFragment) == frag ? "" : std::string(frag);
  }
  return url;
}

// `raw_path` serves as a hint: it is used when it is well formed and still decodes to `path`. Code
// that changes `path` alone therefore gets the new path escaped afresh, not the old text.
std::string Url::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto p = Unescape(raw_path, Mode::kPath);
    if (p && *p == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string Url::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto f = Unescape(raw_fragment, Mode::kFragment);
    if (f && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

// The split at ":" comes before decoding, so an escaped colon stays part of the name. A bad escape
// gives an empty name; `Parse` has already refused those, so it takes a `user_info` set by other
// means.
std::string Url::Username() const {
  auto name =
      Unescape(std::string_view(user_info).substr(0, user_info.find(':')), Mode::kUserPassword);
  return name ? *name : std::string();
}

std::optional<std::string> Url::Password() const {
  size_t colon = user_info.find(':');
  // No colon means no password, while "u:" has an empty one; `String` writes the ":" for the
  // second alone.
  if (colon == std::string::npos) return std::nullopt;
  auto password = Unescape(std::string_view(user_info).substr(colon + 1), Mode::kUserPassword);
  return password ? *password : std::string();
}

// The target as a request line names it, with no host unless the opaque text holds one and with no
// fragment. An empty path becomes "/". An opaque text starting with "//" gets the scheme in front,
// which makes it a full URL.
std::string Url::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    // Appended: on assigning "/", g++ 12 at -O3 warns falsely (-Wrestrict).
    if (result.empty()) result.push_back('/');
  } else if (result.rfind("//", 0) == 0) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

std::string Url::Hostname() const { return std::string(SplitHostPort(host).first); }

std::string Url::Port() const { return std::string(SplitHostPort(host).second); }

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    bool authority = false;
    if (!scheme.empty() || !host.empty() || has_user) {
      if (!(omit_host && host.empty() && !has_user)) {
        // With a scheme but no host, user or path there is nothing to introduce, so "//" is left
        // out. The value is used again below to judge a path that starts with "//".
        authority = !host.empty() || !path.empty() || has_user;
        if (authority) out += "//";
        if (has_user) {
          // The name and the password are decoded and escaped again separately, so the ":" written
          // between them is the only plain one.
          out += Escape(Username(), Mode::kUserPassword);
          if (auto password = Password()) out += ":" + Escape(*password, Mode::kUserPassword);
          out += "@";
        }
        if (!host.empty()) out += EscapeHost(host);
      }
    }
    std::string p = EscapedPath();
    // Without an authority before it, a path starting "//" would read back
    // as one ("http:" and "//h/x"): its second slash is written escaped.
    if (!authority && p.starts_with("//")) p.replace(1, 1, "%2F");
    // A relative path straight after a host would run into its name: host "h" and path "x" are
    // written as "//h/x".
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    // Alone, a path such as "a:b" would read back as the scheme "a", so it is written "./a:b".
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    out += p;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  // Appended apart: on "#" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
  if (!fragment.empty()) out.append(1, '#').append(EscapedFragment());
  return out;
}

}  // namespace sdk
