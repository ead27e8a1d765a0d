/*
 * Turns a text into an ordered list of literal and action pieces, then joins those pieces with
 * values to build the output. Parse checks the syntax and function names up front and stops at the
 * first error, so Render has just one failure of its own to report, a missing value. Both put the
 * template's name and a line number in their messages.
 */
#include "pkg/tmpl/tmpl.h"

#include <algorithm>

namespace tmpl {
namespace {

constexpr std::string_view kOpen = "[[";
constexpr std::string_view kClose = "]]";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ASCII letters, digits and underscores, with no digit in front: "A1" passes, while "1A", "A.B"
// and the empty text do not.
bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

errors::Result<Template> Template::Parse(std::string name, std::string_view text, Funcs funcs) {
  Template t;
  t.name_ = std::move(name);
  t.funcs_ = std::move(funcs);
  auto fail = [&](int line, const std::string& what) {
    return errors::Error("template: " + t.name_ + ":" + std::to_string(line) + ": " + what);
  };
  int line = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find(kOpen, pos);
    std::string_view literal =
        text.substr(pos, open == std::string_view::npos ? text.npos : open - pos);
    if (!literal.empty()) t.pieces_.push_back({false, std::string(literal), {}, line});
    line += static_cast<int>(std::count(literal.begin(), literal.end(), '\n'));
    if (open == std::string_view::npos) break;
    std::size_t close = text.find(kClose, open + kOpen.size());
    std::string_view body =
        text.substr(open + kOpen.size(),
                    close == std::string_view::npos ? text.npos : close - open - kOpen.size());
    // A newline before the closing mark counts as unclosed too, which keeps a forgotten "]]" from
    // pairing with one further down.
    if (close == std::string_view::npos || body.find('\n') != std::string_view::npos) {
      return fail(line, "unclosed action");
    }
    Piece action{true, "", {}, line};
    std::size_t start = 0;
    bool first = true;
    while (true) {
      std::size_t bar = body.find('|', start);
      std::string_view step =
          Trim(body.substr(start, bar == std::string_view::npos ? body.npos : bar - start));
      // The first step must be the dotted name; later ones are bare function names. In " .A | up "
      // the steps trim to ".A" and "up", and a trailing bar leaves an empty step that is refused.
      if (first) {
        if (step.empty() || step[0] != '.' || !IsIdentifier(step.substr(1))) {
          return fail(line, "bad action \"" + std::string(Trim(body)) + "\": want .Name");
        }
        action.text = std::string(step.substr(1));
        first = false;
      } else {
        if (!IsIdentifier(step))
          return fail(line, "bad pipeline step \"" + std::string(step) + "\"");
        if (t.funcs_.find(step) == t.funcs_.end()) {
          return fail(line, "function \"" + std::string(step) + "\" not defined");
        }
        action.funcs.emplace_back(step);
      }
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    t.pieces_.push_back(std::move(action));
    pos = close + kClose.size();
  }
  return t;
}

errors::Result<std::string> Template::Render(const Values& values, const Func& escape) const {
  std::string out;
  for (const Piece& p : pieces_) {
    if (!p.action) {
      out += p.text;
      continue;
    }
    auto it = values.find(p.text);
    if (it == values.end()) {
      return errors::Error("template: " + name_ + ":" + std::to_string(p.line) +
                           ": no value for ." + p.text);
    }
    std::string v = std::holds_alternative<std::string>(it->second)
                        ? std::get<std::string>(it->second)
                        : std::to_string(std::get<std::int64_t>(it->second));
    // Parse admitted only names found in `funcs_`, so at() finds each one. Steps run left to
    // right, each taking the previous result.
    for (const std::string& f : p.funcs) v = funcs_.at(f)(v);
    out += escape ? escape(v) : v;
  }
  return out;
}

}  // namespace tmpl
