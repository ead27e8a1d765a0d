// EKS access against moto_server (STS for the role sessions), a loopback EKS
// stand-in whose clusters point at the loopback fake Kubernetes API server
// (HTTPS with the test's CA), and that server's aws-auth ConfigMap.
#include <gtest/gtest.h>

#include "pkg/config/envconf.h"
#include "pkg/files/files.h"
#include "pkg/kube/kubernetes_client/controller.h"
#include "pkg/kube/rest/status.h"
#include "pkg/models/rows.h"
#include "pkg/yamlio/yaml_value.h"
#include "tests/fake_kube_server.h"
#include "tests/fake_server.h"
#include "tests/log_capture.h"
#include "tests/moto_server.h"
#include "tests/scoped_env.h"

namespace models {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeKubeServer;
using testfixtures::FakeServer;
using testfixtures::RecordedRequest;

constexpr char kArn[] = "arn:aws:eks:us-east-1:123456789012:cluster/prod";
constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";
constexpr char kAwsAuthPath[] = "/api/v1/namespaces/kube-system/configmaps/aws-auth";

// The access key a bearer token was presigned with.
std::string TokenKey(const std::string& authorization) {
  std::string b64 = authorization.substr(std::string("Bearer k8s-aws-v1.").size());
  for (auto& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4) b64 += '=';
  auto url = files::FromBase64(b64);
  if (!url) return "";
  auto at = url->find("X-Amz-Credential=");
  return at == std::string::npos ? "" : url->substr(at + 17, url->find("%2F", at) - at - 17);
}

class EksAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& moto = testfixtures::SharedMoto();
    ASSERT_TRUE(moto.Started().ok()) << moto.Log();
    eks_.SetHandler([this](const RecordedRequest& r) {
      if (r.Header("Authorization").find("Credential=AKIDBAD/") != std::string::npos) {
        return CannedResponse::Json("403 Forbidden",
                                    R"({"__type":"AccessDeniedException","message":"denied"})");
      }
      nlohmann::json cluster = {{"name", "prod"},
                                {"arn", kArn},
                                {"endpoint", kube_.BaseUrl()},
                                {"certificateAuthority", {{"data", ca_text_}}}};
      return CannedResponse::Json("200 OK", nlohmann::json{{"cluster", cluster}}.dump());
    });
    env_ = std::make_unique<testfixtures::ScopedEnv>(
        std::map<std::string, std::optional<std::string>>{{"AWS_ENDPOINT_URL", moto.Endpoint()},
                                                          {"AWS_ENDPOINT_URL_STS", std::nullopt},
                                                          {"AWS_ENDPOINT_URL_EKS", eks_.BaseUrl()},
                                                          {"AWS_REGION", "us-east-1"},
                                                          {"AWS_CONFIG_FILE", "/nonexistent"}});
    auto& user = config::GetEnvConf().VelkoranUser;
    user.AWSAccessKeyID = "AKIDPLATFORM";
    user.SecretAccessKey = "platformsecret";
    row_.ID = "a1b2c3";
    row_.AWSAccountID = "123456789012";
    row_.AWSAccessKeyID = rowstore::Bytes{"AKIDROW"};
    row_.AWSSecretAccessKey = rowstore::Bytes{"rowsecret"};
    row_.AWSRole = kRole;
    row_.Status = "connected";
    row_.ConnectionType = "admin";
  }

  void PutAwsAuth(const std::string& map_roles) {
    nlohmann::json cm = {{"metadata", {{"name", "aws-auth"}}},
                         {"data", {{"mapUsers", "- userarn: u\n  username: u\n"}}}};
    if (!map_roles.empty()) cm["data"]["mapRoles"] = map_roles;
    kube_.Put("/api/v1/namespaces/kube-system/configmaps", cm);
  }

  int AwsAuthWrites() const {
    int n = 0;
    for (const auto& r : kube_.Requests()) n += r.method == "PUT" && r.path == kAwsAuthPath;
    return n;
  }

  FakeKubeServer kube_;
  std::string ca_text_ = files::ToBase64(FakeKubeServer::CaPem());
  // After what its handler reads: the server's threads are joined first.
  FakeServer eks_;
  std::unique_ptr<testfixtures::ScopedEnv> env_;
  webctx::BasicContext ctx_;
  AWSIntegration row_;
};

