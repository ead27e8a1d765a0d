// A small text template filler: "[[ .Name ]]" placeholders in a text are
// replaced by values from a map; everything else is copied as it stands
// (so "${IMAGE}" and other foreign variable syntax pass through).
//
// An action is "[[", optional blanks, a dot and a name, optionally followed
// by "| func" steps, optional blanks and "]]". Functions are given when the
// template is parsed; an escape applied to every filled value may be given
// when it is rendered, so a caller can keep values from changing the
// structure of the surrounding text.
//
//   auto t = tmpl::Template::Parse("greeting", "Hello [[ .Who | upper ]]!", {{"upper", Upper}});
//   auto text = t->Render({{"Who", std::string("world")}});   // "Hello WORLD!"
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/errors/error.h"

namespace tmpl {

/// A value filled in: a text, or an integer written in decimal.
using Value = std::variant<std::string, std::int64_t>;
using Values = std::map<std::string, Value, std::less<>>;
/// A step of an action's pipeline, and the render-time escape.
using Func = std::function<std::string(std::string_view)>;
using Funcs = std::map<std::string, Func, std::less<>>;

class Template {
 public:
  /// Splits `text` into literal text and actions. Fails, naming `name` and
  /// the line, on an action that is not closed, that does not start with a
  /// dot and a name, or that calls a function not in `funcs`.
  static errors::Result<Template> Parse(std::string name, std::string_view text, Funcs funcs = {});

  /// The text with every action replaced by its value, passed through the
  /// action's functions and then `escape` (when given). A name missing from
  /// `values` is an error.
  errors::Result<std::string> Render(const Values& values, const Func& escape = {}) const;

 private:
  struct Piece {
    bool action = false;
    std::string text;                ///< literal text, or the value's name
    std::vector<std::string> funcs;  ///< pipeline steps of an action
    int line = 0;                    ///< where the action starts
  };
  std::string name_;
  std::vector<Piece> pieces_;
  Funcs funcs_;
};

}  // namespace tmpl
