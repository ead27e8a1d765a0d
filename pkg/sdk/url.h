// URLs, path escaping and query encoding.
//
// Every client of this API, whatever its language, puts the same bytes on the
// wire, so the rules here follow the reference client's URL library (Go's
// net/url) exactly:
// - `PathEscape` keeps ASCII letters, digits and - _ . ~ $ & + : = @ and writes
//   every other byte as "%" and two upper-case hex digits ("/" is "%2F").
// - `QueryEscape` keeps letters, digits and - _ . ~, writes a blank as "+" and
//   every other byte as "%XX".
// - `EncodeQuery` writes keys in ascending byte order, each key's values in
//   order, as escaped key "=" escaped value, joined with "&".
// - `Url::Parse` splits scheme, authority, path, query and fragment; it rejects
//   control characters, bad "%" escapes (in a host any escape of an ASCII byte
//   but an IPv6 zone's "%25"; in the zone any but of a byte a host holds as it
//   is, of a blank and of "%"), invalid host characters and user information
//   outside RFC 3986's characters, with the same texts, naming the first bad
//   escape ("parse \"<url>\": invalid URL escape \"%zz\"", "net/url: invalid
//   userinfo").
// - `Url::String` writes the path and the fragment in their given escaping
//   when that escaping is valid, else re-escapes them; the user name and
//   password are written re-escaped. Unlike net/url, a path that starts with
//   "//" where no authority is written has its second slash escaped ("/%2F"),
//   so that it reads back as that path, not as a host; and the bytes past
//   ASCII of an IPv6 zone, which it reads as they are but not escaped, are
//   written as they are (net/url writes "%E9" there, which it then refuses).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

namespace sdk {

/// Query values: key to its values in order (the keys sort themselves).
using QueryValues = std::map<std::string, std::vector<std::string>>;

/// Escapes `s` to stand as one path segment.
std::string PathEscape(std::string_view s);
/// Escapes `s` to stand as a query key or value.
std::string QueryEscape(std::string_view s);
/// Undoes `QueryEscape` ("+" is a blank); fails on a bad "%" escape.
errors::Result<std::string> QueryUnescape(std::string_view s);
/// The query in the encoding described above.
std::string EncodeQuery(const QueryValues& values);
/// Parses a raw query; malformed pairs are skipped.
QueryValues ParseQuery(std::string_view raw_query);

struct Url {
  std::string scheme;     ///< lower case; "" when absent
  std::string opaque;     ///< "scheme:opaque" URLs
  std::string user_info;  ///< as given (escapes kept), without the "@"
  bool has_user = false;
  std::string host;      ///< host or host:port
  std::string path;      ///< unescaped
  std::string raw_path;  ///< the given escaping, when it differs from the default
  bool omit_host = false;
  bool force_query = false;
  std::string raw_query;     ///< without "?"
  std::string fragment;      ///< unescaped, without "#"
  std::string raw_fragment;  ///< the given escaping, when it differs from the default

  /// Parses an absolute or relative URL.
  static errors::Result<Url> Parse(std::string_view raw);
  /// The path as written on the wire.
  std::string EscapedPath() const;
  /// The fragment as written: its given escaping when that escaping is
  /// valid, else escaped ("\xff" as "%FF").
  std::string EscapedFragment() const;
  /// The user name and password of `user_info`, unescaped; the password is
  /// absent without a ":".
  std::string Username() const;
  std::optional<std::string> Password() const;
  /// The request target: escaped path (or "/") and "?query" when present.
  std::string RequestURI() const;
  /// The host without its port, and without the brackets of an IPv6 address
  /// (the first "[" and the last "]").
  std::string Hostname() const;
  /// The digits after the host's last ":" ("" when none follow it).
  std::string Port() const;
  /// The whole URL as text.
  std::string String() const;
};

}  // namespace sdk
