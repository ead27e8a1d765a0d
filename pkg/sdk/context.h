// The request context: typed values under the client's own keys, plus
// cancellation.
//
// A `Context` is an immutable value that is cheap to copy; `WithValue` and
// `WithCancel` make derived contexts. Functions that take a context take a
// `const Context*`, where nullptr means "no context" (which differs from an
// empty context in a few places, such as security headers).
//
//   sdk::Context ctx = sdk::Context().WithValue(sdk::ContextServerIndex, 1);
//   auto [cctx, cancel] = ctx.WithCancel();
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sdk {

/// The key type of the client's context values, so that they never collide
/// with other users of a context.
struct contextKey {
  std::string name;
  /// "auth " followed by the key's name.
  std::string String() const { return "auth " + name; }
  bool operator<(const contextKey& o) const { return name < o.name; }
  bool operator==(const contextKey& o) const { return name == o.name; }
};

/// std::map<std::string, APIKey>: API keys per security scheme name.
inline const contextKey ContextAPIKeys{"apiKeys"};
/// int: position in the server list.
inline const contextKey ContextServerIndex{"serverIndex"};
/// std::map<std::string, int>: position per operation key.
inline const contextKey ContextOperationServerIndices{"serverOperationIndices"};
/// std::map<std::string, std::string>: server variables.
inline const contextKey ContextServerVariables{"serverVariables"};
/// std::map<std::string, std::map<std::string, std::string>>: variables per operation key.
inline const contextKey ContextOperationServerVariables{"serverOperationVariables"};

class Context {
 public:
  /// An empty context: no values, never cancelled.
  Context() = default;

  /// A copy of this context that also holds `value` under `key` (replacing
  /// what this one holds there).
  Context WithValue(const contextKey& key, std::any value) const;

  /// The value under `key`, or nullptr when there is none. An empty
  /// std::any counts as no value.
  const std::any* Value(const contextKey& key) const;

  /// A derived context and the function that cancels it (and only it and
  /// its own descendants). Calling the function again does nothing.
  std::pair<Context, std::function<void()>> WithCancel() const;

  /// Whether this context or one it derives from was cancelled.
  bool Cancelled() const;

 private:
  std::shared_ptr<const std::map<contextKey, std::any>> values_;
  std::vector<std::shared_ptr<std::atomic<bool>>> cancel_flags_;
};

}  // namespace sdk
