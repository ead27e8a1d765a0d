// Regions become host names: only AWS region names get that far.
#include "pkg/aws/config.h"

#include <gtest/gtest.h>

#include "pkg/aws/client.h"
#include "pkg/aws/url.h"
#include "tests/fake_server.h"
#include "tests/temp_home.h"

namespace aws {
namespace {

// Records what would be sent, and answers 200 with an empty body.
struct RecordingTransport : Transport {
  std::vector<HttpRequest> sent;
  // The limits are ignored and nothing leaves the process. A request is recorded before the answer
  // is made, so an empty `sent` proves that the client stopped before the transport.
  errors::Result<HttpResponse> Send(const HttpRequest& r, const CallLimits&) override {
    sent.push_back(r);
    return HttpResponse{200, {}, ""};
  }
};

// Takes good names through LoadConfig and ResolveEndpoint to the finished URL, then bad ones
// through each way a region can come in: as the argument, from AWS_REGION, and set straight on a
// Config. The length limit is tried last, on CheckRegion alone.
TEST(ConfigTest, OnlyRegionNamesReachHostNames) {
  // Stands in for the process environment, so that an AWS_ENDPOINT_URL set on the machine running
  // the test cannot replace the expected host names.
  config::MapEnvironment no_env;
  const struct {
    const char* region;
    const char* suffix;
  } regions[] = {
      {"us-east-1", "amazonaws.com"},      {"eu-west-3", "amazonaws.com"},
      {"ap-southeast-5", "amazonaws.com"}, {"cn-northwest-1", "amazonaws.com.cn"},
      {"us-gov-west-1", "amazonaws.com"},  {"us-iso-east-1", "amazonaws.com"},
      {"us-isob-east-1", "amazonaws.com"}, {"us-isof-south-1", "amazonaws.com"},
      {"eu-isoe-west-1", "amazonaws.com"}, {"il-central-1", "amazonaws.com"},
      {"mx-central-1", "amazonaws.com"},   {"ca-west-1", "amazonaws.com"},
      {"me-central-1", "amazonaws.com"},   {"af-south-1", "amazonaws.com"},
      {"sa-east-1", "amazonaws.com"},      {"eusc-de-east-1", "amazonaws.eu"},
  };
  for (const auto& c : regions) {
    SCOPED_TRACE(c.region);
    auto cfg = LoadConfig(c.region, {"AKID", "secret", ""}, {.env = &no_env});
    ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
    auto url = ResolveEndpoint("ec2", *cfg);
    ASSERT_TRUE(url.ok()) << url.error().Message();
    EXPECT_EQ(*url, std::string("https://ec2.") + c.region + "." + c.suffix);
  }

  for (const char* region : {"attacker.example/#",
                             "us-east-1.attacker.example",
                             "eu-west-1/",
                             "us-east-1#",
                             "us-east-1?x=",
                             "eu-west-1:443",
                             "us-east-1@evil",
                             "us-east-1 ",
                             "US-EAST-1",
                             "xx-east-1",
                             "us-east",
                             "us--1",
                             "us-east-x",
                             "us-ea.st-1",
                             "-east-1",
                             "us-east-1\n",
                             "eusc-fr-east-1",
                             "eusc-east-1",
                             "eusc-de-1",
                             "us-ea_st-1"}) {
    SCOPED_TRACE(region);
    // The message quotes the region exactly as given, the trailing blank or newline included.
    std::string want = std::string("InvalidRegion: \"") + region + "\" is not an AWS region name";
    // Given, or taken from the environment.
    auto given = LoadConfig(region, {"AKID", "secret", ""}, {.env = &no_env});
    ASSERT_FALSE(given.ok());
    EXPECT_EQ(given.error().Message(), want);
    config::MapEnvironment env(std::map<std::string, std::string>{{"AWS_REGION", region}});
    // The empty argument is what makes LoadConfig turn to AWS_REGION.
    auto from_env = LoadConfig("", {"AKID", "secret", ""}, {.env = &env});
    ASSERT_FALSE(from_env.ok());
    EXPECT_EQ(from_env.error().Message(), want);

    // A configuration made by hand gets no URL and sends nothing, with or
    // without an endpoint override.
    auto transport = std::make_shared<RecordingTransport>();
    // Filling the fields directly bypasses LoadConfig, so only the check inside ResolveEndpoint is
    // left to refuse the region.
    Config cfg;
    cfg.region = region;
    cfg.credentials = {"AKID", "secret", ""};
    cfg.transport = transport;
    auto url = ResolveEndpoint("sts", cfg);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().Message(), want);
    EXPECT_FALSE(Client("ec2", cfg).Call("DescribeRegions").ok());
    // With an override the region no longer shapes the host, but it still goes into the signature,
    // so the call has to fail as before.
    cfg.endpoint_override = "http://127.0.0.1:1";
    EXPECT_FALSE(Client("sts", cfg).Call("GetCallerIdentity").ok());
    // Each Client takes its own copy of the Config, but the copies share one transport through the
    // shared_ptr, so this covers both calls above.
    EXPECT_TRUE(transport->sent.empty());
  }

