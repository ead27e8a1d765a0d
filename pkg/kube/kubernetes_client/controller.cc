/*
 * Carries out a strict secret apply and namespace creation against the cluster, and turns pods,
 * objects and restart times into text. The strict apply takes two steps: a server-side apply, then
 * one JSON patch built by comparing the returned object's data keys with those the caller named.
 * API errors are handed back as they came. The rendering functions send no requests; the restart
 * time also reads a process-wide start point on the steady clock.
 */
#include "pkg/kube/kubernetes_client/controller.h"

#include <time.h>

#include <chrono>
#include <set>

#include "pkg/kube/rest/yaml.h"
#include "pkg/logger/logger.h"

namespace kube::kubernetes_client {
namespace {

// A key as one JSON pointer segment.
std::string PointerSegment(const std::string& key) {
  // Both characters are escaped in a single pass, so the tilde of a new escape isn't escaped
  // again: "a/b~c" becomes "a~1b~0c". An unescaped slash would make the patch path point one level
  // deeper.
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

const auto kProcessStart = std::chrono::steady_clock::now();

}  // namespace

errors::Result<Object> KClientSetSecrets::ApplyStrictly(const webctx::Context& ctx,
                                                        const Object& apply,
                                                        const rest::WriteOptions& opts) const {
  auto secrets = cs_.CoreV1().Secrets(ns_);
  auto applied = secrets.Apply(ctx, apply, opts);
  if (!applied) return applied.error();
  // Names from both fields count as wanted, because the API server folds stringData into data and
  // the answer shows them only there.
  std::set<std::string> keys;
  for (const char* field : {"data", "stringData"}) {
    if (const auto* m = apply.Find({field}); m && m->is_object()) {
      for (auto it = m->begin(); it != m->end(); ++it) keys.insert(it.key());
    }
  }
  std::vector<PatchOperation> removals;
  if (const auto* data = applied->Find({"data"}); data && data->is_object()) {
    for (auto it = data->begin(); it != data->end(); ++it) {
      if (!keys.count(it.key()))
        removals.push_back({"remove", "/data/" + PointerSegment(it.key())});
    }
  }
  if (removals.empty()) return applied;
  rest::Json patch = rest::Json::array();
  for (const auto& r : removals) patch.push_back({{"op", r.Op}, {"path", r.Path}});
  // The removal follows the apply's dry-run setting, so a dry run changes nothing.
  rest::WriteOptions removal;
  removal.dry_run = opts.dry_run;
  // The result is the patch's answer, since the object from the apply still holds the removed
  // keys. If this patch fails, its error is returned although the apply has already gone through.
  return secrets.Patch(ctx, applied->Name(), rest::PatchType::kJsonPatch, patch.dump(), removal);
}

errors::Status KubeController::CreateNamespace(const Ctx& ctx, const Str& name,
                                               const std::map<Str, Str>& labels) const {
  Object ns(
      rest::Json{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}});
  // Without labels the key is left out altogether.
  if (!labels.empty()) ns.json()["metadata"]["labels"] = labels;
  auto r = clientset_->CoreV1().Namespaces().Create(ctx, ns);
  if (!r) {
    logger::Log().Error("Error creating namespace {}: {}", name, r.error().Message());
    return r.error();
  }
  return errors::Ok();
}

errors::Result<std::string> Pod::ToJSON() const {
  rest::Json j = rest::Json::object();
  if (!Kind.empty()) j["kind"] = Kind;
  if (!APIVersion.empty()) j["apiVersion"] = APIVersion;
  rest::Json meta = rest::Json::object();
  if (!Metadata.Name.empty()) meta["name"] = Metadata.Name;
  if (!Metadata.Namespace.empty()) meta["namespace"] = Metadata.Namespace;
  if (!Metadata.UID.empty()) meta["uid"] = Metadata.UID;
  if (!Metadata.CreationTimestamp.empty()) meta["creationTimestamp"] = Metadata.CreationTimestamp;
  if (Metadata.DeletionTimestamp) meta["deletionTimestamp"] = *Metadata.DeletionTimestamp;
  if (Metadata.DeletionGracePeriodSeconds) {
    meta["deletionGracePeriodSeconds"] = *Metadata.DeletionGracePeriodSeconds;
  }
  if (!Metadata.Labels.empty()) meta["labels"] = Metadata.Labels;
  if (!Metadata.Annotations.empty()) meta["annotations"] = Metadata.Annotations;
  j["metadata"] = meta;
  // The spec and status models marshal themselves to text, which is parsed again below so that
  // they nest as objects, not as quoted strings.
  auto spec = Spec.MarshalJSON();
  if (!spec) return spec.error();
  auto status = Status.MarshalJSON();
  if (!status) return status.error();
  j["spec"] = rest::Json::parse(*spec);
  j["status"] = rest::Json::parse(*status);
  return j.dump();
}

errors::Result<std::string> ToYaml(Object object, const std::string& api_version,
                                   const std::string& kind) {
  if (!api_version.empty() && !kind.empty()) object.SetTypeMeta(api_version, kind);
  return rest::PrintObject(object.json());
}

std::string RestartedAtValue(timeutil::Time t) {
  using namespace std::chrono;
  timeutil::Civil local = timeutil::InLocal(t);
  std::string out = timeutil::DateAndTime(local, ' ') + timeutil::NanoFraction(local.nanos);
  int off = local.offset;
  char zone[32];
  // The sign is picked separately and the digits use the absolute offset: -12600 seconds gives "
  // -0330 ".
  snprintf(zone, sizeof zone, " %c%02d%02d ", off < 0 ? '-' : '+', abs(off) / 3600,
           (abs(off) % 3600) / 60);
  out += zone;
  out += local.zone;
  auto mono = duration_cast<nanoseconds>(steady_clock::now() - kProcessStart).count();
  char m[48];
  // Nanoseconds are padded to nine digits, so 1500000000 prints as " m=+1.500000000".
  snprintf(m, sizeof m, " m=+%lld.%09lld", static_cast<long long>(mono / 1000000000),
           static_cast<long long>(mono % 1000000000));
  return out + m;
}

}  // namespace kube::kubernetes_client
