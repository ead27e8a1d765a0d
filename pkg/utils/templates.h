// The add-on parameter templates, read once per process.
//
// The files below "pkg/capsules/templates/extra_tools_new" (relative to the
// working directory) are read on the first call, whichever thread makes it,
// and kept for the life of the process; each caller gets its own copy,
// keyed by the file's base name with every "." replaced by "-"
// ("sub/deploy.values.yaml" -> "deploy-values-yaml"). A missing folder
// gives an empty map for good. When two files share a base name, the
// first in sorted path order is kept and a warning names both.
#pragma once

#include <map>
#include <string>

namespace utils {

inline constexpr char kTemplatesDir[] = "pkg/capsules/templates/extra_tools_new";

/// A fresh copy of the templates map (template name -> file text).
std::map<std::string, std::string> GetParametersFileWithTemplatesPopulated();

/// Reads and re-keys the templates below `dir` (what the first call of the
/// function above does with `kTemplatesDir`); read failures leave what was
/// read before them.
std::map<std::string, std::string> BuildTemplatesMap(const std::string& dir);

}  // namespace utils