  // A region name of 64 characters at most.
  std::string longest = "us-";
  // 3 characters of "us-", 59 letters and 2 of "-1" make 64.
  longest += std::string(59, 'a');
  longest += "-1";
  ASSERT_EQ(longest.size(), 64u);
  EXPECT_TRUE(CheckRegion(longest).ok());
  std::string longer = longest;
  // One more letter in the middle part gives 65 characters and leaves the form as it was, so
  // length is the only reason for the refusal.
  longer.insert(3, 1, 'a');
  auto refused = CheckRegion(longer);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "InvalidRegion: \"" + longer + "\" is not an AWS region name");
}

// Without a region given or in the variables, the active profile's region
// comes from the shared configuration file: "[profile NAME]" for a named
// profile (never "[NAME]"), "[default]" for the default one.
TEST(ConfigTest, RegionOfTheActiveProfileFromTheConfigFile) {
  testfixtures::TempHome home;
  // [dev] stands before [profile dev] here and after it in `reversed`. As both orders must give
  // eu-west-2, the result cannot come from whichever section is met first.
  const std::string both =
      "[default]\nregion = us-east-1\n[dev]\nregion = eu-west-1\n"
      "[profile dev]\nregion = eu-west-2\n";
  // Written without blanks around "=", which must read the same as the spaced form above.
  const std::string reversed = "[profile dev]\nregion=eu-west-2\n[dev]\nregion=eu-west-1\n";
  using Vars = std::map<std::string, std::string>;
  const struct {
    const char* name;
    Vars vars;
    std::string text;
    // "" means that loading succeeds and leaves the region empty.
    std::string region;
  } cases[] = {
      {"named profile", {{"AWS_PROFILE", "dev"}}, both, "eu-west-2"},
      {"named profile, sections reversed", {{"AWS_PROFILE", "dev"}}, reversed, "eu-west-2"},
      {"only [dev]", {{"AWS_PROFILE", "dev"}}, "[dev]\nregion = eu-west-1\n", ""},
      {"default profile variable", {{"AWS_DEFAULT_PROFILE", "dev"}}, both, "eu-west-2"},
      {"AWS_PROFILE first",
       {{"AWS_PROFILE", "dev"}, {"AWS_DEFAULT_PROFILE", "x"}},
       both,
       "eu-west-2"},
      {"no profile", {}, both, "us-east-1"},
      {"AWS_REGION first",
       {{"AWS_PROFILE", "dev"}, {"AWS_REGION", "ap-south-1"}},
       both,
       "ap-south-1"},
      {"AWS_DEFAULT_REGION first", {{"AWS_DEFAULT_REGION", "ap-south-1"}}, both, "ap-south-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the text of the last one is still there for the
    // checks after the loop.
    ASSERT_TRUE(home.WriteFile(home.Home() + "/.aws/config", c.text));
    Vars vars = c.vars;
    // With AWS_CONFIG_FILE unset, HOME is what leads LoadConfig to the file just written.
    vars["HOME"] = home.Home();
    config::MapEnvironment env(vars);
    auto cfg = LoadConfig("", {"AKID", "secret", ""}, {.env = &env});
    ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
    EXPECT_EQ(cfg->region, c.region);
  }
  // AWS_CONFIG_FILE names the file; its region is checked like any other.
  ASSERT_TRUE(home.WriteFile(home.Root() + "/aws-config", "[profile dev]\nregion = eu-west-9\n"));
  ASSERT_TRUE(
      home.WriteFile(home.Root() + "/bad-config", "[profile dev]\nregion = evil.example\n"));
  // HOME is set as well, and its .aws/config would give eu-west-2 for this profile, so reading
  // eu-west-9 shows that AWS_CONFIG_FILE comes first.
  config::MapEnvironment named(Vars{{"AWS_CONFIG_FILE", home.Root() + "/aws-config"},
                                    {"AWS_PROFILE", "dev"},
                                    {"HOME", home.Home()}});
  auto cfg = LoadConfig("", {"AKID", "secret", ""}, {.env = &named});
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->region, "eu-west-9");
  config::MapEnvironment bad(
      Vars{{"AWS_CONFIG_FILE", home.Root() + "/bad-config"}, {"AWS_PROFILE", "dev"}});
  // The file is read and the profile found; it is the region's value that fails the load, with the
  // same message as a region given by argument.
  auto refused = LoadConfig("", {"AKID", "secret", ""}, {.env = &bad});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "InvalidRegion: \"evil.example\" is not an AWS region name");
}

