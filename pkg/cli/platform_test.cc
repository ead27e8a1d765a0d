// The run-time limits of the tool's HTTP calls, read from the environment.
#include "pkg/cli/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace cli {
namespace {

// Each row sets at most one variable and checks both limits, so a refused value for one is also
// shown to leave the other at its default. The rows pin both ends of the time range: 1 and 86400
// seconds count, while 0, 86401, a sign, a unit ("5s") or an empty text gives five minutes.
TEST(HttpLimitsTest, SettingsOutsideTheirRangeKeepTheDefaults) {
  const std::chrono::milliseconds kDefaultTotal = std::chrono::minutes(5);
  const std::uint64_t kDefaultMax = std::uint64_t{256} << 20;
  const struct {
    const char* name;
    const char* value;
    std::chrono::milliseconds total;
    // The largest 64-bit value is accepted as it is; one more must fall back to 256 << 20 =
    // 268435456 rather than wrap to 0.
    std::uint64_t max_body;
  } cases[] = {
      {"", "", kDefaultTotal, kDefaultMax},
      {"ZEL_HTTP_TIMEOUT", "1", std::chrono::seconds(1), kDefaultMax},
      {"ZEL_HTTP_TIMEOUT", "86400", std::chrono::seconds(86400), kDefaultMax},
      {"ZEL_HTTP_TIMEOUT", "86401", kDefaultTotal, kDefaultMax},
      {"ZEL_HTTP_TIMEOUT", "0", kDefaultTotal, kDefaultMax},
      {"ZEL_HTTP_TIMEOUT", "-5", kDefaultTotal, kDefaultMax},
      {"ZEL_HTTP_TIMEOUT", "5s", kDefaultTotal, kDefaultMax},
      {"ZEL_HTTP_TIMEOUT", "", kDefaultTotal, kDefaultMax},
      {"ZEL_HTTP_MAX_ANSWER_BYTES", "1", kDefaultTotal, 1},
      {"ZEL_HTTP_MAX_ANSWER_BYTES", "18446744073709551615", kDefaultTotal, 18446744073709551615u},
      {"ZEL_HTTP_MAX_ANSWER_BYTES", "18446744073709551616", kDefaultTotal, kDefaultMax},
      {"ZEL_HTTP_MAX_ANSWER_BYTES", "0", kDefaultTotal, kDefaultMax},
      {"ZEL_HTTP_MAX_ANSWER_BYTES", "1e6", kDefaultTotal, kDefaultMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    std::map<std::string, std::string> vars;
    // The nameless first row leaves the map empty, which is a different case from a variable set
    // to "".
    if (c.name[0] != '\0') vars[c.name] = c.value;
    sdk::CurlTimeouts limits = HttpLimits(config::MapEnvironment(vars));
    EXPECT_EQ(limits.total, c.total);
    EXPECT_EQ(limits.max_body, c.max_body);
  }
}

}  // namespace
}  // namespace cli
