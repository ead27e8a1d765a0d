#include "pkg/files/files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/values.h"
#include "pkg/logger/logger.h"
#include "pkg/strutil/base64.h"

namespace files {
namespace {

YAML::Node FromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return YAML::Node(YAML::NodeType::Null);
    case nlohmann::json::value_t::object: {
      YAML::Node map(YAML::NodeType::Map);
      for (const auto& [k, v] : j.items()) map[k] = FromJSON(v);
      return map;
    }
    case nlohmann::json::value_t::array: {
      YAML::Node seq(YAML::NodeType::Sequence);
      for (const auto& v : j) seq.push_back(FromJSON(v));
      return seq;
    }
    case nlohmann::json::value_t::string: {
      YAML::Node s(j.get<std::string>());
      s.SetTag("!");  // a text, whatever it looks like
      return s;
    }
    default:
      return YAML::Node(j.dump());
  }
}

}  // namespace

namespace {

InputLimits& Limits() {
  static InputLimits limits;
  return limits;
}

}  // namespace

void SetInputLimits(const InputLimits& limits) { Limits() = limits; }

const InputLimits& CurrentInputLimits() { return Limits(); }

namespace {

// Walks the absolute path `absolute` part by part from "/": "." is passed
// over, ".." leaves the path reached so far, and each other part is joined
// to it and handed to `step`, which gives the path reached (or nothing, to
// stop the walk).
template <class Step>
std::optional<std::string> Walk(const std::string& absolute, Step step) {
  std::string current = "/";
  std::string_view rest(absolute);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      std::size_t up = current.find_last_of('/');
      current.resize(up == 0 ? 1 : up);
      continue;
    }
    // Appended: on "/" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
    std::string joined = current == "/" ? std::string() : current;
    joined += '/';
    joined += part;
    auto next = step(std::move(joined));
    if (!next) return std::nullopt;
    current = std::move(*next);
  }
  return current;
}

// `absolute` with "." and ".." taken as written.
std::string Lexical(const std::string& absolute) {
  return *Walk(absolute, [](std::string next) { return std::optional<std::string>(next); });
}

// `absolute` with every symbolic link on it followed, part by part (so that
// ".." after a link leaves the link's target, as the system reads it); a
// missing part and what follows it are kept as written. Nothing when a link
// cannot be resolved.
std::optional<std::string> Resolve(const std::string& absolute) {
  return Walk(absolute, [](std::string next) -> std::optional<std::string> {
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    } else if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(next.c_str(), resolved) == nullptr) return std::nullopt;
      return std::string(resolved);
    }
    return next;
  });
}

// Whether the normal absolute path `path` is `folder` or below it.
bool Within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

Place PlaceOf(const std::string& path) {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr)
    return {.written_inside = true, .resolves_inside = false};
  const std::string folder = cwd;
  const std::string absolute = !path.empty() && path[0] == '/' ? path : folder + "/" + path;
  auto resolved = Resolve(absolute);
  return {.written_inside = Within(Lexical(absolute), folder),
          .resolves_inside = resolved && Within(*resolved, folder)};
}

errors::Result<std::string> ReadInputFile(const std::string& path, Input kind, Disk& disk) {
  const bool values = kind == Input::kValuesFile;
  const std::size_t limit = values ? Limits().values_file : Limits().definition_file;
  // What a repository carries is read only as a regular file: a link it
  // planted to a pipe would have the tool wait on, or read, its own streams.
  auto text =
      PlaceOf(path).written_inside ? disk.ReadFile(path, limit) : disk.ReadInput(path, limit);
  if (!text && text.error().As<FileTooLarge>()) {
    // Say which setting lifts it.
    return errors::Error(text.error().Message() + " (the limit " +
                         (values ? "ZEL_MAX_VALUES_FILE_BYTES" : "ZEL_MAX_INPUT_FILE_BYTES") +
                         " sets)");
  }
  return text;
}

errors::Result<YAML::Node> ParseAs(std::string_view text, const std::string& file_type,
                                   const std::string& path) {
  if (file_type == "yaml" || file_type == "yml") return yamlio::ParseYAML(text, path);
  if (file_type == "json") {
    try {
      return FromJSON(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& e) {
      return errors::Error(e.what());
    }
  }
  return errors::ErrInvalidFileType;
}

errors::Result<YAML::Node> ReadAndParse(const std::string& path, const std::string& file_type,
                                        Input kind, Disk& disk) {
  auto text = ReadInputFile(path, kind, disk);
  if (!text) return text.error();
  return ParseAs(*text, file_type, path);
}

errors::Result<YAML::Node> ReadAndParse(const std::string& path, const std::string& file_type,
                                        Disk& disk, std::size_t limit) {
  auto text = disk.ReadFile(path, limit);
  if (!text) return text.error();
  return ParseAs(*text, file_type, path);
}

std::string NormaliseYAMLName(std::string name) {
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (name.size() > 4 && ends(".yaml")) name.resize(name.size() - 5);
  if (name.size() > 3 && ends(".yml")) name.resize(name.size() - 4);
  return name + ".yaml";
}

errors::Status WriteYAML(const yamlio::YamlValue& value, const std::string& name, bool owner_only,
                         Disk& disk) {
  std::string text = yamlio::EmitYAML(value);
  return WriteFile(text, NormaliseYAMLName(name), owner_only, disk);
}

std::pair<bool, std::string> removeBaseFromPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {false, ""};
  return {true, path.substr(0, slash)};
}

errors::Status WriteFile(std::string_view bytes, const std::string& path, bool owner_only,
                         Disk& disk) {
  if (errors::Status s = disk.MakeFoldersOf(path, 0777); !s.ok()) {
    logger::Log().Error("Could not create folder. Err: {}", s.error().Message());
    return s;
  }
  FileMode mode = owner_only ? kOwnerOnly : FileMode{0644, false};
  mode.refuse_links = true;
  errors::Status s = disk.WriteFile(path, bytes, mode);
  if (!s.ok()) {
    logger::Log().Error("Failed to write to file. Err: {}", s.error().Message());
    return s;
  }
  logger::Log().Info("Generated file with name {}", path);
  return errors::Ok();
}

std::string ToBase64(std::string_view bytes) { return strutil::Base64Escape(bytes); }

errors::Result<std::string> FromBase64(std::string_view text, std::string* prefix) {
  std::string out;
  size_t at = 0;
  if (strutil::Base64Unescape(text, &out, &at)) return out;
  if (prefix) *prefix = std::move(out);
  return errors::Error("illegal base64 data at input byte " + std::to_string(at));
}

errors::Result<std::pair<std::string, std::string>> ReadFileAndParseToBase64(
    const std::string& path, Disk& disk) {
  auto text = ReadInputFile(path, Input::kValuesFile, disk);
  if (!text) return text.error();
  return std::make_pair(*text, ToBase64(*text));
}

}  // namespace files
