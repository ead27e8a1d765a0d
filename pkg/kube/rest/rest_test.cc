// The REST layer against the loopback fake API server (HTTPS with a CA made
// in the test), and the YAML printer against the real kubectl's printing of
// the same objects.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "pkg/kube/rest/client.h"
#include "pkg/kube/rest/selector.h"
#include "pkg/kube/rest/status.h"
#include "pkg/kube/rest/token.h"
#include "pkg/kube/rest/yaml.h"
#include "pkg/yamlio/yaml_value.h"
#include "tests/fake_kube_server.h"
#include "tests/fake_server.h"
#include "tests/process_runner.h"
#include "tests/pyyaml_reader.h"
#include "tests/temp_home.h"
#include "tests/test_certs.h"

namespace kube::rest {
namespace {

using testfixtures::FakeKubeServer;

std::shared_ptr<Client> NewClient(const FakeKubeServer& kube, Config extra = {}) {
  extra.host = kube.BaseUrl();
  if (extra.bearer_token.empty() && !extra.token_source) extra.bearer_token = "tok-1";
  extra.ca_data = FakeKubeServer::CaPem();
  auto c = Client::New(std::move(extra));
  EXPECT_TRUE(c.ok()) << c.error().Message();
  return *c;
}

TEST(ClientTest, VerbsPathsContentTypesAndStatusReasons) {
  FakeKubeServer kube;
  std::atomic<int> wrapped{0};
  struct Counting : Transport {
    std::shared_ptr<Transport> inner;
    std::atomic<int>* n;
    errors::Result<HttpResponse> Do(const HttpRequest& r, const CallOptions& o) override {
      ++*n;
      return inner->Do(r, o);
    }
  };
  Config cfg;
  cfg.wrap_transport = [&](std::shared_ptr<Transport> t) {
    auto c = std::make_shared<Counting>();
    c->inner = t;
    c->n = &wrapped;
    return c;
  };
  auto client = NewClient(kube, cfg);
  Clientset cs(client);
  webctx::BasicContext ctx;
  auto secrets = cs.CoreV1().Secrets("ns");

  Object s(Json{{"metadata", {{"name", "a"}, {"labels", {{"app", "web"}}}}},
                {"stringData", {{"k", "v"}}}});
  auto created = secrets.Create(ctx, s);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(created->Text({"data", "k"}), "dg==");  // the server folded stringData

  auto again = secrets.Create(ctx, s);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsAlreadyExists(again.error()));
  EXPECT_EQ(again.error().Message(), "secrets \"a\" already exists");

  auto missing = cs.AppsV1().Deployments("ns").Get(ctx, "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().Message(), "deployments.apps \"nope\" not found");

  // Update with a stale resourceVersion is a Conflict.
  Object stale = *created;
  stale.json()["metadata"]["resourceVersion"] = "0";
  auto conflict = secrets.Update(ctx, stale);
  ASSERT_FALSE(conflict.ok());
  EXPECT_TRUE(IsConflict(conflict.error()));

  auto applied = secrets.Apply(ctx,
                               Object(Json{{"apiVersion", "v1"},
                                           {"kind", "Secret"},
                                           {"metadata", {{"name", "a"}}},
                                           {"data", {{"x", "eA=="}}}}),
                               {.field_manager = "zel", .dry_run = true, .force = true});
  ASSERT_TRUE(applied.ok()) << applied.error().Message();
  auto patched =
      secrets.Patch(ctx, "a", PatchType::kJsonPatch, R"([{"op":"remove","path":"/data/k"}])");
  ASSERT_TRUE(patched.ok()) << patched.error().Message();
  EXPECT_EQ(patched->Find({"data", "k"}), nullptr);
  auto listed = secrets.List(ctx, {.label_selector = "app=web"});
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->Items().size(), 1u);
  ASSERT_TRUE(secrets.Delete(ctx, "a").ok());
  EXPECT_TRUE(IsNotFound(secrets.Delete(ctx, "a").error()));
  // A name that would change the path is refused before anything is sent.
  size_t before = kube.Requests().size();
  EXPECT_FALSE(secrets.Get(ctx, "../configmaps/x").ok());
  EXPECT_FALSE(secrets.Delete(ctx, "..").ok());
  EXPECT_EQ(kube.Requests().size(), before);

