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
  EXPECT_EQ(Url::Parse("http://[::1]:8/")->Hostname(), "::1");
  EXPECT_EQ(Url::Parse("http://h.test:8/")->Hostname(), "h.test");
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
  };
  for (const auto& c : cases) {
    auto u = Url::Parse(c.in);
    if (c.want.empty()) {
      EXPECT_TRUE(u) << c.in;
    } else {
      ASSERT_FALSE(u) << c.in;
      EXPECT_EQ(u.error().Message(), c.want);
    }
  }
}

}  // namespace
}  // namespace sdk
