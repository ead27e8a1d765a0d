/*
 * Reads and edits objects as JSON trees. Reads go through Find, so a missing value and one of the
 * wrong type look alike to callers of Text and StringMap. Ensure is the writing walk and reshapes
 * the tree as it goes.
 */
#include "pkg/kube/rest/object.h"

#include "pkg/strutil/nesting.h"

namespace kube::rest {

void Object::SetTypeMeta(const std::string& api_version, const std::string& kind) {
  json_["apiVersion"] = api_version;
  json_["kind"] = kind;
}

const Json* Object::Find(std::initializer_list<std::string_view> path) const {
  const Json* at = &json_;
  for (auto key : path) {
    // A path that runs into a text or an array ends here; an empty path gives the root.
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::string Object::Text(std::initializer_list<std::string_view> path) const {
  const Json* v = Find(path);
  return v && v->is_string() ? v->get<std::string>() : "";
}

std::map<std::string, std::string> Object::StringMap(
    std::initializer_list<std::string_view> path) const {
  std::map<std::string, std::string> out;
  const Json* v = Find(path);
  if (!v || !v->is_object()) return out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

Json& Object::Ensure(std::initializer_list<std::string_view> path) {
  Json* at = &json_;
  if (!at->is_object()) *at = Json::object();
  for (auto key : path) {
    // Indexing inserts null for a missing key, which the next line turns into an object; an
    // existing text or array there is replaced and lost.
    Json& next = (*at)[std::string(key)];
    if (!next.is_object()) next = Json::object();
    at = &next;
  }
  return *at;
}

std::vector<Object> ObjectList::Items() const {
  std::vector<Object> out;
  auto it = json.find("items");
  if (it == json.end() || !it->is_array()) return out;
  // Each item is a copy, so edits don't reach the list.
  for (const auto& item : *it) out.emplace_back(item);
  return out;
}

errors::Result<Object> ParseObject(const std::string& text) {
  if (strutil::JsonDeeperThan(text, kMaxObjectDepth)) {
    return errors::Error("the answer is nested deeper than " + std::to_string(kMaxObjectDepth) +
                         " levels");
  }
  // With exceptions off, bad syntax yields a discarded value.
  auto j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return errors::Error("the answer is not a JSON object: " + text.substr(0, 200));
  }
  return Object(std::move(j));
}

}  // namespace kube::rest
