// Fuzzes the ".env" reader, whose text a cloned repository chooses: reading
// must never crash, hang or leak; the values stay within the expansion cap
// together; the same text reads the same every time, and as it reads with
// every CR LF made LF beforehand; loaded from a file, each name but the
// refused ones holds its last value, also in the view over the process
// environment, which stays as it was; and the variables read,
// written back as the dotenv writer writes them (plain names only, values
// quoted), read again as the same names and values, also when the
// environment holds other values.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/config/dotenv.h"
#include "pkg/config/dotenv_reach.h"
#include "pkg/config/environment.h"

extern char** environ;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Names the text may expand, and one it may define again.
  config::MapEnvironment env({{"HOME", "/home/u"}, {"X", "$X${X}"}, {"EMPTY", ""}});
  static const config::DotenvRules rules(config::EnvironmentDotenvSettings());
  auto vars = config::ParseDotenv(text, env);
  auto again = config::ParseDotenv(text, env);
  // CR LF reads as LF, error lines included: the text with every CR LF made
  // LF in one pass reads the same, unless that pass made new ones ("\r\r\n").
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  }
  const bool compare_lf = lf.find("\r\n") == std::string::npos;
  auto from_lf = config::ParseDotenv(compare_lf ? std::string_view(lf) : text, env);
  if (vars.ok() != again.ok() || vars.ok() != from_lf.ok()) std::abort();
  if (!vars.ok()) {
    if (vars.error().Message() != again.error().Message()) std::abort();
    if (vars.error().Message() != from_lf.error().Message()) std::abort();
    return 0;
  }
  if (*vars != *again || *vars != *from_lf) std::abort();
  std::size_t total = 0;
  std::string written;
  std::vector<std::pair<std::string, std::string>> plain;
  for (const auto& [name, value] : *vars) {
    total += value.size();
    (void)rules.UseOf(name);
    // The writer's names; the others it leaves out.
    if (!config::IsPlainVariableName(name)) continue;
    written += name + "=\"" + config::QuoteDotenvValue(value) + "\"\n";
    plain.emplace_back(name, value);
  }
  if (total > config::kMaxDotenvBytes) std::abort();
  // Loaded from a file, each name the text gives holds its last value, but
  // the refused ones and what an environment cannot hold.
  std::map<std::string, std::string> want = env.vars();
  std::map<std::string, std::string> last;
  for (const auto& [name, value] : *vars) last[name] = value;
  for (const auto& [name, value] : last) {
    if (name.empty() || value.find('\0') != std::string::npos) continue;
    if (rules.UseOf(name) != config::DotenvUse::kRefused) want.emplace(name, value);
  }
  int fd = ::memfd_create("dotenv", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  config::MapEnvironment loaded = env;
  (void)config::LoadDotenv(path, loaded, rules);
  // The view over the process environment takes the same names, read with
  // the process environment's values, and leaves that environment as it
  // was; the process's own values win.
  char** const before = environ;
  config::ProcessEnvironment view;
  auto real = config::ParseDotenv(text, view);
  (void)config::LoadDotenv(path, view, rules);
  ::close(fd);
  if (loaded.vars() != want) std::abort();
  if (environ != before) std::abort();
  std::map<std::string, std::string> real_last;
  if (real.ok()) {
    for (const auto& [name, value] : *real) real_last[name] = value;
  }
  std::size_t from_file = 0;
  for (const auto& [name, value] : real_last) {
    if (name.empty() || value.find('\0') != std::string::npos) continue;
    if (rules.UseOf(name) == config::DotenvUse::kRefused) continue;
    const char* own = std::getenv(name.c_str());
    if (view.Get(name) != (own != nullptr ? std::string(own) : value)) std::abort();
    if (view.FromDotenv(name) != (own == nullptr)) std::abort();
    from_file += own == nullptr;
  }
  if (view.DotenvNames().size() != from_file) std::abort();
  // Escaped, nothing expands: another environment reads the same.
  config::MapEnvironment other({{"HOME", "/elsewhere"}, {"X", "y"}});
  auto back = config::ParseDotenv(written, other);
  if (!back.ok() || *back != plain) std::abort();
  return 0;
}