TEST_F(EksAccessTest, ControllerReachesTheClusterWithAOneClusterKubeconfig) {
  row_.Status = "disconnected";
  auto c = row_.NewKubeController(ctx_, "prod", "us-east-1");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // The EKS call used the row's keys; the cluster's CA made HTTPS work.
  EXPECT_NE(eks_.Requests().at(0).Header("Authorization").find("Credential=AKIDROW/"),
            std::string::npos);
  EXPECT_EQ(eks_.Requests().at(0).Path(), "/clusters/prod");
  kube_.Put("/api/v1/namespaces/ns/secrets", {{"metadata", {{"name", "s"}}}});
  ASSERT_TRUE((*c)->ReadSecret(ctx_, "ns", "s").ok());
  EXPECT_EQ(TokenKey(kube_.Requests().back().authorization), "AKIDROW");

  auto k = (*c)->Kubeconfig();
  EXPECT_EQ(k->CurrentContext, kArn);
  ASSERT_EQ(k->Clusters.size(), 1u);
  EXPECT_EQ(k->Clusters[0].Name, kArn);
  EXPECT_EQ(k->Clusters[0].Cluster.CertificateAuthorityData, ca_text_);  // byte for byte
  EXPECT_EQ(k->Clusters[0].Cluster.Server, kube_.BaseUrl());
  EXPECT_EQ(k->Users[0].Name, kArn);
  EXPECT_EQ(k->Users[0].User.Token.rfind("k8s-aws-v1.", 0), 0u);
  EXPECT_EQ(k->Contexts[0].Context.Cluster, kArn);
  EXPECT_EQ(k->Contexts[0].Context.User, kArn);
  EXPECT_EQ(k->APIVersion, "v1");
  EXPECT_EQ(k->Kind, "Config");
  // Nothing touched aws-auth.
  for (const auto& r : kube_.Requests()) EXPECT_NE(r.path, kAwsAuthPath);
}

TEST_F(EksAccessTest, RoleMappingKeepsForeignEntriesAndWritesOnlyOnChange) {
  const std::string foreign =
      "- groups:\n  - system:bootstrappers\n  - system:nodes\n  rolearn: arn:aws:iam::1:role/node\n"
      "  username: system:node:{{EC2PrivateDNSName}}\n  extra: kept # comment\n";
  PutAwsAuth(foreign);
  auto c = row_.NewKubeController(ctx_, "prod", "us-east-1");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  ASSERT_EQ(AwsAuthWrites(), 1);
  auto cm = *kube_.Get(kAwsAuthPath);
  EXPECT_EQ(cm["data"]["mapRoles"], foreign + "- groups:\n  - system:masters\n  rolearn: " + kRole +
                                        "\n  username: system:masters\n");
  EXPECT_EQ(cm["data"]["mapUsers"], "- userarn: u\n  username: u\n");
  // The mapping was read and written with the stored keys; the controller
  // then works with the role's session.
  for (const auto& r : kube_.Requests()) {
    if (r.path == kAwsAuthPath) {
      EXPECT_EQ(TokenKey(r.authorization), "AKIDROW");
    }
  }
  ASSERT_TRUE((*c)->ReadSecret(ctx_, "kube-system", "x").error().Message().size() > 0);
  EXPECT_NE(TokenKey(kube_.Requests().back().authorization), "AKIDROW");
  EXPECT_NE(TokenKey(kube_.Requests().back().authorization), "");

  // Mapped already: read, not written.
  ASSERT_TRUE(row_.NewKubeController(ctx_, "prod", "us-east-1").ok());
  EXPECT_EQ(AwsAuthWrites(), 1);

  // Without "mapRoles": exactly the row's entry. In flow form: written anew, entries kept.
  struct Case {
    const char* map_roles;
    const char* want;
  } cases[] = {
      {"",
       "- groups:\n  - system:masters\n  rolearn: arn:aws:iam::123456789012:role/deploy\n"
       "  username: system:masters\n"},
      {"[{rolearn: r1, username: u1, groups: [g]}]",
       "- groups:\n  - g\n  rolearn: r1\n  username: u1\n- groups:\n  - system:masters\n"
       "  rolearn: arn:aws:iam::123456789012:role/deploy\n  username: system:masters\n"},
  };
  for (const auto& tc : cases) {
    PutAwsAuth(tc.map_roles);
    ASSERT_TRUE(row_.AddIAMRoleToAWSAuthConfigMap(ctx_, "prod", "us-east-1").ok());
    EXPECT_EQ((*kube_.Get(kAwsAuthPath))["data"]["mapRoles"], tc.want);
  }
}

