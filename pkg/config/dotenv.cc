#include "pkg/config/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace config {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// The latest value of each name defined so far in the file.
using Defined = std::unordered_map<std::string, std::string>;

std::string Lookup(const std::string& name, const Defined& earlier, const Environment& env) {
  if (auto it = earlier.find(name); it != earlier.end()) return it->second;
  return env.Get(name).value_or("");
}

// Expands $NAME and ${NAME}; a "$" before anything else stays as it is.
// Appends to `out`; false, with `out` cut short, once it would pass `room`
// bytes (values that each expand the one before twice would otherwise grow
// without end).
bool Expand(std::string_view v, const Defined& earlier, const Environment& env, std::size_t room,
            std::string& out) {
  auto append = [&](std::string_view part) {
    if (out.size() + part.size() > room) return false;
    out += part;
    return true;
  };
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '$' || i + 1 >= v.size()) {
      if (!append(v.substr(i, 1))) return false;
      continue;
    }
    if (v[i + 1] == '{') {
      size_t close = v.find('}', i + 2);
      if (close == std::string_view::npos) {
        if (!append(v.substr(i, 1))) return false;
        continue;
      }
      if (!append(Lookup(std::string(v.substr(i + 2, close - i - 2)), earlier, env))) {
        return false;
      }
      i = close;
      continue;
    }
    size_t j = i + 1;
    while (j < v.size() && (IsNameChar(v[j]) && v[j] != '.')) ++j;
    if (j == i + 1) {
      if (!append(v.substr(i, 1))) return false;
      continue;
    }
    if (!append(Lookup(std::string(v.substr(i + 1, j - i - 1)), earlier, env))) return false;
    i = j - 1;
  }
  return true;
}

}  // namespace

errors::Result<Vars> ParseDotenv(std::string_view text, const Environment& env) {
  Vars vars;
  Defined defined;
  size_t pos = 0;
  int line_no = 0;
  auto fail = [&](const std::string& why) {
    return errors::Error("line " + std::to_string(line_no) + ": " + why);
  };
  // What the values may still take together.
  std::size_t room = kMaxDotenvBytes;
  const std::string too_long =
      "the values expand past " + std::to_string(kMaxDotenvBytes) + " bytes";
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
        size_t start = 0;
        for (size_t k = raw.find("\\$");; k = raw.find("\\$", start)) {
          std::string_view part(raw.data() + start,
                                (k == std::string::npos ? raw.size() : k) - start);
          if (!Expand(part, defined, env, room, value)) return fail(too_long);
          if (k == std::string::npos) break;
          value += '$';
          start = k + 2;
        }
      } else {
        value = raw;
      }
      if (value.size() > room) return fail(too_long);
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
      if (!Expand(raw, defined, env, room, value)) return fail(too_long);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    room -= value.size();
    defined[name] = value;
    vars.emplace_back(std::move(name), std::move(value));
  }
  return vars;
}

std::string QuoteDotenvValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
      case '!':
      case '$':
      case '`':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// The whole file when it is a regular file of at most `kMaxDotenvBytes`.
std::optional<std::string> ReadSmallRegularFile(const std::string& path) {
  // Not blocking on open: a FIFO would otherwise hold the start until a
  // writer comes.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      if (n < 0 || text->size() + static_cast<std::size_t>(n) > kMaxDotenvBytes) {
        text.reset();
        break;
      }
      text->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

std::vector<std::string> LoadDotenv(const std::string& path, Environment& env,
                                    const std::function<bool(const std::string&)>& refused) {
  auto text = ReadSmallRegularFile(path);
  if (!text) return {};
  auto vars = ParseDotenv(*text, env);
  if (!vars) return {};
  // A name given twice keeps its last value, as the file reads.
  std::map<std::string, std::string> last(vars->begin(), vars->end());
  for (const auto& [name, value] : *vars) last[name] = value;
  std::vector<std::string> ignored;
  for (const auto& [name, value] : last) {
    if (refused && refused(name)) {
      ignored.push_back(name);
      continue;
    }
    if (!env.Get(name)) env.Set(name, value);
  }
  return ignored;
}

bool DotenvRefuses(const std::string& name) {
  static const std::set<std::string, std::less<>> kNames = {
      // Where credentials and usage data are sent, and what is trusted.
      "ZEL_TESSARY_SERVER",
      "ZEL_FRONTEGG_SERVER",
      "ZEL_TESSARY_MODE",
      "ZEL_ANALYTICS_ENDPOINT",
      "SSL_CERT_FILE",
      "SSL_CERT_DIR",
      "CURL_CA_BUNDLE",
      "REQUESTS_CA_BUNDLE",
      "AWS_CA_BUNDLE",
      "HTTP_PROXY",
      "http_proxy",
      "HTTPS_PROXY",
      "https_proxy",
      "ALL_PROXY",
      "all_proxy",
      "NO_PROXY",
      "no_proxy",
      "DOCKER_HOST",
      "DOCKER_CONTEXT",
      "DOCKER_CERT_PATH",
      "DOCKER_TLS_VERIFY",
      // How long an answer may take and how large it may grow: a hostile
      // platform must not get the bounds lifted.
      "ZEL_HTTP_TIMEOUT",
      "ZEL_HTTP_MAX_ANSWER_BYTES",
      // Where credentials are written and read.
      "HOME",
      "AWS_SHARED_CREDENTIALS_FILE",
      "AWS_CONFIG_FILE",
      // Where the AWS programs fetch credentials from (the instance metadata
      // service, a token file) and the role they take with them.
      "AWS_EC2_METADATA_SERVICE_ENDPOINT",
      "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE",
      "AWS_WEB_IDENTITY_TOKEN_FILE",
      "AWS_ROLE_ARN",
      "DOCKER_CONFIG",
      "KUBECONFIG",
      "XDG_CONFIG_HOME",
      // What code runs: the programs found, the TLS library's modules, the C
      // library's loadable parts, shells, interpreters, pagers and editors.
      "PATH",
      "OPENSSL_CONF",
      "OPENSSL_MODULES",
      "OPENSSL_ENGINES",
      "GCONV_PATH",
      "GETCONF_DIR",
      "GLIBC_TUNABLES",
      "HOSTALIASES",
      "LOCALDOMAIN",
      "LOCPATH",
      "MALLOC_TRACE",
      "NIS_PATH",
      "NLSPATH",
      "RESOLV_HOST_CONF",
      "RES_OPTIONS",
      "TMPDIR",
      "TZDIR",
      "BASH_ENV",
      "ENV",
      "SHELLOPTS",
      "BASHOPTS",
      "PS4",
      "IFS",
      "PERL5LIB",
      "PERL5OPT",
      "PERLLIB",
      "RUBYLIB",
      "RUBYOPT",
      "NODE_OPTIONS",
      "NODE_PATH",
      "JAVA_TOOL_OPTIONS",
      "_JAVA_OPTIONS",
      "JDK_JAVA_OPTIONS",
      "AWS_DATA_PATH",
      "AWS_PAGER",
      "PAGER",
      "LESSOPEN",
      "LESSCLOSE",
      "EDITOR",
      "VISUAL",
      "SSH_ASKPASS",
      "SUDO_ASKPASS",
  };
  // AWS_CONTAINER_: the container credential endpoint and its token.
  static constexpr std::string_view kPrefixes[] = {
      "LD_", "DYLD_", "PYTHON", "GIT_", "AWS_ENDPOINT_URL", "AWS_CONTAINER_"};
  if (kNames.count(name)) return true;
  for (std::string_view prefix : kPrefixes) {
    if (std::string_view(name).substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace config
