// The execute sequence against the real curl client and a loopback server.
#include "pkg/sdk/client_core.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/sdk/curl_http_client.h"
#include "tests/fake_server.h"

namespace sdk {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;

// A generic JSON model, standing in for a generated error record.
ErrorModel JsonErrorModel() {
  ErrorModel m;
  m.make = [] { return std::any(nlohmann::json::object()); };
  m.fill = [](std::any& model, std::string_view body, BodyFormat format) -> errors::Status {
    if (format != BodyFormat::kJson) return errors::Error("not JSON");
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return errors::Error("invalid character in JSON body");
    model = j;
    return errors::Ok();
  };
  return m;
}

std::shared_ptr<Configuration> ConfigFor(const FakeServer& server) {
  auto cfg = std::make_shared<Configuration>(NewConfiguration());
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
  spec.security = {kJWTKeyAuth};
  spec.result = ResultKind::kJson;
  spec.default_error_model = JsonErrorModel();
  return spec;
}

TEST(ExecuteTest, SendsJsonBodyAndDecodesResult) {
  FakeServer server;
  server.Enqueue(CannedResponse::Json("200 OK", R"({"name":"web"})"));
  ApiClientCore core(ConfigFor(server));
  core.GetConfig()->AddDefaultHeader("authorization", "token-1");

  CallValues call;
  call.body = RequestBody::Json(RequestBody::Kind::kRecord, [] {
    return errors::Result<std::string>(R"({"values": "<a&b>"})");
  });
  nlohmann::json result;
  CallResult out = core.Execute(AppDeploySpec(), call, [&](std::string_view body, BodyFormat f) {
    EXPECT_EQ(f, BodyFormat::kJson);
    result = nlohmann::json::parse(body);
    return errors::Ok();
  });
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
  call.missing_required = "body";
  CallResult out = core.Execute(AppDeploySpec(), call);
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().Message(), "body is required and must be specified");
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
  CallResult out = core.Execute(AppDeploySpec(), call);
  ASSERT_FALSE(out.status);
  const auto* e = out.status.error().As<GenericOpenAPIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(out.status.error().Message(), "404 Not Found");
  EXPECT_EQ(e->Body(), R"({"code":"NF"})");
  ASSERT_TRUE(e->Model().has_value());
  EXPECT_EQ(std::any_cast<nlohmann::json>(e->Model())["code"], "NF");
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->body, R"({"code":"NF"})");
}

}  // namespace
}  // namespace sdk
