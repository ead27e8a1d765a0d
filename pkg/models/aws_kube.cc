// EKS access: the cluster controller of an EKS cluster in the customer's
// account, and the role mapping in the cluster's aws-auth ConfigMap.
#include <memory>

#include "pkg/aws/client.h"
#include "pkg/aws/eks_token.h"
#include "pkg/files/files.h"
#include "pkg/kube/kubernetes_client/controller.h"
#include "pkg/kube/kubernetes_client/provider.h"
#include "pkg/kube/rest/token.h"
#include "pkg/kube/rest/yaml.h"
#include "pkg/logger/logger.h"
#include "pkg/models/rows.h"
#include "pkg/yamlio/yaml_value.h"

namespace models {
namespace {

namespace kc = kube::kubernetes_client;

constexpr char kAwsAuth[] = "aws-auth";
constexpr char kKubeSystem[] = "kube-system";
constexpr char kMapRoles[] = "mapRoles";
// Kubernetes gives the system:masters group full rights on the cluster. The mapping written below
// uses the text both as group and as user name.
constexpr char kMasters[] = "system:masters";

// A missing member and one that isn't text both give "", so callers can't tell them apart.
std::string JsonText(const aws::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The one-cluster kubeconfig of a controller: cluster, user and context all
// named by the cluster's ARN.
std::shared_ptr<kc::Kubeconfig> OneClusterKubeconfig(const std::string& arn,
                                                     const std::string& endpoint,
                                                     const std::string& ca_text,
                                                     const std::string& token) {
  auto k = std::make_shared<kc::Kubeconfig>();
  k->APIVersion = "v1";
  k->Kind = "Config";
  // The certificate stays in base64 here, the form a kubeconfig expects, while the client's own
  // ca_data gets the decoded bytes.
  k->Clusters = {{{ca_text, endpoint}, arn}};
  k->Users = {{arn, {token, "", ""}}};
  k->Contexts = {{{arn, arn}, arn}};
  k->CurrentContext = arn;
  return k;
}

// The role mappings of "mapRoles": a list (empty text: none) of mappings
// whose "rolearn", where present, is a text.
errors::Result<YAML::Node> ReadRoles(const std::string& text) {
  auto node = yamlio::ParseYAML(text);
  if (!node) return node.error();
  // Empty text parses to a null node, which passes here and runs through the loop below without a
  // step. Callers then see null as "no roles yet".
  if (!node->IsNull() && !node->IsSequence()) {
    return errors::Error("yaml: cannot unmarshal the roles: not a list of role mappings");
  }
  for (const auto& entry : *node) {
    // These checks let MapsRole look up "rolearn" and read it as text without yaml-cpp throwing on
    // an entry of another form.
    if (!entry.IsMap())
      return errors::Error("yaml: cannot unmarshal a role mapping: not a mapping");
    const auto& arn = entry["rolearn"];
    if (arn && !arn.IsScalar()) return errors::Error("yaml: cannot unmarshal rolearn: not a text");
  }
  return node;
}

// Compares the whole ARN, case included. An entry without "rolearn" is passed over, and a null
// node gives false.
bool MapsRole(const YAML::Node& roles, const std::string& role) {
  for (const auto& entry : roles) {
    const auto& arn = entry["rolearn"];
    if (arn && arn.as<std::string>() == role) return true;
  }
  return false;
}

// "mapRoles" (`text`, read as `roles`) with the row's entry added. Block text
// keeps every byte and gets the entry appended; other forms are written anew
// from what they hold.
errors::Result<std::string> WithRole(const std::string& text, const YAML::Node& roles,
                                     const std::string& role) {
  nlohmann::ordered_json added = {
      {"groups", {kMasters}}, {"rolearn", role}, {"username", kMasters}};
  auto entry_text = kube::rest::ToYAML(nlohmann::ordered_json::array({added}));
  if (!entry_text) return entry_text.error();
  // With no roles yet, the one-entry list is the whole new value.
  if (roles.IsNull()) return *entry_text;
  if (roles.Style() != YAML::EmitterStyle::Flow) {
    // The text can't be empty here, since empty text gives null roles and has returned above, so
    // back() is valid. The added newline keeps the entry from joining an unfinished last line.
    std::string appended = text + (text.back() == '\n' ? "" : "\n") + *entry_text;
    auto check = yamlio::ParseYAML(appended);
    // The appended text counts only if it reads back as a list with exactly one more entry, say 3
    // after 2. A list indented under its key can fail this, because the new entry starts at column
    // zero; it is then rewritten below.
    if (check && check->IsSequence() && check->size() == roles.size() + 1) return appended;
  }
  nlohmann::json all = yamlio::ToJson(roles);
  // Dumping and parsing turns the ordered object into the plain JSON type of the list. The rewrite
  // holds values only, so comments in the old text are lost.
  all.push_back(nlohmann::json::parse(added.dump()));
  return kube::rest::ToYAMLSorted(all);
}

}  // namespace

// Builds the controller from the cluster's description, a fresh EKS token and its certificate. Any
// failing step returns its error, and no partly built controller gets out.
errors::Result<std::shared_ptr<kc::IKubeController>> AWSIntegration::NewKubeController(
    const webctx::Context& ctx, const std::string& cluster, const std::string& region) const {
  // For a connected admin row with stored keys, AWSRole is mapped in the cluster before the
  // session is opened. This runs on every such call, but writes only while the mapping is missing.
  if (Status == "connected" && ConnectionType == "admin" && !AWSAccessKeyID.data.empty() &&
      !AWSSecretAccessKey.data.empty()) {
    if (auto st = AddIAMRoleToAWSAuthConfigMap(ctx, cluster, region); !st) {
      logger::Log().Error("Error adding IAM role to AWS auth config map for account_id={}: {}",
                          AccountID(), st.error().Message());
      return st.error();
    }
  }
  auto session = GetSession(ctx, region);
  if (!session) {
    logger::Log().Error("Could not create session. Err: {}", session.error().Message());
    return session.error();
  }
  auto described = aws::Client("eks", *session).Call("DescribeCluster", {{"Name", cluster}});
  if (!described) {
    logger::Log().Error("Error calling DescribeCluster for account_id={}: {}", AccountID(),
                        described.error().Message());
    return described.error();
  }
  // Answers carry AWS member names; an absent value counts as empty text.
  const aws::Json& c = (*described)["Cluster"];
  std::string arn = c.is_object() ? JsonText(c, "Arn") : "";
  std::string endpoint = c.is_object() ? JsonText(c, "Endpoint") : "";
  std::string ca_text =
      c.is_object() && c.contains("CertificateAuthority") && c["CertificateAuthority"].is_object()
          ? JsonText(c["CertificateAuthority"], "Data")
          : "";
  aws::Config token_session = *session;
  auto token = aws::GetEksToken(token_session, cluster);
  if (!token) return token.error();
  auto ca = files::FromBase64(ca_text);
  if (!ca) {
    logger::Log().Error("Error decoding certificate for account_id={}: {}", AccountID(),
                        ca.error().Message());
    return ca.error();
  }
  // EKS accepts a token for about 15 minutes: the clients renew theirs.
  auto renewing = std::make_shared<kube::rest::RenewingToken>(
      kube::rest::ExpiringToken{token->token, token->expiration},
      [token_session, cluster]() -> errors::Result<kube::rest::ExpiringToken> {
        auto t = aws::GetEksToken(token_session, cluster);
        if (!t) return t.error();
        return kube::rest::ExpiringToken{t->token, t->expiration};
      });
  kube::rest::Config config;
  config.host = endpoint;
  // The source is asked for the token instead of holding a fixed text. Its captured pointer keeps
  // the renewing token alive as long as the client's configuration.
  config.token_source = [renewing] { return renewing->Get(); };
  config.ca_data = *ca;
  config.wrap_transport = kc::GetKubeTransportWrapperProvider()->Wrapper();
  // One client serves typed and untyped access alike.
  auto client = kube::rest::Client::New(std::move(config));
  if (!client) {
    logger::Log().Error("Error calling NewForConfig for account_id={}: {}", AccountID(),
                        client.error().Message());
    return client.error();
  }
  auto clientset = std::make_shared<kc::KClientSet>(kube::rest::Clientset(*client));
  // The kubeconfig gets the first token as plain text, so it doesn't take part in the renewal.
  return std::shared_ptr<kc::IKubeController>(std::make_shared<kc::KubeController>(
      *client, clientset, OneClusterKubeconfig(arn, endpoint, ca_text, token->token)));
}

// Uses the row's stored keys to add AWSRole to aws-auth. It returns Ok if the role is mapped, was
// just added, or the keys gave no controller; other failures are errors and stop
// NewKubeController.
errors::Status AWSIntegration::AddIAMRoleToAWSAuthConfigMap(const webctx::Context& ctx,
                                                            const std::string& cluster,
                                                            const std::string& region) const {
  AWSIntegration keys;
  keys.AWSAccessKeyID = AWSAccessKeyID;
  keys.AWSSecretAccessKey = AWSSecretAccessKey;
  // Any status but "connected" makes NewKubeController skip the role mapping. Without that the two
  // methods could call each other without end.
  keys.Status = "disconnected";
  auto controller = keys.NewKubeController(ctx, cluster, region);
  if (!controller) {
    logger::Log().Debug("Could not get k8s client set for cluster {}. Skipping. Error {}", cluster,
                        controller.error().Message());
    // Not fatal: the caller goes on and tries its own session, which may work if the role already
    // has access.
    return errors::Ok();
  }
  auto config_maps = (*controller)->Clientset()->CoreV1().ConfigMaps(kKubeSystem);
  auto cm = config_maps.Get(ctx, kAwsAuth);
  if (!cm) {
    logger::Log().Debug("Could not get aws-auth config map for cluster {}. Error {}", cluster,
                        cm.error().Message());
    return cm.error();
  }
  const std::string text = cm->Text({"data", kMapRoles});
  auto roles = ReadRoles(text);
  if (!roles) {
    logger::Log().Error("Could not parse map of roles. Err: {}", roles.error().Message());
    return roles.error();
  }
  // AWSRole is read from this row, as keys holds only the two keys and the status.
  if (MapsRole(*roles, AWSRole)) return errors::Ok();  // mapped already: nothing to write
  auto written = WithRole(text, *roles, AWSRole);
  if (!written) {
    logger::Log().Error("Could not convert struct roles to roles binary. Err: {}",
                        written.error().Message());
    return written.error();
  }
  // Only mapRoles changes. An update replaces the whole object in Kubernetes, so the ConfigMap is
  // sent back as it was read, with its other entries in place.
  cm->Ensure({"data"})[kMapRoles] = *written;
  // The read resourceVersion goes back: a concurrent change makes this a Conflict.
  auto updated = config_maps.Update(ctx, *cm);
  if (!updated) {
    logger::Log().Error("Could not update aws-auth config map. Err: {}", updated.error().Message());
    return updated.error();
  }
  return errors::Ok();
}

}  // namespace models
