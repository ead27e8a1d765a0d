#include "pkg/kube/rest/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "pkg/kube/rest/object.h"
#include "pkg/strutil/go_float.h"
#include "pkg/strutil/quote.h"
#include "pkg/yamlio/yaml_value.h"

namespace kube::rest {
namespace {

// Code points of a UTF-8 text (a stray byte stands for itself).
std::u32string Runes(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t r = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
    if (i + n > s.size()) n = 1, r = c;
    for (int k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out += r;
    i += n;
  }
  return out;
}

bool IsLetter(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= 0xC0 && r != 0xD7 && r != 0xF7);
}
bool IsDigit(char32_t r) { return r >= '0' && r <= '9'; }

// Sexagesimal numbers ("1:20") read back as floats in YAML 1.1: the texts
// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$, matched by hand in one
// pass (a regular expression engine that backtracks would recurse per
// character of an outside text).
bool IsBase60Float(std::string_view s) {
  auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  auto digit_or_underscore = [&](std::size_t i) {
    return digit(i) || (i < s.size() && s[i] == '_');
  };
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digit(i)) return false;
  while (digit_or_underscore(i)) ++i;
  bool sexagesimal = false;
  while (i < s.size() && s[i] == ':') {
    // One digit, or two whose first is 0 to 5.
    ++i;
    if (!digit(i)) return false;
    if (digit(i + 1) && s[i] <= '5') ++i;
    ++i;
    sexagesimal = true;
  }
  if (!sexagesimal) return false;
  if (i < s.size() && s[i] == '.') {
    for (++i; digit_or_underscore(i);) ++i;
  }
  return i == s.size();
}

// The first byte of `s` that starts no UTF-8 character, or npos.
std::size_t NotUtf8At(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    strutil::Utf8Char c = strutil::DecodeUtf8(s, i);
    if (!c.valid) return i;
    i += c.size;
  }
  return std::string_view::npos;
}

std::string DepthError() {
  return "yaml: nested deeper than " + std::to_string(kMaxObjectDepth) + " levels";
}

