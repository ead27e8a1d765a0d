#include "pkg/files/files.h"

#include <nlohmann/json.hpp>

#include "pkg/errors/values.h"
#include "pkg/logger/logger.h"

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

errors::Result<YAML::Node> ReadAndParse(const std::string& path, const std::string& file_type,
                                        Disk& disk, std::size_t limit) {
  auto text = limit == std::string::npos ? disk.ReadFile(path) : disk.ReadFile(path, limit);
  if (!text) return text.error();
  if (file_type == "yaml" || file_type == "yml") return yamlio::ParseYAML(*text, path);
  if (file_type == "json") {
    try {
      return FromJSON(nlohmann::json::parse(*text));
    } catch (const nlohmann::json::exception& e) {
      return errors::Error(e.what());
    }
  }
  return errors::ErrInvalidFileType;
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
  auto [has_folder, folder] = removeBaseFromPath(path);
  if (has_folder && !folder.empty()) {
    errors::Status s = disk.MakeDirs(folder, 0777);
    if (!s.ok()) {
      logger::Log().Error("Could not create folder. Err: {}", s.error().Message());
      return s;
    }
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

std::string ToBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

errors::Result<std::string> FromBase64(std::string_view text, std::string* prefix) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int have = 0;     // sextets in the current quantum
  int padding = 0;  // "=" seen in the current quantum
  size_t i = 0;
  auto fail = [&](size_t at) -> errors::Result<std::string> {
    if (prefix) *prefix = out;
    return errors::Error("illegal base64 data at input byte " + std::to_string(at));
  };
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (have < 2 || have + padding >= 4) return fail(i);
      ++padding;
      if (have + padding == 4) {
        if (have == 2) {
          out += static_cast<char>((acc >> 4) & 0xff);
        } else {
          out += static_cast<char>((acc >> 10) & 0xff);
          out += static_cast<char>((acc >> 2) & 0xff);
        }
        have = 0;
        acc = 0;
        for (size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') return fail(j);
        }
        return out;
      }
      continue;
    }
    int v = value(c);
    if (v < 0 || padding > 0) return fail(i);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>((acc >> 16) & 0xff);
      out += static_cast<char>((acc >> 8) & 0xff);
      out += static_cast<char>(acc & 0xff);
      have = 0;
      acc = 0;
    }
  }
  if (have != 0 || padding != 0) return fail(text.size());
  return out;
}

errors::Result<std::pair<std::string, std::string>> ReadFileAndParseToBase64(
    const std::string& path, Disk& disk) {
  auto text = disk.ReadFile(path);
  if (!text) return text.error();
  return std::make_pair(*text, ToBase64(*text));
}

}  // namespace files
