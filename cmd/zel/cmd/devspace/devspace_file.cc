/*
 * Builds an application's DevSpace profile from a template and merges it into the DevSpace file,
 * next to a pre-deploy script. SaveDevspaceFile drives the work: it takes the folder lock, loads
 * the existing file or the built-in default, renders and parses the profile, merges it by name,
 * then writes the file and the script. The rendered text is parsed before anything is written, so
 * a bad rendering leaves the existing file alone. Failures in loading, rendering, parsing and
 * writing are logged in detail and returned as a short message.
 */
#include "cmd/zel/cmd/devspace/devspace_file.h"

#include "cmd/zel/cmd/configure/aws_cli.h"

#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/strutil/quote.h"

namespace cmd::devspace {

// Every value stands inside a double-quoted scalar (and is escaped for it),
// so no value can end its scalar and add keys; the port is an integer.
const std::string_view kProfileTemplate = R"yaml(name: "[[ .DevspaceContext ]]"
replace:
  vars:
    - name: IMAGE
      value: "[[ .ContainerRegistryUrl ]][[ .ContainerRegistryRoot ]]/[[ .AppName ]]"
  pullSecrets:
    - registry: "[[ .ContainerRegistryUrl ]]"
  images:
    "[[ .AppName ]]":
      image: ${IMAGE}
      tags:
        - ds_${devspace.git.commit}
      createPullSecret: true
  deployments:
    - name: "[[ .AppName ]]"
      helm:
        chart:
          name: ".devspace/chart-repo/charts/[[ .ServiceType ]]"
        values:
          image: "${runtime.images.[[ .AppName ]].image}"
          imageTag: "${runtime.images.[[ .AppName ]].tag}"
        valuesFiles:
          - "[[ .ValuesFile ]]"
  hooks:
    - events: ["before:deploy"]
      command: "zel devspace-hook --env [[ .EnvironmentName | shell ]] --cluster [[ .ClusterName | shell ]] --app [[ .AppName | shell ]] --namespace [[ .ClusterNamespace | shell ]] --context [[ .ClusterContext | shell ]]"
merge:
  dev:
    ports:
      - imageSelector: ${IMAGE}
        forward:
          - port: [[ .AppPort ]]
)yaml";

// The starting point when the folder has no DevSpace file yet. The empty lists are filled through
// the profile: its `replace` section supplies vars, images, deployments and hooks, and its `merge`
// section adds the port. `${IMAGE}` is a DevSpace variable that the profile defines, not a
// placeholder of the template engine, which uses `[[ ]]`.
const std::string_view kDefaultDevspaceConfig = R"yaml(version: v1beta11
vars: []
pullSecrets: []
images: {}
deployments: []
hooks: []
dev:
  ports: []
  sync:
    - imageSelector: ${IMAGE}
      excludePaths:
        - .zel/
        - .github/
        - .devspace/
        - Dockerfile
      uploadExcludePaths:
        - Dockerfile
profiles:
  - name: dummy
)yaml";

// Written out unchanged by SaveDevspaceFile. The raw string keeps the backslashes that bash, grep
// and sed need, as in `\033` and `\"$1\"`. In the script, `member helm_branch` on the sample
// answer first cuts out `"helm_branch":"v0.6.0"`, then strips the key and the closing quote,
// leaving v0.6.0. A missing member gives an empty string, which the check after it refuses.
const std::string_view kPreDeployScriptText = R"script(#!/usr/bin/env bash
# Runs before a DevSpace deployment, outside zel, what `zel devspace-hook`
# does: checks the kubectl context and namespace, then brings the platform's
# helm charts into .devspace/chart-repo (a pull when the copy follows the
# repository and branch the platform names, a fresh clone otherwise).
#
# Usage: pre_deploy_script.sh ENVIRONMENT CLUSTER APP NAMESPACE CONTEXT

ENV_NAME="$1"
CLUSTER_NAME="$2"
APP_NAME="$3"
EXPECTED_NAMESPACE="$4"
EXPECTED_CONTEXT="$5"

# Replaced by the values the platform sends, whose answer has this shape:
# {"devspace":{"helm_repo":"https://charts.example.invalid/charts.git","helm_branch":"v0.6.0"}}
HELM_REPO="INVALID"
HELM_BRANCH="INVALID"
CHART_DIR=".devspace/chart-repo"

RED='\033[0;31m'
RESET='\033[0m'

current_context=$(kubectl config current-context) || exit 1
current_namespace=$(kubectl config view --minify -o jsonpath='{..namespace}') || exit 1

if [[ "$current_context" != "$EXPECTED_CONTEXT" || "$current_namespace" != "$EXPECTED_NAMESPACE" ]]; then
  printf "${RED} %s${RESET}" "Devspace Deployment Context seems to be set incorrectly, Do you still wish to continue with deployment(y/n) : "
  read -r -n 1 answer
  echo
  if [[ "$answer" != "y" && "$answer" != "Y" ]]; then
    exit 1
  fi
fi

config=$(zel server-config --env "$ENV_NAME" --cluster "$CLUSTER_NAME" --app "$APP_NAME") || exit 1

