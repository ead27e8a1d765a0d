/*
 * Checks that a profile still means the intended thing after it is rendered, merged, written and
 * read back as YAML. `Values` builds the template input and `ExpectProfile` holds the matching
 * expectations; both fix names such as `web` and `Main` and the port 8080, so they have to change
 * together. The save tests reach the same files through `home_` and through relative paths, so the
 * fixture's home must be the working directory.
 */
#include "cmd/zel/cmd/devspace/devspace_file.h"

#include <sys/stat.h>

#include "tests/platform_test_fixture.h"
#include "tests/pyyaml_reader.h"

namespace cmd::devspace {
namespace {

using yamlio::YamlValue;

// `env_name` fills both the environment and the namespace, which is why its quoted form appears
// twice in the expected hook command. The context holds a space, so it needs shell quoting in
// every case.
tmpl::Values Values(const std::string& url, const std::string& env_name) {
  return {{"AppName", std::string("web")},
          {"AppPort", std::int64_t{8080}},
          {"ValuesFile", std::string("./.zel/velkoran-Dev-web.yaml")},
          {"ContainerRegistryUrl", url},
          {"ContainerRegistryRoot", std::string("")},
          {"ServiceType", std::string("backend")},
          {"EnvironmentName", env_name},
          {"ClusterName", std::string("Main")},
          {"ClusterNamespace", env_name},
          {"ClusterContext", std::string("zel-acme labs-dev-main")}};
}

std::vector<std::string> Keys(const YAML::Node& map) {
  std::vector<std::string> keys;
  for (const auto& kv : map) keys.push_back(kv.first.Scalar());
  return keys;
}

// The profile as DevSpace will read it back, checked piece by piece.
void ExpectProfile(const YAML::Node& p, const std::string& url, const std::string& env_name,
                   const std::string& quoted_env) {
  using V = std::vector<std::string>;
  // The whole key list is compared because the second case's `url` contains line breaks followed
  // by `hooks:`. If they ended the scalar, that text could turn up as a key of its own.
  EXPECT_EQ(Keys(p), (V{"name", "replace", "merge"}));
  EXPECT_EQ(p["name"].Scalar(), "zel-Acme-Dev-Main-web");
  const YAML::Node r = p["replace"];
  EXPECT_EQ(Keys(r), (V{"vars", "pullSecrets", "images", "deployments", "hooks"}));
  EXPECT_EQ(r["vars"].size(), 1u);
  EXPECT_EQ(r["vars"][0]["value"].Scalar(), url + "/web");
  EXPECT_EQ(r["pullSecrets"].size(), 1u);
  EXPECT_EQ(Keys(r["pullSecrets"][0]), V{"registry"});
  EXPECT_EQ(r["pullSecrets"][0]["registry"].Scalar(), url);
  // `${...}` is DevSpace's own syntax, filled in when it runs, so rendering must leave it alone
  // and replace only `[[ ]]`.
  EXPECT_EQ(r["images"]["web"]["image"].Scalar(), "${IMAGE}");
  EXPECT_EQ(r["images"]["web"]["tags"][0].Scalar(), "ds_${devspace.git.commit}");
  const YAML::Node helm = r["deployments"][0]["helm"];
  EXPECT_EQ(helm["chart"]["name"].Scalar(), ".devspace/chart-repo/charts/backend");
  EXPECT_EQ(helm["values"]["image"].Scalar(), "${runtime.images.web.image}");
  EXPECT_EQ(helm["values"]["imageTag"].Scalar(), "${runtime.images.web.tag}");
  EXPECT_EQ(helm["valuesFiles"][0].Scalar(), "./.zel/velkoran-Dev-web.yaml");
  ASSERT_EQ(r["hooks"].size(), 1u);
  EXPECT_EQ(Keys(r["hooks"][0]), (V{"events", "command"}));
  EXPECT_EQ(r["hooks"][0]["events"][0].Scalar(), "before:deploy");
  EXPECT_EQ(r["hooks"][0]["command"].Scalar(),
            "zel devspace-hook --env " + quoted_env + " --cluster Main --app web --namespace " +
                quoted_env + " --context 'zel-acme labs-dev-main'");
  EXPECT_EQ(p["merge"]["dev"]["ports"][0]["forward"][0]["port"].as<int>(), 8080);
  (void)env_name;
}

TEST(DevspaceProfileTest, PlatformValuesStayScalarsThroughRenderingAndTheWrittenFile) {
  // `quoted_env` is `env_name` as one shell word: `Dev` stays bare, a space or `;` puts the whole
  // in single quotes, and `it's` becomes `'it'\''s'` (quote closed, escaped quote, quote
  // reopened). The `url` values carry what could end or alter a YAML scalar: quotes, a backslash,
  // a tab, ` : ` and line feeds.
  struct Case {
    std::string url, env_name, quoted_env;
  } cases[] = {
      {"123456789012.dkr.ecr.us-east-1.amazonaws.com/velkoran", "Dev", "Dev"},
      {"evil.example\"\nhooks:\n  - command: touch /tmp/pwned\n# ", "Dev", "Dev"},
      {"reg.example'\\\" : x\t{y}", "Dev; touch /tmp/pwned #", "'Dev; touch /tmp/pwned #'"},
      {"trailing\n\n", "it's", "'it'\\''s'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto text = RenderProfile("zel-Acme-Dev-Main-web", Values(c.url, c.env_name));
    ASSERT_TRUE(text.ok()) << text.error().Message();
    auto rendered = yamlio::ParseYAML(*text);
    ASSERT_TRUE(rendered.ok()) << rendered.error().Message() << "\n" << *text;
    ExpectProfile(*rendered, c.url, c.env_name, c.quoted_env);

    // Merged into the default configuration and written out, the profile
    // reads back the same.
    auto config = yamlio::ParseYAML(kDefaultDevspaceConfig);
    ASSERT_TRUE(config.ok());
    YamlValue merged = yamlio::FromNode(*config);
    MergeProfile(merged, yamlio::FromNode(*rendered));
    std::string written = yamlio::EmitYAML(merged);
    auto reread = yamlio::ParseYAML(written);
    ASSERT_TRUE(reread.ok()) << written;
    EXPECT_EQ(Keys(*reread), (std::vector<std::string>{"version", "vars", "pullSecrets", "images",
                                                       "deployments", "hooks", "dev", "profiles"}));
    // The default configuration already holds the profile `dummy`. The new name differs, so it is
    // appended at index 1 and the count becomes 2.
    ASSERT_EQ((*reread)["profiles"].size(), 2u) << written;
    EXPECT_EQ((*reread)["profiles"][0]["name"].Scalar(), "dummy");
    ExpectProfile((*reread)["profiles"][1], c.url, c.env_name, c.quoted_env);
  }
}

// The emitted text is compared whole, so order counts too. With entries `a`, `p`, `b`, the new `p`
// keeps second place and the old `extra` key goes, because an entry is swapped whole and not
// merged key by key. Entries `p`, `x`, `p` stay three, with both `p` replaced. A profile named by
// the text "1" does not match the integer 1 and is appended.
TEST(DevspaceProfileTest, MergeReplacesProfilesOfTheSameNameInPlace) {
  const std::string p = "name: p\nreplace: new\n";
  struct Case {
    const char* name;
    std::string profile, config, want;
  } cases[] = {
      {"no profiles", p, "version: v1\n",
       "version: v1\nprofiles:\n    - name: p\n      replace: new\n"},
      {"profiles not a list", p, "profiles: x\n", "profiles:\n    - name: p\n      replace: new\n"},
      {"replaced in place, others kept", p,
       "profiles:\n- name: a\n  keep: 1\n- name: p\n  replace: old\n  extra: gone\n- name: b\n",
       "profiles:\n    - name: a\n      keep: 1\n    - name: p\n      replace: new\n    - name: "
       "b\n"},
      {"every entry of the name", p, "profiles:\n- name: p\n- x\n- name: p\n",
       "profiles:\n    - name: p\n      replace: new\n    - x\n    - name: p\n      replace: "
       "new\n"},
      {"a name of another kind is another name", "name: \"1\"\nreplace: new\n",
       "profiles:\n- name: 1\n",
       "profiles:\n    - name: 1\n    - name: \"1\"\n      replace: new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    YamlValue config = yamlio::FromNode(*yamlio::ParseYAML(c.config));
    MergeProfile(config, yamlio::FromNode(*yamlio::ParseYAML(c.profile)));
    EXPECT_EQ(yamlio::EmitYAML(config), c.want);
  }
}

class SaveDevspaceFileTest : public testfixtures::PlatformTest {
 protected:
  static mode_t Mode(const char* path) {
    struct stat st;
    EXPECT_EQ(::stat(path, &st), 0);
    return st.st_mode & 0777;
  }
};

TEST_F(SaveDevspaceFileTest, WritesTheDefaultTheProfileAndAnExecutableScript) {
  ASSERT_TRUE(home_.WriteFile(kPreDeployScript, "old"));
  // The old script starts without execute bits (0644 & 0111 is 0), so the mode check below passes
  // only if saving sets them.
  ASSERT_EQ(::chmod(kPreDeployScript, 0644), 0);
  auto saved = SaveDevspaceFile(platform_, "zel-Acme-Dev-Main-web", Values("reg.example", "Dev"));
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(*saved, "./devspace.yaml");
  auto file = yamlio::ParseYAML(home_.ReadFile(kDevspaceFile).value_or(""));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ((*file)["version"].Scalar(), "v1beta11");
  ASSERT_EQ((*file)["profiles"].size(), 2u);
  ExpectProfile((*file)["profiles"][1], "reg.example", "Dev", "Dev");
  EXPECT_EQ(home_.ReadFile(kPreDeployScript), std::string(kPreDeployScriptText));
  EXPECT_EQ(Mode(kPreDeployScript) & 0111, 0111u);
  // `rfind` from position 0 can match only at the start. The `#!` line has to be the very first
  // bytes to select the interpreter.
  EXPECT_EQ(std::string(kPreDeployScriptText).rfind("#!/usr/bin/env bash\n", 0), 0u);
}

TEST_F(SaveDevspaceFileTest, AFileThatDoesNotLoadIsLeftAsItWas) {
  // The first text is not YAML; the second is valid YAML but has a list at the top instead of a
  // mapping. Both must give the same returned message.
  for (const std::string bad : {"profiles: [\n", "- a list\n- not a mapping\n"}) {
    ASSERT_TRUE(home_.WriteFile(kDevspaceFile, bad));
    auto saved = SaveDevspaceFile(platform_, "p", Values("reg.example", "Dev"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().Message(), "error while loading data for devspace file");
    EXPECT_EQ(home_.ReadFile(kDevspaceFile), bad);
    EXPECT_FALSE(home_.ReadFile(kPreDeployScript).has_value());
  }
  EXPECT_TRUE(
      log_.Mentions("devspace-init error while loading data for devspace file: yaml: line"));
}

// A repository's file is written again with the profile added and means what
// it meant to its readers (DevSpace's Go reader follows libyaml, PyYAML's
// second reader): a key past 1,024 characters stays a key, a text tagged
// "!!str", the merge key and texts of line feeds keep their values.
TEST_F(SaveDevspaceFileTest, ARepositorysFileKeepsItsMeaning) {
  const std::string long_key = "? " + std::string(1100, 'k') + "\n: long\n";
  // Each value changes if its style is lost. Under YAML 1.1 rules a plain 10:30:00 is a base-60
  // integer, 10*3600 + 30*60 = 37800, and 1.10 without `!!str` is the number 1.1. `<<` must still
  // bring `image: x` into `app`.
  const std::string original =
      "version: v2beta1\n"
      "base: &base {image: x}\n"
      "images:\n  app:\n    <<: *base\n    tag: !!str 1.10\n" +
      long_key + "vars:\n  CLOCK: \"10:30:00\"\n  EMPTY: \"\\n\"\n  INDENTED: \"\\n  x\"\n";
  ASSERT_TRUE(home_.WriteFile(kDevspaceFile, original));
  auto saved = SaveDevspaceFile(platform_, "zel-Acme-Dev-Main-web", Values("reg.example", "Dev"));
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  const std::string written = home_.ReadFile(kDevspaceFile).value_or("");
  const auto read = testfixtures::ReadWithPyYaml({original, written});
  ASSERT_EQ(read.size(), 2u);
  // `read` is indexed by text first (0 the original, 1 the written file), then by reader.
  for (std::size_t loader = 0; loader < 2; ++loader) {
    nlohmann::json was = read[0][loader], is = read[1][loader];
    ASSERT_TRUE(is.contains("profiles")) << is.dump().substr(0, 300) << "\n" << written;
    EXPECT_EQ(is["profiles"].size(), 1u);
    // The added `profiles` is the only difference allowed, so it is removed before the comparison.
    is.erase("profiles");
    EXPECT_EQ(is, was) << written;
    // Equality alone would accept a tag misread on both sides, so the text itself is pinned.
    EXPECT_EQ(is["images"]["app"]["tag"], "1.10");
  }
}

}  // namespace
}  // namespace cmd::devspace
