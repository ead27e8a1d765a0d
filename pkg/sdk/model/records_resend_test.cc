// Records the tool reads from one answer and sends back, or reads one value from:
// every undeclared key of a stored configuration has to survive the trip, and a
// malformed part of a started workflow must not cost the workflow's name.
#include <string>

#include <gtest/gtest.h>

#include "pkg/sdk/model/records_commons_deployment.h"
#include "pkg/sdk/model/records_commons_deployment_secret.h"
#include "pkg/sdk/model/records_k8s_pod.h"
#include "pkg/sdk/model/records_platform_workflow_trigger.h"
#include "tests/sdk/records_test_helpers.h"
#include "pkg/sdk/model/records_workflow_node_status.h"
#include "pkg/sdk/model/records_workflow_spec.h"

namespace sdk {
namespace {

using records_test::Decode;
using records_test::Encode;

// A deployment as the listing returns it, with keys this client does not
// declare at every level.
constexpr const char* kStoredDeployment = R"({
  "id": "d1", "name": "web", "infra_id": "i1", "type": "kube-argocd", "rollout": {"canary": true},
  "configuration": {
    "kube_chart_config": {
      "kube_chart_config_type": "custom",
      "namespace": "",
      "sync_policy": {"automated": {"prune": true}, "retries": 3},
      "chart": {
        "chart_name": "nginx", "repo_name": "bitnami", "repo_url": "https://charts.example",
        "version": "1.2.3", "input_from": "form_values", "raw_values": "replicas: 2\n",
        "form_values": {"replicas": 2}, "values_hash": "abc"
      },
      "additional_manifests": [
        {"filename": "b.yaml", "manifest": "kind: B", "checksum": 7},
        {"filename": "a.yaml", "manifest": "kind: A <&>"}
      ]
    },
    "lambda_config": null,
    "cd_meta": ["x"]
  }
})";

TEST(RecordsResend, StoredChartConfigurationGoesBackWhole) {
  auto stored = Decode<CommonsDeploymentConfig>(kStoredDeployment);
  auto kube = stored.GetConfiguration().GetKubeChartConfig();
  ASSERT_TRUE(kube.HasChart());
  auto [chart, ok] = kube.GetChartOk();
  ASSERT_TRUE(ok);
  chart->SetFormValues(nlohmann::json());  // the resend drops the form values
  chart->SetInputFrom("raw_values");

  CommonsDeploymentConfigMap config;
  config.SetKubeChartConfig(kube);
  CommonsUpdateDeploymentInput update;
  update.SetConfig(config);
  EXPECT_EQ(
      Encode(update),
      R"({"config":{"kube_chart_config":{"additional_manifests":[)"
      R"({"checksum":7,"filename":"b.yaml","manifest":"kind: B"},)"
      R"({"filename":"a.yaml","manifest":"kind: A \u003c\u0026\u003e"}],)"
      R"("chart":{"chart_name":"nginx","input_from":"raw_values","raw_values":"replicas: 2\n",)"
      R"("repo_name":"bitnami","repo_url":"https://charts.example","values_hash":"abc",)"
      R"("version":"1.2.3"},"kube_chart_config_type":"custom","namespace":"",)"
      R"("sync_policy":{"automated":{"prune":true},"retries":3}}}})");

  // The whole stored record goes back as it came, keys sorted.
  EXPECT_EQ(
      Encode(stored),
      R"({"configuration":{"cd_meta":["x"],"kube_chart_config":{"additional_manifests":[)"
      R"({"checksum":7,"filename":"b.yaml","manifest":"kind: B"},)"
      R"({"filename":"a.yaml","manifest":"kind: A \u003c\u0026\u003e"}],)"
      R"("chart":{"chart_name":"nginx","form_values":{"replicas":2},"input_from":"form_values",)"
      R"("raw_values":"replicas: 2\n","repo_name":"bitnami","repo_url":"https://charts.example",)"
      R"("values_hash":"abc","version":"1.2.3"},"kube_chart_config_type":"custom",)"
      R"("namespace":"","sync_policy":{"automated":{"prune":true},"retries":3}}},)"
      R"("id":"d1","infra_id":"i1","name":"web","rollout":{"canary":true},"type":"kube-argocd"})");
}

TEST(RecordsResend, TriggerAnswerKeepsTheWorkflowName) {
  // Wrong kinds deep inside the workflow's "spec" and "status" empty only the records that
  // declare them; the metadata the tool reads arrives whole.
  auto out = Decode<V1ArgoWorkflowTriggerOutput>(R"({
    "apiVersion": "argoproj.io/v1alpha1", "kind": "Workflow",
    "metadata": {"name": "lambda-deploy-x7k2p", "namespace": "org-1",
                 "labels": {"app": "web"}, "creationTimestamp": "2023-09-06T10:08:12Z"},
    "spec": {"entrypoint": "main", "parallelism": "2",
             "templates": [{"name": "main", "container": {"image": "alpine"}}]},
    "status": {"phase": "Running",
               "nodes": {"n1": {"id": "n1", "resourcesDuration": {"cpu": 1.5}}},
               "progress": "0/1"}
  })");
  EXPECT_EQ(out.GetMetadata().GetName(), "lambda-deploy-x7k2p");
  EXPECT_EQ(out.GetMetadata().GetLabels().at("app"), "web");
  EXPECT_TRUE(out.HasSpec());
  EXPECT_FALSE(out.GetSpec().HasEntrypoint());  // "parallelism" is no number
  EXPECT_EQ(out.GetStatus().GetPhase(), "Running");
  ASSERT_EQ(out.GetStatus().GetNodes().count("n1"), 1u);
  EXPECT_FALSE(out.GetStatus().GetNodes().at("n1").HasId());  // "cpu" is no int32

  // A status that is no object at all fails the answer's own first pass.
  auto broken =
      Decode<V1ArgoWorkflowTriggerOutput>(R"({"metadata":{"name":"wf"},"status":"Running"})");
  EXPECT_FALSE(broken.HasMetadata());
  EXPECT_EQ(broken.GetMetadata().GetName(), "");
}

}  // namespace
}  // namespace sdk