// On AWS's own S3 host a bucket whose name is a host label (3 to 63
// lower-case letters, digits and "-") moves into the host; any other name,
// and every name on an endpoint of the caller's, stays in the path.
TEST(ConfigTest, OnlyBucketNamesThatAreHostLabelsMoveIntoTheHost) {
  // 63 characters is the longest name that may become a host label; the case with one more "b" has
  // 64 and must stay in the path.
  const std::string longest(63, 'b');
  const struct {
    // An empty endpoint leaves the override unset, so the request is built for AWS's own host.
    std::string bucket, endpoint, want;
  } cases[] = {
      {"my-bucket", "", "https://my-bucket.s3.eu-west-2.amazonaws.com/?tagging"},
      {"abc", "", "https://abc.s3.eu-west-2.amazonaws.com/?tagging"},
      {"0-9", "", "https://0-9.s3.eu-west-2.amazonaws.com/?tagging"},
      {longest, "", "https://" + longest + ".s3.eu-west-2.amazonaws.com/?tagging"},
      {longest + "b", "", "https://s3.eu-west-2.amazonaws.com/" + longest + "b?tagging"},
      {"ab", "", "https://s3.eu-west-2.amazonaws.com/ab?tagging"},
      {"My-bucket", "", "https://s3.eu-west-2.amazonaws.com/My-bucket?tagging"},
      {"my.bucket", "", "https://s3.eu-west-2.amazonaws.com/my.bucket?tagging"},
      {"my_bucket", "", "https://s3.eu-west-2.amazonaws.com/my_bucket?tagging"},
      {"my-bucket", "http://127.0.0.1:9000", "http://127.0.0.1:9000/my-bucket?tagging"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bucket + " " + c.endpoint);
    Config cfg;
    cfg.region = "eu-west-2";
    cfg.credentials = {"AKID", "secret", ""};
    cfg.endpoint_override = c.endpoint;
    // SignedRequest returns the request without sending it, so these cases need no server.
    auto req = Client("s3", cfg).SignedRequest("GetBucketTagging", {{"Bucket", c.bucket}});
    ASSERT_TRUE(req.ok()) << req.error().Message();
    EXPECT_EQ(req->url, c.want);
  }
  // An endpoint of S3's own in the configuration keeps the path too.
  Config cfg;
  cfg.region = "eu-west-2";
  cfg.credentials = {"AKID", "secret", ""};
  // This takes the per-service entry in ResolveEndpoint, where the last case of the table took the
  // override for all services.
  cfg.service_endpoints["s3"] = "http://127.0.0.1:9000";
  auto req = Client("s3", cfg).SignedRequest("GetBucketTagging", {{"Bucket", "my-bucket"}});
  ASSERT_TRUE(req.ok()) << req.error().Message();
  EXPECT_EQ(req->url, "http://127.0.0.1:9000/my-bucket?tagging");
}

// Sends through the default transport to a local server, because a recording transport would not
// show what the HTTP library does to a path on its way out.
TEST(ConfigTest, PathsGoOutAsTheyWereSigned) {
  // An S3 key may hold "." and ".." segments; AWS checks the signature over
  // the path as sent, so it must be the path signed.
  testfixtures::FakeServer s3;
  s3.SetHandler([](const testfixtures::RecordedRequest&) {
    return testfixtures::CannedResponse::Text("200 OK", "text/plain", "log line\n");
  });
  Config cfg;
  cfg.region = "eu-west-1";
  cfg.credentials = {"AKID", "secret", ""};
  cfg.service_endpoints["s3"] = s3.BaseUrl();
  Client client("s3", cfg);
  // A "." segment, a ".." segment and an empty one. Tidied up, "wf/../x.log" would go out as
  // /logs/x.log, which names a different object.
  for (const char* key : {"wf/./x.log", "wf/../x.log", "wf//x.log"}) {
    SCOPED_TRACE(key);
    Json input = {{"Bucket", "logs"}, {"Key", key}};
    auto signed_request = client.SignedRequest("GetObject", input);
    ASSERT_TRUE(signed_request.ok()) << signed_request.error().Message();
    auto out = client.Call("GetObject", input);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    // Only the paths are compared: Call signs a request of its own, and a signature depends on the
    // time it was made.
    EXPECT_EQ(s3.Requests().back().Path(), ParseUrl(signed_request->url).path);
    // The check above would also pass if both sides had shortened the path in the same way; this
    // one pins the key as written.
    EXPECT_EQ(s3.Requests().back().Path(), std::string("/logs/") + key);
  }
}

}  // namespace
}  // namespace aws
