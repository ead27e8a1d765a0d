/*
 * Turns a YAML values file into a LocalValues. Trouble with the document as a whole is an error,
 * whereas a missing or wrongly typed field quietly takes its default. ReadLocalValues parses the
 * file and checks its top level, then lets Text and Port extract the single fields.
 */
#include "cmd/zel/cmd/registry/values_file.h"

#include <charconv>

#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/yamlio/yaml_value.h"

namespace cmd::registry {
namespace {

// A scalar that reads as text (quoted, or plain and not another kind).
bool IsText(const YAML::Node& n) {
  // The IsDefined test must come first: yaml-cpp can throw when asked for the type of a node that
  // a failed key lookup returned.
  if (!n.IsDefined() || !n.IsScalar()) return false;
  // A quoted "123" counts as text, but a plain 123 is an integer and reads as if the field were
  // absent.
  return !yamlio::IsPlainScalar(n) ||
         yamlio::ResolvePlain(n.Scalar()) == yamlio::ScalarKind::kString;
}

std::string Text(const YAML::Node& section, const char* key) {
  // Looking up a key in a scalar throws in yaml-cpp, so a section that is not a mapping ends here.
  if (!section.IsMap()) return "";
  YAML::Node v = section[key];
  return IsText(v) ? v.Scalar() : "";
}

std::int64_t Port(const YAML::Node& services) {
  constexpr std::int64_t kDefault = 8000;
  // Only the first service is consulted, and the size test guards the access to it.
  if (!services.IsSequence() || services.size() == 0 || !services[0].IsMap()) return kDefault;
  YAML::Node port = services[0]["port"];
  if (!port.IsDefined() || !port.IsScalar() || !yamlio::IsPlainScalar(port) ||
      yamlio::ResolvePlain(port.Scalar()) != yamlio::ScalarKind::kInt) {
    return kDefault;
  }
  std::string digits = yamlio::FormatGoValue(port);  // 0x1F90 -> 8080
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be consumed: "8080" gives 8080, while a number too large for 64 bits gives
  // 8000.
  return ec == std::errc() && end == digits.data() + digits.size() ? value : kDefault;
}

}  // namespace

std::string LocalValuesPath(const std::string& environment, const std::string& app) {
  return "./.zel/velkoran-" + environment + "-" + app + ".yaml";
}

errors::Result<LocalValues> ReadLocalValues(const std::string& path, files::Disk& disk) {
  // The file comes with the working folder, which may be a cloned repository.
  auto parsed = files::ReadAndParse(path, "yaml", disk, files::kMaxConfigFileBytes);
  // An empty document parses as null and is let through; it yields a LocalValues with its
  // defaults.
  if (parsed && !parsed->IsMap() && !parsed->IsNull()) {
    parsed =
        errors::Error("yaml: unmarshal errors:\n  line " + std::to_string(parsed->Mark().line + 1) +
                      ": cannot unmarshal the document into a mapping");
  }
  if (!parsed) {
    logger::Log().Error("Failed to read values file[fileName : {}]", path);
    return parsed.error();
  }
  logger::Log().Info("values file picked [fileName : {}]", path);
  LocalValues v;
  if (parsed->IsMap()) {
    YAML::Node section = (*parsed)["velkoran"];
    v.image_registry = Text(section, "imageRegistry");
    v.service_type = Text(section, "serviceType");
    v.port = Port((*parsed)["services"]);
  }
  return v;
}

}  // namespace cmd::registry
