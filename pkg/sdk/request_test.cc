// Body encoding, content-type guessing and sniffing, media-type patterns,
// multipart forms and request assembly.
#include "pkg/sdk/request.h"

#include <gtest/gtest.h>

#include "pkg/sdk/client_core.h"
#include "pkg/sdk/media.h"
#include "tests/temp_home.h"

namespace sdk {
namespace {

// The producer lambda copies `text`, so the body stays usable after this function returns. The
// text is handed over exactly as given, which lets a test feed JSON with loose spacing and see
// what the encoder makes of it.
RequestBody JsonRecord(std::string text) {
  return RequestBody::Json(RequestBody::Kind::kRecord,
                           [text] { return errors::Result<std::string>(text); });
}

TEST(MediaTypeTest, JsonAndXmlPatterns) {
  struct Case {
    const char* type;
    bool json, xml;
  };
  // A parameter after the type, or upper case, does not spoil a match. The vendor form needs at
  // least one character between "vnd." and "+json" and takes no ";" there, and
  // "application/problem+json" is outside it, so a "+json" suffix alone is not enough.
  const Case cases[] = {
      {"application/json", true, false},
      {"application/json; charset=utf-8", true, false},
      {"TEXT/JSON", true, false},
      {"application/vnd.example+json", true, false},
      {"application/vnd.a;b+json", false, false},
      {"application/vnd.+json", false, false},
      {"application/problem+json", false, false},
      {"x-application/jsonish", true, false},  // unanchored: matches inside
      {"application/xml", false, true},
      {"text/XML; charset=utf-8", false, true},
      {"text/html", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsJsonMediaType(c.type), c.json) << c.type;
    EXPECT_EQ(IsXmlMediaType(c.type), c.xml) << c.type;
  }
}

TEST(SniffTest, CommonSignatures) {
  using namespace std::literals;
  struct Case {
    std::string data;
    const char* want;
  };
  // Signatures holding a zero byte carry the `s` suffix, since a plain literal turned into a
  // string would end at its first zero and lose the tail. "<pre>" comes out as text because the
  // "<p" tag must be followed by a blank or ">", and here an "r" follows.
  const Case cases[] = {
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<p>hi</p>", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\x89PNG\r\n\x1a\n\0\0"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {"PK\x03\x04rest", "application/zip"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {"\x01\x02\x03", "application/octet-stream"},
      {"", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentTypeOfBytes(c.data), c.want) << c.data;
}

// Only the first 512 bytes are looked at, and an HTML tag counts when a
// blank or ">" ends it, in any case and after leading white space.
TEST(SniffTest, FirstFiveHundredTwelveBytesAndTagEnds) {
  using namespace std::literals;
  // At 600 bytes the text reaches past the 512-byte window, so one control byte can be placed on
  // either side of its edge. Index 511 is the last byte looked at and 512 the first one ignored.
  const std::string text(600, 'a');
  auto binary_at = [&](size_t at) {
    std::string s = text;
    s[at] = '\x01';
    return s;
  };
  // For "<p>" the number of blanks decides how much of the tag is seen. After 511 blanks only "<"
  // is inside the window; after 510 the "<p" is, but its ">" sits at index 512; after 508 the tag
  // fills indexes 508 to 510 and counts.
  const struct {
    std::string data;
    const char* want;
  } cases[] = {
      {binary_at(511), "application/octet-stream"},
      {binary_at(512), "text/plain; charset=utf-8"},
      {binary_at(599), "text/plain; charset=utf-8"},
      // The tag, or the byte that ends it, past the first 512 bytes.
      {std::string(511, ' ') + "<p>", "text/plain; charset=utf-8"},
      {std::string(510, ' ') + "<p>", "text/plain; charset=utf-8"},
      {std::string(508, ' ') + "<p>", "text/html; charset=utf-8"},
      {"<html lang=\"en\">", "text/html; charset=utf-8"},
      {"\t\r\n <HtMl>", "text/html; charset=utf-8"},
      {"<html\tlang=\"en\">", "text/plain; charset=utf-8"},  // only a blank or ">" ends a tag
      {"<html", "text/plain; charset=utf-8"},
      {"<b>", "text/html; charset=utf-8"},
      {"<br/>", "text/plain; charset=utf-8"},
      {"<!-- x -->", "text/html; charset=utf-8"},
      {"<?XML version", "text/plain; charset=utf-8"},  // the XML signature is exact
  };
  for (const auto& c : cases) {
    // The data can be hundreds of bytes long, so a failure prints just its first 40.
    EXPECT_EQ(DetectContentTypeOfBytes(c.data), c.want) << c.data.substr(0, 40);
  }
}

TEST(SetBodyTest, EncodingRules) {
  // JSON: compacted, HTML-sensitive characters escaped inside strings only,
  // newline appended.
  auto json = setBody(
      JsonRecord("{ \"a\": \"<x> & y\",\n \"b\": [1, 2], \"c\": \"\\\"q\\\" \xE2\x80\xA8\" }"),
      "application/json");
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            "{\"a\":\"\\u003cx\\u003e \\u0026 y\",\"b\":[1,2],\"c\":\"\\\"q\\\" \\u2028\"}\n");

  // Unset optional record: the JSON text null.
  struct Rec {
    // Returning a plain string rather than a Result takes the convertible branch of
    // `request_detail::Marshal`, which has no error to check.
    std::string MarshalJSON() const { return "{}"; }
  };
  // The argument is an optional, so the more specialised `Record` overload is chosen; its producer
  // returns before it would touch the missing record.
  EXPECT_EQ(*setBody(RequestBody::Record(std::optional<Rec>()), "application/json"), "null\n");
  EXPECT_EQ(*setBody(RequestBody::Record(Rec{}), "application/json"), "{}\n");
  // Text and bytes go as they are, whatever the type.
  EXPECT_EQ(*setBody(RequestBody::Text("a <b>"), "application/json"), "a <b>");
  // The length is given because the data starts with a zero byte: built from the bare literal the
  // string would be empty, and an empty body is refused, as the cases below show.
  EXPECT_EQ(*setBody(RequestBody::Bytes(std::string("\0\1", 2)), "text/plain"),
            std::string("\0\1", 2));

  struct Fail {
    RequestBody body;
    const char* type;
  };
  // Empty text and empty bytes fail even under a type that suits them, because emptiness of the
  // result is what is tested. The last two fail because no rule yields any output for the pair of
  // kind and type.
  const Fail fails[] = {
      {RequestBody::Text(""), "application/json"},
      {RequestBody::Bytes(""), "application/octet-stream"},
      {JsonRecord("{}"), "text/plain"},       // a record under a non-JSON type
      {JsonRecord("{}"), "application/xml"},  // no XML form given
  };
  for (const auto& f : fails) {
    auto out = setBody(f.body, f.type);
    ASSERT_FALSE(out) << f.type;
    EXPECT_EQ(out.error().Message(), std::string("invalid body type ") + f.type + "\n");
  }
  // An error from the producer must reach the caller with its own message, not be replaced by the
  // "invalid body type" text.
  auto failing = RequestBody::Json(RequestBody::Kind::kMap, [] {
    return errors::Result<std::string>(errors::Error("cannot encode"));
  });
  EXPECT_EQ(setBody(failing, "application/json").error().Message(), "cannot encode");
}

TEST(SetBodyTest, GuessedContentTypes) {
  EXPECT_EQ(detectContentType(JsonRecord("{}")), "application/json; charset=utf-8");
  // The null producer shows that the guess rests on the kind alone: calling an empty std::function
  // would throw std::bad_function_call.
  EXPECT_EQ(detectContentType(RequestBody::Json(RequestBody::Kind::kMap, nullptr)),
            "application/json; charset=utf-8");
  EXPECT_EQ(detectContentType(RequestBody::Json(RequestBody::Kind::kList, nullptr)),
            "application/json; charset=utf-8");
  // Text is not sniffed, so markup in it does not change the type; the same kind of guess for
  // bytes does look at the content.
  EXPECT_EQ(detectContentType(RequestBody::Text("<html>")), "text/plain; charset=utf-8");
  EXPECT_EQ(detectContentType(RequestBody::Bytes("%PDF-1")), "application/pdf");
}

// Fixture holding a configuration and a core that share one object. The tests change `cfg` after
// `core` was built and expect the next request to follow the change. GoogleTest builds a new
// fixture for each test, so such changes do not leak into the next one.
class PrepareRequestTest : public ::testing::Test {
 protected:
  // Must be declared before `core`, whose initializer uses it; members are initialized in the
  // order of declaration.
  std::shared_ptr<Configuration> cfg = std::make_shared<Configuration>(NewConfiguration());
  ApiClientCore core{cfg};
};

TEST_F(PrepareRequestTest, UrlOverridesQueryAndHeaders) {
  cfg->Scheme = "http";
  cfg->UserAgent = "ua/1";
  cfg->DefaultHeader = {{"authorization", "tok"}, {"environment-id", "dflt"}};
  HeaderParams headers = {{"environment-id", "e1"}, {"Authorization", "Bearer k"}};
  QueryValues query = {{"filter[kind]", {"[v] w"}}, {"a", {"2"}}};
  // The URL starts with "//" and has no scheme, so "http" has to come from the configuration.
  auto req = core.prepareRequest(nullptr, "//api.test:8000/api/v1/x?a=1&z=0", "GET", nullptr,
                                 headers, query, {}, {});
  ASSERT_TRUE(req) << req.error().Message();
  // The query of the URL and the given values are merged: "a" keeps 1 from the URL and gains 2
  // after it. The pairs are in key order. The brackets of the key "filter[kind]" are left as they
  // are, while those in its value are escaped and its blank becomes "+".
  EXPECT_EQ(req->url, "http://api.test:8000/api/v1/x?a=1&a=2&filter[kind]=%5Bv%5D+w&z=0");
  EXPECT_FALSE(req->body);
  EXPECT_FALSE(req->context);
  // The request's own headers come first with their names as given, then the user agent, then the
  // defaults under canonical names. A default does not replace a header of the same name: both
  // Authorization values are in the list, the caller's first.
  EXPECT_EQ(req->headers, (HttpHeaders{{"Authorization", "Bearer k"},
                                       {"environment-id", "e1"},
                                       {"User-Agent", "ua/1"},
                                       {"Authorization", "tok"},
                                       {"Environment-Id", "dflt"}}));

  // A configured host replaces the host and port of the URL together. The scheme set above still
  // holds, so "https" in the URL turns into "http".
  cfg->Host = "other.test:1";
  Context ctx;
  HeaderParams none;
  req = core.prepareRequest(&ctx, "https://api.test/api/v1/x", "GET", nullptr, none, {}, {}, {});
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, "http://other.test:1/api/v1/x");
  EXPECT_TRUE(req->context);
}

TEST_F(PrepareRequestTest, BodyGetsAGuessedContentType) {
  HeaderParams headers;
  RequestBody body = JsonRecord("{\"k\":1}");
  auto req = core.prepareRequest(nullptr, "https://h/x", "POST", &body, headers, {}, {}, {});
  ASSERT_TRUE(req);
  // The guessed type is written into the caller's own header map, which is why that map is passed
  // as a named variable and read back here.
  EXPECT_EQ(headers["Content-Type"], "application/json; charset=utf-8");
  EXPECT_EQ(req->body, "{\"k\":1}\n");
  // The type is guessed before the body is encoded, so the failure for this empty text names the
  // guessed type.
  RequestBody empty = RequestBody::Text("");
  HeaderParams h2;
  auto bad = core.prepareRequest(nullptr, "https://h/x", "POST", &empty, h2, {}, {}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid body type text/plain; charset=utf-8\n");
}

TEST_F(PrepareRequestTest, Forms) {
  testfixtures::TempHome home;
  ASSERT_TRUE(home.WriteFile("dir/upload.txt", "file-content"));

  HeaderParams headers = {{"Content-Type", "multipart/form-data"}};
  // A key starting with "@" attaches the file its value names, under the key without the "@".
  // Since "@" sorts before "n", that part comes first in the body. The quote in the other key
  // tests escaping in the part header; the quote in its value must stay as it is.
  QueryValues form = {{"na\"me", {"a\"b"}}, {"@doc", {"./dir/../dir/upload.txt"}}};
  // Just the base name "given.bin" may reach the body. The second entry has no bytes and is
  // expected to produce no part at all.
  std::vector<FormFile> files = {{"bytes", "/some/where/given.bin", "part"},
                                 {"", "skipped.bin", "skipped"}};
  auto req = core.prepareRequest(nullptr, "https://h/x", "POST", nullptr, headers, {}, form, files);
  ASSERT_TRUE(req) << req.error().Message();
  const std::string& ct = headers["Content-Type"];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // header given without a boundary has been replaced by one that carries it.
  ASSERT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u);
  // The boundary is random, so it is taken from the header and the expected body is built around
  // it.
  std::string b = ct.substr(ct.find('=') + 1);
  EXPECT_EQ(b.size(), 60u);
  // Parts after the first, and the closing line, are preceded by a line break that belongs to the
  // delimiter and not to the content. The closing boundary has two more hyphens at its end.
  EXPECT_EQ(*req->body,
            "--" + b +
                "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"upload.txt\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\nfile-content"
                "\r\n--" +
                b +
                "\r\nContent-Disposition: form-data; name=\"na\\\"me\"\r\n\r\na\"b"
                "\r\n--" +
                b +
                "\r\nContent-Disposition: form-data; name=\"part\"; filename=\"given.bin\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\nbytes"
                "\r\n--" +
                b + "--\r\n");
  EXPECT_EQ(headers["Content-Length"], std::to_string(req->body->size()));

  // An attachment that cannot be opened fails the whole request instead of being left out.
  HeaderParams missing_file = {{"Content-Type", "multipart/form-data"}};
  QueryValues bad_form = {{"@doc", {"no-such-file"}}};
  auto no_file =
      core.prepareRequest(nullptr, "https://h/x", "POST", nullptr, missing_file, {}, bad_form, {});
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().Message(), "open no-such-file: No such file or directory");