# The text of one string member of the answer.
member() {
  printf '%s' "$config" | tr -d '\n' | grep -o "\"$1\"[[:space:]]*:[[:space:]]*\"[^\"]*\"" |
    sed -e "s/^\"$1\"[[:space:]]*:[[:space:]]*\"//" -e 's/"$//'
}
HELM_REPO=$(member helm_repo)
HELM_BRANCH=$(member helm_branch)
echo "$HELM_REPO"
echo "$HELM_BRANCH"

# Values from the platform are never taken as git options.
if [[ -z "$HELM_REPO" || "$HELM_REPO" == -* || -z "$HELM_BRANCH" || "$HELM_BRANCH" == -* ]]; then
  echo "refusing the chart repository or branch sent by the platform" >&2
  exit 1
fi
if [[ -L ".devspace" || -L "$CHART_DIR" ]]; then
  echo "refusing to use $CHART_DIR: it is a symbolic link" >&2
  exit 1
fi

fresh_clone() {
  mkdir -p -- "$CHART_DIR" || exit 1
  git clone --single-branch --branch "$HELM_BRANCH" -- "$HELM_REPO" "$CHART_DIR" || exit 1
}

if [[ -d "$CHART_DIR/.git" ]]; then
  remote=$(git -C "$CHART_DIR" config --get remote.origin.url) || exit 1
  branch=$(git -C "$CHART_DIR" rev-parse --abbrev-ref HEAD) || exit 1
  if [[ "$remote" == "$HELM_REPO" && "$branch" == "$HELM_BRANCH" ]]; then
    git -C "$CHART_DIR" pull -- origin "$HELM_BRANCH" || exit 1
  else
    echo "current branch is not same required. Resetting local repo...."
    rm -rf -- "$CHART_DIR" || exit 1
    fresh_clone
  fi
else
  echo "Local Repo not found. Pulling fresh local repo...."
  fresh_clone
fi
)script";

