// Fuzzes the YAML writer against the tool's reader: `Quote(s)` reads back as
// the text `s`; a document the reader takes, written again, reads back as the
// same values; and a value made of the input's texts (lines, blanks, long
// keys, words of other kinds), written, reads back as the same value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/strutil/quote.h"
#include "pkg/yamlio/yaml_value.h"

namespace {

using yamlio::YamlValue;

void Require(bool ok, const char* what, std::string_view in, std::string_view out = {}) {
  if (ok) return;
  std::fprintf(stderr, "%s\nin: %s\nwritten: %s\n", what, strutil::Quote(in).c_str(),
               strutil::Quote(out).c_str());
  std::abort();
}

// `s` with every byte that starts no UTF-8 character as "?": a YAML document
// is Unicode text.
std::string Utf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    strutil::Utf8Char c = strutil::DecodeUtf8(s, i);
    if (c.valid) {
      out.append(s.substr(i, c.size));
    } else {
      out += '?';
    }
    i += c.size;
  }
  return out;
}

// The kind a scalar reads back as: a text, or what its plain text resolves to.
yamlio::ScalarKind KindOf(const YamlValue& v) {
  return v.kind == YamlValue::Kind::kText ? yamlio::ScalarKind::kString
                                          : yamlio::ResolvePlain(v.text);
}

bool IsScalar(const YamlValue& v) {
  return v.kind == YamlValue::Kind::kText || v.kind == YamlValue::Kind::kPlain;
}

// Whether `back` holds what `meant` does: the same kinds and texts (nulls of
// any spelling alike), keys and entries in the same order.
bool Same(const YamlValue& meant, const YamlValue& back) {
  if (IsScalar(meant) || IsScalar(back)) {
    if (!IsScalar(meant) || !IsScalar(back) || KindOf(meant) != KindOf(back)) return false;
    return KindOf(meant) == yamlio::ScalarKind::kNull || meant.text == back.text;
  }
  if (meant.kind != back.kind || meant.items.size() != back.items.size() ||
      meant.list.size() != back.list.size()) {
    return false;
  }
  for (std::size_t i = 0; i < meant.items.size(); ++i) {
    if (meant.items[i].first != back.items[i].first ||
        !Same(meant.items[i].second, back.items[i].second)) {
      return false;
    }
  }
  for (std::size_t i = 0; i < meant.list.size(); ++i) {
    if (!Same(meant.list[i], back.list[i])) return false;
  }
  return true;
}

// A text of the input, now and then repeated past the 1,024 characters a
// key may take before ":", or given a line feed, blanks or a tab.
std::string Text(FuzzedDataProvider& in) {
  std::string text = Utf8(in.ConsumeRandomLengthString(48));
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: {
      std::string long_text = text.empty() ? "k" : text;
      while (long_text.size() <= 1024) long_text += long_text;
      return long_text;
    }
    case 1:
      return "\n" + text;
    case 2:
      return "  " + text + "\n";
    case 3:
      return "\t" + text;
    default:
      return text;
  }
}

YamlValue Value(FuzzedDataProvider& in, int depth) {
  const int kind = in.ConsumeIntegralInRange(0, depth > 4 ? 1 : 3);
  switch (kind) {
    case 0:
      return YamlValue::Text(Text(in));
    case 1:
      // Plain scalars are numbers, booleans, time stamps and null as a
      // reader gives them; any other text counts as a text.
      return YamlValue::Plain(Utf8(in.ConsumeRandomLengthString(24)));
    case 2: {
      YamlValue map = YamlValue::Map();
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < n; ++i) {
        std::string key = Text(in);
        bool taken = false;
        for (const auto& item : map.items) taken = taken || item.first == key;
        if (!taken) map.Add(key, Value(in, depth + 1));
      }
      return map;
    }
    default: {
      YamlValue list = YamlValue::List();
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < n; ++i) list.list.push_back(Value(in, depth + 1));
      return list;
    }
  }
}

void CheckQuote(std::string_view text) {
  if (Utf8(text) != text) return;  // not UTF-8
  const std::string doc = "v: " + yamlio::Quote(text) + "\n";
  auto back = yamlio::ParseYAML(doc);
  Require(back.ok() && (*back)["v"].IsScalar() && (*back)["v"].Scalar() == text &&
              !yamlio::IsPlainScalar((*back)["v"]),
          "a quoted text reads back otherwise", text, doc);
}

// Whether `a` and `b` are the same values, a NaN the same as a NaN (JSON's
// == holds no NaN equal to anything).
bool SameJson(const nlohmann::json& a, const nlohmann::json& b) {
  auto nan = [](const nlohmann::json& j) {
    return j.is_number_float() && std::isnan(j.get<double>());
  };
  if (nan(a) || nan(b)) return nan(a) && nan(b);
  if (!a.is_structured() && !b.is_structured()) return a == b;
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!SameJson(a[i], b[i])) return false;
    }
    return true;
  }
  for (auto it = a.begin(); it != a.end(); ++it) {
    auto found = b.find(it.key());
    if (found == b.end() || !SameJson(*it, *found)) return false;
  }
  return true;
}

void CheckDocument(std::string_view text) {
  auto read = yamlio::ParseYAML(text);
  if (!read.ok()) return;
  const std::string written = yamlio::EmitYAML(yamlio::FromNode(*read));
  auto back = yamlio::ParseYAML(written);
  Require(back.ok(), "a document written again does not read back", text, written);
  Require(SameJson(yamlio::ToJson(*back), yamlio::ToJson(*read)),
          "a document written again reads back as other values", text, written);
}

void CheckValue(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const YamlValue meant = Value(in, 0);
  const std::string written = yamlio::EmitYAML(meant);
  auto back = yamlio::ParseYAML(written);
  Require(back.ok(), "a value written does not read back", "", written);
  Require(Same(meant, yamlio::FromNode(*back)), "a value written reads back otherwise", "",
          written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckQuote(text);
  CheckDocument(text);
  CheckValue(data, size);
  return 0;
}