  auto reqs = kube.Requests();
  ASSERT_EQ(reqs.size(), 9u);
  EXPECT_EQ(wrapped.load(), 9);
  struct Want {
    const char* method;
    const char* path;
    const char* query;
    const char* content_type;
  } want[] = {
      {"POST", "/api/v1/namespaces/ns/secrets", "", "application/json"},
      {"POST", "/api/v1/namespaces/ns/secrets", "", "application/json"},
      {"GET", "/apis/apps/v1/namespaces/ns/deployments/nope", "", ""},
      {"PUT", "/api/v1/namespaces/ns/secrets/a", "", "application/json"},
      {"PATCH", "/api/v1/namespaces/ns/secrets/a", "dryRun=All&fieldManager=zel&force=true",
       "application/apply-patch+yaml"},
      {"PATCH", "/api/v1/namespaces/ns/secrets/a", "", "application/json-patch+json"},
      {"GET", "/api/v1/namespaces/ns/secrets", "labelSelector=app%3Dweb", ""},
      {"DELETE", "/api/v1/namespaces/ns/secrets/a", "", ""},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, want[i].method);
    EXPECT_EQ(reqs[i].path, want[i].path);
    EXPECT_EQ(reqs[i].query, want[i].query);
    EXPECT_EQ(reqs[i].content_type, want[i].content_type);
    EXPECT_EQ(reqs[i].authorization, "Bearer tok-1");
  }
  EXPECT_EQ(Json::parse(reqs[4].body)["data"]["x"], "eA==");
  // The dry-run apply stored nothing.
  EXPECT_FALSE(kube.Get("/api/v1/namespaces/ns/secrets/a").has_value());

  // Cluster-scoped resources ignore the namespace.
  (void)cs.CertificatesV1().CertificateSigningRequests().List(ctx);
  EXPECT_EQ(kube.Requests().back().path, "/apis/certificates.k8s.io/v1/certificatesigningrequests");
}

TEST(ClientTest, TlsTrustsOnlyTheGivenAuthorityAndBadConfigsAreRefused) {
  FakeKubeServer kube;
  webctx::BasicContext ctx;
  // Without the cluster's authority the server's certificate is not trusted.
  auto untrusted = Client::New({.host = kube.BaseUrl(), .bearer_token = "t"});
  ASSERT_TRUE(untrusted.ok());
  auto r = (*untrusted)->Resource(kSecrets, "ns").Get(ctx, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ReasonOf(r.error()), "");  // never reached the server
  EXPECT_TRUE(kube.Requests().empty());
  EXPECT_FALSE(Client::New({.host = kube.BaseUrl(), .ca_data = "not a certificate"}).ok());
  EXPECT_FALSE(Client::New({.host = "ftp://h"}).ok());
  EXPECT_FALSE(Client::New({.host = ""}).ok());
}

TEST(ClientTest, HostsAreHttpUrlsOrHostPortPairs) {
  const struct {
    const char* host;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"10.0.0.1:6443", "https://10.0.0.1:6443"},
      {"localhost:6443", "https://localhost:6443"},
      {"kube.example", "https://kube.example"},
      {"[::1]:6443", "https://[::1]:6443"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"HTTPS://kube.example/prefix//", "HTTPS://kube.example/prefix"},
      {"ftp://h", nullptr},
      {"kube.example:port", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto client = Client::New({.host = c.host});
    if (c.want == nullptr) {
      EXPECT_FALSE(client.ok()) << c.host;
    } else {
      ASSERT_TRUE(client.ok()) << c.host << ": " << client.error().Message();
      EXPECT_EQ((*client)->host(), c.want) << c.host;
    }
  }
}

