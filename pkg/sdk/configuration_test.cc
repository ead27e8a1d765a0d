// Server selection: templates, variables, per-operation lists and the
// context readers with their failure texts.
#include "pkg/sdk/configuration.h"

#include <gtest/gtest.h>

namespace sdk {
namespace {

using Vars = std::map<std::string, std::string>;

// One server with two kinds of variable: "region" accepts only "eu" or "us", while "stage" has an
// empty list and so accepts anything.
ServerConfigurations RegionServers() {
  return {{"https://{region}.example.test/{stage}/api",
           "regional",
           {{"region", {"the region", "eu", {"eu", "us"}}}, {"stage", {"", "prod", {}}}}}};
}

TEST(ServerURLTest, FillsAndChecksVariables) {
  struct Case {
    std::string name;
    int index;
    std::optional<Vars> vars;
    std::string want;  // URL, or the failure text
    bool fails;
  };
  // Both outcomes share one table: `want` is compared with the URL or with the error message,
  // depending on `fails`. With one server in the list, the last valid index is 0, hence "out of
  // range 0".
  const std::vector<Case> cases = {
      {"defaults", 0, std::nullopt, "https://eu.example.test/prod/api", false},
      {"given values", 0, Vars{{"region", "us"}, {"stage", "beta"}},
       "https://us.example.test/beta/api", false},
      {"undeclared given variable ignored", 0, Vars{{"other", "x"}},
       "https://eu.example.test/prod/api", false},
      {"value outside the allowed list", 0, Vars{{"region", "asia"}},
       "the variable region in the server URL has invalid value asia. Must be [eu us]", true},
      {"index past the end", 1, std::nullopt, "index 1 out of range 0", true},
      {"negative index", -1, std::nullopt, "index -1 out of range 0", true},
  };
  for (const auto& c : cases) {
    // The list is a temporary that dies with this statement. That works because URL returns a
    // string of its own.
    auto url = RegionServers().URL(c.index, c.vars ? &*c.vars : nullptr);
    if (c.fails) {
      ASSERT_FALSE(url) << c.name;
      EXPECT_EQ(url.error().Message(), c.want) << c.name;
    } else {
      ASSERT_TRUE(url) << c.name << ": " << url.error().Message();
      EXPECT_EQ(*url, c.want) << c.name;
    }
  }
  auto empty = ServerConfigurations{}.URL(0, nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "index 0 out of range -1");

  // No variable is declared, so nothing is replaced and both placeholders survive without an
  // error.
  ServerConfigurations undeclared = {{"https://{unknown}.test/{region}", "", {}}};
  EXPECT_EQ(*undeclared.URL(0, nullptr), "https://{unknown}.test/{region}");
}

TEST(ServerURLTest, DefaultConfiguration) {
  Configuration cfg = NewConfiguration();
  EXPECT_TRUE(cfg.Host.empty());
  EXPECT_TRUE(cfg.Scheme.empty());
  EXPECT_TRUE(cfg.DefaultHeader.empty());
  EXPECT_FALSE(cfg.UserAgent.empty());
  EXPECT_FALSE(cfg.Debug);
  ASSERT_EQ(cfg.Servers.size(), 1u);
  EXPECT_EQ(cfg.Servers[0].Description, "No description provided");
  EXPECT_EQ(cfg.Servers[0].URL, std::string("https://") + kDefaultApiHost + "/api/v1");
  EXPECT_FALSE(cfg.HTTPClient);
  // Without context values every operation gets the single server.
  Context empty;
  // Neither key is in OperationServers, so both use the general list. The null context takes the
  // early return, while the empty one goes through the readers; both end at position 0.
  for (const char* key : {"V1AppApiService.AppDeploy", "V1KubeApiService.ListClusters"}) {
    EXPECT_EQ(*cfg.ServerURLWithContext(nullptr, key), cfg.Servers[0].URL);
    EXPECT_EQ(*cfg.ServerURLWithContext(&empty, key), cfg.Servers[0].URL);
  }
  // The second call must overwrite the first, leaving one entry with the value "b".
  cfg.AddDefaultHeader("Authorization", "a");
  cfg.AddDefaultHeader("Authorization", "b");
  EXPECT_EQ(cfg.DefaultHeader, (std::map<std::string, std::string>{{"Authorization", "b"}}));
}

TEST(ServerURLTest, ContextPicksServerAndVariables) {
  Configuration cfg = NewConfiguration();
  // The two general servers differ in their template, so the resulting URL shows which position
  // was chosen and which variable map was used.
  cfg.Servers = {{"https://zero.test", "", {}},
                 {"https://one.test/{v}", "", {{"v", {"", "d", {}}}}}};
  cfg.OperationServers["G.Own"] = {{"https://own-{v}.test", "", {{"v", {"", "d", {}}}}}};

  Context ctx =
      Context()
          .WithValue(ContextServerIndex, 1)
          .WithValue(ContextServerVariables, Vars{{"v", "general"}})
          .WithValue(ContextOperationServerIndices, std::map<std::string, int>{{"G.Zero", 0}})
          .WithValue(ContextOperationServerVariables,
                     std::map<std::string, Vars>{{"G.Own", {{"v", "mine"}}}});
  // "G.Other" appears in no per-operation map, so index 1 and the value "general" both come from
  // the general entries.
  EXPECT_EQ(*cfg.ServerURLWithContext(&ctx, "G.Other"), "https://one.test/general");
  // The per-operation index 0 beats the general 1. The first server declares no variables, so "v"
  // has no effect.
  EXPECT_EQ(*cfg.ServerURLWithContext(&ctx, "G.Zero"), "https://zero.test");
  // Its own list, although the general index (1) is beyond it: the
  // per-operation index map has no entry, so the general index applies.
  auto own = cfg.ServerURLWithContext(&ctx, "G.Own");
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().Message(), "index 1 out of range 0");
  // WithValue replaces the whole index map under that key, so "G.Zero" is gone from `own_ctx`,
  // while `ctx` keeps its map.
  Context own_ctx =
      ctx.WithValue(ContextOperationServerIndices, std::map<std::string, int>{{"G.Own", 0}});
  // Index 0 now fits the operation's single server, and "mine" from its own variable map is used
  // in place of "general".
  EXPECT_EQ(*cfg.ServerURLWithContext(&own_ctx, "G.Own"), "https://own-mine.test");

