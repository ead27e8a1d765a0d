#include "pkg/config/dotenv.h"

#include <fstream>
#include <map>
#include <sstream>

namespace config {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

std::string Lookup(const std::string& name, const Vars& earlier, const Environment& env) {
  for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return env.Get(name).value_or("");
}

// Expands $NAME and ${NAME}; a "$" before anything else stays as it is.
std::string Expand(std::string_view v, const Vars& earlier, const Environment& env) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '$' || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    if (v[i + 1] == '{') {
      size_t close = v.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += v[i];
        continue;
      }
      out += Lookup(std::string(v.substr(i + 2, close - i - 2)), earlier, env);
      i = close;
      continue;
    }
    size_t j = i + 1;
    while (j < v.size() && (IsNameChar(v[j]) && v[j] != '.')) ++j;
    if (j == i + 1) {
      out += v[i];
      continue;
    }
    out += Lookup(std::string(v.substr(i + 1, j - i - 1)), earlier, env);
    i = j - 1;
  }
  return out;
}

}  // namespace

errors::Result<Vars> ParseDotenv(std::string_view text, const Environment& env) {
  Vars vars;
  size_t pos = 0;
  int line_no = 0;
  auto fail = [&](const std::string& why) {
    return errors::Error("line " + std::to_string(line_no) + ": " + why);
  };
  while (pos < text.size()) {
    ++line_no;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size()) break;
    if (text[pos] == '\n') {
      ++pos;
      continue;
    }
    if (text[pos] == '#') {
      size_t nl = text.find('\n', pos);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
      continue;
    }
    if (text.substr(pos, 7) == "export ") {
      pos += 7;
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
    }
    size_t name_start = pos;
    while (pos < text.size() && IsNameChar(text[pos])) ++pos;
    std::string name(text.substr(name_start, pos - name_start));
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (name.empty() || pos >= text.size() || (text[pos] != '=' && text[pos] != ':')) {
      return fail("expected NAME=value");
    }
    ++pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    std::string value;
    char quote = pos < text.size() ? text[pos] : '\0';
    if (quote == '\'' || quote == '"') {
      ++pos;
      std::string raw;
      bool closed = false;
      while (pos < text.size()) {
        char c = text[pos++];
        if (c == quote) {
          closed = true;
          break;
        }
        if (quote == '"' && c == '\\' && pos < text.size()) {
          char e = text[pos++];
          switch (e) {
            case 'n':
              raw += '\n';
              break;
            case 'r':
              raw += '\r';
              break;
            case 't':
              raw += '\t';
              break;
            case '$':
              raw += "\\$";
              break;  // kept escaped until expansion is done
            default:
              raw += e;
          }
          continue;
        }
        raw += c;
      }
      if (!closed) return fail("unterminated quoted value");
      if (quote == '"') {
        // Expand, then turn the protected "\$" back into "$".
        std::string expanded;
        size_t start = 0;
        for (size_t k = raw.find("\\$");; k = raw.find("\\$", start)) {
          std::string_view part(raw.data() + start,
                                (k == std::string::npos ? raw.size() : k) - start);
          expanded += Expand(part, vars, env);
          if (k == std::string::npos) break;
          expanded += '$';
          start = k + 2;
        }
        value = expanded;
      } else {
        value = raw;
      }
      // Only blanks or a comment may follow the closing quote.
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
      if (pos < text.size() && text[pos] != '\n' && text[pos] != '#') {
        return fail("unexpected text after quoted value");
      }
      size_t nl = text.find('\n', pos);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
    } else {
      size_t nl = text.find('\n', pos);
      size_t end = nl == std::string_view::npos ? text.size() : nl;
      std::string_view raw = text.substr(pos, end - pos);
      for (size_t k = 1; k < raw.size(); ++k) {
        if (raw[k] == '#' && IsBlank(raw[k - 1])) {
          raw = raw.substr(0, k);
          break;
        }
      }
      while (!raw.empty() && IsBlank(raw.back())) raw.remove_suffix(1);
      value = Expand(raw, vars, env);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    vars.emplace_back(std::move(name), std::move(value));
  }
  return vars;
}

std::vector<std::string> LoadDotenv(const std::string& path, Environment& env,
                                    const std::set<std::string>& refused) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  auto vars = ParseDotenv(buf.str(), env);
  if (!vars) return {};
  // A name given twice keeps its last value, as the file reads.
  std::map<std::string, std::string> last(vars->begin(), vars->end());
  for (const auto& [name, value] : *vars) last[name] = value;
  std::vector<std::string> ignored;
  for (const auto& [name, value] : last) {
    if (refused.count(name)) {
      ignored.push_back(name);
      continue;
    }
    if (!env.Get(name)) env.Set(name, value);
  }
  return ignored;
}

const std::set<std::string>& DotenvRefusedNames() {
  static const std::set<std::string> kNames = {
      "ZEL_TESSARY_SERVER", "ZEL_FRONTEGG_SERVER",
      "ZEL_TESSARY_MODE",   "SSL_CERT_FILE",
      "SSL_CERT_DIR",       "CURL_CA_BUNDLE",
      "HTTP_PROXY",         "http_proxy",
      "HTTPS_PROXY",        "https_proxy",
      "ALL_PROXY",          "all_proxy",
      "NO_PROXY",           "no_proxy",
  };
  return kNames;
}

}  // namespace config