TEST(ClientTest, NamesFollowTheApiRulesAndPathsGoOutAsBuilt) {
  FakeKubeServer kube;
  auto client = NewClient(kube);
  Clientset cs(client);
  webctx::BasicContext ctx;
  auto secrets = cs.CoreV1().Secrets("ns");
  auto none = [](std::string_view) { return true; };

  // Each name is refused by every verb that puts it into the path, before
  // anything is sent.
  for (const std::string& name : std::vector<std::string>{
           "x?watch=true&resourceVersion=0", "x?dryRun=All", "x#frag", "a%2Fb", "a/b", "..",
           "Upper", "-lead", "trail-", "a..b", "a_b", "a b", std::string(254, 'a')}) {
    SCOPED_TRACE(name);
    Object named(Json{{"metadata", {{"name", name}}}});
    EXPECT_FALSE(secrets.Get(ctx, name).ok());
    EXPECT_FALSE(secrets.Delete(ctx, name).ok());
    EXPECT_FALSE(secrets.Patch(ctx, name, PatchType::kMergePatch, "{}").ok());
    EXPECT_FALSE(secrets.Update(ctx, named).ok());
    EXPECT_FALSE(secrets.Apply(ctx, named, {.field_manager = "zel"}).ok());
    EXPECT_FALSE(cs.CoreV1().Pods("ns").GetLogs(ctx, name, {}, none).ok());
    EXPECT_FALSE(cs.CoreV1().Secrets(name).List(ctx).ok());  // as a namespace
  }
  // Namespaces are labels: no dots; RBAC objects are path segments.
  EXPECT_FALSE(cs.CoreV1().Namespaces().Get(ctx, "a.b").ok());
  EXPECT_FALSE(cs.CoreV1().Namespaces().Get(ctx, std::string(64, 'n')).ok());
  EXPECT_FALSE(cs.RbacV1().Roles("ns").Get(ctx, "a%2Fb").ok());
  EXPECT_FALSE(cs.RbacV1().Roles("ns").Get(ctx, "a/b").ok());
  EXPECT_TRUE(kube.Requests().empty());
  auto refused = secrets.Get(ctx, "x?watch=true");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "invalid resource name \"x?watch=true\": a lowercase RFC 1123 subdomain must consist "
            "of lower case alphanumeric characters, '-' or '.', and must start and end with an "
            "alphanumeric character");

  // Names within the rules reach the server as they are; an RBAC name's
  // other characters are escaped.
  (void)secrets.Get(ctx, "web-1.config");
  (void)cs.CoreV1().Namespaces().Get(ctx, "team-a");
  (void)cs.RbacV1().Roles("ns").Get(ctx, "system:reader?x#y");
  // The path goes out exactly as built: no folding of "." and "..".
  (void)client->Call(ctx, "GET", "/api/v1/namespaces/ns/secrets/./a/../b", "", "", "");
  // The longest names: 253 characters, 63 for a namespace.
  (void)secrets.Get(ctx, std::string(253, 'a'));
  (void)cs.CoreV1().Namespaces().Get(ctx, std::string(63, 'n'));
  auto reqs = kube.Requests();
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[4].path, "/api/v1/namespaces/ns/secrets/" + std::string(253, 'a'));
  EXPECT_EQ(reqs[5].path, "/api/v1/namespaces/" + std::string(63, 'n'));
  EXPECT_EQ(reqs[0].path, "/api/v1/namespaces/ns/secrets/web-1.config");
  EXPECT_EQ(reqs[1].path, "/api/v1/namespaces/team-a");
  EXPECT_EQ(reqs[2].path,
            "/apis/rbac.authorization.k8s.io/v1/namespaces/ns/roles/system:reader%3Fx%23y");
  EXPECT_EQ(reqs[2].query, "");
  EXPECT_EQ(reqs[3].path, "/api/v1/namespaces/ns/secrets/./a/../b");
}