// Roles and entries holding the characters YAML writers may take as line
// breaks (U+0085, U+2028, U+2029): the mapping written reads back as itself,
// so the next call finds the role and writes nothing, and other entries keep
// their values, whether the entry was appended to block text or the list was
// written anew.
TEST_F(EksAccessTest, RoleMappingReadsBackAsItselfAfterARewrite) {
  const std::string nel = "\xc2\x85", ls = "\xe2\x80\xa8", ps = "\xe2\x80\xa9";
  struct Case {
    std::string role, map_roles;
  } cases[] = {
      {kRole + ls + "  x", ""},
      {kRole + nel, "- rolearn: other\n  username: u\n"},
      {kRole + ps,
       R"([{rolearn: "n\u0085", username: "u\u2028  v", groups: ["g\u2029", "h\x85"]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map_roles);
    PutAwsAuth(c.map_roles);
    row_.AWSRole = c.role;
    const int writes = AwsAuthWrites();
    ASSERT_TRUE(row_.AddIAMRoleToAWSAuthConfigMap(ctx_, "prod", "us-east-1").ok());
    ASSERT_EQ(AwsAuthWrites(), writes + 1);
    const std::string written = (*kube_.Get(kAwsAuthPath))["data"]["mapRoles"];
    auto node = yamlio::ParseYAML(written);
    ASSERT_TRUE(node.ok()) << node.error().Message();
    nlohmann::json roles = yamlio::ToJson(*node);
    nlohmann::json before = c.map_roles.empty() ? nlohmann::json::array()
                                                : yamlio::ToJson(*yamlio::ParseYAML(c.map_roles));
    nlohmann::json want = before;
    want.push_back(
        {{"groups", {"system:masters"}}, {"rolearn", c.role}, {"username", "system:masters"}});
    EXPECT_EQ(roles, want) << written;
    // Found again: nothing more is written.
    ASSERT_TRUE(row_.AddIAMRoleToAWSAuthConfigMap(ctx_, "prod", "us-east-1").ok());
    EXPECT_EQ(AwsAuthWrites(), writes + 1) << (*kube_.Get(kAwsAuthPath))["data"]["mapRoles"];
  }
}

TEST_F(EksAccessTest, FailuresOfTheMappingStep) {
  testfixtures::LogCapture log;
  // No aws-auth ConfigMap: the controller is not made.
  auto missing = row_.NewKubeController(ctx_, "prod", "us-east-1");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(kube::rest::IsNotFound(missing.error()));
  EXPECT_TRUE(
      log.Has("Error adding IAM role to AWS auth config map for account_id=123456789012: "
              "configmaps \"aws-auth\" not found"));

  PutAwsAuth("rolearn: not-a-list\n");
  EXPECT_FALSE(row_.AddIAMRoleToAWSAuthConfigMap(ctx_, "prod", "us-east-1").ok());
  EXPECT_TRUE(log.Mentions("Could not parse map of roles. Err: "));

  // An entry whose text is the escape "\N" reads as U+0085 (as PyYAML reads
  // it: [{"rolearn": "other", "username": "\u0085"}]) and is kept: the list
  // is written anew with the row's entry.
  PutAwsAuth(R"([{rolearn: other, username: "\N"}])");
  const int writes = AwsAuthWrites();
  ASSERT_TRUE(row_.AddIAMRoleToAWSAuthConfigMap(ctx_, "prod", "us-east-1").ok());
  EXPECT_EQ(AwsAuthWrites(), writes + 1);
  auto kept = yamlio::ParseYAML(std::string((*kube_.Get(kAwsAuthPath))["data"]["mapRoles"]));
  ASSERT_TRUE(kept.ok()) << kept.error().Message();
  EXPECT_EQ(yamlio::ToJson(*kept)[0],
            nlohmann::json({{"rolearn", "other"}, {"username", "\u0085"}}));

  PutAwsAuth("- rolearn: other\n");
  kube_.FailNext("PUT", kAwsAuthPath, 409, "Conflict", "the object has been modified");
  auto conflict = row_.AddIAMRoleToAWSAuthConfigMap(ctx_, "prod", "us-east-1");
  EXPECT_TRUE(kube::rest::IsConflict(conflict.error()));
  EXPECT_TRUE(log.Has("Could not update aws-auth config map. Err: the object has been modified"));

  // Stored keys that cannot reach the cluster: the step is skipped and the
  // controller is made with the role.
  row_.AWSAccessKeyID = rowstore::Bytes{"AKIDBAD"};
  size_t before = kube_.Requests().size();
  auto skipped = row_.NewKubeController(ctx_, "prod", "us-east-1");
  ASSERT_TRUE(skipped.ok()) << skipped.error().Message();
  EXPECT_TRUE(log.Mentions("Error calling DescribeCluster for account_id=000000000000: "));
  EXPECT_EQ(kube_.Requests().size(), before);

  // Rows that never touch aws-auth: no stored key, or not a role-assuming row.
  for (auto change : {+[](AWSIntegration& r) { r.AWSSecretAccessKey = rowstore::Bytes{""}; },
                      +[](AWSIntegration& r) { r.ConnectionType = "readonly"; }}) {
    AWSIntegration row = row_;
    row.AWSAccessKeyID = rowstore::Bytes{"AKIDROW"};
    change(row);
    before = kube_.Requests().size();
    (void)row.NewKubeController(ctx_, "prod", "us-east-1");
    EXPECT_EQ(kube_.Requests().size(), before);
  }

  // A certificate authority that is not base64.
  ca_text_ = "%%%";
  row_.Status = "disconnected";
  row_.AWSAccessKeyID = rowstore::Bytes{"AKIDROW"};
  EXPECT_FALSE(row_.NewKubeController(ctx_, "prod", "us-east-1").ok());
  EXPECT_TRUE(log.Mentions("Error decoding certificate for account_id=123456789012: "));
}

}  // namespace
}  // namespace models
