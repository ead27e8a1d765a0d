// Fuzzes the "[[ ]]" template filler, whose text a repository's files hold:
// parsing and filling must never crash, hang or leak; a refusal names the
// template and a line the text has; and a template that parses:
// - fills with any values, each action's value passing through its
//   functions and then the escape exactly once, and values never read as
//   template text (a value holding an action with a name no value has
//   fills as it is);
// - gives its text back unchanged when it has no action;
// - fails to fill, naming the action, when a value it uses is missing.
//
// The input is the template's text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "pkg/tmpl/tmpl.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

const tmpl::Funcs& Functions() {
  static const tmpl::Funcs funcs = {
      {"upper", Upper},
      {"twice", [](std::string_view s) { return std::string(s) + std::string(s); }},
      {"empty", [](std::string_view) { return std::string(); }},
  };
  return funcs;
}

// The names the text's actions may use: each identifier after "." in the
// text, an over-approximation the filler's own reading does not decide.
std::set<std::string> NamesIn(std::string_view text) {
  std::set<std::string> names;
  auto ident = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9');
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '.') continue;
    size_t j = i + 1;
    while (j < text.size() && ident(text[j])) ++j;
    if (j > i + 1) names.emplace(text.substr(i + 1, j - i - 1));
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = tmpl::Template::Parse("fuzz", text, Functions());
  if (!t.ok()) {
    const std::string& m = t.error().Message();
    const std::string head = "template: fuzz:";
    Check(m.rfind(head, 0) == 0);
    size_t colon = m.find(':', head.size());
    Check(colon != std::string::npos && colon > head.size());
    long line = std::stol(m.substr(head.size(), colon - head.size()));
    Check(line >= 1 && line <= 1 + std::count(text.begin(), text.end(), '\n'));
    return 0;
  }
  if (text.find("[[") == std::string_view::npos) {
    auto same = t->Render({});
    Check(same.ok() && *same == text);
    return 0;
  }

  // Values that look like actions themselves, and numbers.
  constexpr const char* kUnset = "zz_unset";
  std::set<std::string> names = NamesIn(text);
  if (names.count(kUnset)) return 0;
  tmpl::Values values;
  int n = 0;
  for (const std::string& name : names) {
    if (n++ % 2) {
      values[name] = static_cast<int64_t>(-n);
    } else {
      values[name] = "[[ ." + std::string(kUnset) + " | upper ]]";
    }
  }
  auto filled = t->Render(values);
  Check(filled.ok());
  Check(t->Render(values, [](std::string_view v) { return std::string(v); }).value() == *filled);
  // The escape sees each action's value once: bracketing every one adds two
  // bytes per call, and the calls are the actions, at most one per "[[".
  size_t calls = 0;
  auto bracketed = t->Render(values, [&](std::string_view v) {
    ++calls;
    return "<" + std::string(v) + ">";
  });
  Check(bracketed.ok() && bracketed->size() == filled->size() + 2 * calls);
  size_t opens = 0;
  for (size_t at = text.find("[["); at != std::string_view::npos; at = text.find("[[", at + 2)) {
    ++opens;
  }
  Check(calls >= 1 && calls <= opens);
  // A missing value: the fill fails, naming the action's line and a value
  // it lacks; at least one of the names is an action's.
  bool refused = false;
  for (const auto& [name, value] : values) {
    tmpl::Values fewer = values;
    fewer.erase(name);
    auto missing = t->Render(fewer);
    if (missing.ok()) continue;
    refused = true;
    const std::string& m = missing.error().Message();
    Check(m.rfind("template: fuzz:", 0) == 0);
    Check(m.size() > name.size() + 16 && m.compare(m.size() - name.size() - 16, std::string::npos,
                                                   ": no value for ." + name) == 0);
  }
  Check(refused);
  return 0;
}