TEST(ClientTest, FollowedLogArrivesInChunksAndCancellationEndsIt) {
  FakeKubeServer kube;
  kube.SetLog("ns", "p",
              {.chunks = {"one\ntw", "o\n", "three"}, .gap = std::chrono::milliseconds(20)});
  kube.SetLog("ns", "live", {.chunks = {"first\n"}, .hold_open = true});
  auto client = NewClient(kube);
  Clientset cs(client);
  webctx::BasicContext ctx;
  std::string got;
  auto st = cs.CoreV1().Pods("ns").GetLogs(
      ctx, "p", {.container = "main", .follow = true, .tail_lines = 10}, [&](std::string_view b) {
        got.append(b);
        return true;
      });
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(got, "one\ntwo\nthree");
  auto r = kube.Requests().back();
  EXPECT_EQ(r.path, "/api/v1/namespaces/ns/pods/p/log");
  EXPECT_EQ(r.query, "container=main&follow=true&tailLines=10");

  // A log that cannot be opened: the API's error, nothing handed over.
  got.clear();
  auto missing = cs.CoreV1().Pods("ns").GetLogs(ctx, "gone", {}, [&](std::string_view b) {
    got.append(b);
    return true;
  });
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_TRUE(got.empty());

  // A stream held open ends when the context is cancelled.
  webctx::BasicContext live_ctx;
  std::atomic<bool> first{false};
  std::thread canceller([&] {
    while (!first) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    live_ctx.Cancel();
  });
  auto live =
      cs.CoreV1().Pods("ns").GetLogs(live_ctx, "live", {.follow = true}, [&](std::string_view) {
        first = true;
        return true;
      });
  canceller.join();
  ASSERT_FALSE(live.ok());
  EXPECT_NE(live.error().Message().find("context canceled"), std::string::npos);
  EXPECT_TRUE(kube.WaitLogStreamsLeftByClient(1));
}

TEST(SelectorTest, ValidatedMapsGiveSortedTextAndBadLabelsAreRefused) {
  auto s = ValidatedSelectorFromSet({{"tier", "front"}, {"app", "web"}, {"example.com/role", ""}});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->String(), "app=web,example.com/role=,tier=front");
  // The longest value, name and prefix.
  const std::string longest = std::string(253, 'p') + "/" + std::string(63, 'n');
  auto full = ValidatedSelectorFromSet({{longest, std::string(63, 'v')}});
  ASSERT_TRUE(full.ok()) << full.error().Message();
  EXPECT_EQ(full->String(), longest + "=" + std::string(63, 'v'));
  EXPECT_TRUE(ValidatedSelectorFromSet({})->Empty());

  struct Case {
    std::map<std::string, std::string> labels;
    const char* message_start;
  } bad[] = {
      {{{"app", "web,tier=x"}}, "[app]: Invalid value: \"web,tier=x\": a valid label must be"},
      {{{"bad key", "v"}}, "<nil>: Invalid value: \"bad key\": name part must consist"},
      {{{"a/b/c", "v"}}, "<nil>: Invalid value: \"a/b/c\": a qualified name must consist"},
      {{{"UPPER.example/x", "v"}},
       "<nil>: Invalid value: \"UPPER.example/x\": prefix part a lowercase"},
      {{{"k", std::string(64, 'v')}}, "[k]: Invalid value: \"vvvv"},
      {{{std::string(64, 'n'), "v"}}, "<nil>: Invalid value: \"nnnn"},
      {{{std::string(254, 'p') + "/n", "v"}}, "<nil>: Invalid value: \"pppp"},
      {{{"", "v"}},
       "<nil>: Invalid value: \"\": name part must be non-empty; name part must consist"},
      {{{"p/", "v"}},
       "<nil>: Invalid value: \"p/\": name part must be non-empty; name part must consist"},
      {{{"a.b-/n", "v"}}, "<nil>: Invalid value: \"a.b-/n\": prefix part a lowercase RFC 1123"},
      {{{"a..b/n", "v"}}, "<nil>: Invalid value: \"a..b/n\": prefix part a lowercase RFC 1123"},
      {{{"aBc.d/n", "v"}}, "<nil>: Invalid value: \"aBc.d/n\": prefix part a lowercase RFC 1123"},
      {{{"k", "-v"}}, "[k]: Invalid value: \"-v\": a valid label must be"},
      {{{"k", "v_"}}, "[k]: Invalid value: \"v_\": a valid label must be"},
      {{{"k", "v\xc3\xa9"}}, "[k]: Invalid value: \"v\xc3\xa9\": a valid label must be"},
  };
  for (const auto& c : bad) {
    auto r = ValidatedSelectorFromSet(c.labels);
    ASSERT_FALSE(r.ok()) << c.message_start;
    EXPECT_EQ(r.error().Message().rfind(c.message_start, 0), 0u) << r.error().Message();
  }
}

