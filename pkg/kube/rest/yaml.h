// YAML the way the Kubernetes command-line client prints it.
//
// `PrintObject` is kubectl's YAML printer: the object's JSON written as YAML,
// mapping keys in the printer's ascending order (runs of digits compare as
// numbers, a letter sorts after a non-letter), two-space indentation with
// sequences under a key not indented, texts quoted only when they would read
// back as another kind (or cannot be plain), texts with line breaks as
// literal blocks, long plain texts folded at 80 columns, no "---". The
// emitter is libyaml's, which writes exactly what the client's own emitter
// (a port of it) writes, U+0085 as "\N" and U+2028 and U+2029 as the line
// breaks they are (or "\L" and "\P"); the project's YAML reader, libyaml's
// parser, reads each back as it was.
//
// A text that is not UTF-8 (a lone byte, a surrogate, a code point past
// U+10FFFF) and a value nested deeper than `kMaxObjectDepth` are refused
// with an error; nothing is written then.
//
// `ToYAML` writes any JSON value the same way with mapping keys in the order
// they are held (for records with a fixed field order, such as a kubeconfig).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace kube::rest {

/// The printer's refusal of an object without apiVersion and kind.
inline constexpr char kMissingKindMessage[] =
    "missing apiVersion or kind; try GetObjectKind().SetGroupVersionKind() if you know the type";

/// kubectl's YAML for `object`; refuses an object whose apiVersion and kind
/// are both empty.
errors::Result<std::string> PrintObject(const nlohmann::json& object);

/// YAML for `value`, keys sorted as the printer sorts them.
errors::Result<std::string> ToYAMLSorted(const nlohmann::json& value);

/// YAML for `value`, keys in the order held.
errors::Result<std::string> ToYAML(const nlohmann::ordered_json& value);

/// Whether `a` sorts before `b` as the printer orders mapping keys.
bool KeyLess(const std::string& a, const std::string& b);

}  // namespace kube::rest
