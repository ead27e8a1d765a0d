// Fuzzes the Kubernetes object reader and the kubectl-style YAML printer:
// reading and printing must never crash, hang or leak. An object the reader
// takes (an answer of the API server) is printed unless it has neither
// apiVersion nor kind, and what is printed reads back through the project's
// YAML reader as the same object; its list items come out as they are. A
// YAML document (such as the aws-auth role mappings) read as JSON values is
// printed with sorted keys unless a text is not UTF-8 or the values nest too
// deep, and reads back as the same values.
//
// The first byte chooses: even, the rest is an API server's answer (JSON);
// odd, the rest is a YAML document.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/kube/rest/object.h"
#include "pkg/kube/rest/yaml.h"
#include "pkg/strutil/quote.h"
#include "pkg/yamlio/yaml_value.h"

namespace {

using nlohmann::json;

std::string Dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

[[noreturn]] void Fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\ninput: %s\n%s\n", what, strutil::Quote(input).c_str(), detail.c_str());
  std::abort();
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Whether `back` (read back) is `value` (NaN is NaN). The YAML reader holds
// integers past the signed 64-bit range as their text.
bool Same(const json& value, const json& back) {
  if (value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX) {
    return back.is_string() && back.get<std::string>() == value.dump();
  }
  if (value.is_number_float() && std::isnan(value.get<double>())) {
    return back.is_number_float() && std::isnan(back.get<double>());
  }
  if (value.is_object() != back.is_object() || value.is_array() != back.is_array()) return false;
  if (value.is_object()) {
    if (value.size() != back.size()) return false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto b = back.find(it.key());
      if (b == back.end() || !Same(*it, *b)) return false;
    }
    return true;
  }
  if (value.is_array()) {
    if (value.size() != back.size()) return false;
    for (size_t k = 0; k < value.size(); ++k) {
      if (!Same(value[k], back[k])) return false;
    }
    return true;
  }
  return value == back;
}

// `printed` reads back through the YAML reader as `value`.
void RequireReadsBack(const std::string& printed, const json& value, std::string_view input) {
  auto back = yamlio::ParseYAML(printed);
  if (!back.ok())
    Fail("the printed text does not read back", input, printed + back.error().Message());
  json again = yamlio::ToJson(*back);
  if (!Same(value, again)) {
    Fail("the printed text reads back as other values", input,
         Dump(value) + "\n-- printed --\n" + printed + "\n-- reads back --\n" + Dump(again));
  }
}

void Object(std::string_view input) {
  auto obj = kube::rest::ParseObject(std::string(input));
  if (!obj.ok()) {
    const std::string& m = obj.error().Message();
    if (!StartsWith(m, "the answer is not a JSON object") &&
        m != "the answer is nested deeper than 512 levels") {
      Fail("an answer refused for another reason", input, m);
    }
    return;
  }
  kube::rest::ObjectList list{obj->json()};
  auto items = list.Items();
  auto it = obj->json().find("items");
  if (it != obj->json().end() && it->is_array()) {
    if (items.size() != it->size()) Fail("list items lost", input, Dump(obj->json()));
    for (size_t k = 0; k < items.size(); ++k) {
      if (items[k].json() != (*it)[k]) Fail("a list item changed", input, Dump((*it)[k]));
    }
  } else if (!items.empty()) {
    Fail("items of no list", input, Dump(obj->json()));
  }
  auto printed = kube::rest::PrintObject(obj->json());
  if (!printed.ok()) {
    if (printed.error().Message() != kube::rest::kMissingKindMessage ||
        !obj->ApiVersion().empty() || !obj->Kind().empty()) {
      Fail("an object refused by the printer", input, printed.error().Message());
    }
    return;
  }
  RequireReadsBack(*printed, obj->json(), input);
}

void Yaml(std::string_view input) {
  auto doc = yamlio::ParseYAML(input);
  if (!doc.ok()) return;
  json value = yamlio::ToJson(*doc);
  auto printed = kube::rest::ToYAMLSorted(value);
  if (!printed.ok()) {
    const std::string& m = printed.error().Message();
    if (!StartsWith(m, "yaml: a text is not UTF-8") && m != "yaml: nested deeper than 512 levels") {
      Fail("values refused by the printer", input, m);
    }
    return;
  }
  RequireReadsBack(*printed, value, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    Object(input);
  } else {
    Yaml(input);
  }
  return 0;
}
