// The execute sequence against the real curl client and a loopback server.
#include "pkg/sdk/client_core.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/sdk/curl_http_client.h"
#include "tests/fake_server.h"
#include "tests/scoped_env.h"

namespace sdk {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;

// A generic JSON model, standing in for a generated error record.
ErrorModel JsonErrorModel() {
  // `kind` keeps its default, `kJson`, so `fill` is reached only after the content type has been
  // recognised. An HTML page under this model fails earlier, with "undefined response type".
  ErrorModel m;
  // An empty body never reaches `fill`, so this empty object is what the error then carries. The
  // 400 case of `StatusRules` sees it as "{}".
  m.make = [] { return std::any(nlohmann::json::object()); };
  m.fill = [](std::any& model, std::string_view body, BodyFormat format) -> errors::Status {
    if (format != BodyFormat::kJson) return errors::Error("not JSON");
    // The last argument turns exceptions off. Bad input such as "{oops" yields a discarded value,
    // which the next line turns into an error status.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return errors::Error("invalid character in JSON body");
    // The model is assigned only after a successful parse, and the `any` then holds exactly an
    // `nlohmann::json`, the type the tests cast it back to.
    model = j;
    return errors::Ok();
  };
  return m;
}

std::shared_ptr<Configuration> ConfigFor(const FakeServer& server) {
  auto cfg = std::make_shared<Configuration>(NewConfiguration());
  // One entry replaces the whole server list, so index 0 is the only valid choice.
  // `ServerChoiceFailsFirst` relies on this when it asks for index 1. Operation paths are appended
  // to this URL: "/appDeploy" becomes "/api/v1/appDeploy" on the server.
  cfg->Servers = {{server.BaseUrl() + "/api/v1", "No description provided", {}}};
  return cfg;
}

OperationSpec AppDeploySpec() {
  OperationSpec spec;
  spec.operation_key = "V1AppApiService.AppDeploy";
  spec.method = "POST";
  spec.path = "/appDeploy";
  spec.consumes = {"application/json"};
  spec.produces = {"application/json"};
  // Declaring a scheme sends nothing by itself. The key has to come from the call's context, so
  // tests without one see no security header from here.
  spec.security = {kJWTKeyAuth};
  spec.result = ResultKind::kJson;
  // With `error_models` left empty, this model serves each status of 300 or more.
  spec.default_error_model = JsonErrorModel();
  return spec;
}

TEST(ExecuteTest, SendsJsonBodyAndDecodesResult) {
  FakeServer server;
  server.Enqueue(CannedResponse::Json("200 OK", R"({"name":"web"})"));
  ApiClientCore core(ConfigFor(server));
  // The name is given in lower case on purpose: default headers go out under their canonical
  // names, and the check for "Authorization" below depends on that.
  core.GetConfig()->AddDefaultHeader("authorization", "token-1");

  CallValues call;
  // The callback supplies ready-made JSON text rather than a record. It holds a blank after the
  // colon and the characters <, & and >, so the test can see how the body is rewritten before
  // sending.
  call.body = RequestBody::Json(RequestBody::Kind::kRecord, [] {
    return errors::Result<std::string>(R"({"values": "<a&b>"})");
  });
  // It lives outside the lambda because `Execute` returns only the response and the status. The
  // decoded value comes back through this captured reference, filled before `Execute` returns.
  nlohmann::json result;
  CallResult out = core.Execute(AppDeploySpec(), call, [&](std::string_view body, BodyFormat f) {
    EXPECT_EQ(f, BodyFormat::kJson);
    result = nlohmann::json::parse(body);
    return errors::Ok();
  });
  // The streamed message is evaluated only when the assertion fails, so `error()` is not called on
  // a successful status.
  ASSERT_TRUE(out.status) << out.status.error().Message();
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->status, "200 OK");
  EXPECT_EQ(result["name"], "web");

  auto req = server.Requests().at(0);
  EXPECT_EQ(req.request_line, "POST /api/v1/appDeploy HTTP/1.1");
  EXPECT_EQ(req.body, "{\"values\":\"\\u003ca\\u0026b\\u003e\"}\n");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Accept"), "application/json");
  EXPECT_EQ(req.Header("User-Agent"), kDefaultUserAgent);
  EXPECT_TRUE(req.HasHeaderExact("Authorization"));
  EXPECT_EQ(req.Header("Authorization"), "token-1");
}

