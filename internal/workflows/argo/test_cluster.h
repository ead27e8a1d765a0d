// Test helper (header only): a cluster controller of the loopback fake
// Kubernetes API as the workflow cluster, with a kubeconfig that reaches it
// (its CA, a bearer token), so that the adaptor's clients can be made from it
// as in the server.
//
//   testfixtures::FakeKubeServer kube;
//   argo::SetKubeClientProvider(
//       std::make_shared<argo::FixedKubeClientProvider>(argo::testcluster::ControllerFor(kube)));
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pkg/config/envconf.h"
#include "pkg/files/files.h"
#include "pkg/kube/kubernetes_client/controller.h"
#include "tests/fake_kube_server.h"

namespace internal::workflows::argo::testcluster {

inline std::shared_ptr<kube::kubernetes_client::IKubeController> ControllerFor(
    const testfixtures::FakeKubeServer& kube) {
  auto client = kube::rest::Client::New({.host = kube.BaseUrl(),
                                         .bearer_token = "tok",
                                         .ca_data = testfixtures::FakeKubeServer::CaPem()});
  EXPECT_TRUE(client.ok());
  auto kc = std::make_shared<kube::kubernetes_client::Kubeconfig>();
  kc->APIVersion = "v1";
  kc->Kind = "Config";
  kc->Clusters = {{{files::ToBase64(testfixtures::FakeKubeServer::CaPem()), kube.BaseUrl()}, "wf"}};
  kc->Contexts = {{{"wf", "admin"}, "wf"}};
  kc->CurrentContext = "wf";
  kc->Users = {{"admin", {"tok", "", ""}}};
  return std::make_shared<kube::kubernetes_client::KubeController>(
      *client,
      std::make_shared<kube::kubernetes_client::KClientSet>(kube::rest::Clientset(*client)), kc);
}

/// The settings onboarding reads (secret names, the service account, the
/// platform's host), with the repository key pair named in `dir`.
inline void SetOnboardingSettings(const std::string& dir) {
  auto& env = config::GetEnvConf();
  env.ArgoWorkflows.ServiceAccount = "runner";
  env.ArgoWorkflows.OrgSecret = "org-secret";
  env.ArgoWorkflows.WorkflowSecret = "workflow-secret";
  env.ArgoWorkflows.GithubCredsSecret = "github-creds";
  env.ArgoWorkflows.S3LogBucketSecret = "aws-s3-creds-secret";
  env.ArgoWorkflows.WorkflowDBSecret = "argo-postgres-config";
  env.Velkoran.RepoPublicKey = dir + "/id.pub";
  env.Velkoran.RepoPrivateKey = dir + "/id";
  env.Tessary.HostUrl = "https://api.example";
}

}  // namespace internal::workflows::argo::testcluster
