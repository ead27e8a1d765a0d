/*
 * Checks the add-on hooks from registration to the request they submit. The registry, the service
 * parser and the GPU checks are called directly. The other tests use a fixture that wires fakes in
 * place of the submitter, the add-on service and the cluster provider, run a hook, then read what
 * the fakes recorded. The fixture also changes the working directory and the user service of the
 * whole process, and neither is put back.
 */
#include "internal/infra/hooks/hooks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/core/doubles.h"
#include "internal/workflows/argo/wiring.h"
#include "pkg/models/lookups.h"
#include "repkg/ierror/ierror.h"
#include "tests/fake_kube_server.h"
#include "tests/temp_home.h"

namespace internal::infra::hooks {
namespace {

using nlohmann::json;

// The registry belongs to the process, so these steps build on each other: "aws/kube" goes from
// one hook to two, and the additions stay for later tests.
TEST(Registry, OneHookOfATypePerKey) {
  RegisterEssentialHooks();
  RegisterEssentialHooks();  // a second start-up adds nothing
  ASSERT_EQ(GetHooks("aws/eks").size(), 1u);
  EXPECT_NE(dynamic_cast<EksEssentialApps*>(GetHooks("aws/eks")[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<GkeEssentialApps*>(GetHooks("gcp/gke")[0].get()), nullptr);
  ASSERT_EQ(GetHooks("aws/kube").size(), 1u);
  EXPECT_EQ(GetHooks("aws/kube")[0], GetHooks("gcp/kube")[0]);  // one value under both keys

  // A new object of a type already under the key leaves the count at 1, so duplicates are told by
  // type and not by pointer.
  RegisterHook("aws", "kube", std::make_shared<KubeEssentialApps>());
  EXPECT_EQ(GetHooks("aws/kube").size(), 1u);
  RegisterHook("aws", "kube", std::make_shared<EksEssentialApps>());  // another type
  EXPECT_EQ(GetHooks("aws/kube").size(), 2u);
  // An empty resource kind is stored under the bare key "aws", without a slash.
  RegisterHook("aws", "", std::make_shared<KubeEssentialApps>());
  EXPECT_EQ(GetHooks("aws").size(), 1u);
  EXPECT_TRUE(GetHooks("azure/aks").empty());
}

// The value gives namespace, app and service port, while the key gives the host port:
// "apps/db:5432" under "9000" becomes port 5432, host port 9000.
TEST(ParseTcpUdpService, Cases) {
  const std::string shape = "not a valid string must be of format namespace/app:port";
  // An empty `want` marks a case that must fail with exactly `error`. Numbers take a sign and the
  // full int64 range ("+80" is 80), but no hex prefix, space or empty text. An empty app name, as
  // in "apps/:80", is accepted.
  struct Case {
    std::string value, key;
    std::optional<TcpUdpService> want;
    std::string error{};
  } cases[] = {
      {"apps/db:5432", "9000", TcpUdpService{5432, 9000, "apps", "db"}},
      {"apps/db:+80", "-1", TcpUdpService{80, -1, "apps", "db"}},
      {"apps/:80", "81", TcpUdpService{80, 81, "apps", ""}},
      {"db:5432", "9000", std::nullopt, shape},
      {"apps/db/x:5432", "9000", std::nullopt, shape},
      {"apps/db:1:2", "9000", std::nullopt, shape},
      {"apps/db:5432", "x", std::nullopt, "strconv.Atoi: parsing \"x\": invalid syntax"},
      {"apps/db:0x10", "1", std::nullopt, "strconv.Atoi: parsing \"0x10\": invalid syntax"},
      {"apps/db: 1", "1", std::nullopt, "strconv.Atoi: parsing \" 1\": invalid syntax"},
      {"apps/db:", "1", std::nullopt, "strconv.Atoi: parsing \"\": invalid syntax"},
      {"apps/db:1", "99999999999999999999", std::nullopt,
       "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
      {"apps/db:-9223372036854775808", "9223372036854775807",
       TcpUdpService{INT64_MIN, INT64_MAX, "apps", "db"}},
  };
  for (const auto& c : cases) {
    auto got = ParseTcpUdpService(c.value, c.key);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.value << " " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.value;
    } else {
      ASSERT_FALSE(got.ok()) << c.value;
      EXPECT_EQ(got.error().Message(), c.error) << c.value;
    }
  }
}

// Three of the six entries do not parse ("db:5432", "apps/db/x:5432" and the key "x") and are
// dropped without an error, so one bad line does not lose the others.
TEST(GetTcpUdpServiceExcludingCurrentApp, LeavesOutUnparsableAndTheApp) {
  // This JSON type keeps its keys sorted, so the results are expected in key order, 9000 ahead of
  // 9003.
  json data = {{"9000", "apps/db:5432"}, {"9001", "db:5432"},        {"9002", "apps/db/x:5432"},
               {"x", "apps/db:5432"},    {"9003", "ingress/web:80"}, {"9004", "ingress/:81"}};
  // With an empty app name only "ingress/:81" counts as the current app; "ingress/web:80" shares
  // the namespace but stays.
  EXPECT_EQ(GetTcpUdpServiceExcludingCurrentApp("ingress", "", data),
            (std::vector<TcpUdpService>{{5432, 9000, "apps", "db"}, {80, 9003, "ingress", "web"}}));
  // Namespace and app must both match: now "ingress/web:80" goes and the entry with the empty name
  // stays.
  EXPECT_EQ(GetTcpUdpServiceExcludingCurrentApp("ingress", "web", data),
            (std::vector<TcpUdpService>{{5432, 9000, "apps", "db"}, {81, 9004, "ingress", ""}}));
}

TEST(Gpu, NodeGroupsAndPools) {
  auto eks = [](json groups) {
    InfraDetail d;
    d.ResourceDetails = {{"node_groups", groups}};
    return EksHasGpu(d);
  };
  // One GPU group among several is enough.
  EXPECT_TRUE(eks({{{"ami_type", "AL2_x86_64"}}, {{"ami_type", "AL2_x86_64_GPU"}}}));
  // The match is case-sensitive, so a lower-case "gpu" does not count.
  EXPECT_FALSE(eks({{{"ami_type", "al2_gpu"}}}));
  // A group that is not an object, or an ami_type that is not a string, is passed over instead of
  // raising an error.
  EXPECT_FALSE(eks({"AL2_x86_64_GPU", {{"ami_type", 5}}}));
  EXPECT_FALSE(EksHasGpu(InfraDetail{}));

  auto gke = [](json pools) {
    InfraDetail d;
    d.ResourceDetails = {{"node_pools", pools}};
    return GkeHasGpu(d);
  };
  // A pool needs both a type and a count: an accelerator type with a count of 0 gives no GPU.
  EXPECT_FALSE(gke({{{"accelerator_type", "nvidia-t4"}, {"accelerator_count", 0}}}));
  EXPECT_TRUE(gke({"text", {{"accelerator_type", "nvidia-t4"}, {"accelerator_count", 1}}}));
  // Fractions behave as if cut to a whole number: 1.5 counts as 1 and passes, 0.9 counts as 0 and
  // does not.
  EXPECT_TRUE(gke({{{"accelerator_type", "nvidia-t4"}, {"accelerator_count", 1.5}}}));
  EXPECT_FALSE(gke({{{"accelerator_type", "nvidia-t4"}, {"accelerator_count", 0.9}}}));
  EXPECT_FALSE(gke({{{"accelerator_type", ""}, {"accelerator_count", 2}}}));
  // A count written as text is not read as a number, even when it looks like one.
  EXPECT_FALSE(gke({{{"accelerator_type", "nvidia-t4"}, {"accelerator_count", "2"}}}));
}

// Keeps a copy of each request so that a test can inspect what a hook built; set `fail` to play an
// engine that refuses.
class RecordingSubmitter : public workflows::runs::ITaskSubmitter {
 public:
  errors::Result<std::shared_ptr<workflows::runs::WorkflowRunDetails>> SubmitTask(
      core::ITessaryContext&, const workflows::runs::WorkflowRunCreateRequest& r) override {
    requests.push_back(r);
    // The request is already recorded here, so a refused one still shows up in `requests`.
    if (fail) return errors::Error("engine refused");
    return std::make_shared<workflows::runs::WorkflowRunDetails>();
  }
  std::vector<workflows::runs::WorkflowRunCreateRequest> requests;
  bool fail = false;
};

// Records installs and list filters. `Install` does not add to `existing`, so a test must set that
// list itself to play an add-on that is present.
class FakeAddOns : public IAddOnService {
 public:
  errors::Status Install(core::ITessaryContext&, const std::string& infra_id,
                         const std::string& kind) override {
    // Joined as "infra-1/essential", so that one comparison checks both arguments.
    installs.push_back(infra_id + "/" + kind);
    return errors::Ok();
  }
  errors::Result<std::vector<AddOn>> List(core::ITessaryContext&, const AddOnFilter& f) override {
    filters.push_back(f);
    if (fail_list) return errors::Error("listing failed");
    return existing;
  }
  std::vector<std::string> installs;
  std::vector<AddOnFilter> filters;
  std::vector<AddOn> existing;
  bool fail_list = false;
};

// Hands out the same controller for any id and notes the id in `asked`. A null controller plays a
// cluster that cannot be reached.
class FixedKube : public IInfraKubeProvider {
 public:
  errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>> GetKubeController(
      core::ITessaryContext&, const std::string& id) override {
    asked.push_back(id);
    if (!controller) return errors::Error("cluster unreachable");
    return controller;
  }
  std::shared_ptr<kube::kubernetes_client::IKubeController> controller;
  std::vector<std::string> asked;
};

// Shares one template directory and one user service across the suite, but gives each test its own
// fakes, so recorded calls do not carry over.
class HookInputsTest : public ::testing::Test {
 protected:
  // Must finish before the first hook runs: with templates read just once, files written later
  // would not be seen.
  static void SetUpTestSuite() {
    // The add-on templates are read from the working directory, once.
    home_ = new testfixtures::TempHome();
    auto dir = std::filesystem::path(home_->Work()) / "pkg/capsules/templates/extra_tools_new";
    std::filesystem::create_directories(dir / "sub");
    // The input key comes from the file name with dots turned into dashes: this file arrives as
    // "ingress-values-yaml". A file in a subdirectory is keyed by its own name alone, so
    // "sub/region" arrives as "region".
    std::ofstream(dir / "ingress.values.yaml") << "ingress: {}\n";
    std::ofstream(dir / "sub/region") << "from the template\n";  // replaces the input "region"
    std::ofstream(dir / "kube_config_content") << "template kubeconfig\n";
    ASSERT_EQ(::chdir(home_->Work().c_str()), 0);

    auto users = std::make_shared<core::FakeUserService>();
    // The only user the service knows; any other id, such as 99, makes the lookup fail.
    users->Add({7, "Ann", "ann@example.com", "ext-7"});
    core::SetUserService(users);
  }

  void SetUp() override {
    submitter_ = std::make_shared<RecordingSubmitter>();
    add_ons_ = std::make_shared<FakeAddOns>();
    kube_ = std::make_shared<FixedKube>();
    // The wiring is global, so it is replaced before each test. The lambda copies the shared
    // pointer and therefore keeps returning the submitter this test inspects.
    SetWiring({add_ons_, kube_, [s = submitter_] { return s; }});
    // This namespace reappears as the "namespace" input and in the path of the config map that the
    // Kubernetes test serves.
    workflows::argo::SetWorkflowSettings({.AddOnNamespace = "addons"});
  }

  // The hooks take the user and the organisation from the claims stored here. The default id 7 is
  // the registered user.
  static std::shared_ptr<core::ITessaryContext> Ctx(uint64_t user = 7) {
    auto fw = std::make_shared<webctx::BasicContext>();
    models::PutClaims(*fw, types::XTessaryClaims{{}, "org-1", user, std::nullopt});
    return core::WrapFrameworkContext(fw);
  }

  // Fixes all that the requests are checked against and leaves only the resource details, where
  // the GPU checks look, to the caller.
  static InfraDetail Detail(json details) {
    InfraDetail d;
    d.Id = "infra-1";
    d.Name = "prod-cluster";
    d.Region = "eu-west-1";
    d.OrganizationID = "org-1";
    d.EnvironmentID = 12;
    d.ResourceDetails = std::move(details);
    return d;
  }

  // A controller of `kube_server` with a kubeconfig (or none).
  std::shared_ptr<kube::kubernetes_client::IKubeController> Controller(
      testfixtures::FakeKubeServer& server, bool with_kubeconfig) {
    auto client = kube::rest::Client::New({.host = server.BaseUrl(), .ca_data = server.CaPem()});
    EXPECT_TRUE(client.ok());
    std::shared_ptr<const kube::rest::Client> c = *client;
    std::shared_ptr<kube::kubernetes_client::Kubeconfig> kc;
    // Without this the controller holds a null kubeconfig, which is how the failure test reaches
    // the rendering error.
    if (with_kubeconfig) {
      kc = std::make_shared<kube::kubernetes_client::Kubeconfig>();
      kc->APIVersion = "v1";
      kc->Kind = "Config";
      kc->CurrentContext = "prod";
      kc->Clusters.push_back({{"", server.BaseUrl()}, "prod"});
    }
    return std::make_shared<kube::kubernetes_client::KubeController>(
        c, std::make_shared<kube::kubernetes_client::KClientSet>(kube::rest::Clientset(c)), kc);
  }

  static inline testfixtures::TempHome* home_;
  std::shared_ptr<RecordingSubmitter> submitter_;
  std::shared_ptr<FakeAddOns> add_ons_;
  std::shared_ptr<FixedKube> kube_;
};

TEST_F(HookInputsTest, EksInputs) {
  auto ctx = Ctx();
  // The second group is a GPU one, so "gpu_enabled" is expected to be true.
  auto d =
      Detail({{"node_groups", {{{"ami_type", "AL2_x86_64"}}, {{"ami_type", "AL2_x86_64_GPU"}}}}});
  ASSERT_TRUE(EksEssentialApps().ApplyEssentialAddOns(*ctx, d, json::object()).ok());
  ASSERT_EQ(submitter_->requests.size(), 1u);
  const auto& r = submitter_->requests[0];
  EXPECT_EQ(r.Type, "EksEssentials");
  EXPECT_EQ(r.ShortDesc, "Addons: Essentials");
  EXPECT_EQ(r.UserID, 7u);
  EXPECT_EQ(r.OrganizationID, "org-1");
  EXPECT_EQ(r.EnvironmentID, 12u);
  EXPECT_EQ(r.InitiatorType, "infra");
  EXPECT_EQ(r.InitiatorID, "infra-1");
  // The whole object is compared, so an extra input fails the test as well as a missing one. The
  // record's region "eu-west-1" loses to the template file named "region", because templates are
  // merged over the earlier inputs.
  EXPECT_EQ(r.Input, (json{{"namespace", "addons"},
                           {"application_namespace", "prod-cluster"},
                           {"cluster_name", "prod-cluster"},
                           {"region", "from the template\n"},
                           {"email", "ann@example.com"},
                           {"gpu_enabled", true},
                           {"ingress-values-yaml", "ingress: {}\n"},
                           {"kube_config_content", "template kubeconfig\n"}}));
  // The EKS hook needs no cluster connection; its "kube_config_content" comes from the template
  // alone.
  EXPECT_TRUE(kube_->asked.empty());
}

TEST_F(HookInputsTest, GkeInputsCarryTheKubeconfig) {
  testfixtures::FakeKubeServer server;
  kube_->controller = Controller(server, true);
  auto ctx = Ctx();
  // The pool names an accelerator but has none of them, hence "gpu_enabled" false below.
  auto d = Detail({{"node_pools", {{{"accelerator_type", "t4"}, {"accelerator_count", 0}}}}});
  ASSERT_TRUE(GkeEssentialApps().ApplyEssentialAddOns(*ctx, d, json::object()).ok());
  ASSERT_EQ(submitter_->requests.size(), 1u);
  const auto& r = submitter_->requests[0];
  EXPECT_EQ(r.Type, "GkeEssentials");
  EXPECT_EQ(r.ShortDesc, "Addons : Essentials");
  EXPECT_EQ(r.Input["gpu_enabled"], false);
  // A template of the same name replaces the rendered kubeconfig here.
  EXPECT_EQ(r.Input["kube_config_content"], "template kubeconfig\n");
  EXPECT_EQ(r.Input["email"], "ann@example.com");
  EXPECT_EQ(kube_->asked, std::vector<std::string>{"infra-1"});
}

// Of the three config map entries only "9000" survives: "broken" does not parse, and "addons/:1"
// is in the add-on namespace with an empty app name, so it counts as the current app.
TEST_F(HookInputsTest, KubeInputsListTheIngressServicesAndEndWithTheKubeconfig) {
  testfixtures::FakeKubeServer server;
  server.Put("/api/v1/namespaces/addons/configmaps",
             {{"apiVersion", "v1"},
              {"kind", "ConfigMap"},
              {"metadata", {{"name", "ingress-nginx-tcp"}}},
              {"data", {{"9000", "apps/db:5432"}, {"9001", "broken"}, {"9002", "addons/:1"}}}});
  kube_->controller = Controller(server, true);
  auto ctx = Ctx();
  ASSERT_TRUE(KubeEssentialApps().ApplyEssentialAddOns(*ctx, Detail({}), json::object()).ok());
  ASSERT_EQ(submitter_->requests.size(), 1u);
  const auto& r = submitter_->requests[0];
  EXPECT_EQ(r.Type, "KubeEssentials");
  // The config is one JSON text, so key order and spacing matter here. Its region is still the
  // record's "eu-west-1", since the template replaces only the separate "region" input.
  EXPECT_EQ(r.Input["config"],
            R"({"ControllerServiceAnnotations":{},"TcpServices":[{"Port":5432,"HostPort":9000,)"
            R"("Namespace":"apps","ServiceName":"db"}],"UdpServices":[],)"
            R"("clusterName":"prod-cluster","region":"eu-west-1"})");
  // Unlike in the GKE test, the rendered kubeconfig must win over the template of the same name.
  auto rendered = kube_->controller->Kubeconfig()->ToString();
  ASSERT_TRUE(rendered.ok());
  EXPECT_EQ(r.Input["kube_config_content"], *rendered);  // after the templates
  EXPECT_EQ(r.Input["region"], "from the template\n");
  EXPECT_EQ(r.Input["namespace"], "addons");
}

TEST_F(HookInputsTest, FailuresSubmitNothing) {
  testfixtures::FakeKubeServer server;
  auto ctx = Ctx();
  struct Case {
    const char* name;
    // Kept as a function so that it runs after the loop has cleared the controller; a case that
    // needs one sets it inside.
    std::function<errors::Status()> run;
    std::string want;
  } cases[] = {
      {"GKE without a controller",
       [&] { return GkeEssentialApps().ApplyEssentialAddOns(*ctx, Detail({}), {}); },
       "failed to setup cluster client"},
      {"Kubernetes without a controller",
       [&] { return KubeEssentialApps().ApplyEssentialAddOns(*ctx, Detail({}), {}); },
       "failed to setup cluster client"},
      {"GKE kubeconfig not rendered",
       [&] {
         kube_->controller = Controller(server, false);
         return GkeEssentialApps().ApplyEssentialAddOns(*ctx, Detail({}), {});
       },
       "Failed to Marshal Kube Config"},
      {"Kubernetes kubeconfig not rendered",
       [&] {
         kube_->controller = Controller(server, false);
         return KubeEssentialApps().ApplyEssentialAddOns(*ctx, Detail({}), {});
       },
       "Failed to Marshal Kube Config"},
      {"unknown user",
       [&] { return EksEssentialApps().ApplyEssentialAddOns(*Ctx(99), Detail({}), {}); },
       "the caller's user could not be read"},
  };
  for (const auto& c : cases) {
    kube_->controller = nullptr;
    auto st = c.run();
    ASSERT_FALSE(st.ok()) << c.name;
    // The error must carry an ierror record, because the text compared next is read from it.
    ASSERT_NE(repkg::ierror::Of(st.error()), nullptr) << c.name;
    // Finding the text at position 0 makes this a prefix check, which leaves room for a cause
    // after it.
    EXPECT_EQ(repkg::ierror::Of(st.error())->Error().rfind(c.want, 0), 0u)
        << c.name << ": " << repkg::ierror::Of(st.error())->Error();
  }
  // Has to come before the refused submission below, which the fake records too.
  EXPECT_TRUE(submitter_->requests.empty());

  submitter_->fail = true;
  // Here the inputs are complete and the submitter itself fails; its message must come back
  // unchanged.
  auto st = EksEssentialApps().ApplyEssentialAddOns(*ctx, Detail({}), {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "engine refused");
}

TEST_F(HookInputsTest, PostCreateAndPostUpdate) {
  auto ctx = Ctx();
  EksEssentialApps hook;
  // Creation installs without listing first, which is why only one filter is recorded after the
  // update that follows.
  ASSERT_TRUE(hook.PostCreate(*ctx, Detail({})).ok());
  EXPECT_EQ(add_ons_->installs, std::vector<std::string>{"infra-1/essential"});

  add_ons_->existing = {{"a1", "essential-apps", "essential"}};
  ASSERT_TRUE(hook.PostUpdate(*ctx, Detail({})).ok());
  EXPECT_EQ(add_ons_->installs.size(), 1u);  // already there: nothing more
  ASSERT_EQ(add_ons_->filters.size(), 1u);
  const auto& f = add_ons_->filters[0];
  // Joining the id and the version shows in one comparison that both are left empty.
  EXPECT_EQ(f.InfraId + "|" + f.Name + "|" + f.Kind + "|" + f.Id + f.Version,
            "infra-1|essential-apps|essential|");

  // With nothing listed, the update installs the add-on that was absent, taking the count from 1
  // to 2.
  add_ons_->existing.clear();
  ASSERT_TRUE(hook.PostUpdate(*ctx, Detail({})).ok());
  EXPECT_EQ(add_ons_->installs.size(), 2u);

  // When the listing fails, the hook cannot tell whether the add-on exists, so it returns the
  // error and installs nothing.
  add_ons_->fail_list = true;
  auto st = hook.PostUpdate(*ctx, Detail({}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "listing failed");
  EXPECT_EQ(add_ons_->installs.size(), 2u);
}

}  // namespace
}  // namespace internal::infra::hooks
