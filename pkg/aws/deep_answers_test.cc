// Answers from a loopback stand-in. Those nested deeper than an answer may
// be, of each reader kind (XML: query, EC2, REST-XML; JSON: JSON 1.1, REST-JSON),
// successes and errors alike: refused before a tree is built, with an error
// that names the service and the bound; at the bound they are read.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pkg/aws/client.h"
#include "pkg/aws/errors.h"
#include "tests/fake_server.h"

namespace aws {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  while (n-- > 0) out += s;
  return out;
}

// `levels` nested elements.
std::string XmlNest(size_t levels) { return Repeat("<x>", levels) + Repeat("</x>", levels); }
// `levels` nested arrays.
std::string JsonNest(size_t levels) { return Repeat("[", levels) + Repeat("]", levels); }

struct Answer {
  const char* service;
  const char* action;
  const char* status;
  // The body nesting `levels` deep in all.
  std::function<std::string(size_t levels)> body;
  // What the answer at the bound reads as: a member of the result, or the
  // error's code.
  std::function<std::string(const errors::Result<Json>&)> read;
  const char* want;
};

errors::Result<Json> Call(const Answer& a, const std::string& body) {
  const std::string service = a.service, action = a.action;
  const bool json = service == "eks" || service == "ecr";
  FakeServer fake;
  fake.Enqueue(CannedResponse::Text(a.status, json ? "application/json" : "text/xml", body));
  Config cfg;
  cfg.region = "us-east-1";
  cfg.credentials = {"AKIDTEST", "secret", ""};
  cfg.endpoint_override = fake.BaseUrl();
  cfg.max_attempts = 1;
  Json input = Json::object();
  if (action == "DescribeCluster") input = {{"Name", "prod"}};
  if (action == "CreateRepository") input = {{"RepositoryName", "r"}};
  return Client(service, cfg).Call(action, input);
}

std::string Member(const errors::Result<Json>& r, const char* outer, const char* inner) {
  if (!r.ok()) return "error: " + r.error().Message();
  const Json& o = (*r)[outer];
  const Json& v = inner ? o[inner] : o;
  return v.is_string() ? v.get<std::string>() : v.dump();
}

std::string Code(const errors::Result<Json>& r) {
  return r.ok() ? "no error" : ErrorCode(r.error());
}

const Answer kAnswers[] = {
    {"sts", "GetCallerIdentity", "200 OK",
     [](size_t n) {
       return "<GetCallerIdentityResponse><GetCallerIdentityResult><Account>123</Account>" +
              XmlNest(n - 2) + "</GetCallerIdentityResult></GetCallerIdentityResponse>";
     },
     [](const auto& r) { return Member(r, "Account", nullptr); }, "123"},
    {"ec2", "DescribeVpcs", "200 OK",
     [](size_t n) {
       return "<DescribeVpcsResponse><nextToken>t</nextToken>" + XmlNest(n - 1) +
              "</DescribeVpcsResponse>";
     },
     [](const auto& r) { return Member(r, "NextToken", nullptr); }, "t"},
    {"s3", "ListBuckets", "200 OK",
     [](size_t n) {
       return "<ListAllMyBucketsResult><Prefix>p</Prefix>" + XmlNest(n - 1) +
              "</ListAllMyBucketsResult>";
     },
     [](const auto& r) { return Member(r, "Prefix", nullptr); }, "p"},
    {"ecr", "CreateRepository", "200 OK",
     [](size_t n) {
       return R"({"repository":{"repositoryName":"r"},"x":)" + JsonNest(n - 1) + "}";
     },
     [](const auto& r) { return Member(r, "Repository", "RepositoryName"); }, "r"},
    {"eks", "DescribeCluster", "200 OK",
     [](size_t n) { return R"({"cluster":{"name":"prod"},"x":)" + JsonNest(n - 1) + "}"; },
     [](const auto& r) { return Member(r, "Cluster", "Name"); }, "prod"},
    {"sts", "GetCallerIdentity", "400 Bad Request",
     [](size_t n) {
       return "<ErrorResponse><Error><Code>InvalidClientTokenId</Code><Message>m</Message></"
              "Error>" +
              XmlNest(n - 1) + "</ErrorResponse>";
     },
     Code, "InvalidClientTokenId"},
    {"eks", "DescribeCluster", "400 Bad Request",
     [](size_t n) {
       return R"({"__type":"ResourceNotFoundException","message":"m","x":)" + JsonNest(n - 1) + "}";
     },
     Code, "ResourceNotFoundException"},
};

