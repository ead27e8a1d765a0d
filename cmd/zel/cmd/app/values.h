// Values files with `--set` overrides: the YAML mapping of a file, changed
// by the overrides, and (for Lambda files) its `spec` decoded into an API
// record.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/logger/logger.h"

namespace cmd::app {

/// Applies each `--set` value in order to `mapping`; the first that does not
/// parse is logged ("Could not merge values. Error <error>") and returned.
errors::Status PopulateSetOptions(nlohmann::json& mapping, const std::vector<std::string>& set);

/// The YAML text as a JSON object (an empty document gives an empty one); a
/// text that is not YAML, or whose top is not a mapping, fails. `path`, the
/// file's name, is named when the document is past the reader's bounds.
errors::Result<nlohmann::json> YamlMapping(const std::string& text, const std::string& path = "");

/// The YAML `text` of the values file `path` as a mapping with `set` applied,
/// or with `spec_only` the mapping under its "spec" key (which must be one).
/// Each failure is logged as the values commands log it.
errors::Result<nlohmann::json> OverriddenYaml(const std::string& text, const std::string& path,
                                              const std::vector<std::string>& set, bool spec_only);

/// `OverriddenYaml`, then the mapping decoded into `target` by the record's
/// own JSON rules (a decoding failure logs "Could not convert to valid
/// structure."). The file is read by the caller, once: a pipe gives its text
/// only once, and a file read twice could change in between.
template <class Record>
errors::Status ParseAndOverrideYaml(const std::string& text, const std::string& path,
                                    const std::vector<std::string>& set, Record& target,
                                    bool spec_only) {
  auto mapping = OverriddenYaml(text, path, set, spec_only);
  if (!mapping) return mapping.error();
  errors::Status st =
      target.UnmarshalJSON(mapping->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!st) logger::Log().Error("Could not convert to valid structure.");
  return st;
}

}  // namespace cmd::app
