// Escaping, query encoding and URL parsing, byte for byte.
#include "pkg/sdk/url.h"

#include <gtest/gtest.h>

namespace sdk {
namespace {

TEST(EscapeTest, PathAndQueryEscaping) {
  struct Case {
    std::string in, path, query;
  };
  const std::vector<Case> cases = {
      {"abcXYZ019-_.~", "abcXYZ019-_.~", "abcXYZ019-_.~"},
      {"a/b c", "a%2Fb%20c", "a%2Fb+c"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {";,?#%", "%3B%2C%3F%23%25", "%3B%2C%3F%23%25"},
      {"[]{}\"'<>", "%5B%5D%7B%7D%22%27%3C%3E", "%5B%5D%7B%7D%22%27%3C%3E"},
      {"é", "%C3%A9", "%C3%A9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(*QueryUnescape(c.query), c.in) << c.in;
  }
  auto bad = QueryUnescape("a%zzb");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid URL escape \"%zz\"");
}

TEST(EscapeTest, QueryEncodeAndParse) {
  QueryValues v = {{"b", {"2", "1"}}, {"a b", {"x,y"}}, {"filter[kind]", {"[v]"}}, {"e", {""}}};
  EXPECT_EQ(EncodeQuery(v), "a+b=x%2Cy&b=2&b=1&e=&filter%5Bkind%5D=%5Bv%5D");
  EXPECT_EQ(ParseQuery("b=2&a+b=x%2Cy&b=1&&bad=%zz&semi=1;2&flag"),
            (QueryValues{{"a b", {"x,y"}}, {"b", {"2", "1"}}, {"flag", {""}}}));
}

TEST(UrlTest, ParseAndWriteBack) {
  struct Case {
    std::string in, scheme, host, path, query, out;
  };
  const std::vector<Case> cases = {
      {"https://h.test:8443/api/v1/x?a=1#frag", "https", "h.test:8443", "/api/v1/x", "a=1",
       "https://h.test:8443/api/v1/x?a=1#frag"},
      {"//localhost:8000/api/v1", "", "localhost:8000", "/api/v1", "", "//localhost:8000/api/v1"},
      {"HTTP://H/a%2Fb/c%20d", "http", "H", "/a/b/c d", "", "http://H/a%2Fb/c%20d"},
      // A template placeholder left in the path is escaped on the way out.
      {"http://h/{name}/x", "http", "h", "/{name}/x", "", "http://h/%7Bname%7D/x"},
      {"http://h/sp ace", "http", "h", "/sp ace", "", "http://h/sp%20ace"},
      {"/relative?q", "", "", "/relative", "q", "/relative?q"},
  };
  for (const auto& c : cases) {
    auto u = Url::Parse(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->raw_query, c.query) << c.in;
    EXPECT_EQ(u->String(), c.out) << c.in;
  }
  EXPECT_EQ(Url::Parse("http://h:8/x/y?z")->RequestURI(), "/x/y?z");
  EXPECT_EQ(Url::Parse("http://h:8")->RequestURI(), "/");
}

// The host and the port apart, as net/url's Hostname() and Port() give them:
// the port is the digits after the last ":", and the brackets of an IPv6
// address go, the last "]" with them (an escaped "]" may stand in a zone).
TEST(UrlTest, HostnameAndPortAsNetUrlSplitsThem) {
  struct Case {
    std::string in, hostname, port;
  };
  const std::vector<Case> cases = {
      {"http://h.test:8090/", "h.test", "8090"},
      {"http://h.test/", "h.test", ""},
      {"http://h.test:/", "h.test", ""},
      {"http://h]:8/", "h]", "8"},
      {"http://[::1]:8/", "::1", "8"},
      {"http://[::1]/", "::1", ""},
      {"http://[fe80::1%25en0]:8080/", "fe80::1%en0", "8080"},
      {"a://[fe80::1%25%5D]", "fe80::1%]", ""},
      {"a://[fe80::1%25%5D]:8", "fe80::1%]", "8"},
      {"a://[fe80::1%25%5D%3A8]", "fe80::1%]:8", ""},
      {"a://[fe80::1%25]]", "fe80::1%]", ""},
  };
  for (const auto& c : cases) {
    auto u = Url::Parse(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->Port(), c.port) << c.in;
  }
}

TEST(UrlTest, ParseFailures) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"http://h/a%zz", "parse \"http://h/a%zz\": invalid URL escape \"%zz\""},
      {"http://h/a\nb", "parse \"http://h/a\\nb\": net/url: invalid control character in URL"},
      {":no-scheme", "parse \":no-scheme\": missing protocol scheme"},
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://h:port/", "parse \"http://h:port/\": invalid port \":port\" after host"},
      {"a:b/c", ""},  // a scheme "a" with an opaque part
      {"1a:b/c", "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
      // A host escapes only bytes past ASCII: an escaped letter or "/" is refused.
      {"http://%41b.example/x", "parse \"http://%41b.example/x\": invalid URL escape \"%41\""},
      {"http://a%2Fb.example/", "parse \"http://a%2Fb.example/\": invalid URL escape \"%2F\""},
      {"http://a%7fb/", "parse \"http://a%7fb/\": invalid URL escape \"%7f\""},
      // An IPv6 zone may escape what a host holds as it is, or a blank: not a
      // "/", nor a byte past ASCII; the first bad escape is the one named.
      {"http://[fe80::1%25%2F]/", "parse \"http://[fe80::1%25%2F]/\": invalid URL escape \"%2F\""},
      {"s3://[fe80::1%25%92]/", "parse \"s3://[fe80::1%25%92]/\": invalid URL escape \"%92\""},
      {"http://[fe80::1%25en%E9]/",
       "parse \"http://[fe80::1%25en%E9]/\": invalid URL escape \"%E9\""},
      {"//[1%25e%C3n]/%a", "parse \"//[1%25e%C3n]/%a\": invalid URL escape \"%C3\""},
      {"http://[fe80::1%25%C3%zz]/",
       "parse \"http://[fe80::1%25%C3%zz]/\": invalid URL escape \"%C3\""},
      // User information holds RFC 3986's characters only, and valid escapes.
      {"http://a\"b@example.com/",
       "parse \"http://a\\\"b@example.com/\": net/url: invalid userinfo"},
      {"http://a b@example.com/", "parse \"http://a b@example.com/\": net/url: invalid userinfo"},
      {"http://\xc3\xa9@h/", "parse \"http://\xc3\xa9@h/\": net/url: invalid userinfo"},
      {"http://us%zzer@h/", "parse \"http://us%zzer@h/\": invalid URL escape \"%zz\""},
      // The host is looked at before the user information.
      {"http://a\"b@h:x/", "parse \"http://a\\\"b@h:x/\": invalid port \":x\" after host"},
      {"http://h/#%zz", "parse \"http://h/#%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    auto u = Url::Parse(c.in);
    if (c.want.empty()) {
      EXPECT_TRUE(u) << c.in;
    } else {
      EXPECT_EQ(u ? "parsed" : u.error().Message(), c.want);
    }
  }
}

// Hosts, user information and fragments that parse, each with net/url's
// parts and its String().
TEST(UrlTest, HostUserAndFragmentAsNetUrlHasThem) {
  struct Case {
    std::string in, host, user, fragment, out;
  };
  const std::vector<Case> cases = {
      {"http://%C3%A9.example/", "\xc3\xa9.example", "", "", "http://%C3%A9.example/"},
      {"http://[::1]:8/", "[::1]:8", "", "", "http://[::1]:8/"},
      {"http://[fe80::1%25en0]:8080/", "[fe80::1%en0]:8080", "", "",
       "http://[fe80::1%25en0]:8080/"},
      {"http://[fe80::1%25%41]/", "[fe80::1%A]", "", "", "http://[fe80::1%25A]/"},
      {"http://[fe80::1%25a%20b%5D%3A%7E]/", "[fe80::1%a b]:~]", "", "",
       "http://[fe80::1%25a%20b]:~]/"},
      // A zone's byte past ASCII is written as it is, as it was read: net/url
      // writes "%E9", which it refuses in a zone ("invalid URL escape").
      {"http://[fe80::1%25en\xe9]/", "[fe80::1%en\xe9]", "", "", "http://[fe80::1%25en\xe9]/"},
      {"http://[fe80::1%25\x80\x7e]/", "[fe80::1%\x80~]", "", "", "http://[fe80::1%25\x80~]/"},
      {"http://[\xe9%25\xe9]:8/", "[\xe9%\xe9]:8", "", "", "http://[%E9%25\xe9]:8/"},
      {"http://user:p%40ss@h/", "h", "user:p@ss", "", "http://user:p%40ss@h/"},
      {"http://a%41:b:c@h/", "h", "aA:b:c", "", "http://aA:b%3Ac@h/"},
      {"http://!$&'()*+,;=-._~@h/", "h", "!$&'()*+,;=-._~", "",
       "http://%21$&%27%28%29%2A+,;=-._~@h/"},
      {"http://a@b@h/", "h", "a@b", "", "http://a%40b@h/"},
      // A fragment holding a byte past ASCII is written escaped.
      {"http://h/#\xff", "h", "", "\xff", "http://h/#%FF"},
      {"http://h/#a b", "h", "", "a b", "http://h/#a%20b"},
      {"http://h/#%7e!", "h", "", "~!", "http://h/#%7e!"},
      {"http://h/#", "h", "", "", "http://h/"},
      // A path of "//" without an authority is not written as one; net/url
      // writes "http:///a%FF" here, which reads back with the path "/a\xff".
      {"http:/%2F/a\xff", "", "", "", "http:/%2F/a%FF"},
  };
  for (const auto& c : cases) {
    auto u = Url::Parse(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->host, c.host) << c.in;
    auto password = u->Password();
    EXPECT_EQ(u->Username() + (password ? ":" + *password : ""), c.user) << c.in;
    EXPECT_EQ(u->fragment, c.fragment) << c.in;
    EXPECT_EQ(u->String(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace sdk