TEST(ExecuteTest, MissingRequiredParameterSendsNothing) {
  FakeServer server;
  ApiClientCore core(ConfigFor(server));
  CallValues call;
  // The operation finds the unset parameter itself and passes only its name. The core adds " is
  // required and must be specified" to it.
  call.missing_required = "body";
  CallResult out = core.Execute(AppDeploySpec(), call);
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().Message(), "body is required and must be specified");
  // `As` gives null for an error of another type. A missing parameter is a plain error, unlike a
  // bad server index or a failed answer, which are `GenericOpenAPIError`.
  EXPECT_EQ(out.status.error().As<GenericOpenAPIError>(), nullptr);
  EXPECT_FALSE(out.response);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(ExecuteTest, ErrorStatusCarriesStatusLineBodyAndModel) {
  FakeServer server;
  server.Enqueue(CannedResponse::Json("404 Not Found", R"({"code":"NF"})"));
  ApiClientCore core(ConfigFor(server));
  CallValues call;
  call.body = RequestBody::Text("x");
  // No result decoder is passed, although the operation declares a JSON result. A status of 300 or
  // more goes to the error model instead, so none is needed.
  CallResult out = core.Execute(AppDeploySpec(), call);
  ASSERT_FALSE(out.status);
  const auto* e = out.status.error().As<GenericOpenAPIError>();
  ASSERT_NE(e, nullptr);
  // When the model was read without trouble, the message is the status line. If reading it fails,
  // the reading error takes its place, as a 500 case in `StatusRules` shows.
  EXPECT_EQ(out.status.error().Message(), "404 Not Found");
  EXPECT_EQ(e->Body(), R"({"code":"NF"})");
  ASSERT_TRUE(e->Model().has_value());
  // The cast names the exact stored type. `std::any_cast` would throw for any other, so this also
  // checks that the model came from `JsonErrorModel`.
  EXPECT_EQ(std::any_cast<nlohmann::json>(e->Model())["code"], "NF");
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->body, R"({"code":"NF"})");
}

}  // namespace
}  // namespace sdk

