// How answers become results and errors: record, list, map and text results,
// operations without one, and the error records per status (records, maps,
// texts, declared defaults, and statuses with nothing declared); and what a
// large answer leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/sdk/model/json_reader.h"
#include "pkg/sdk/operation_codecs.h"
#include "tests/sdk/api_test_fixture.h"

namespace sdk {
namespace {

using apitest::ApiTest;
using apitest::ModelText;
using apitest::Outcome;
using apitest::ToOutcome;
using testfixtures::CannedResponse;

// Expected message of a body that the JSON reader refuses: its own text,
// neither empty nor the status line.
const char kDecoderMessage[] = "<decoder>";

// One canned answer, the call that receives it and what must come out. The result is expected for
// failures too, since a failed call still yields one: "<absent>" for a record or map, "[]" for a
// list, "" for a text, and "<no result>" where the operation has none.
struct AnswerCase {
  std::string name;
  CannedResponse answer;
  std::function<Outcome(APIClient&)> run;
  std::string message;  // "" for success
  std::string model;    // ModelText of the error
  std::string result;   // Render of the result
};

CannedResponse Json(std::string status, std::string body) {
  return CannedResponse::Json(std::move(status), std::move(body));
}
// Takes the content type as an argument, so it also serves for the HTML answers that records and
// maps must refuse.
CannedResponse Text(std::string status, std::string type, std::string body) {
  return CannedResponse::Text(std::move(status), std::move(type), std::move(body));
}

// This and the following helpers fix the arguments, so that a row varies just the answer. Values
// such as "c" or "i1" merely complete the request; the answer is canned and does not depend on
// them.
Outcome LogPod(APIClient& c) {
  return ToOutcome(c.V1AppApi->LogPod(std::nullopt, "c", "r", "p").EnvironmentId(1).Execute());
}
// Both its result and its declared error records are texts. A text record is kept as received,
// including a trailing newline.
Outcome ToolConfig(APIClient& c) {
  return ToOutcome(c.V1AppApi->ToolConfig(std::nullopt, "helm").Execute());
}
// Declares a default error record, which the 422 and 500 rows rely on. An empty request record is
// enough as body: required means set, not filled in.
Outcome AppDeploy(APIClient& c) {
  return ToOutcome(c.V1AppApi->AppDeploy(std::nullopt).Body(TypesAppDeployRequest()).Execute());
}
// Declares a record for 422 but none for 401, so one operation shows both sides. A body that would
// fit a record is not decoded for a status that has none.
Outcome CreateCustomApplication(APIClient& c) {
  return ToOutcome(c.V1AppApi->CreateCustomApplication(std::nullopt)
                       .Body(ApplicationCreateCustomApplicationOptions())
                       .Execute());
}
// Declares a record for 404 and nothing that covers 409, neither by status nor by default.
Outcome GetCDIntegration(APIClient& c) {
  return ToOutcome(c.V1CdApi->GetCDIntegration(std::nullopt, "i1").Execute());
}
// Returns a record that may be absent: an empty successful body gives "<absent>", not an empty
// record.
Outcome DeleteDeployment(APIClient& c) {
  return ToOutcome(c.V1DeploymentApi->DeleteDeployment(std::nullopt, "d1").Execute());
}
// The kind of error record depends on the status: a map for 400 and a text for 404.
Outcome MediaDownloadTemplates(APIClient& c) {
  return ToOutcome(c.V1MediaApi->MediaDownloadTemplates(std::nullopt, "t")
                       .Body(nlohmann::json::object())
                       .Execute());
}
// Returns a map. An empty body leaves it absent, while an array is an error even with status 200,
// because its JSON kind does not fit.
Outcome ApplyAddons(APIClient& c) {
  return ToOutcome(c.V1InfraApi->ApplyAddons(std::nullopt, "i1", "dns").Execute());
}
// Returns a list, which has no absent state here: an empty body and "[]" both give an empty list.
Outcome ListTokens(APIClient& c) {
  return ToOutcome(c.V1AuthApi->ListTokens(std::nullopt).Execute());
}

// The rows follow the steps of a call. The status decides first: 200 and 299 are successes, 300 is
// a failure. Then the body is decoded into the result or into the error record that fits the
// status. If decoding fails, its message becomes the error, even under status 200, and replaces
// the status line of a failed answer. Otherwise a failure's message is the status line as
// received, with or without a record.
const std::vector<AnswerCase>& AnswerCases() {
  static const std::vector<AnswerCase> cases = {
      // Results.
      {"text result whatever the content type", Json("200 OK", "line1\nline2"), LogPod, "", "",
       "line1\nline2"},
      {"text result keeps quotes", Json("200 OK", "\"pong\""),
       [](APIClient& c) { return ToOutcome(c.DefaultApi->PelvarPingGet(std::nullopt).Execute()); },
       "", "", "\"pong\""},
      {"record result", Json("200 OK", "{\"message\":\"gone\"}"), DeleteDeployment, "", "",
       "{\"message\":\"gone\"}"},
      {"299 is a success", Json("299 Fine", "{\"message\":\"gone\"}"), DeleteDeployment, "", "",
       "{\"message\":\"gone\"}"},
      {"empty body leaves the record absent", Json("200 OK", ""), DeleteDeployment, "", "",
       "<absent>"},
      {"record result under an HTML type", Text("200 OK", "text/html", "<p>hi</p>"),
       DeleteDeployment, "undefined response type", "none", "<absent>"},
      {"record result without a content type", CannedResponse{"200 OK", {}, "{}", false, nullptr},
       DeleteDeployment, "undefined response type", "none", "<absent>"},
      {"list result from an empty array", Json("200 OK", "[]"), ListTokens, "", "", "[]"},
      {"list result from an empty body", Json("200 OK", ""), ListTokens, "", "", "[]"},
      {"map result", Json("200 OK", "{\"status\":\"ok\"}"),
       [](APIClient& c) {
         return ToOutcome(c.V1CdApi->TriggerCDIntegrationAction(std::nullopt, "i1", "sync")
                              .Body(CommonsTriggerCDIntegrationActionInput())
                              .Execute());
       },
       "", "", "{\"status\":\"ok\"}"},
      {"map result from an empty body", Json("200 OK", ""), ApplyAddons, "", "", "<absent>"},
      {"map result refuses a JSON array", Json("200 OK", "[1]"), ApplyAddons,
       "json: cannot unmarshal array into object", "none", "<absent>"},
      {"no result: the body is not looked at", Text("200 OK", "text/plain", "not json"),
       [](APIClient& c) {
         // With no result to decode, neither the content type nor a body that is not JSON can make
         // the call fail.
         return ToOutcome(
             c.CostManagementApi->PelvarCostManagementReportsGet(std::nullopt).Execute());
       },
       "", "", "<no result>"},

      // Error records.
      {"300 is a failure", Json("300 Multiple Choices", "{}"), DeleteDeployment,
       "300 Multiple Choices", "none", "<absent>"},
      {"declared record for the status",
       Json("404 Not Found", "{\"code\":\"E404\",\"message\":\"missing\"}"), GetCDIntegration,
       "404 Not Found", "TessaryAPIError:{\"code\":\"E404\",\"message\":\"missing\"}", "<absent>"},
      {"the reason phrase as received", Json("404 Nope", "{}"), GetCDIntegration, "404 Nope",
       "TessaryAPIError:{}", "<absent>"},
      {"status with nothing declared", Json("409 Conflict", "{\"code\":\"E\"}"), GetCDIntegration,
       "409 Conflict", "none", "<absent>"},
      {"declared default for every status", Json("422 Unprocessable Entity", "{\"error\":\"bad\"}"),
       AppDeploy, "422 Unprocessable Entity", "AppDeployDefaultResponse:{\"error\":\"bad\"}",
       "<absent>"},
      {"empty body gives an empty record", Json("500 Internal Server Error", ""), AppDeploy,
       "500 Internal Server Error", "AppDeployDefaultResponse:{}", "<absent>"},
      {"body the JSON reader refuses", Json("500 Internal Server Error", "{oops"), AppDeploy,
       kDecoderMessage, "none", "<absent>"},
      {"record declared for other statuses only", Json("401 Unauthorized", "{\"error\":\"x\"}"),
       CreateCustomApplication, "401 Unauthorized", "none", "<absent>"},
      {"ExternalError", Json("422 Unprocessable Entity", "{\"code\":422,\"error\":\"x\"}"),
       CreateCustomApplication, "422 Unprocessable Entity",
       "ExternalError:{\"code\":422,\"error\":\"x\"}", "<absent>"},
      {"TypesGenericErrorMessage", Json("400 Bad Request", "{\"error\":\"bad\"}"),
       [](APIClient& c) {
         // A failed list call gives the same "[]" as an empty answer, so just the status tells the
         // two apart.
         return ToOutcome(c.V1RegistriesApi->ListRegistries(std::nullopt).Execute());
       },
       "400 Bad Request", "TypesGenericErrorMessage:{\"error\":\"bad\"}", "[]"},
      {"declared record under a text type", Text("404 Not Found", "text/plain", "nope"),
       [](APIClient& c) {
         // The 404 has a declared record, but text/plain cannot be decoded into one. The message
         // is then about decoding and no longer names the 404; the text "nope" is still available
         // from the error's Body().
         return ToOutcome(c.V1PipelineGroupsApi->GetPipelineGroup(std::nullopt, "g1").Execute());
       },
       "undefined response type", "none", "<absent>"},
      {"ApiErrorResponse", Json("400 Bad Request", "{\"errors\":[{\"message\":\"m\"}]}"),
       [](APIClient& c) {
         // An operation without a result can still have error records; the record is decoded
         // although the result stays "<no result>".
         return ToOutcome(c.CostManagementApi->PelvarCostManagementCategoriesGet(std::nullopt)
                              .Provider("aws")
                              .Execute());
       },
       "400 Bad Request", "ApiErrorResponse:{\"errors\":[{\"message\":\"m\"}]}", "<no result>"},
      {"group without error records", Json("404 Not Found", "{\"error\":\"x\"}"),
       [](APIClient& c) {
         // The body looks like the error records of other groups, yet nothing is decoded, because
         // the declarations of the operation decide and not the shape of the body.
         return ToOutcome(c.V1BuildsApi->GetBuildConfig(std::nullopt, "b1").Execute());
       },
       "404 Not Found", "none", "<absent>"},
      {"no result, failed", Json("500 Internal Server Error", "{}"),
       [](APIClient& c) {
         return ToOutcome(c.V1BuildsApi->BuildRunCallback(std::nullopt, "b1").Execute());
       },
       "500 Internal Server Error", "none", "<no result>"},
      {"text error record", Text("404 Not Found", "text/plain", "no such tool\n"), ToolConfig,
       "404 Not Found", "text:no such tool\n", ""},
      {"text error record from an empty body", Text("401 Unauthorized", "text/plain", ""),
       ToolConfig, "401 Unauthorized", "text:", ""},
      {"map error record through the default", Json("409 Conflict", "{\"why\":\"busy\"}"),
       [](APIClient& c) {
         // No record is declared for 409 itself, so the default applies, which is a map here and
         // not a named record type.
         return ToOutcome(c.V1AppApi->GetApplicationDetails(std::nullopt)
                              .Body(V1GetApplicationDetailsHasuraRequest())
                              .Execute());
       },
       "409 Conflict", "map:{\"why\":\"busy\"}", "<absent>"},
      {"map error record from an empty body", Json("404 Not Found", ""),
       [](APIClient& c) {
         // Results and error records treat an empty body differently: the error map is present and
         // empty, while the map result of ApplyAddons is absent.
         return ToOutcome(c.V1ArgoWorkflowApi->ArgoWorkflowTriggerEssentials(std::nullopt)
                              .Body(V1ArgoWorkflowTriggerEssentialsInput())
                              .Execute());
       },
       "404 Not Found", "map:{}", "<absent>"},
      {"map error record under an HTML type", Text("502 Bad Gateway", "text/html", "<html/>"),
       [](APIClient& c) {
         // A map record needs a fitting content type too. An HTML page sent with a 502 therefore
         // ends in the decoding message and leaves no model.
         return ToOutcome(
             c.V1AppApi->DeletePod(std::nullopt, "c", "r", "p").EnvironmentId(1).Execute());
       },
       "undefined response type", "none", "<absent>"},
      {"map and text records of one operation: map", Json("400 Bad Request", "{\"a\":\"x\"}"),
       MediaDownloadTemplates, "400 Bad Request", "map:{\"a\":\"x\"}", ""},
      {"map and text records of one operation: text", Text("404 Not Found", "text/plain", "gone"),
       MediaDownloadTemplates, "404 Not Found", "text:gone", ""},
      {"text result, undeclared status", Json("400 Bad Request", "{}"),
       [](APIClient& c) {
         // The body of a failed answer does not end up in the text result: the result stays ""
         // although "{}" was received.
         return ToOutcome(c.V1MediaApi->MediaDownload(std::nullopt, "f").Execute());
       },
       "400 Bad Request", "none", ""},
      {"default-only record on any status", Json("503 Service Unavailable", ""),
       [](APIClient& c) {
         // The default record is created even though the 503 has an empty body, so the model is an
         // empty TessaryAPIError and not "none".
         return ToOutcome(c.V1OrganizationApi->ListUserOrganizations(std::nullopt).Execute());
       },
       "503 Service Unavailable", "TessaryAPIError:{}", "[]"},
  };
  return cases;
}

// Each round queues one answer and makes one call that uses it up. The rows stay independent only
// as long as a call sends exactly one request; a second one would take the answer meant for a
// later row.
TEST_F(ApiTest, AnswersBecomeResultsAndErrors) {
  for (const auto& c : AnswerCases()) {
    SCOPED_TRACE(c.name);
    server_.Enqueue(c.answer);
    Outcome out = c.run(client_);
    EXPECT_EQ(out.result, c.result);
    // Every way out with a response keeps its body readable.
    ASSERT_TRUE(out.has_response);
    EXPECT_EQ(out.response_body, c.answer.body);
    // An empty message marks a success. No failure can be mistaken for one, since each failing row
    // expects some text.
    if (c.message.empty()) {
      EXPECT_TRUE(out.status.ok()) << out.status.error().Message();
      continue;
    }
    ASSERT_FALSE(out.status.ok());
    // Failures after an answer arrived carry this type, through which a caller reaches the raw
    // body and the decoded record.
    const auto* e = out.status.error().As<GenericOpenAPIError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Body(), c.answer.body);
    EXPECT_EQ(out.status.error().Message(), e->Error());
    // The wording of a syntax error belongs to the JSON reader, so just two things are checked for
    // "{oops": there is some text, and it does not contain "500 Internal Server Error".
    if (c.message == kDecoderMessage) {
      EXPECT_NE(e->Error(), "");
      EXPECT_EQ(e->Error().find(c.answer.status), std::string::npos) << e->Error();
    } else {
      EXPECT_EQ(e->Error(), c.message);
    }
    // An empty record and no record are different outcomes: "TessaryAPIError:{}" means that one
    // was declared and decoded from an empty object or body, "none" that no model was attached.
    EXPECT_EQ(ModelText(out.status), c.model);
  }
}

// An answer larger than what the parser keeps its buffers for leaves no large
// parser behind, whether it decoded or not.
TEST(AnswerBodyTest, LargeAnswerLeavesNoLargeParser) {
  // 32 MiB, or 33554432 bytes. The string below is 1 MiB longer, so both bodies exceed the limit
  // before their quotes and brackets are counted.
  const std::size_t kept = 32u << 20;
  const std::string big(kept + (1u << 20), 'x');
  // The second body lacks just its closing bracket, so the fault lies behind the large string and
  // the reader has to get through all of it before failing.
  const struct {
    std::string body;
    bool ok;
  } cases[] = {{"[\"" + big + "\"]", true}, {"[\"" + big + "\"", false}};
  for (const auto& c : cases) {
    // Fresh for each body, so a size of 0 after the failed decode shows that the string read
    // before the fault was not left in the result.
    std::vector<std::string> out;
    errors::Status s = DecodeInto(out)(c.body, BodyFormat::kJson);
    EXPECT_EQ(s.ok(), c.ok);
    EXPECT_EQ(out.size(), c.ok ? 1u : 0u);
    // Just an upper bound is required, after success and failure alike; how far below it the
    // capacity ends up is left open.
    EXPECT_LE(ThreadParserCapacity(), kept);
  }
}

}  // namespace
}  // namespace sdk
