/*
 * Derives HTTP and input file limits from environment settings and assembles the process-wide
 * Platform. A setting that is absent or unusable leaves the default in place without an error.
 */
#include "pkg/cli/platform.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace cli {
namespace {

// A positive whole number, else nothing.
std::optional<std::uint64_t> PositiveSetting(const config::Environment& env, const char* name) {
  auto text = env.Get(name);
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The end check refuses trailing text such as "10s"; "-5", "0" and numbers past 64 bits give
  // nothing as well.
  if (ec != std::errc() || end != text->data() + text->size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

sdk::CurlTimeouts HttpLimits(const config::Environment& env) {
  sdk::CurlTimeouts limits;
  // Up to a day: beyond it the milliseconds would only risk overflow.
  if (auto s = PositiveSetting(env, "ZEL_HTTP_TIMEOUT"); s && *s <= 86400) {
    limits.total = std::chrono::seconds(*s);
  }
  if (auto n = PositiveSetting(env, "ZEL_HTTP_MAX_ANSWER_BYTES")) limits.max_body = *n;
  return limits;
}

files::InputLimits InputFileLimits(const config::Environment& env) {
  files::InputLimits limits;
  if (auto n = PositiveSetting(env, "ZEL_MAX_VALUES_FILE_BYTES")) limits.values_file = *n;
  if (auto n = PositiveSetting(env, "ZEL_MAX_INPUT_FILE_BYTES")) limits.definition_file = *n;
  return limits;
}

Platform ProcessPlatform() {
  // Built on the first call and shared by later ones, so changes to the HTTP settings after that
  // have no effect.
  static const std::shared_ptr<sdk::HttpClient> http =
      std::make_shared<sdk::CurlHttpClient>(HttpLimits(config::ProcessEnv()));
  return Platform{State(), config::ProcessEnv(),    files::RealDiskInstance(),
                  http,    timeutil::SystemClock(), proc::RealRunnerInstance()};
}

}  // namespace cli
