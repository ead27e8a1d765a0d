/*
 * Works out the base URL of a call from the configured server lists and the values a context
 * carries. ServerURLWithContext picks a list by operation key, asks the context readers for a
 * position and for variables, and passes both to ServerConfigurations::URL, which fills in the
 * template. The per-operation readers fall back to the general ones when the context has no entry
 * for the key. A context value of the wrong type ends in an error, not in a default.
 */
#include "pkg/sdk/configuration.h"

#include <fmt/format.h>

#include "pkg/sdk/type_name.h"
#include "pkg/strutil/quote.h"

namespace sdk {
namespace {

// A list written the way %v writes one: "[a b c]".
std::string ListText(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ' ';
    out += values[i];
  }
  return out + "]";
}

}  // namespace

errors::Result<std::string> ServerConfigurations::URL(
    int index, const std::map<std::string, std::string>* variables) const {
  if (index < 0 || static_cast<size_t>(index) >= size()) {
    // The size is cast to a signed type before the subtraction, so an empty list reports "out of
    // range -1" and not a wrapped unsigned number.
    return errors::Error(
        fmt::format("index {} out of range {}", index, static_cast<long>(size()) - 1));
  }
  const ServerConfiguration& server = (*this)[static_cast<size_t>(index)];
  std::string url = server.URL;
  // The loop walks the declared variables only: a given name the server does not declare is
  // ignored, and a placeholder without a declaration stays in the URL.
  for (const auto& [name, variable] : server.Variables) {
    const std::string placeholder = "{" + name + "}";
    // Without a map this is a placeholder iterator; the condition below tests `variables` first,
    // so it is never compared.
    auto given =
        variables ? variables->find(name) : std::map<std::string, std::string>::const_iterator();
    if (variables && given != variables->end()) {
      const std::string& value = given->second;
      bool allowed = variable.EnumValues.empty();
      for (const auto& e : variable.EnumValues) allowed = allowed || e == value;
      if (!allowed) {
        return errors::Error(
            fmt::format("the variable {} in the server URL has invalid value {}. Must be {}", name,
                        value, ListText(variable.EnumValues)));
      }
      strutil::ReplaceAll(url, placeholder, value);
    } else {
      // The default is used as it stands, without the check against EnumValues.
      strutil::ReplaceAll(url, placeholder, variable.DefaultValue);
    }
  }
  return url;
}

void Configuration::AddDefaultHeader(const std::string& key, const std::string& value) {
  DefaultHeader[key] = value;
}

errors::Result<std::string> Configuration::ServerURL(
    int index, const std::map<std::string, std::string>* variables) const {
  return Servers.URL(index, variables);
}

errors::Result<std::string> Configuration::ServerURLWithContext(
    const Context* ctx, const std::string& operation_key) const {
  auto own = OperationServers.find(operation_key);
  // An operation's entry wins even if its list is empty; URL then fails for every index.
  const ServerConfigurations& servers = own != OperationServers.end() ? own->second : Servers;
  if (ctx == nullptr) return servers.URL(0, nullptr);
  auto index = getServerOperationIndex(ctx, operation_key);
  if (!index) return index.error();
  auto variables = getServerOperationVariables(ctx, operation_key);
  if (!variables) return variables.error();
  // The pointer refers into the local `variables`, which outlives the call. With no variables, URL
  // gets nullptr and uses the defaults.
  return servers.URL(*index, *variables ? &**variables : nullptr);
}

Configuration NewConfiguration() {
  Configuration cfg;
  cfg.UserAgent = kDefaultUserAgent;
  cfg.Servers = {ServerConfiguration{kDefaultServerURL, "No description provided", {}}};
  return cfg;
}

errors::Result<int> getServerIndex(const Context* ctx) {
  const std::any* v = ctx ? ctx->Value(ContextServerIndex) : nullptr;
  if (!v) return 0;
  // The pointer form of any_cast matches the exact type and gives null otherwise, so a long is
  // refused here without an exception.
  if (const int* i = std::any_cast<int>(v)) return *i;
  return errors::Error(fmt::format("Invalid type {} should be int", TypeNameOf(*v)));
}

errors::Result<int> getServerOperationIndex(const Context* ctx, const std::string& operation_key) {
  const std::any* v = ctx ? ctx->Value(ContextOperationServerIndices) : nullptr;
  if (v) {
    const auto* indices = std::any_cast<std::map<std::string, int>>(v);
    if (!indices) {
      return errors::Error(fmt::format("Invalid type {} should be map[string]int", TypeNameOf(*v)));
    }
    auto it = indices->find(operation_key);
    // An operation missing from the map takes the general index, even when it has a server list of
    // its own.
    if (it != indices->end()) return it->second;
  }
  return getServerIndex(ctx);
}

errors::Result<std::optional<std::map<std::string, std::string>>> getServerVariables(
    const Context* ctx) {
  const std::any* v = ctx ? ctx->Value(ContextServerVariables) : nullptr;
  if (!v) return std::optional<std::map<std::string, std::string>>();
  if (const auto* m = std::any_cast<std::map<std::string, std::string>>(v)) {
    return std::optional<std::map<std::string, std::string>>(*m);
  }
  return errors::Error(fmt::format(
      "ctx value of ContextServerVariables has invalid type {} should be map[string]string",
      TypeNameOf(*v)));
}

errors::Result<std::optional<std::map<std::string, std::string>>> getServerOperationVariables(
    const Context* ctx, const std::string& operation_key) {
  const std::any* v = ctx ? ctx->Value(ContextOperationServerVariables) : nullptr;
  if (v) {
    using PerOperation = std::map<std::string, std::map<std::string, std::string>>;
    const auto* per_op = std::any_cast<PerOperation>(v);
    if (!per_op) {
      return errors::Error(
          fmt::format("ctx value of ContextOperationServerVariables has invalid type {} should be "
                      "map[string]map[string]string",
                      TypeNameOf(*v)));
    }
    auto it = per_op->find(operation_key);
    // The operation's map replaces the general one as a whole. A variable set only in the general
    // map gets its default here.
    if (it != per_op->end()) return std::optional<std::map<std::string, std::string>>(it->second);
  }
  return getServerVariables(ctx);
}

}  // namespace sdk