namespace sdk {
namespace {

using testfixtures::ScopedEnv;

// The result kind stays `kNone` and there are no request types or error models. Answers such as
// "{}" are therefore accepted without a decoder, and tests set further fields where they need
// them.
OperationSpec GetSpec(std::string path) {
  OperationSpec spec;
  spec.operation_key = "V1KubeApiService.ListClusters";
  spec.method = "GET";
  spec.path = std::move(path);
  spec.produces = {"application/json"};
  spec.security = {kJWTKeyAuth, kTessaryAdminSecretAuth};
  return spec;
}

TEST(ExecuteTest, PathQueryAndHeadersOnTheWire) {
  FakeServer server;
  // A handler answers every request, where `Enqueue` supplies one answer. This test sends two.
  server.SetHandler([](const auto&) { return CannedResponse::Json("200 OK", "{}"); });
  ApiClientCore core(ConfigFor(server));
  core.GetConfig()->DefaultHeader = {{"x-tessary-org", "org-default"}};

  CallValues call;
  // Values are given unescaped, because the core escapes each as one path segment. In "a/b c?" the
  // slash becomes %2F, the blank %20 and the question mark %3F, so the value cannot split the path
  // or start a query. The template names it twice, and both places are filled.
  call.path_params = {{"cluster_name", "a/b c?"},
                      {"id", parameterValueToString(int32_t{42}, "id")}};
  // "multi" sends one pair per element, so the name appears twice in the query.
  parameterAddToHeaderOrQuery(call.query, "resource_type", std::vector<std::string>{"eks", "gke"},
                              "multi");
  // "csv" joins the elements into the single value "a,b", whose comma is then escaped to %2C.
  parameterAddToHeaderOrQuery(call.query, "names", std::vector<std::string>{"a", "b"}, "csv");
  // A map entry puts its key in the name, giving "filter[kind]". Those brackets stay as they are,
  // while the ones in the value "[x]" become %5B and %5D.
  parameterAddToHeaderOrQuery(call.query, "filter",
                              std::map<std::string, std::string>{{"kind", "[x]"}}, "");
  // The float must be printed in its short form, "0.7", and not with the digits it gains when
  // widened to double.
  parameterAddToHeaderOrQuery(call.query, "ratio", 0.7f, "");
  // A false value is still sent. Only parameters that are never added are left out of the query.
  parameterAddToHeaderOrQuery(call.query, "all", false, "");
  parameterAddToHeaderOrQuery(call.headers, "environment-id", std::string("e1"), "");
  parameterAddToHeaderOrQuery(call.headers, "X-Tessary-Org", std::string("org-param"), "");
  CallResult out = core.Execute(GetSpec("/clusters/{cluster_name}/{id}/{cluster_name}"), call);
  ASSERT_TRUE(out.status) << out.status.error().Message();

  auto req = server.Requests().at(0);
  EXPECT_EQ(req.Path(), "/api/v1/clusters/a%2Fb%20c%3F/42/a%2Fb%20c%3F");
  // The query is ordered by name, not by order of adding: "resource_type" was added first and
  // comes last. Values under one name keep their order, "eks" before "gke".
  EXPECT_EQ(
      req.Query(),
      "all=false&filter[kind]=%5Bx%5D&names=a%2Cb&ratio=0.7&resource_type=eks&resource_type=gke");
  // Header parameters keep the spelling they were given, whereas default headers are changed to
  // the canonical form.
  EXPECT_TRUE(req.HasHeaderExact("environment-id"));
  EXPECT_EQ(req.Header("environment-id"), "e1");
  // A default header never replaces a header parameter: both values go out.
  EXPECT_EQ(req.HeaderValues("X-Tessary-Org"),
            (std::vector<std::string>{"org-param", "org-default"}));
  EXPECT_EQ(req.Header("Accept"), "application/json");
  EXPECT_TRUE(req.HeaderValues("Content-Type").empty());
  EXPECT_EQ(req.Header("User-Agent"), kDefaultUserAgent);
  EXPECT_TRUE(req.HeaderValues("Authorization").empty());  // no context, no security header

  // Letters, a colon and an at sign stay as they are.
  CallValues plain;
  // An empty value fills its placeholder with nothing, which leaves the slash before it at the end
  // of the path.
  plain.path_params = {{"cluster_name", "ab:cd@ef"}, {"id", ""}};
  ASSERT_TRUE(core.Execute(GetSpec("/clusters/{cluster_name}/{id}"), plain).status);
  EXPECT_EQ(server.Requests().at(1).Path(), "/api/v1/clusters/ab:cd@ef/");
}

TEST(ExecuteTest, SecurityHeadersFromTheContext) {
  FakeServer server;
  server.SetHandler([](const auto&) { return CannedResponse::Json("200 OK", "{}"); });
  ApiClientCore core(ConfigFor(server));
  // This default is present in all the cases, so each expected "Authorization" list ends with it.
  // A default is added after a security header and does not replace it.
  core.GetConfig()->DefaultHeader = {{"Authorization", "default-token"}};
  using Keys = std::map<std::string, APIKey>;
  struct Case {
    std::string name;
    std::optional<Context> ctx;
    std::vector<std::string> security;
    // An empty `want_admin` means that no admin secret is expected from the context, so the header
    // parameter's own value should arrive.
    std::vector<std::string> want_auth, want_admin;
  };
  // The cases vary what the context holds and what the operation declares. A header needs both: a
  // key for an undeclared scheme is ignored, and a value of another type under `ContextAPIKeys`
  // counts as no keys. A prefix is joined to its key by a blank, so "Bearer" and "k1" give "Bearer
  // k1".
  const std::vector<Case> cases = {
      {"key alone",
       Context().WithValue(ContextAPIKeys, Keys{{"JWTKeyAuth", {"k1", ""}}}),
       {kJWTKeyAuth},
       {"k1", "default-token"},
       {}},
      {"prefix and key",
       Context().WithValue(ContextAPIKeys, Keys{{"JWTKeyAuth", {"k1", "Bearer"}},
                                                {"TessaryAdminSecretAuth", {"s3", ""}}}),
       {kJWTKeyAuth, kTessaryAdminSecretAuth},
       {"Bearer k1", "default-token"},
       {"s3"}},
      {"scheme not declared",
       Context().WithValue(ContextAPIKeys, Keys{{"TessaryAdminSecretAuth", {"s3", ""}}}),
       {kJWTKeyAuth},
       {"default-token"},
       {}},
      {"no map in the context", Context(), {kJWTKeyAuth}, {"default-token"}, {}},
      {"map of another type",
       Context().WithValue(ContextAPIKeys, std::string("k")),
       {kJWTKeyAuth},
       {"default-token"},
       {}},
      {"no context", std::nullopt, {kJWTKeyAuth}, {"default-token"}, {}},
  };
  for (const auto& c : cases) {
    OperationSpec spec = GetSpec("/x");
    spec.security = c.security;
    CallValues call;
    // The pointer refers to the context inside `cases`, which outlives the call. Null stands for a
    // call without a context.
    call.ctx = c.ctx ? &*c.ctx : nullptr;
    // A header parameter of the same name gives way to the security header.
    call.headers["X-Tessary-Admin-Secret"] = "from-param";
    ASSERT_TRUE(core.Execute(spec, call).status) << c.name;
    // One server handles all the cases, so the latest request is the one that belongs to this
    // case.
    auto req = server.Requests().back();
    EXPECT_EQ(req.HeaderValues("Authorization"), c.want_auth) << c.name;
    // The expected list holds one value either way. A security header replaces a parameter of the
    // same name, while a default header would have been added beside it.
    EXPECT_EQ(req.HeaderValues("X-Tessary-Admin-Secret"),
              c.want_admin.empty() ? std::vector<std::string>{"from-param"} : c.want_admin)
        << c.name;
  }
}

TEST(ExecuteTest, ServerChoiceFailsFirst) {
  FakeServer server;
  ApiClientCore core(ConfigFor(server));
  // `ConfigFor` sets up a single server, so 1 is the first index past the end. The "0" in the
  // expected message is the last valid index.
  Context ctx = Context().WithValue(ContextServerIndex, 1);
  CallValues call;
  call.ctx = &ctx;
  // Both failures are set up at once to fix their order: the server is chosen before the missing
  // parameter is reported, so the index error must win.
  call.missing_required = "body";
  CallResult out = core.Execute(AppDeploySpec(), call);
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().Message(), "index 1 out of range 0");
  const auto* e = out.status.error().As<GenericOpenAPIError>();
  ASSERT_NE(e, nullptr);
  // The error has the generic type even though no answer was received, so its body is empty and it
  // has no model.
  EXPECT_EQ(e->Body(), "");
  EXPECT_FALSE(e->Model().has_value());
  EXPECT_FALSE(out.response);
  EXPECT_EQ(server.RequestCount(), 0u);
}

// Each case runs one canned answer through `Execute` and checks the message, the model kept and
// what reached the decoder. The 299 and 300 cases sit on either side of the limit between success
// and failure.
TEST(ExecuteTest, StatusRules) {
  struct Case {
    std::string name;
    CannedResponse answer;
    ResultKind result;
    std::vector<std::pair<int, ErrorModel>> models;
    std::optional<ErrorModel> default_model;
    bool ok;
    std::string message;                    // error text when !ok
    std::optional<std::string> model_json;  // the JSON model's dump, when one is kept
    std::optional<std::string> model_text;  // the text model, when one is kept
    std::optional<std::string> decoded;     // what reached the result decoder
  };
  const std::string html = "<html><body>down</body></html>";
  // A model is kept only when it was read without error. The 502 page shows the difference: with
  // no model for that status the message is "502 Bad Gateway", but with a default JSON model the
  // HTML type cannot be read and the message becomes "undefined response type". For successful
  // answers the type matters to a JSON result and not to a text one.
  const std::vector<Case> cases = {
      {"404 with a declared record",
       CannedResponse::Json("404 Not Found", R"({"code":"NF"})"),
       ResultKind::kJson,
       {{404, JsonErrorModel()}},
       std::nullopt,
       false,
       "404 Not Found",
       R"({"code":"NF"})",
       std::nullopt,
       std::nullopt},
      {"400 with an empty body keeps an empty model",
       CannedResponse::Json("400 Bad Request", ""),
       ResultKind::kJson,
       {{400, JsonErrorModel()}},
       std::nullopt,
       false,
       "400 Bad Request",
       "{}",
       std::nullopt,
       std::nullopt},
      {"404 with a text model",
       CannedResponse::Text("404 Not Found", "text/plain", "no tool"),
       ResultKind::kText,
       {{404, TextErrorModel()}},
       std::nullopt,
       false,
       "404 Not Found",
       std::nullopt,
       "no tool",
       std::nullopt},
      {"500 with a body that is not JSON",
       CannedResponse::Json("500 Internal Server Error", "{oops"),
       ResultKind::kJson,
       {},
       JsonErrorModel(),
       false,
       "invalid character in JSON body",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"502 page without a model for it",
       CannedResponse::Text("502 Bad Gateway", "text/html", html),
       ResultKind::kJson,
       {{400, JsonErrorModel()}, {404, JsonErrorModel()}},
       std::nullopt,
       false,
       "502 Bad Gateway",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"502 page with a default model",
       CannedResponse::Text("502 Bad Gateway", "text/html", html),
       ResultKind::kJson,
       {{400, JsonErrorModel()}},
       JsonErrorModel(),
       false,
       "undefined response type",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"300 is a failure",
       CannedResponse::Json("300 Multiple Choices", "{}"),
       ResultKind::kJson,
       {},
       std::nullopt,
       false,
       "300 Multiple Choices",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"299 is a success",
       CannedResponse::Json("299 Fine", R"({"a":1})"),
       ResultKind::kJson,
       {},
       std::nullopt,
       true,
       "",
       std::nullopt,
       std::nullopt,
       R"({"a":1})"},
      {"HTML for a record result",
       CannedResponse::Text("200 OK", "text/html", html),
       ResultKind::kJson,
       {},
       std::nullopt,
       false,
       "undefined response type",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"HTML for a text result",
       CannedResponse::Text("200 OK", "text/html", html),
       ResultKind::kText,
       {},
       std::nullopt,
       true,
       "",
       std::nullopt,
       std::nullopt,
       html},
      {"JSON for a text result",
       CannedResponse::Json("200 OK", R"({"a":1})"),
       ResultKind::kText,
       {},
       std::nullopt,
       true,
       "",
       std::nullopt,
       std::nullopt,
       R"({"a":1})"},
      {"a body without a type",
       CannedResponse{"200 OK", {}, "{}", false, nullptr},
       ResultKind::kJson,
       {},
       std::nullopt,
       false,
       "undefined response type",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"204 without a body",
       CannedResponse{"204 No Content", {}, "", false, nullptr},
       ResultKind::kJson,
       {},
       std::nullopt,
       true,
       "",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"vendor JSON type",
       CannedResponse::Text("200 OK", "application/vnd.x+json; charset=utf-8", "[1]"),
       ResultKind::kJson,
       {},
       std::nullopt,
       true,
       "",
       std::nullopt,
       std::nullopt,
       "[1]"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.Enqueue(c.answer);
    ApiClientCore core(ConfigFor(server));
    OperationSpec spec = GetSpec("/x");
    spec.result = c.result;
    spec.error_models = c.models;
    spec.default_error_model = c.default_model;
    // It stays unset unless the decoder runs. That tells "not called", as for the 204 without a
    // body, from "called with some text".
    std::optional<std::string> decoded;
    CallResult out = core.Execute(spec, {}, [&](std::string_view body, BodyFormat f) {
      if (c.result == ResultKind::kText) {
        EXPECT_EQ(f, BodyFormat::kText) << c.name;
      }
      // The view is copied, since the text is compared after `Execute` has returned.
      decoded = std::string(body);
      return errors::Status();
    });
    // A response is present even when the call fails, because an answer was received. Only
    // failures before that leave it absent.
    ASSERT_TRUE(out.response) << c.name;
    EXPECT_EQ(out.response->body, c.answer.body) << c.name;  // still readable
    EXPECT_EQ(decoded, c.decoded) << c.name;
    ASSERT_EQ(static_cast<bool>(out.status), c.ok) << c.name;
    // The checks below read the error, which exists only for a failed call.
    if (c.ok) continue;
    EXPECT_EQ(out.status.error().Message(), c.message) << c.name;
    const auto* e = out.status.error().As<GenericOpenAPIError>();
    // This also covers 200 answers whose body could not be read: they fail with the same error
    // type and still carry the body.
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->Error(), c.message) << c.name;
    EXPECT_EQ(e->Body(), c.answer.body) << c.name;
    if (c.model_json) {
      ASSERT_TRUE(e->Model().has_value()) << c.name;
      EXPECT_EQ(std::any_cast<nlohmann::json>(e->Model()).dump(), *c.model_json) << c.name;
    } else if (c.model_text) {
      ASSERT_TRUE(e->Model().has_value()) << c.name;
      EXPECT_EQ(std::any_cast<std::string>(e->Model()), *c.model_text) << c.name;
    } else {
      EXPECT_FALSE(e->Model().has_value()) << c.name;
    }
  }
}

TEST(ExecuteTest, UnsetOptionalBodyIsSentAsNull) {
  FakeServer server;
  // An empty body leaves the result alone, so the calls below can omit the decoder although the
  // operation declares a JSON result.
  server.Enqueue(CannedResponse::Json("200 OK", ""));
  ApiClientCore core(ConfigFor(server));
  struct Rec {
    std::string MarshalJSON() const { return "{}"; }
  };
  OperationSpec spec = AppDeploySpec();
  CallValues call;
  // An unset optional still counts as a body. It is sent as the JSON text "null" with its content
  // type, rather than as a request without a body.
  call.body = RequestBody::Record(std::optional<Rec>());
  ASSERT_TRUE(core.Execute(spec, call).status);
  auto req = server.Requests().at(0);
  EXPECT_EQ(req.body, "null\n");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");

  // Without declared request types a JSON body gets the guessed type.
  server.Enqueue(CannedResponse::Json("200 OK", ""));
  // With no declared types the core guesses from the body, and the guess carries a charset that
  // the declared "application/json" does not have.
  spec.consumes.clear();
  call.body = RequestBody::Record(Rec{});
  ASSERT_TRUE(core.Execute(spec, call).status);
  EXPECT_EQ(server.Requests().at(1).Header("Content-Type"), "application/json; charset=utf-8");
}

TEST(ExecuteTest, DebugDumpsMaskCredentials) {
  FakeServer server;
  server.Enqueue(CannedResponse::Json("200 OK", R"({"ok":true})"));
  ApiClientCore core(ConfigFor(server));
  core.GetConfig()->Debug = true;
  // Credentials enter this request by two routes, default headers and header parameters, and the
  // dump has to mask both.
  core.GetConfig()->DefaultHeader = {{"Authorization", "secret-token"}};
  std::vector<std::string> dumps;
  // The text is copied because the callback receives only a view. The request dump arrives first
  // and the response dump second.
  core.SetDebugLog([&](std::string_view text) { dumps.emplace_back(text); });
  CallValues call;
  call.headers["X-Tessary-Admin-Secret"] = "admin-secret";
  // The credential headers are known in any case.
  call.headers["x-tessary-admin-secret"] = "lower-admin-value";
  call.headers["AUTHORIZATION"] = "upper-token";
  call.headers["environment-id"] = "e1";
  call.body = RequestBody::Text("payload");
  // The answer has a body and the operation a JSON result, so a decoder is needed even though its
  // value is of no interest here.
  auto ignore = [](std::string_view, BodyFormat) { return errors::Status(); };
  ASSERT_TRUE(core.Execute(AppDeploySpec(), call, ignore).status);
  ASSERT_EQ(dumps.size(), 2u);
  const std::string& request = dumps[0];
  // `rfind` with position 0 can match only at the very start, which makes this a prefix test. The
  // dump opens with a newline before the request line.
  EXPECT_EQ(request.rfind("\nPOST /api/v1/appDeploy HTTP/1.1\r\nHost: " + server.HostPort(), 0), 0u)
      << request;
  EXPECT_EQ(request.find("secret-token"), std::string::npos);
  // The search includes the colon and blank because "admin-secret" alone would also match inside
  // the header name "x-tessary-admin-secret".
  EXPECT_EQ(request.find(": admin-secret"), std::string::npos);
  EXPECT_EQ(request.find("upper-token"), std::string::npos);
  EXPECT_EQ(request.find("lower-admin-value"), std::string::npos);
  // Names stay visible in the spelling they are sent with, and only the values are replaced. The
  // two spellings of this header are separate entries and are masked separately.
  EXPECT_NE(request.find("x-tessary-admin-secret: [masked]\r\n"), std::string::npos);
  EXPECT_NE(request.find("AUTHORIZATION: [masked]\r\n"), std::string::npos);
  EXPECT_NE(request.find("Authorization: [masked]\r\n"), std::string::npos);
  EXPECT_NE(request.find("X-Tessary-Admin-Secret: [masked]\r\n"), std::string::npos);
  EXPECT_NE(request.find("environment-id: e1\r\n"), std::string::npos);
  // A blank line separates headers from body, and the dump adds a newline after "payload".
  EXPECT_NE(request.find("\r\n\r\npayload\n"), std::string::npos);
  EXPECT_EQ(dumps[1].rfind("\nHTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(dumps[1].find("\r\n\r\n{\"ok\":true}\n"), std::string::npos);
  // The real request still carries the secrets.
  EXPECT_EQ(server.Requests().at(0).HeaderValues("Authorization"),
            (std::vector<std::string>{"upper-token", "secret-token"}));
}

TEST(ExecuteTest, HttpsAndHostSchemeOverrides) {
  FakeServer tls(FakeServer::Scheme::kHttps);
  tls.SetHandler([](const auto&) { return CannedResponse::Json("200 OK", R"({"tls":1})"); });
  FakeServer plain;
  plain.SetHandler([](const auto&) { return CannedResponse::Json("200 OK", R"({"plain":1})"); });
  // The HTTPS requests below depend on this variable naming the test server's CA file. The object
  // must live until they are done, so it is a named local of the whole test.
  ScopedEnv trust({{"SSL_CERT_FILE", FakeServer::CaFile()}});

  struct Case {
    // An empty `scheme` or `host` leaves that part of the server URL as it is.
    std::string name, server_url, scheme, host, want_body;
  };
  // Two servers with different answers show where a request ended up. The "unused.invalid" host
  // must be replaced for its case to succeed, and a URL starting with "//" takes its scheme from
  // the configuration.
  const std::vector<Case> cases = {
      {"scheme from the configuration", "//" + tls.HostPort() + "/api/v1", "https", "",
       R"({"tls":1})"},
      {"https server URL", tls.BaseUrl() + "/api/v1", "", "", R"({"tls":1})"},
      {"host replaced", "https://unused.invalid/api/v1", "",
       "localhost:" + std::to_string(tls.Port()), R"({"tls":1})"},
      {"scheme replaced", "https://" + plain.HostPort() + "/api/v1", "http", "", R"({"plain":1})"},
      {"scheme and host replaced", "//unused.invalid/api/v1", "http", plain.HostPort(),
       R"({"plain":1})"},
  };
  for (const auto& c : cases) {
    auto cfg = std::make_shared<Configuration>(NewConfiguration());
    cfg->Servers = {{c.server_url, "", {}}};
    cfg->Scheme = c.scheme;
    cfg->Host = c.host;
    ApiClientCore core(cfg);
    OperationSpec spec = GetSpec("/x");
    spec.result = ResultKind::kJson;
    std::string got;
    CallResult out = core.Execute(spec, {}, [&](std::string_view body, BodyFormat) {
      got = std::string(body);
      return errors::Status();
    });
    ASSERT_TRUE(out.status) << c.name << ": " << out.status.error().Message();
    EXPECT_EQ(got, c.want_body) << c.name;
  }
  // The first case sent this request. The override changes the scheme only, and the path from the
  // server URL is kept.
  EXPECT_EQ(tls.Requests().at(0).Path(), "/api/v1/x");

  // A server URL without a scheme and no configured scheme cannot be sent.
  auto cfg = std::make_shared<Configuration>(NewConfiguration());
  cfg->Servers = {{"//" + plain.HostPort() + "/api/v1", "", {}}};
  // The client is a temporary, but the result stays usable after it is gone because `CallResult`
  // holds its own status and response.
  CallResult out = ApiClientCore(cfg).Execute(GetSpec("/x"), {});
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().Message(),
            "Get \"//" + plain.HostPort() + "/api/v1/x\": unsupported protocol scheme \"\"");
  // The failure comes from sending, not from an answer or the server choice, so the error is
  // passed on as a plain one.
  EXPECT_EQ(out.status.error().As<GenericOpenAPIError>(), nullptr);
}

TEST(ApiClientCoreTest, InstallsTheDefaultClientOnlyWhenNoneIsSet) {
  auto cfg = std::make_shared<Configuration>(NewConfiguration());
  ApiClientCore core(cfg);
  // The constructor writes into the caller's configuration. Comparing the pointers shows that the
  // default client is one shared instance and not a new one per call.
  EXPECT_EQ(cfg->HTTPClient, DefaultHttpClient());
  auto own = std::make_shared<CurlHttpClient>();
  auto cfg2 = std::make_shared<Configuration>(NewConfiguration());
  cfg2->HTTPClient = own;
  ApiClientCore core2(cfg2);
  EXPECT_EQ(cfg2->HTTPClient, own);
  // The client shares the caller's configuration object instead of copying it, so later changes
  // made through `GetConfig()` take effect, as the tests above rely on.
  EXPECT_EQ(core2.GetConfig(), cfg2);
}

}  // namespace
}  // namespace sdk