  HeaderParams urlenc = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto enc = core.prepareRequest(nullptr, "https://h/x", "POST", nullptr, urlenc, {},
                                 {{"b", {"x y"}}, {"a", {"1"}}}, {});
  ASSERT_TRUE(enc);
  // Pairs are sorted by key, whatever the order given, and the blank becomes "+". The text is 9
  // bytes long, which is the length expected below.
  EXPECT_EQ(*enc->body, "a=1&b=x+y");
  EXPECT_EQ(urlenc["Content-Length"], "9");

  // A body together with form values is refused under both form types, each with its own message,
  // since just one of them could become the payload.
  RequestBody body = RequestBody::Text("t");
  HeaderParams both = {{"Content-Type", "multipart/form-data"}};
  auto conflict = core.prepareRequest(nullptr, "https://h/x", "POST", &body, both, {}, form, {});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().Message(),
            "Cannot specify postBody and multipart form at the same time.");
  HeaderParams both2 = {{"Content-Type", "application/x-www-form-urlencoded"}};
  conflict =
      core.prepareRequest(nullptr, "https://h/x", "POST", &body, both2, {}, {{"a", {"1"}}}, {});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().Message(),
            "Cannot specify postBody and x-www-form-urlencoded form at the same time.");
}

TEST_F(PrepareRequestTest, BadUrlOrMethodFailsBeforeSending) {
  HeaderParams h;
  // The text is the one `Url::Parse` builds: the URL in quotes, then the reason with the three
  // bytes of the bad escape.
  auto bad_url = core.prepareRequest(nullptr, "https://h/%zz", "GET", nullptr, h, {}, {}, {});
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().Message(), "parse \"https://h/%zz\": invalid URL escape \"%zz\"");
  // A method has to be a single token, so the blank makes it invalid.
  auto bad_method = core.prepareRequest(nullptr, "https://h/", "GE T", nullptr, h, {}, {}, {});
  ASSERT_FALSE(bad_method);
  EXPECT_EQ(bad_method.error().Message(), "net/http: invalid method \"GE T\"");
}

TEST(CanonicalHeaderKeyTest, Forms) {
  EXPECT_EQ(CanonicalHeaderKey("authorization"), "Authorization");
  // The first letter and each letter after a hyphen become upper case and the others lower case. A
  // name with a character that header names may not hold, such as the blank below, comes back
  // unchanged.
  EXPECT_EQ(CanonicalHeaderKey("x-tessary-ORG"), "X-Tessary-Org");
  EXPECT_EQ(CanonicalHeaderKey("environment-id"), "Environment-Id");
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
}

}  // namespace
}  // namespace sdk
