/*
 * Parses the compiled-in JSON description on first use and finds services and actions in it. The
 * pointers handed out lead into that one document, which is not freed, so callers may keep them.
 */
#include "pkg/aws/model.h"

namespace aws {
namespace internal {
extern const char kModelJson[];
}

const nlohmann::json& Model() {
  static const auto* model = new nlohmann::json(nlohmann::json::parse(internal::kModelJson));
  return *model;
}

const nlohmann::json* FindService(const std::string& service) {
  const auto& services = Model()["services"];
  auto it = services.find(service);
  return it == services.end() ? nullptr : &*it;
}

const nlohmann::json* FindOperation(const std::string& service, const std::string& action) {
  const auto* svc = FindService(service);
  if (!svc) return nullptr;
  auto it = (*svc)["operations"].find(action);
  return it == (*svc)["operations"].end() ? nullptr : &*it;
}

bool IsLocated(const nlohmann::json& member) {
  auto it = member.find("location");
  // A location that is missing, or is not a string, means that the member travels in the body.
  std::string loc = it != member.end() && it->is_string() ? it->get<std::string>() : "";
  return loc == "uri" || loc == "querystring" || loc == "header" || loc == "headers" ||
         loc == "statusCode";
}

}  // namespace aws
