/*
 * Runs a table of URLs through ParseUrl and compares the scheme, host, port, path and query, then
 * the host header derived from them, with the expected text. The rows cover ports, escapes, IPv6
 * literals, fragments and refused input. A new case needs only a new row.
 */
#include "pkg/aws/url.h"

#include <gtest/gtest.h>

namespace aws {
namespace {

TEST(ParseUrlTest, PartsForSigningWithThePathAsWritten) {
  const struct {
    std::string url;
    std::string scheme, host, port, path, query, host_header;
  } cases[] = {
      {"https://sts.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15", "https",
       "sts.amazonaws.com", "", "/", "Action=GetCallerIdentity&Version=2011-06-15",
       "sts.amazonaws.com"},
      {"https://s3.eu-west-2.amazonaws.com", "https", "s3.eu-west-2.amazonaws.com", "", "/", "",
       "s3.eu-west-2.amazonaws.com"},
      // The escaping the URL has, even where the parser would write another.
      {"https://b.s3.amazonaws.com/logs%2fa%7Eb/c%20d?prefix=x%2F", "https", "b.s3.amazonaws.com",
       "", "/logs%2fa%7Eb/c%20d", "prefix=x%2F", "b.s3.amazonaws.com"},
      {"https://h/a/./b/../c", "https", "h", "", "/a/./b/../c", "", "h"},
      {"http://127.0.0.1:9000/bucket?tagging", "http", "127.0.0.1", "9000", "/bucket", "tagging",
       "127.0.0.1:9000"},
      {"http://127.0.0.1:80/", "http", "127.0.0.1", "80", "/", "", "127.0.0.1"},
      {"https://h:443/", "https", "h", "443", "/", "", "h"},
      {"http://h:443/", "http", "h", "443", "/", "", "h:443"},
      {"HTTPS://H:443", "https", "H", "443", "/", "", "H"},
      {"http://h:/x", "http", "h", "", "/x", "", "h"},
      {"http://[::1]:4566/q?a=1", "http", "[::1]", "4566", "/q", "a=1", "[::1]:4566"},
      {"http://[::1]/", "http", "[::1]", "", "/", "", "[::1]"},
      // A fragment is not sent, so it is not signed.
      {"https://h/p?a=1#frag", "https", "h", "", "/p", "a=1", "h"},
      {"https://h/p?", "https", "h", "", "/p", "", "h"},
      // Refused texts give nothing to sign but "/".
      {"https://h:x/p", "", "", "", "/", "", ""},
      {"https://h/%zz", "", "", "", "/", "", ""},
  };
  // EXPECT keeps going after a mismatch, so one run shows every wrong part of every row, each
  // labelled with its URL.
  for (const auto& c : cases) {
    UrlParts p = ParseUrl(c.url);
    EXPECT_EQ(p.scheme, c.scheme) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(p.path, c.path) << c.url;
    EXPECT_EQ(p.query, c.query) << c.url;
    EXPECT_EQ(p.HostHeader(), c.host_header) << c.url;
  }
}

}  // namespace
}  // namespace aws
