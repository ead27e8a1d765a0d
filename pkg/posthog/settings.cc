/*
 * Fills in build-time defaults, then lets the environment override the endpoint alone, never the
 * key.
 */
#include "pkg/posthog/client.h"

namespace posthog {

Settings DefaultSettings(const config::Environment& env) {
  Settings s;
  s.endpoint = ZEL_ANALYTICS_ENDPOINT_DEFAULT;
  s.api_key = ZEL_ANALYTICS_KEY_DEFAULT;
  if (auto e = env.Get("ZEL_ANALYTICS_ENDPOINT"); e && !e->empty()) s.endpoint = *e;
  return s;
}

}  // namespace posthog
