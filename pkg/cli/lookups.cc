/*
 * Fetches the organisation and the server configuration through the REST client, and draws the
 * readable message out of a failed API call for the log. The organisation passes through the run's
 * memo table, while the server configuration is requested on each call.
 */
#include "pkg/cli/lookups.h"

#include "pkg/cli/json_fields.h"
#include "pkg/logger/logger.h"
#include "pkg/sdk/generic_error.h"

namespace cli {
namespace {

constexpr char kOrgKey[] = "zel_current_org";

}  // namespace

std::string ParseError(const errors::Error& error) {
  const auto* failed = error.As<sdk::GenericOpenAPIError>();
  if (failed == nullptr) return "";
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, failed->Body());
  if (!root || !root->is_object()) return "";
  // A generic map: the exact key, the last one when it repeats.
  std::string text;
  simdjson::dom::object members = root->get_object().value_unsafe();
  for (auto member : members) {
    if (member.key != "error") continue;
    // A later duplicate that is not text clears an earlier one: {"error":"x","error":1} gives an
    // empty result.
    text = member.value.is_string() ? std::string(member.value.get_string().value_unsafe()) : "";
  }
  return text;
}

void LogError(const errors::Error& error) {
  logger::Log().Error("\x1b[31m{}\x1b[0m", ParseError(error));
}

errors::Result<FetchOrgResponse> GetOrgInfo(Platform& p) {
  auto& memo = p.state.lookupMemo;
  if (auto hit = memo.find(kOrgKey); hit != memo.end()) {
    logger::Log().Info("Returning cached Org data.");
    // This form of any_cast throws when the stored type differs, so nothing but a FetchOrgResponse
    // may be stored under this key.
    return std::any_cast<FetchOrgResponse>(hit->second);
  }
  auto client = GetTessaryClient(p);
  if (!client) return client.error();
  auto org = (*client)->FetchOrg();
  if (!org.status) return org.status.error();
  memo[kOrgKey] = org.value;
  return org.value;
}

RestAnswer<ServerConfigResponse> GetServerConfig(Platform& p, const std::string& environment_name,
                                                 const std::string& cluster_name,
                                                 const std::string& app_name) {
  auto client = GetTessaryClient(p);
  if (!client) {
    // A failed client set-up is packed into the answer's status, so callers have one place to
    // check.
    RestAnswer<ServerConfigResponse> failed;
    failed.status = client.error();
    return failed;
  }
  return (*client)->FetchServerConfig(environment_name, cluster_name, app_name);
}

}  // namespace cli
