/*
 * Runs the start-up from several threads and again afterwards, then checks that each registry
 * inspected holds its entries just once.
 */
#include "internal/startup/startup.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/authz/authz.h"
#include "pkg/kube/helm/settings.h"
#include "pkg/kube/kubernetes_client/provider.h"
#include "repkg/mq/mq.h"
#include "repkg/validation/validation.h"

namespace internal::startup {
namespace {

TEST(StartupTest, BuildsEveryRegistryOnceEvenWhenCalledAgain) {
  // Must precede the first start-up call, since the helm settings are read from the environment
  // only then.
  setenv("HELM_NAMESPACE", "from-env", 1);
  std::vector<std::thread> threads;
  // Four threads race for the first run; a repeated registration would show in the counts below.
  for (int i = 0; i < 4; ++i) threads.emplace_back(InitServerComponents);
  for (auto& t : threads) t.join();
  InitServerComponents();  // a second run registers nothing twice
  EXPECT_TRUE(Initialized());
  EXPECT_EQ(authz::AuthzHooks().size(), 2u);
  EXPECT_TRUE(repkg::validation::DefaultStructValidator().Has("enum"));
  EXPECT_EQ(repkg::validation::DefaultRuleValidator().Names(),
            (std::vector<std::string>{"a_custom_rfc_1035", "a_rfc_1123"}));
  EXPECT_EQ(kube::helm::Settings().Namespace(), "from-env");
  EXPECT_EQ(repkg::mq::Drivers().Size(), 1u);
  EXPECT_TRUE(repkg::mq::Drivers().Get("rabbitmq").has_value());
  EXPECT_EQ(repkg::mq::ConnConfigs().Size(), 0u);
  EXPECT_TRUE(Tables().environment.empty());
  EXPECT_TRUE(Tables().middleware.empty());
  // Kubernetes clients get the identity wrapper until the wiring sets its own.
  auto transport = std::make_shared<kube::rest::CurlTransport>("");
  EXPECT_EQ(kube::kubernetes_client::GetKubeTransportWrapperProvider()->Wrapper()(transport),
            transport);
}

}  // namespace
}  // namespace internal::startup
