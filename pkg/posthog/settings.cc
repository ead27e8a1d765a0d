#include <cstdlib>

#include "pkg/posthog/client.h"

namespace posthog {

Settings DefaultSettings() {
  Settings s;
  s.endpoint = ZEL_ANALYTICS_ENDPOINT_DEFAULT;
  s.api_key = ZEL_ANALYTICS_KEY_DEFAULT;
  if (const char* env = std::getenv("ZEL_ANALYTICS_ENDPOINT"); env && *env) s.endpoint = env;
  return s;
}

}  // namespace posthog