TEST(AnswerDepthTest, DeeperThanTheBoundIsRefusedNamingServiceAndBound) {
  for (const auto& a : kAnswers) {
    SCOPED_TRACE(std::string(a.service) + " " + a.action + " " + a.status);
    EXPECT_EQ(a.read(Call(a, a.body(kMaxAnswerDepth))), a.want);
    const bool error_answer = a.status[0] != '2';
    for (size_t levels : {kMaxAnswerDepth + 1, size_t{10800}}) {
      auto r = Call(a, a.body(levels));
      ASSERT_FALSE(r.ok());
      const std::string what = error_answer ? std::string(a.service) + " error answer"
                                            : std::string(a.service) + " " + a.action + " answer";
      EXPECT_EQ(
          r.error().Message().rfind(
              "SerializationError: failed decoding " + what + ": nested deeper than 512 levels", 0),
          0u)
          << r.error().Message();
      EXPECT_EQ(ErrorCode(r.error()), error_answer ? "SerializationError" : "");
    }
  }
}

// What the XML reader skips (comments, CDATA, processing instructions,
// declarations with a bracketed part, quoted attribute values) may hold
// closing tags: they do not make the nesting look shallower than it is.
TEST(AnswerDepthTest, ClosingTagsTheReaderSkipsDoNotCount) {
  const std::string closes = Repeat("</x>", 300);
  const char* hidden[] = {"<!--",          "-->", "<![CDATA[", "]]>",  "<?p ",   "?>",
                          "<!DOCTYPE d [", "]>",  "<y v=\"",   "\"/>", "<y v='", "'/>"};
  for (size_t k = 0; k < std::size(hidden); k += 2) {
    SCOPED_TRACE(hidden[k]);
    Answer a = kAnswers[0];
    a.body = [&](size_t) {
      return "<GetCallerIdentityResponse><GetCallerIdentityResult>" + Repeat("<x>", 300) +
             hidden[k] + closes + hidden[k + 1] + XmlNest(300) + Repeat("</x>", 300) +
             "</GetCallerIdentityResult></GetCallerIdentityResponse>";
    };
    auto r = Call(a, a.body(0));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find("nested deeper than 512 levels"), std::string::npos)
        << r.error().Message();
  }
  // Elements without content ("<x/>") and outside the tree do not deepen it.
  Answer a = kAnswers[0];
  auto r = Call(a,
                "<?xml version=\"1.0\"?><!-- <x> --><GetCallerIdentityResponse>"
                "<GetCallerIdentityResult><Account>1</Account>" +
                    Repeat("<x/>", 1000) + Repeat("<x a='>'/>", 1000) +
                    "</GetCallerIdentityResult></GetCallerIdentityResponse>");
  EXPECT_EQ(Member(r, "Account", nullptr), "1");
  // An element closed before the answer's root leaves the depth where it was.
  const Answer& refused = kAnswers[5];
  ASSERT_EQ(refused.status, std::string("400 Bad Request"));
  const std::string at_the_bound = refused.body(kMaxAnswerDepth);
  EXPECT_EQ(Code(Call(refused, "<x></x>" + at_the_bound)), refused.want);
}

// An answer of null holds its shape's members, each null, as an empty one does.
TEST(AnswerShapeTest, NullAnswerHoldsEveryMemberAsNull) {
  for (const char* body : {"null", "", "{}"}) {
    SCOPED_TRACE(body);
    Answer a = kAnswers[4];  // eks DescribeCluster
    auto r = Call(a, body);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->dump(), R"({"Cluster":null})");
  }
}

}  // namespace
}  // namespace aws
