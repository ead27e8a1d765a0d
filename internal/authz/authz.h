// Authorisation tables of the server's modules.
//
// Each module names the action behind each of its HTTP routes
// ("METHOD /path/:param" -> "module.resource.verb") and the actions each
// role grants, and registers both under its module name at start-up
// (`RegisterModules`, run by the server start-up function). The server's
// authorisation step reads the registry with the caller's roles from the
// claims. Registering one module name twice is a programming error that
// stops the process before any request is served.
//
//   auto hook = internal::authz::AuthzHooks().at("workflows");
//   auto actions = hook->RoleTypeToActions()["viewer"];   // a fresh copy
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace internal::authz {

/// A role name; its text form is itself.
using RoleType = std::string;
inline const std::string& String(const RoleType& r) { return r; }

class IAuthzHook {
 public:
  virtual ~IAuthzHook() = default;
  /// Route ("GET /workflow/:id") to action; a new map on every call.
  virtual std::map<std::string, std::string> HTTPRouteToAction() const = 0;
  /// Role to the actions it grants (every role present, maybe with an
  /// empty list); a new map on every call.
  virtual std::map<RoleType, std::vector<std::string>> RoleTypeToActions() const = 0;
};

/// The hooks of the modules "organization" and "workflows".
std::shared_ptr<const IAuthzHook> NewOrganizationAuthzHook();
std::shared_ptr<const IAuthzHook> NewWorkflowsAuthzHook();

/// The registry, by module name (empty until modules register).
const std::map<std::string, std::shared_ptr<const IAuthzHook>>& AuthzHooks();
/// Registers a module's hook; a name already present stops the process
/// with "module '<name>' is already present".
void Register(const std::string& module, std::shared_ptr<const IAuthzHook> hook);
/// Registers "organization" and "workflows".
void RegisterModules();

}  // namespace internal::authz
