/*
 * Prepares an organisation's namespace in the workflow cluster: the namespace, a role bound to a
 * service account, and the secrets that workflows use. The steps run in a fixed order and stop at
 * the first error without undoing earlier ones. An object that exists already counts as made, so a
 * repeated run passes over what an earlier one created. Settings come from the process-wide
 * configuration, and the repository keys from files read through the given disk.
 */
#include "internal/workflows/argo/onboarding.h"

#include "internal/workflows/argo/wiring.h"
#include "pkg/config/envconf.h"
#include "pkg/files/files.h"
#include "pkg/kube/rest/status.h"
#include "repkg/logging/logging.h"

namespace internal::workflows::argo {
namespace {

using kube::rest::Json;
using kube::rest::Object;

repkg::logging::ILogger& Console() {
  // The pointer is allocated once and never freed, so the logger stays usable while other static
  // objects are being destroyed.
  static auto* logger =
      new std::shared_ptr<repkg::logging::ILogger>(repkg::logging::NewConsoleLogger());
  return **logger;
}

// A create's outcome: an object that exists already counts as made.
errors::Status Created(const errors::Status& st) {
  // An existing object is left as it is: changed rules or secret values do not reach a namespace
  // that already has them.
  if (st.ok() || kube::rest::IsAlreadyExists(st.error())) return {};
  return st;
}
// The same rule for calls that return the created object, which is dropped because the caller
// needs just success or failure.
template <class T>
errors::Status Created(const errors::Result<T>& r) {
  if (r.ok() || kube::rest::IsAlreadyExists(r.error())) return {};
  return r.error();
}

Object Typed(const char* api_version, const char* kind, const std::string& name) {
  return Object(Json{{"apiVersion", api_version}, {"kind", kind}, {"metadata", {{"name", name}}}});
}

// With `encode` the values go under "data", which Kubernetes expects in base64 ("ab" becomes
// "YWI="). Without it they go under "stringData" as plain text and the API server encodes them.
// Encoding under "stringData" would store the base64 text itself as the value.
Object Secret(const std::string& name, const std::map<std::string, std::string>& data,
              bool encode) {
  Object s = Typed("v1", "Secret", name);
  Json values = Json::object();
  for (const auto& [k, v] : data) values[k] = encode ? files::ToBase64(v) : v;
  s.json()[encode ? "data" : "stringData"] = values;
  return s;
}

Json Rule(const std::string& group, const std::string& resource, std::vector<std::string> verbs) {
  return {{"apiGroups", {group}}, {"resources", {resource}}, {"verbs", verbs}};
}

}  // namespace

// Needs an organisation in the context; without one it returns before contacting the cluster. One
// configured name serves the role, its binding and the service account, and the binding connects
// them by that name.
errors::Status ResourceCreator(core::ITessaryContext& ctx, files::Disk& disk) {
  auto fw = core::RetrieveWrappedFrameworkContext(ctx);
  auto org = ctx.GetOrg();
  if (!org) return errors::Error("organization not found");
  const std::string ns = org->GetInternalContext();
  const auto& env = config::GetEnvConf();
  const std::string& account = env.ArgoWorkflows.ServiceAccount;
  Console().Infof("user ID: " + std::to_string(ctx.GetUserId()));
  Console().Infof("creating namespace " + ns);

  auto controller = WorkflowCluster(ctx);
  if (!controller) {
    ctx.Logger()->Errorf("Failed to create kube client. Error: " + controller.error().Message());
    return controller.error();
  }
  auto cs = (*controller)->Clientset();
  // Has to come first, since the objects below are created inside this namespace.
  auto st = Created((*controller)->CreateNamespace(*fw, ns, {}));
  if (!st.ok()) return st;

  Console().Infof("creating role " + account);
  Object role = Typed("rbac.authorization.k8s.io/v1", "Role", account);
  role.json()["rules"] = {
      Rule("", "pods", {"get", "watch", "patch", "list"}),
      Rule("", "pods/log", {"get", "watch"}),
      Rule("", "secrets", {"get", "watch", "list"}),
      Rule("argoproj.io", "workflowtemplates", {"get"}),
      Rule("argoproj.io", "workflows", {"create", "list", "get", "update"}),
      Rule("", "persistentvolumeclaims", {"get", "list", "watch", "create", "update"}),
  };
  st = Created(cs->RbacV1().Roles(ns).Create(*fw, role));
  if (!st.ok()) return st;

  Console().Infof("creating role binding " + account);
  Object binding = Typed("rbac.authorization.k8s.io/v1", "RoleBinding", account);
  // Pairs that start with a text make a JSON object here. "subjects" below has one more pair of
  // braces because it must be a list, here with a single entry.
  binding.json()["roleRef"] = {
      {"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "Role"}, {"name", account}};
  binding.json()["subjects"] = {{{"kind", "ServiceAccount"}, {"name", account}, {"namespace", ns}}};
  // The binding may precede the account: Kubernetes does not require a subject to exist when it is
  // bound.
  st = Created(cs->RbacV1().RoleBindings(ns).Create(*fw, binding));
  if (!st.ok()) return st;

  Console().Infof("creating service account " + account);
  st =
      Created(cs->CoreV1().ServiceAccounts(ns).Create(*fw, Typed("v1", "ServiceAccount", account)));
  if (!st.ok()) return st;

  // A new API key is a live credential: ask for one only when there is no
  // secret to keep it in yet.
  const std::string& org_secret = env.ArgoWorkflows.OrgSecret;
  auto existing = cs->CoreV1().Secrets(ns).Get(*fw, org_secret);
  // Only a definite "not found" leads on to a new key. After another failure, such as a lost
  // connection, the secret may well exist, so the error is returned instead.
  if (!existing && !kube::rest::IsNotFound(existing.error())) return existing.error();
  if (!existing) {
    auto authn = core::AuthnService();
    // A missing service becomes an ordinary error result, so both failures share the logging and
    // return below.
    auto key = authn
                   ? authn->CreateToken(ctx, {ctx.GetStringUserId(), org->OrganizationID})
                   : errors::Result<core::APIKey>(errors::Error("authentication service not set"));
    if (!key) {
      ctx.Logger()->Errorf("Failed to generate user tokens for " + ctx.GetStringUserId() + ": " +
                           key.error().Message());
      return key.error();
    }
    Console().Infof("creating secret " + org_secret);
    st = Created(cs->CoreV1().Secrets(ns).Create(
        *fw,
        Secret(org_secret,
               {{"ZEL_KEY", key->KeyID}, {"ZEL_SECRET", key->Secret}, {"ORGANIZATION_NAME", ns}},
               /*encode=*/false)));
    if (!st.ok()) return st;
  }

  // The key files are read after the objects above exist. If reading fails those remain, and a
  // later run passes over them.
  auto public_key = disk.ReadFile(env.Velkoran.RepoPublicKey);
  if (!public_key) return public_key.error();
  auto private_key = disk.ReadFile(env.Velkoran.RepoPrivateKey);
  if (!private_key) return private_key.error();

  // `name` refers to the text in the configuration rather than copying it, while `data` holds its
  // own copies.
  struct Plain {
    const std::string& name;
    std::map<std::string, std::string> data;
  } secrets[] = {
      {env.ArgoWorkflows.GithubCredsSecret,
       {{"ssh-publickey", *public_key}, {"ssh-privatekey", *private_key}}},
      {env.ArgoWorkflows.S3LogBucketSecret,
       {{"accesskey", env.Velkoran.S3LogBucketAccessKey},
        {"secretkey", env.Velkoran.S3LogBucketSecretKey}}},
      {env.ArgoWorkflows.WorkflowDBSecret,
       {{"username", env.PostgresArgoWF.ArgoUser}, {"password", env.PostgresArgoWF.ArgoPassword}}},
  };
  for (const auto& s : secrets) {
    Console().Infof("creating secret " + s.name);
    st = Created(cs->CoreV1().Secrets(ns).Create(*fw, Secret(s.name, s.data, /*encode=*/true)));
    if (!st.ok()) return st;
  }

  Console().Infof(std::string("creating secret ") + kImagePullSecretName);
  auto pull = GetImagePullSettings();
  std::string document;
  // Writing JSON throws when a text is not valid UTF-8, which the configured server name could be;
  // the credentials are already base64 by then.
  try {
    // The registry login format: for each server, the base64 of "user:password", so "u:p" gives
    // "dTpw". The whole document is encoded once more when it is placed in the secret.
    Json doc = {
        {"auths",
         {{pull.Server, {{"auth", files::ToBase64(pull.Username + ":" + pull.Password)}}}}}};
    document = doc.dump();
  } catch (const Json::exception& e) {
    errors::Error err(e.what());
    ctx.Logger()->Errorf("failed to serialize docker config. Error: " + err.Message());
    return err;
  }
  Object pull_secret = Secret(kImagePullSecretName, {{".dockerconfigjson", document}}, true);
  // `Secret` sets no type. Kubernetes needs this one, together with the ".dockerconfigjson" key,
  // to use the secret for pulling images.
  pull_secret.json()["type"] = "kubernetes.io/dockerconfigjson";
  return Created(cs->CoreV1().Secrets(ns).Create(*fw, pull_secret));
}

}  // namespace internal::workflows::argo
