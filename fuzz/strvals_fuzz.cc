// Fuzzes the "--set" parser, whose text a repository's ZEL_SET can choose:
// parsing must never crash, hang or leak, and gives the same values and
// outcome every time; a text from which nothing is dropped comes back
// unchanged; a text without the assignments to some names sets none of
// those names at any depth (usage events rely on that to leave credentials
// out), and neither do the texts of a list flag (the input's lines) without
// them, parsed one after another or joined by the commas the flag split
// them at; and the values parsed, written back as assignments, parse again
// as the same values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/strvals/strvals.h"

namespace {

using nlohmann::json;

// The names dropped from usage events here: those starting with "s".
bool Dropped(std::string_view name) { return !name.empty() && name[0] == 's'; }

bool HoldsDropped(const json& v) {
  if (v.is_object()) {
    for (const auto& [key, item] : v.items()) {
      if (Dropped(key) || HoldsDropped(item)) return true;
    }
  } else if (v.is_array()) {
    for (const auto& item : v) {
      if (HoldsDropped(item)) return true;
    }
  }
  return false;
}

std::string Escaped(std::string_view s, std::string_view special) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The text of a scalar as an assignment's value.
std::string ValueText(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  std::string s = Escaped(v.get<std::string>(), ",");
  // A value starting with "{" would be a list.
  if (!s.empty() && s[0] == '{') s.insert(0, "\\");
  return s;
}

// Whether the parser reads `text`'s escaped form back as that same text: a
// text such as "true" or "12" reads as another kind and has no assignment
// of its own.
bool TextReadsBack(const std::string& text) {
  json probe = json::object();
  if (!strvals::ParseInto("k=" + ValueText(text), probe).ok()) return false;
  return probe["k"] == text;
}

// Appends one assignment per scalar of `v` at `path`; false when `v` holds
// what no assignment makes (an empty map or list, a text of another kind).
bool Write(const json& v, const std::string& path, std::string& out) {
  if (v.is_object()) {
    if (v.empty()) return false;
    for (const auto& [key, item] : v.items()) {
      std::string name = Escaped(key, "=[,.");
      if (!Write(item, path.empty() ? name : path + "." + name, out)) return false;
    }
    return true;
  }
  if (v.is_array()) {
    if (v.empty()) return false;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!Write(v[i], path + "[" + std::to_string(i) + "]", out)) return false;
    }
    return true;
  }
  if (v.is_string() && !TextReadsBack(v.get<std::string>())) return false;
  if (!out.empty()) out += ',';
  out += path + "=" + ValueText(v);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json values = json::object();
  errors::Status st = strvals::ParseInto(text, values);
  json twice = json::object();
  errors::Status st_twice = strvals::ParseInto(text, twice);
  if (st.ok() != st_twice.ok() || values != twice) std::abort();
  if (!st.ok() && st.error().Message() != st_twice.error().Message()) std::abort();

  if (strvals::WithoutAssignmentsTo(text, [](std::string_view) { return false; }) != text) {
    std::abort();
  }
  std::string kept = strvals::WithoutAssignmentsTo(text, Dropped);
  json left = json::object();
  (void)strvals::ParseInto(kept, left);
  if (HoldsDropped(left)) std::abort();

  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    std::size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  auto none = strvals::WithoutAssignmentsTo(lines, [](std::string_view) { return false; });
  if (none.texts != lines || !none.left_out.empty()) std::abort();
  auto kept_lines = strvals::WithoutAssignmentsTo(lines, Dropped);
  json each = json::object();
  std::string joined;
  strvals::Budget budget;
  for (std::size_t i = 0; i < kept_lines.texts.size(); ++i) {
    (void)strvals::ParseInto(kept_lines.texts[i], each, budget);
    joined += (i == 0 ? "" : ",") + kept_lines.texts[i];
  }
  json together = json::object();
  (void)strvals::ParseInto(joined, together);
  if (HoldsDropped(each) || HoldsDropped(together)) std::abort();

  if (!st.ok()) return 0;
  std::string written;
  if (!Write(values, "", written)) return 0;
  // Written an entry at a time, a list may take up to twice the room the
  // text that made it in one step took: the budget allows for that.
  json back = json::object();
  strvals::Budget twice_the_room(2 * strvals::kMaxValues);
  if (!strvals::ParseInto(written, back, twice_the_room).ok() || back != values) std::abort();
  return 0;
}
