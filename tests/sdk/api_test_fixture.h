// The fixture of the operation tests: a real APIClient whose only server is a
// loopback fake that records every request, and helpers that read an
// operation's outcome (result, response, error) as comparable text.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/sdk/apis.h"
#include "pkg/sdk/configuration.h"
#include "pkg/sdk/context.h"
#include "pkg/sdk/generic_error.h"
#include "pkg/sdk/model/json_codec.h"
#include "tests/fake_server.h"

namespace sdk::apitest {

/// What one call gave back, as text: the result rendered by `Render`, the
/// response body ("" without a response) and the error.
struct Outcome {
  std::string result;
  bool has_response = false;
  std::string response_body;
  errors::Status status;
};

inline std::string Render(const std::string& text) { return text; }
template <class T>
std::string Render(const std::optional<T>& value) {
  if (!value) return "<absent>";
  auto json = EncodeJson(*value);
  return json.ok() ? *json : "<unencodable>";
}
template <class T>
std::string Render(const std::vector<T>& list) {
  auto json = EncodeJson(list);
  return json.ok() ? *json : "<unencodable>";
}

template <class T>
Outcome ToOutcome(const ApiResult<T>& r) {
  return {Render(r.result), r.response != nullptr, r.response ? r.response->body : "", r.status};
}
inline Outcome ToOutcome(const CallResult& r) {
  return {"<no result>", r.response != nullptr, r.response ? r.response->body : "", r.status};
}

/// The decoded error model of a failed call as "<kind>:<JSON or text>", "none"
/// without a model, and "" when the error is not a GenericOpenAPIError.
inline std::string ModelText(const errors::Status& status) {
  if (status.ok()) return "";
  const auto* e = status.error().As<GenericOpenAPIError>();
  if (!e) return "";
  const std::any& m = e->Model();
  if (!m.has_value()) return "none";
  if (const auto* text = std::any_cast<std::string>(&m)) return "text:" + *text;
  if (const auto* map = std::any_cast<nlohmann::json>(&m)) return "map:" + map->dump();
  auto record = [](const auto& r) { return *r.MarshalJSON(); };
  if (const auto* r = std::any_cast<TessaryAPIError>(&m)) return "TessaryAPIError:" + record(*r);
  if (const auto* r = std::any_cast<ExternalError>(&m)) return "ExternalError:" + record(*r);
  if (const auto* r = std::any_cast<AppDeployDefaultResponse>(&m)) {
    return "AppDeployDefaultResponse:" + record(*r);
  }
  if (const auto* r = std::any_cast<TypesGenericErrorMessage>(&m)) {
    return "TypesGenericErrorMessage:" + record(*r);
  }
  if (const auto* r = std::any_cast<ApiErrorResponse>(&m)) return "ApiErrorResponse:" + record(*r);
  return std::string("other:") + m.type().name();
}

/// A context whose API keys are `keys` (scheme name to key).
inline Context WithKeys(std::map<std::string, APIKey> keys) {
  return Context().WithValue(ContextAPIKeys, std::move(keys));
}

class ApiTest : public ::testing::Test {
 protected:
  ApiTest() : cfg_(std::make_shared<Configuration>(NewConfiguration())) {
    cfg_->Servers = {ServerConfiguration{server_.BaseUrl() + "/api/v1", "loopback", {}}};
    client_ = NewAPIClient(cfg_);
    // Unless a test queues its own answers: 200 with an empty body.
    server_.SetHandler(
        [](const testfixtures::RecordedRequest&) { return testfixtures::CannedResponse{}; });
  }

  /// The single request the server received (fails the test otherwise).
  testfixtures::RecordedRequest OnlyRequest() const {
    auto all = server_.Requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? testfixtures::RecordedRequest{} : all.back();
  }

  testfixtures::FakeServer server_;
  std::shared_ptr<Configuration> cfg_;
  APIClient client_;
};

}  // namespace sdk::apitest
