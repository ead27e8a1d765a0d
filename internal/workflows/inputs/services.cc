/*
 * Keeps one environment service and one cloud service per provider name for the whole process
 * behind a single mutex, handing out shared_ptr copies so that a service a caller already holds
 * outlives its replacement.
 */
#include "internal/workflows/inputs/services.h"

#include <map>
#include <mutex>

namespace internal::workflows::inputs {
namespace {

struct Registry {
  std::mutex mu;
  std::shared_ptr<IEnvironmentService> environments;
  std::map<std::string, std::shared_ptr<ICloudService>> clouds;
};

Registry& Services() {
  // Never deleted, so look-ups during static destruction still find it.
  static auto* r = new Registry;
  return *r;
}

}  // namespace

std::shared_ptr<IEnvironmentService> EnvironmentService() {
  std::lock_guard lock(Services().mu);
  return Services().environments;
}

void SetEnvironmentService(std::shared_ptr<IEnvironmentService> s) {
  std::lock_guard lock(Services().mu);
  Services().environments = std::move(s);
}

std::shared_ptr<ICloudService> CloudService(const std::string& provider) {
  std::lock_guard lock(Services().mu);
  auto it = Services().clouds.find(provider);
  return it == Services().clouds.end() ? nullptr : it->second;
}

void SetCloudService(const std::string& provider, std::shared_ptr<ICloudService> s) {
  std::lock_guard lock(Services().mu);
  Services().clouds[provider] = std::move(s);
}

}  // namespace internal::workflows::inputs
