/*
 * Checks the case-blind header handling twice: on a Request alone, then through Perform against a
 * local fake server that records what really went over the wire.
 */
#include "pkg/curlhttp/curlhttp.h"

#include <gtest/gtest.h>

#include "tests/fake_server.h"

namespace curlhttp {
namespace {

// Header names are one name whatever their case: setting one again replaces
// it, and the Host that libcurl writes from the URL is never sent twice.
TEST(CurlHttpTest, HeaderNamesAreComparedWithoutCase) {
  Request r;
  r.SetHeader("content-type", "text/plain");
  r.SetHeader("Content-Type", "application/json");
  r.SetHeader("X-Amz-Date", "1");
  r.SetHeader("x-amz-date", "2");
  // Four calls leave two headers, since each second spelling replaced the first.
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.Header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(r.Header("X-AMZ-DATE"), "2");
  r.RemoveHeader("CONTENT-type");
  EXPECT_EQ(r.Header("content-type"), "");
  EXPECT_EQ(r.headers.size(), 1u);

  for (const char* host : {"Host", "host", "HOST", "hOsT"}) {
    SCOPED_TRACE(host);
    testfixtures::FakeServer server;
    testfixtures::CannedResponse answer;
    answer.headers = {{"X-Answer", "yes"}};
    answer.body = "ok";
    server.Enqueue(answer);
    Request call;
    call.url = server.BaseUrl() + "/x";
    // Assigning the list directly bypasses SetHeader, which is how two spellings of one name get
    // in together; the SetHeader call below must remove both.
    call.headers = {{host, "elsewhere.example"}, {"content-type", "a/b"}, {"Content-Type", "c/d"}};
    call.SetHeader("CONTENT-TYPE", "text/plain");
    Outcome out = Perform(call, Options{});
    ASSERT_EQ(out.end, End::kAnswered) << out.failure;
    EXPECT_EQ(out.response.status, 200);
    EXPECT_EQ(out.response.Header("x-answer"), "yes");
    EXPECT_EQ(out.response.body, "ok");
    auto got = server.Requests();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].HeaderValues("host").size(), 1u);
    // The one Host received has to be libcurl's, not the caller's.
    EXPECT_NE(got[0].Header("host"), "elsewhere.example");
    EXPECT_EQ(got[0].HeaderValues("content-type"), std::vector<std::string>{"text/plain"});
  }
}

}  // namespace
}  // namespace curlhttp