class Emitter {
 public:
  Emitter() {
    if (!yaml_emitter_initialize(&e_)) {
      Fail("yaml: the emitter cannot be made");
      return;
    }
    made_ = true;
    yaml_emitter_set_output(&e_, &Write, &out_);
    yaml_emitter_set_unicode(&e_, 1);
    yaml_emitter_set_indent(&e_, 2);
    yaml_event_t ev{};
    Emit(yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING), ev);
    Emit(yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1), ev);
  }
  ~Emitter() {
    if (made_) yaml_emitter_delete(&e_);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  template <class J>
  void Value(const J& v, bool sort, std::size_t depth = 0) {
    if (failed_) return;
    yaml_event_t ev{};
    if (v.is_object() || v.is_array()) {
      if (depth >= kMaxObjectDepth) return Fail(DepthError());
    }
    if (v.is_object()) {
      Emit(yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE),
           ev);
      std::vector<std::pair<std::string, const J*>> items;
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(it.key(), &it.value());
      if (sort) {
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
      }
      for (const auto& [k, item] : items) {
        Text(k);
        Value(*item, sort, depth + 1);
      }
      Emit(yaml_mapping_end_event_initialize(&ev), ev);
    } else if (v.is_array()) {
      Emit(
          yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE),
          ev);
      for (const auto& item : v) Value(item, sort, depth + 1);
      Emit(yaml_sequence_end_event_initialize(&ev), ev);
    } else if (v.is_string()) {
      Text(v.template get_ref<const std::string&>());
    } else if (v.is_null()) {
      Scalar("null", YAML_PLAIN_SCALAR_STYLE);
    } else if (v.is_boolean()) {
      Scalar(v.template get<bool>() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
    } else if (v.is_number_integer() || v.is_number_unsigned()) {
      Scalar(v.dump(), YAML_PLAIN_SCALAR_STYLE);
    } else {
      std::string f = strutil::GoFloatText(v.template get<double>());
      if (f == "+Inf") f = ".inf";
      if (f == "-Inf") f = "-.inf";
      if (f == "NaN") f = ".nan";
      Scalar(f, YAML_PLAIN_SCALAR_STYLE);
    }
  }

  errors::Result<std::string> Finish() {
    yaml_event_t ev{};
    Emit(yaml_document_end_event_initialize(&ev, 1), ev);
    Emit(yaml_stream_end_event_initialize(&ev), ev);
    if (failed_) return errors::Error(problem_);
    return out_;
  }

 private:
  static int Write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), size);
    return 1;
  }

  void Fail(std::string problem) {
    if (failed_) return;
    failed_ = true;
    problem_ = std::move(problem);
  }

  // Hands over an event that `made` says was made; once anything failed, or
  // when the event could not be made, nothing more is written.
  void Emit(int made, yaml_event_t& ev) {
    if (!made) return Fail("yaml: the emitter refused an event");
    if (failed_) {
      yaml_event_delete(&ev);
      return;
    }
    // The emitter owns the event from here, written or not.
    if (!yaml_emitter_emit(&e_, &ev)) {
      Fail(std::string("yaml: ") + (e_.problem ? e_.problem : "emitter failed"));
    }
  }

  // A text: literal when it spans lines, quoted when it would read back as
  // another kind, else plain (the emitter quotes what cannot be plain).
  void Text(const std::string& s) {
    if (failed_) return;
    if (const std::size_t bad_at = NotUtf8At(s); bad_at != std::string_view::npos) {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto b = static_cast<unsigned char>(s[bad_at]);
      return Fail(std::string("yaml: a text is not UTF-8 (byte 0x") + kHex[b >> 4] + kHex[b & 15] +
                  " at offset " + std::to_string(bad_at) + ")");
    }
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    if (s.find('\n') != std::string::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;
    } else if (yamlio::NeedsQuotes(s) || IsBase60Float(s)) {
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    }
    Scalar(s, style);
  }

  void Scalar(const std::string& s, yaml_scalar_style_t style) {
    if (failed_) return;
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return Fail("yaml: a text is too long to write");
    }
    yaml_event_t ev{};
    Emit(yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
                                      static_cast<int>(s.size()), 1, 1, style),
         ev);
  }

  yaml_emitter_t e_{};
  bool made_ = false;
  std::string out_;
  bool failed_ = false;
  std::string problem_;
};

}  // namespace

bool KeyLess(const std::string& a_text, const std::string& b_text) {
  std::u32string a = Runes(a_text), b = Runes(b_text);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    bool al = IsLetter(a[i]), bl = IsLetter(b[i]);
    if (al && bl) return a[i] < b[i];
    if (al || bl) return bl;
    // Digits: compare the runs of digits as numbers (a run that follows a
    // non-zero digit keeps its leading zeros' weight). The printer's own
    // order adds them up in a 64-bit integer that wraps round on overflow
    // and compares them signed: unsigned sums, compared as signed values,
    // give that order without undefined overflow.
    uint64_t an = 0, bn = 0;
    if (a[i] == '0' || b[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigit(a[j]);) {
        if (a[j] != '0') {
          an = 1;
          bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < a.size() && IsDigit(a[ai]); ++ai) an = an * 10 + (a[ai] - '0');
    for (; bi < b.size() && IsDigit(b[bi]); ++bi) bn = bn * 10 + (b[bi] - '0');
    if (an != bn) return static_cast<int64_t>(an) < static_cast<int64_t>(bn);
    if (ai != bi) return ai < bi;
    return a[i] < b[i];
  }
  return a.size() < b.size();
}

errors::Result<std::string> PrintObject(const nlohmann::json& object) {
  auto text = [&](const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
  };
  if (!object.is_object() || (text("apiVersion").empty() && text("kind").empty())) {
    return errors::Error(kMissingKindMessage);
  }
  return ToYAMLSorted(object);
}

errors::Result<std::string> ToYAMLSorted(const nlohmann::json& value) {
  Emitter e;
  e.Value(value, true);
  return e.Finish();
}

errors::Result<std::string> ToYAML(const nlohmann::ordered_json& value) {
  Emitter e;
  e.Value(value, false);
  return e.Finish();
}

}  // namespace kube::rest