// Labels far longer than the bound get the API's messages, whole: the
// length and, where the form is wrong too, the form. How long a text a
// recursive matcher survives depends on its frames, so a megabyte as well.
TEST(SelectorTest, LabelsFarPastTheLengthBoundGetTheirMessages) {
  const std::string value_too_long = "must be no more than 63 characters";
  const std::string name_too_long = "name part must be no more than 63 characters";
  struct Case {
    std::string key, value, error;
  };
  std::vector<Case> cases;
  for (size_t n : {32000, 1000000}) {
    cases.push_back({"k", std::string(n, 'v'), value_too_long});
    cases.push_back({"k", std::string(n - 1, 'v') + "-", value_too_long + "; a valid label must be"});
    cases.push_back({std::string(n, 'n'), "v", name_too_long});
    cases.push_back({std::string(n - 1, 'n') + ".", "v", name_too_long + "; name part must consist"});
    cases.push_back(
        {std::string(n, 'p') + "/n", "v", "prefix part must be no more than 253 characters"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.substr(0, 3) + " " + std::to_string(c.key.size() + c.value.size()));
    std::string error = c.key == "k" ? LabelValueError(c.value) : LabelKeyError(c.key);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error.substr(0, 200);
    EXPECT_EQ(error.find(';') == std::string::npos, c.error.find(';') == std::string::npos)
        << error.substr(0, 200);
    EXPECT_FALSE(ValidatedSelectorFromSet({{c.key, c.value}}).ok());
  }
}

TEST(TokenTest, RenewedWithinTheMarginAndRetriedAfterAFailure) {
  using namespace std::chrono;
  timeutil::FixedClock clock(timeutil::Time(seconds(1000)));
  int calls = 0;
  bool fail = false;
  RenewingToken token(
      {"t0", timeutil::Time(seconds(1000 + 14 * 60))},
      [&]() -> errors::Result<ExpiringToken> {
        ++calls;
        if (fail) return errors::Error("sts down");
        return ExpiringToken{"t" + std::to_string(calls), clock.Now() + minutes(14)};
      },
      seconds(60), &clock);
  EXPECT_EQ(*token.Get(), "t0");
  clock.Set(timeutil::Time(seconds(1000 + 12 * 60)));
  EXPECT_EQ(*token.Get(), "t0");  // more than a minute left
  clock.Set(timeutil::Time(seconds(1000 + 13 * 60 + 1)));
  EXPECT_EQ(*token.Get(), "t1");
  EXPECT_EQ(*token.Get(), "t1");
  clock.Set(clock.Now() + minutes(20));
  fail = true;
  EXPECT_FALSE(token.Get().ok());
  fail = false;
  EXPECT_EQ(*token.Get(), "t3");

  // The client asks the source before each request.
  FakeKubeServer kube;
  int n = 0;
  Config cfg;
  cfg.token_source = [&]() -> errors::Result<std::string> {
    return "renewed-" + std::to_string(++n);
  };
  auto client = NewClient(kube, cfg);
  webctx::BasicContext ctx;
  (void)client->Resource(kSecrets, "ns").Get(ctx, "a");
  (void)client->Resource(kSecrets, "ns").Get(ctx, "a");
  EXPECT_EQ(kube.Requests()[1].authorization, "Bearer renewed-2");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// kubectl prints the fixture (client-side dry run, discovery from the fake
// server); our printer must give the same bytes.
TEST(YamlPrinterTest, SameBytesAsKubectl) {
  FakeKubeServer kube;
  testfixtures::TempHome home;
  auto env = testfixtures::CurrentEnvironment();
  env["HOME"] = home.Home();
  env.erase("KUBECONFIG");
  std::string dir = std::string(std::getenv("ZEL_SOURCE_DIR")) + "/pkg/kube/rest/testdata/";
  // "keys": the key order (digit runs, leading zeros, runs past 64 bits) in
  // sets the order is total on (in others kubectl's own order changes from
  // run to run), and the texts that read back as sexagesimal floats.
  for (const char* name :
       {"configmap", "secret", "pod", "service", "ingress", "csr", "keys", "breaks"}) {
    SCOPED_TRACE(name);
    std::string file = dir + name + ".json";
    auto r = testfixtures::RunProcess(
        {"kubectl", "--server", kube.BaseUrl(), "--certificate-authority",
         testfixtures::GetTestCertificates().ca_file, "--token", "t", "create", "--dry-run=client",
         "--validate=false", "-o", "yaml", "-f", file},
        env);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
    // A List prints as its items, one document each.
    Json fixture = Json::parse(ReadFile(file));
    std::string ours;
    for (const Json& object :
         fixture["kind"] == "List" ? fixture["items"] : Json::array({fixture})) {
      auto printed = PrintObject(object);
      ASSERT_TRUE(printed.ok()) << printed.error().Message();
      ours += (ours.empty() ? "" : "---\n") + *printed;
    }
    EXPECT_EQ(ours, r.out);
  }
}

TEST(YamlPrinterTest, RefusesObjectsWithoutTypeAndKeepsOrderWhenAsked) {
  auto refused = PrintObject(Json{{"metadata", {{"name", "x"}}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), kMissingKindMessage);
  EXPECT_TRUE(PrintObject(Json{{"kind", "Pod"}}).ok());

  nlohmann::ordered_json ordered = {{"b", 1},
                                    {"a", {{"z", nlohmann::ordered_json::array()}, {"y", "on"}}}};
  EXPECT_EQ(*ToYAML(ordered), "b: 1\na:\n  z: []\n  \"y\": \"on\"\n");
  EXPECT_TRUE(KeyLess("a9", "a10"));
  EXPECT_TRUE(KeyLess("-x", "a"));
  EXPECT_FALSE(KeyLess("b", "B"));
  // Leading zeros: the shorter run of the same number first.
  EXPECT_TRUE(KeyLess("a1", "a01"));
  EXPECT_FALSE(KeyLess("a01", "a1"));
  EXPECT_TRUE(KeyLess("a01", "a001"));
  EXPECT_TRUE(KeyLess("a0", "a00"));
  EXPECT_TRUE(KeyLess("x19", "x100"));  // the zeros after a 1 count
  // Runs past 64 bits wrap round, compared signed: no overflow of the
  // language (UBSan watches this).
  EXPECT_TRUE(KeyLess("x2", "x12345678901234567890123"));
  EXPECT_FALSE(KeyLess("x12345678901234567890123", "x2"));
  EXPECT_TRUE(KeyLess("x9223372036854775808", "x2"));  // 2^63 wraps to the least
}

// A value of digits nearly as long as a ConfigMap may hold, and such texts
// with colons: no regular expression runs over them.
TEST(YamlPrinterTest, LongDigitTextsArePrinted) {
  std::string digits;
  while (digits.size() < 50000) digits += "1234567890";
  struct Case {
    std::string value, printed;
  } cases[] = {
      {digits + "x", digits + "x"},
      {"1:" + digits, "1:" + digits},
      {digits + ":1", "\"" + digits + ":1\""},  // sexagesimal: would read back as a float
      {digits + ":1:" + digits, digits + ":1:" + digits},
  };
  for (const auto& c : cases) {
    auto printed = PrintObject(Json{{"kind", "ConfigMap"}, {"data", {{"v", c.value}}}});
    ASSERT_TRUE(printed.ok()) << printed.error().Message();
    EXPECT_EQ(*printed, "data:\n  v: " + c.printed + "\nkind: ConfigMap\n");
  }
}

// Texts holding the characters YAML takes as line breaks (U+0085, U+2028,
// U+2029) are printed as libyaml's emitter (kubectl's is a port of it) writes
// them: U+0085, which it may not write raw, as "\N"; U+2028 and U+2029 as
// the breaks they are (the indentation after them is no part of the text), or
// as "\L" and "\P" between double quotes. Each reads back as itself through
// the project's reader and PyYAML's two, as value and as key (an explicit
// "? " key, since it spans lines), short, long and with line feeds. (Where
// such a text ends in U+2028 or U+2029 between single quotes, libyaml 0.2.5
// writes the indentation before the closing quote; kubectl's port of an
// earlier libyaml does not. Both read back the same.)
TEST(YamlPrinterTest, LineBreakCharactersReadBackAsThemselves) {
  const std::string nel = "\xc2\x85", ls = "\xe2\x80\xa8", ps = "\xe2\x80\xa9";
  const std::string words = "many words that go well past the eighty column limit of the emitter ";
  struct Case {
    std::string text, printed;  // printed as the value of "k"
  } cases[] = {
      {"a" + nel + "b", "k: \"a\\Nb\"\n"},
      {nel, "k: \"\\N\"\n"},
      {"a\nb" + nel, "k: \"a\\nb\\N\"\n"},
      {"a" + ls + "  b", "k: \"a\\L  b\"\n"},
      {ls + "x", "k: '" + ls + "  x'\n"},
      {"x" + ps, "k: 'x" + ps + "  '\n"},
      {"line\n" + ls + "next\n", "k: |\n  line\n" + ls + "  next\n"},
      {words + nel + words + ls + words,
       "k: \"" + words +
           "\\Nmany words\n  that go well past the eighty column limit of the emitter \\Lmany "
           "words that go well\n  past the eighty column limit of the emitter \"\n"},
      {std::string(130, 'k') + ps, "k: '" + std::string(130, 'k') + ps + "  '\n"},
  };
  std::vector<std::string> docs;
  std::vector<Json> values;
  for (const auto& c : cases) {
    for (bool as_key : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.text) + (as_key ? " (key)" : ""));
      Json value = as_key ? Json{{c.text, "v"}} : Json{{"k", c.text}};
      auto printed = ToYAMLSorted(value);
      ASSERT_TRUE(printed.ok()) << printed.error().Message();
      if (!as_key) {
        EXPECT_EQ(*printed, c.printed);
      }
      auto back = yamlio::ParseYAML(*printed);
      ASSERT_TRUE(back.ok()) << back.error().Message() << "\n" << *printed;
      EXPECT_EQ(yamlio::ToJson(*back), value) << *printed;
      docs.push_back(*printed);
      values.push_back(value);
    }
  }
  const auto py = testfixtures::ReadWithPyYaml(docs);
  ASSERT_EQ(py.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    for (const Json& read : py[i]) EXPECT_EQ(read, values[i]) << "PyYAML:\n" << docs[i];
  }
}

// Texts that are no UTF-8 are refused, with nothing printed, wherever they
// stand: after other scalars (the emitter once wrote the previous scalar's
// event again and freed it twice), as keys and as values.
TEST(YamlPrinterTest, TextsThatAreNoUtf8AreRefused) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"\xff", "yaml: a text is not UTF-8 (byte 0xff at offset 0)"},
      {"a\x85", "yaml: a text is not UTF-8 (byte 0x85 at offset 1)"},   // U+0085's last byte
      {"ab\xa0", "yaml: a text is not UTF-8 (byte 0xa0 at offset 2)"},  // U+00A0's last byte
      {"\xf6\x80\x80\x80", "yaml: a text is not UTF-8 (byte 0xf6 at offset 0)"},  // past U+10FFFF
      {"\xed\xa0\x80", "yaml: a text is not UTF-8 (byte 0xed at offset 0)"},      // a surrogate
      {"\xc0\xaf", "yaml: a text is not UTF-8 (byte 0xc0 at offset 0)"},          // overlong
  };
  for (const auto& c : cases) {
    for (const Json& value : {Json{{"a", "b"}, {c.text, "c"}}, Json{{"a", "b"}, {"k", c.text}},
                              Json::array({"x", c.text, "y"})}) {
      auto printed = ToYAMLSorted(value);
      ASSERT_FALSE(printed.ok()) << *printed;
      EXPECT_EQ(printed.error().Message(), c.error);
    }
  }
  // The YAML reader's escapes "\N" and "\_" give UTF-8 (U+0085, U+00A0), as
  // PyYAML reads them ({"a": 1, "\u0085": ["\u00a0", 2]}): printed, and read
  // back the same.
  auto node = yamlio::ParseYAML("{\"a\": 1, \"\\N\": [\"\\_\", 2]}");
  ASSERT_TRUE(node.ok());
  const Json read = yamlio::ToJson(*node);
  EXPECT_EQ(read, Json::parse(R"({"a": 1, "\u0085": ["\u00a0", 2]})"));
  auto printed = ToYAMLSorted(read);
  ASSERT_TRUE(printed.ok()) << printed.error().Message();
  EXPECT_EQ(*printed, "? \"\\N\"\n: - \xc2\xa0\n  - 2\na: 1\n");
  auto back = yamlio::ParseYAML(*printed);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(yamlio::ToJson(*back), read);
}

