#include "pkg/sdk/url.h"

#include <algorithm>

#include "pkg/strutil/quote.h"

namespace sdk {
namespace {

enum class Mode { kPath, kPathSegment, kHost, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost) {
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
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        case Mode::kHost:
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
  for (unsigned char c : s) {
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

errors::Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return errors::Error("invalid URL escape " + strutil::Quote(s.substr(i, 3)));
      }
      out += static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2]));
      i += 3;
    } else if (c == '+') {
      out += mode == Mode::kQueryComponent ? ' ' : '+';
      ++i;
    } else {
      if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 &&
          ShouldEscape(static_cast<unsigned char>(c), mode)) {
        return errors::Error("invalid character " + strutil::Quote(s.substr(i, 1)) + " in host name");
      }
      out += c;
      ++i;
    }
  }
  return out;
}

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
      if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return errors::Error("missing protocol scheme");
      return std::pair<std::string, std::string_view>{std::string(raw.substr(0, i)),
                                                      raw.substr(i + 1)};
    }
    return std::pair<std::string, std::string_view>{"", raw};
  }
  return std::pair<std::string, std::string_view>{"", raw};
}

errors::Status ParseAuthority(std::string_view authority, Url& url) {
  size_t at = authority.rfind('@');
  std::string_view host = authority;
  if (at != std::string_view::npos) {
    url.has_user = true;
    url.user_info = std::string(authority.substr(0, at));
    host = authority.substr(at + 1);
  }
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return errors::Error("missing ']' in host");
    std::string_view port = host.substr(close + 1);
    if (!port.empty() && (port[0] != ':' || !std::all_of(port.begin() + 1, port.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          }))) {
      return errors::Error("invalid port " + strutil::Quote(port) + " after host");
    }
  } else {
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      std::string_view port = host.substr(colon);
      if (!std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return errors::Error("invalid port " + strutil::Quote(port) + " after host");
      }
    }
  }
  auto unescaped = Unescape(host, Mode::kHost);
  if (!unescaped) return unescaped.error();
  url.host = *unescaped;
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
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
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
  size_t hash = raw.find('#');
  std::string_view u = raw.substr(0, hash);
  Url url;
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
      url.raw_path = escaped == rest ? "" : std::string(rest);
    }
  }
  if (hash != std::string_view::npos) {
    std::string_view frag = raw.substr(hash + 1);
    auto f = Unescape(frag, Mode::kFragment);
    if (!f) return ParseError(raw, f.error().Message());
    url.fragment = std::string(frag);
  }
  return url;
}

std::string Url::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto p = Unescape(raw_path, Mode::kPath);
    if (p && *p == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string Url::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.rfind("//", 0) == 0) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

std::string Url::Hostname() const {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return host.substr(0, host.rfind(':'));
}

std::string Url::Port() const {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || host.find(']', colon) != std::string::npos) return "";
  return host.substr(colon + 1);
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_user) {
      if (!(omit_host && host.empty() && !has_user)) {
        if (!host.empty() || !path.empty() || has_user) out += "//";
        if (has_user) out += user_info + "@";
        if (!host.empty()) out += Escape(host, Mode::kHost);
      }
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    out += p;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

}  // namespace sdk