namespace {

// The text inside a double-quoted YAML scalar that reads back as `s`.
std::string DoubleQuotedBody(std::string_view s) {
  // Drops the first and last character, which are the quotes, because the template already has its
  // own. For a"b the quoted form is "a\"b" and the result is a\"b.
  std::string quoted = yamlio::Quote(s);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

// Gives the configuration that a profile is merged into, as a mapping in each successful case: the
// parsed file, the built-in default when there is no file, or an empty mapping when the file has
// no content. A failed existence check is an error and not taken as absence, which would replace a
// file that could not be examined.
errors::Result<yamlio::YamlValue> LoadExistingDevspaceConfigContent(files::Disk& disk) {
  auto exists = disk.Exists(kDevspaceFile);
  if (!exists) return exists.error();
  errors::Result<YAML::Node> node =
      *exists ? files::ReadAndParse(kDevspaceFile, "yaml", files::Input::kDefinitionFile, disk)
              : yamlio::ParseYAML(kDefaultDevspaceConfig);
  if (!node) return node.error();
  // An empty or comment-only file parses to null, which is accepted as a configuration without
  // keys.
  if (node->IsNull()) return yamlio::YamlValue::Map();
  if (!node->IsMap()) {
    return errors::Error("yaml: unmarshal errors:\n  line " +
                         std::to_string(node->Mark().line + 1) +
                         ": cannot unmarshal the document into a mapping");
  }
  return yamlio::FromNode(*node);
}

// Fills the profile template and returns its YAML text. `values` is taken by copy because the
// profile's name is added to it. Two kinds of quoting are at work: `shell` makes a value one word
// of the hook's command line, and DoubleQuotedBody fits text into the double-quoted scalar around
// it.
errors::Result<std::string> RenderProfile(const std::string& profile, tmpl::Values values) {
  auto t = tmpl::Template::Parse("devspace-profile.yaml", kProfileTemplate,
                                 {{"shell", strutil::ShellWord}});
  if (!t) {
    logger::Log().Error("devspace-init error while loading profile template: {}",
                        t.error().Message());
    return errors::Error("error while loading profile template");
  }
  // Overwrites a DevspaceContext the caller may have passed, so the rendered name is the `profile`
  // argument.
  values["DevspaceContext"] = profile;
  auto text = t->Render(values, DoubleQuotedBody);
  if (!text) {
    logger::Log().Error("devspace-init error while filling data in profile template: {}",
                        text.error().Message());
    return errors::Error("error while filling data in profile template");
  }
  return text;
}

namespace {

// What a scalar reads back as, for telling a name "1" from a name 1.
yamlio::ScalarKind KindOf(const yamlio::YamlValue& v) {
  // Quoted text is a string whatever it looks like, while a plain scalar is resolved from its
  // spelling. So "1" in quotes is a string and a bare 1 a number, but api with or without quotes
  // is a string both times.
  return v.kind == yamlio::YamlValue::Kind::kText ? yamlio::ScalarKind::kString
                                                  : yamlio::ResolvePlain(v.text);
}

// Finds the first value under `key`, or null when `map` is not a mapping or lacks the key. The
// pointer leads into `map` and holds until its items change.
const yamlio::YamlValue* Member(const yamlio::YamlValue& map, std::string_view key) {
  if (map.kind != yamlio::YamlValue::Kind::kMap) return nullptr;
  for (const auto& [k, v] : map.items) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Decides whether two profile names are the same in kind and text, so the number 1 does not match
// the string "1". Names that are lists or mappings do not match anything, not even an equal one.
bool SameName(const yamlio::YamlValue* a, const yamlio::YamlValue* b) {
  // Two missing names count as equal, and a missing one differs from a present one.
  if (a == nullptr || b == nullptr) return a == b;
  bool a_scalar =
      a->kind == yamlio::YamlValue::Kind::kText || a->kind == yamlio::YamlValue::Kind::kPlain;
  bool b_scalar =
      b->kind == yamlio::YamlValue::Kind::kText || b->kind == yamlio::YamlValue::Kind::kPlain;
  return a_scalar && b_scalar && KindOf(*a) == KindOf(*b) && a->text == b->text;
}

}  // namespace

// Puts `profile` into the configuration's list, in place of an entry of the same name or at the
// end. Merging "a" into [dummy, a, b] keeps the order and swaps the second entry; merging "c"
// appends a fourth. `name` points into `profile`, so that must not be a part of `config`, whose
// entries are overwritten here.
void MergeProfile(yamlio::YamlValue& config, const yamlio::YamlValue& profile) {
  const yamlio::YamlValue* name = Member(profile, "name");
  yamlio::YamlValue* profiles = nullptr;
  for (auto& [k, v] : config.items) {
    if (k == "profiles") profiles = &v;
  }
  if (profiles == nullptr) {
    config.Add("profiles", yamlio::YamlValue::List());
    // Relies on Add placing the new key last. The pointer is taken after the insertion, which may
    // move the items in memory.
    profiles = &config.items.back().second;
  }
  // A bare `profiles:` key is null and not a list. It is turned into an empty list so that the
  // entry added below belongs to a real one; another value found there is discarded.
  if (profiles->kind != yamlio::YamlValue::Kind::kList) *profiles = yamlio::YamlValue::List();
  bool replaced = false;
  for (auto& entry : profiles->list) {
    // The mapping check matters for a profile without a name: a scalar entry has no name either,
    // and SameName would call the two equal. The loop runs on after a match, so entries that share
    // the name are all replaced.
    if (entry.kind == yamlio::YamlValue::Kind::kMap && SameName(Member(entry, "name"), name)) {
      entry = profile;
      replaced = true;
    }
  }
  if (!replaced) profiles->list.push_back(profile);
}

errors::Result<std::string> SaveDevspaceFile(cli::Platform& p, const std::string& profile,
                                             tmpl::Values values) {
  // Runs at the same time in this folder take turns at reading, merging and
  // writing, so that each keeps the others' profiles.
  auto lock = configure::LockToolFolder(p);
  // A failed lock takes the same path as a failed load, so the file is not read without it. `lock`
  // is a local of this function and stays in scope until the return, past the writes below.
  errors::Result<yamlio::YamlValue> config =
      lock ? LoadExistingDevspaceConfigContent(p.disk) : lock.error();
  if (!config) {
    logger::Log().Error("devspace-init error while loading data for devspace file: {}",
                        config.error().Message());
    return errors::Error("error while loading data for devspace file");
  }
  auto text = RenderProfile(profile, std::move(values));
  if (!text) return text.error();
  auto node = yamlio::ParseYAML(*text);
  // Turns a parsed result of the wrong shape into an error, so that one branch handles it together
  // with a syntax error. MergeProfile needs a mapping to find the profile's name.
  if (node && !node->IsMap()) node = errors::Error("the profile is not a mapping");
  if (!node) {
    logger::Log().Error("devspace-init error while unmarshalling profile template content: {} : {}",
                        *text, node.error().Message());
    return errors::Error("devspace-init error while unmarshalling profile template content");
  }
  MergeProfile(*config, yamlio::FromNode(*node));

  // Not owner-only, unlike the generated registry file. From here on the folder is changed: a
  // failure in the script steps below leaves the merged configuration in place.
  if (auto st = files::WriteYAML(*config, kDevspaceFile, false, p.disk); !st) {
    logger::Log().Error("devspace-init error while saving template content: {}",
                        st.error().Message());
    return errors::Error("error while saving template content");
  }
  // The script is rewritten on each run that gets this far, so local edits to it do not last.
  if (auto st = files::WriteFile(kPreDeployScriptText, kPreDeployScript, false, p.disk); !st) {
    logger::Log().Error("devspace-init error while creating/replacing pre deploy script: {}",
                        st.error().Message());
    return errors::Error("error while creating/replacing pre deploy script");
  }
  // Comes after the write, since the file must exist before its mode can change. A failure here
  // returns the run's own error, without the log line the earlier steps add.
  auto chmod =
      proc::OutputOrError(p.runner, {.program = "chmod", .args = {"+x", kPreDeployScript}});
  if (!chmod) return chmod.error();
  return std::string(kDevspaceFile);
}

}  // namespace cmd::devspace