  // A position beyond the list is an error and does not fall back to the first server.
  Context one_only = Context().WithValue(ContextServerIndex, 1);
  Configuration single = NewConfiguration();
  auto out = single.ServerURLWithContext(&one_only, "V1AppApiService.AppDeploy");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "index 1 out of range 0");
}

TEST(ServerURLTest, WrongKindsInTheContextNameTheirType) {
  struct Case {
    contextKey key;
    std::any value;
    std::string want;
  };
  // Each value has a type close to the expected one, or an unrelated struct, since the readers
  // accept only the exact type. The two empty maps under the per-operation keys show that the type
  // is checked before the operation key is looked up.
  const std::vector<Case> cases = {
      {ContextServerIndex, std::string("1"), "Invalid type string should be int"},
      {ContextServerIndex, 1L, "Invalid type int64 should be int"},
      {ContextServerIndex, 1.5, "Invalid type float64 should be int"},
      {ContextOperationServerIndices, std::map<std::string, std::string>{},
       "Invalid type map[string]string should be map[string]int"},
      {ContextServerVariables, std::map<std::string, int>{},
       "ctx value of ContextServerVariables has invalid type map[string]int should be "
       "map[string]string"},
      {ContextOperationServerVariables, std::map<std::string, std::string>{},
       "ctx value of ContextOperationServerVariables has invalid type map[string]string "
       "should be map[string]map[string]string"},
      {ContextServerIndex, APIKey{}, "Invalid type sdk.APIKey should be int"},
  };
  Configuration cfg = NewConfiguration();
  for (const auto& c : cases) {
    Context ctx = Context().WithValue(c.key, c.value);
    // The index is read before the variables, so in the variable cases it must first resolve to 0
    // for their error to show.
    auto out = cfg.ServerURLWithContext(&ctx, "V1AppApiService.AppDeploy");
    ASSERT_FALSE(out) << c.want;
    EXPECT_EQ(out.error().Message(), c.want);
  }
}

TEST(ContextTest, KeysValuesAndCancellation) {
  EXPECT_EQ(ContextServerIndex.String(), "auth serverIndex");
  EXPECT_EQ(ContextAPIKeys.String(), "auth apiKeys");
  EXPECT_EQ(ContextOperationServerVariables.String(), "auth serverOperationVariables");

  Context base = Context().WithValue(ContextServerIndex, 2);
  // Setting the same key again must leave the parent's value alone: `base` still holds 2 after
  // `derived` gets 3.
  Context derived = base.WithValue(ContextServerIndex, 3);
  EXPECT_EQ(std::any_cast<int>(*base.Value(ContextServerIndex)), 2);
  EXPECT_EQ(std::any_cast<int>(*derived.Value(ContextServerIndex)), 3);
  EXPECT_EQ(base.Value(ContextAPIKeys), nullptr);
  // An empty std::any is stored under the key, yet Value reports it as absent.
  EXPECT_EQ(Context().WithValue(ContextServerIndex, std::any()).Value(ContextServerIndex), nullptr);

  // Cancelling the middle context of a chain of three must reach the one derived from it but not
  // the one it came from.
  auto [child, cancel] = base.WithCancel();
  auto [grandchild, cancel2] = child.WithCancel();
  EXPECT_FALSE(grandchild.Cancelled());
  cancel();
  EXPECT_TRUE(child.Cancelled());
  EXPECT_TRUE(grandchild.Cancelled());
  EXPECT_FALSE(base.Cancelled());
  (void)cancel2;
}

}  // namespace
}  // namespace sdk
