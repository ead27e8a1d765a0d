// Kubernetes objects held as their JSON, with small accessors.
//
// An `Object` is whatever the API server sent (or what we send): every member
// is kept as it came, so an object read, changed in one place and written
// back loses nothing. Where the platform's records describe an object
// (pkg/sdk: pods and pod lists), `To<Record>` decodes it into one.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace kube::rest {

using Json = nlohmann::json;

class Object {
 public:
  Object() : json_(Json::object()) {}
  explicit Object(Json json) : json_(std::move(json)) {}

  const Json& json() const { return json_; }
  Json& json() { return json_; }

  std::string ApiVersion() const { return Text({"apiVersion"}); }
  std::string Kind() const { return Text({"kind"}); }
  /// Sets "apiVersion" and "kind".
  void SetTypeMeta(const std::string& api_version, const std::string& kind);
  std::string Name() const { return Text({"metadata", "name"}); }
  std::string Namespace() const { return Text({"metadata", "namespace"}); }
  std::string ResourceVersion() const { return Text({"metadata", "resourceVersion"}); }
  /// The text map at the path ("metadata"."labels", "data" ...); keys whose
  /// value is not a text are left out; empty when absent.
  std::map<std::string, std::string> StringMap(std::initializer_list<std::string_view> path) const;
  std::map<std::string, std::string> Labels() const { return StringMap({"metadata", "labels"}); }

  /// The value at a path of keys, or nullptr.
  const Json* Find(std::initializer_list<std::string_view> path) const;
  /// The text at a path of keys; "" when absent or not a text.
  std::string Text(std::initializer_list<std::string_view> path) const;
  /// The object at a path of keys, made (with every object on the way) when
  /// absent or not an object.
  Json& Ensure(std::initializer_list<std::string_view> path);

  /// Compact JSON.
  std::string Dump() const { return json_.dump(); }

 private:
  Json json_;
};

/// An object list as the API returns it ("items" and the list's metadata).
struct ObjectList {
  Json json;
  std::vector<Object> Items() const;
};

/// The deepest nesting of arrays and objects an object may have: a text that
/// nests deeper is refused before it is read (no real object comes near it,
/// and copying, printing and writing an object recurse once per level).
inline constexpr std::size_t kMaxObjectDepth = 512;

/// Decodes `text` as a JSON object nested at most `kMaxObjectDepth` deep.
errors::Result<Object> ParseObject(const std::string& text);

}  // namespace kube::rest
