/*
 * Resolves settings from environment variables first and a parsed config file second. The setup
 * calls only record search paths, names and bindings; the environment is consulted on each lookup,
 * while the file is read once per ReadInConfig call. Paths and file name must therefore be set
 * before that call. The environment and disk are held by reference and must outlive the reader.
 */
#include "pkg/settings/reader.h"

#include <cctype>

#include "pkg/files/files.h"
#include "pkg/strutil/quote.h"
#include "pkg/yamlio/yaml_value.h"

namespace settings {
namespace {

// An empty tag type: the error is recognised by its payload, not by its message text.
struct NotFound : errors::Payload {};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool IsConfigFileNotFound(const errors::Error& e) { return e.As<NotFound>() != nullptr; }

Reader::Reader(const config::Environment& env, files::Disk& disk) : env_(env), disk_(disk) {}

void Reader::AddConfigPath(const std::string& dir) { paths_.push_back(dir); }
void Reader::SetConfigName(const std::string& name) { name_ = name; }
void Reader::SetEnvPrefix(const std::string& prefix) { prefix_ = prefix; }
void Reader::AutomaticEnv() { automatic_ = true; }

void Reader::BindEnv(const std::string& key, const std::string& variable) {
  // Keys are lowered here and again in EnvValue, so both sides match. Repeated calls add
  // variables, tried in binding order.
  bound_[strutil::AsciiLower(key)].push_back(variable);
}

errors::Status Reader::ReadInConfig() {
  static const char* kExtensions[] = {"json", "yaml", "yml"};
  // Every extension is tried in one directory before the next directory, so an earlier path wins
  // even with a "yml" file over a later "json" one.
  for (const std::string& dir : paths_) {
    for (const char* ext : kExtensions) {
      std::string path = dir + "/" + name_ + "." + ext;
      auto exists = disk_.Exists(path);
      if (!exists || !*exists) continue;
      auto text = disk_.ReadFile(path, files::kMaxConfigFileBytes);
      if (!text) return text.error();
      // Parsed from the text read, never read again: another read could
      // see a file changed in between, or one past the limit.
      auto doc = files::ParseAs(*text, std::string(ext) == "json" ? "json" : "yaml", path);
      if (!doc) return errors::Error("While parsing config: " + doc.error().Message());
      // An empty document passes and simply yields no keys. Content is replaced only after this
      // check, so a failed read keeps the old one.
      if (doc->IsDefined() && !doc->IsNull() && !doc->IsMap()) {
        return errors::Error("While parsing config: the top level is not a mapping");
      }
      content_ = *doc;
      return errors::Ok();
    }
  }
  std::string where;
  for (const auto& p : paths_) where += (where.empty() ? "" : " ") + p;
  return errors::Error("Config File \"" + name_ + "\" Not Found in \"[" + where + "]\"",
                       std::make_shared<NotFound>());
}

std::optional<std::string> Reader::EnvValue(const std::string& key, std::string* variable) const {
  auto found = [&](const std::string& name) -> std::optional<std::string> {
    auto v = env_.Get(name);
    // A variable set to empty text counts as unset, and the search moves on to the next source.
    if (!v || v->empty()) return std::nullopt;
    if (variable) *variable = name;
    return v;
  };
  if (automatic_) {
    // With prefix "ZEL", the key "tessary-server" becomes "ZEL_TESSARY-SERVER". This name takes
    // precedence over bound variables.
    if (auto v = found(Upper(prefix_.empty() ? key : prefix_ + "_" + key))) return v;
  }
  auto it = bound_.find(strutil::AsciiLower(key));
  if (it != bound_.end()) {
    for (const auto& name : it->second) {
      if (auto v = found(name)) return v;
    }
  }
  return std::nullopt;
}

YAML::Node Reader::GetNode(const std::string& key) const {
  YAML::Node found;
  if (!content_.IsMap()) return found;
  const std::string want = strutil::AsciiLower(key);
  for (const auto& kv : content_) {
    // The last of keys that differ only in case wins.
    if (kv.first.IsScalar() && strutil::AsciiLower(kv.first.Scalar()) == want) found = kv.second;
  }
  return found;
}

std::optional<std::string> Reader::GetText(const std::string& key, std::string* variable) const {
  // Cleared first, so a value from the file, or none at all, leaves no stale variable name behind.
  if (variable) variable->clear();
  if (auto v = EnvValue(key, variable)) return v;
  YAML::Node node = GetNode(key);
  // A key written without a value is null and counts as not set.
  if (!node.IsDefined() || node.IsNull()) return std::nullopt;
  return yamlio::FormatGoValue(node);
}

}  // namespace settings