// Nesting: objects the API server sends, and values the printer gets, at
// most 512 levels deep; deeper ones are refused with an error (they once
// overflowed the stack).
TEST(NestingTest, DeepObjectsAreRefusedBeforeTheyAreRead) {
  auto nested = [](size_t levels) {  // the ConfigMap and its data are two levels
    return R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"c"},"data":{"x":)" +
           std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
  };
  testfixtures::FakeServer server(testfixtures::FakeServer::Scheme::kHttps);
  Config cfg;
  cfg.host = server.BaseUrl();
  cfg.ca_data = FakeKubeServer::CaPem();
  auto client = Client::New(cfg);
  ASSERT_TRUE(client.ok()) << client.error().Message();
  webctx::BasicContext ctx;
  auto config_maps = (*client)->Resource(kConfigMaps, "ns");
  const std::string too_deep = "the answer is nested deeper than 512 levels";
  for (size_t levels : {512, 513, 10000}) {
    SCOPED_TRACE(levels);
    server.Enqueue(testfixtures::CannedResponse::Json("200 OK", nested(levels)));
    auto got = config_maps.Get(ctx, "c");
    server.Enqueue(testfixtures::CannedResponse::Json(
        "200 OK", R"({"kind":"ConfigMapList","items":[)" + nested(levels - 2) + "]}"));
    auto listed = config_maps.List(ctx);
    if (levels == 512) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      ASSERT_TRUE(listed.ok()) << listed.error().Message();
      EXPECT_EQ(listed->Items().at(0).json(), Json::parse(nested(levels - 2)));
      EXPECT_TRUE(PrintObject(got->json()).ok());
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(),
              "GET " + server.BaseUrl() + "/api/v1/namespaces/ns/configmaps/c: " + too_deep);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().Message(),
              "GET " + server.BaseUrl() + "/api/v1/namespaces/ns/configmaps: " + too_deep);
  }
  // An error answer that deep is not read, even when it is a Status.
  server.Enqueue(testfixtures::CannedResponse::Json(
      "500 Internal Server Error", R"({"kind":"Status","reason":"Deep","details":)" +
                                       std::string(10000, '[') + std::string(10000, ']') + "}"));
  auto failed = config_maps.Get(ctx, "c");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(ReasonOf(failed.error()), "InternalError");

  // The printer, given values built in code.
  auto deep = [](size_t levels) {
    Json v = Json::array();
    for (size_t i = 1; i < levels; ++i) v = Json::array({std::move(v)});
    return v;
  };
  EXPECT_TRUE(ToYAMLSorted(deep(512)).ok());
  for (size_t levels : {513, 10000}) {
    auto printed = ToYAMLSorted(deep(levels));
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().Message(), "yaml: nested deeper than 512 levels");
    EXPECT_FALSE(PrintObject(Json{{"kind", "Pod"}, {"spec", deep(levels)}}).ok());
  }
}

}  // namespace
}  // namespace kube::rest
