/*
 * Deploys an application through the platform's API, by one of two routes chosen from the type
 * flag. The command builder binds flags to a shared options object, which RunDeploy reads after
 * loading the values file. Types custom and addon go through DeployChart, which resolves the
 * cluster, looks for an existing deployment and then creates, upserts or resyncs it. Any other
 * type sends the file, base64-encoded, in a single deploy request. Every failure returns at once,
 * so no later request is sent.
 */
#include "cmd/zel/cmd/app/deploy.h"

#include "pkg/cli/api_client.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/sdk/apis.h"
#include "pkg/sdk/model/models.h"

namespace cmd::app {
namespace {

constexpr char kDeploymentType[] = "kube-argocd";
// The two values of input_from: whether a chart's values come from the platform's form or from the
// text of a values file.
constexpr char kFormValues[] = "form_values";
constexpr char kRawValues[] = "raw_values";

// What one custom or add-on deploy works with.
struct ChartDeploy {
  // Both references point at objects owned by RunDeploy or its caller, so a ChartDeploy must not
  // outlive that call.
  sdk::APIClient& client;
  const AppDeployOptions& o;
  std::string raw_values;
  std::string input_from;
};

// The chart configuration of a create or update, every text key present.
sdk::CommonsKubeChartConfig NewKubeChartConfig(const ChartDeploy& d, const std::string& repo_name,
                                               const std::string& chart_name) {
  // Settings come from the flags alone, and unset ones go out as empty strings. For an add-on both
  // name arguments are empty, and the chart is identified by its add-on id.
  const CustomAddonAppDeployOptions& c = d.o.CustomDeploy;
  sdk::CommonsChartConfig chart;
  chart.SetAddonId(c.Addon);
  chart.SetChartName(chart_name);
  chart.SetRepoName(repo_name);
  chart.SetRepoUrl(c.RepoURL);
  chart.SetVersion(c.ChartVersion);
  chart.SetRawValues(d.raw_values);
  chart.SetInputFrom(d.input_from);
  // An add-on deployed without a values file takes its values from the form.
  if (d.input_from == kFormValues) chart.SetFormValues(nlohmann::json::object());
  sdk::CommonsKubeChartConfig config;
  config.SetKubeChartConfigType(c.Type);
  config.SetNamespace(c.Namespace);
  config.SetChart(std::move(chart));
  return config;
}

sdk::CommonsDeploymentConfigMap ConfigMap(sdk::CommonsKubeChartConfig kube) {
  sdk::CommonsDeploymentConfigMap map;
  map.SetKubeChartConfig(std::move(kube));
  return map;
}

// The stored chart as received, without its form values and marked as
// taking raw values.
sdk::CommonsChartConfig ResyncChart(const sdk::CommonsChartConfig& in) {
  sdk::CommonsChartConfig out;
  // Each key is copied only when present, so one missing from the stored chart stays missing
  // instead of being sent as an empty string.
  if (in.HasAddonId()) out.SetAddonId(in.GetAddonId());
  if (in.HasChartName()) out.SetChartName(in.GetChartName());
  if (in.HasRawValues()) out.SetRawValues(in.GetRawValues());
  if (in.HasRepoName()) out.SetRepoName(in.GetRepoName());
  if (in.HasRepoUrl()) out.SetRepoUrl(in.GetRepoUrl());
  if (in.HasVersion()) out.SetVersion(in.GetVersion());
  out.SetInputFrom(kRawValues);
  // Carries over keys the model has no field for, which the update would otherwise drop.
  out.SetAdditionalProperties(in.AdditionalProperties());
  return out;
}

// The id of the cluster named by the flags. An environment or cluster that
// is not found ends the deploy: going on would list, create or update
// deployments with an empty or "0" cluster id.
errors::Result<std::string> FindClusterId(const ChartDeploy& d) {
  const CustomAddonAppDeployOptions& c = d.o.CustomDeploy;
  // Resolved in two steps, because resources are looked up by environment id: name and region give
  // the environment, then its id and the cluster name give the cluster.
  auto envs = d.client.V1EnvironmentApi->ListEnvironments(sdk::Context())
                  .Name(c.EnvironmentName)
                  .Region(c.Region)
                  .Execute();
  if (!envs.status) return envs.status.error();
  int32_t environment_id = 0;
  for (const auto& env : envs.result) {
    // The name is compared again for an exact match, whatever the server's filter let through.
    // Region is checked only by the query, and the first match wins.
    if (env.GetName() == c.EnvironmentName) {
      environment_id = env.GetId();
      break;
    }
  }
  // 0 doubles as the "not found" mark, so an environment reported with id 0 is refused too.
  if (environment_id == 0) {
    return errors::Error("no environment named \"" + c.EnvironmentName + "\" found in region \"" +
                         c.Region + "\"");
  }
  const std::string env_id = std::to_string(environment_id);
  auto resources = d.client.V1InfraApi->GetResources(sdk::Context())
                       .EnvironmentId(env_id)
                       .Name(c.ClusterName)
                       .Execute();
  if (!resources.status) {
    logger::Log().Error("Error fetching cluster id for cluster name {} and environment id {}",
                        c.ClusterName, env_id);
    return resources.status.error();
  }
  for (const auto& r : resources.result) {
    const std::string& type = r.GetResourceType();
    // Other resources may share the cluster's name, so only the three cluster types count, and an
    // entry without an id is passed over.
    if (r.GetName() == c.ClusterName && (type == "kube" || type == "gke" || type == "eks") &&
        !r.GetId().empty()) {
      return r.GetId();
    }
  }
  return errors::Error("no cluster named \"" + c.ClusterName + "\" found in environment \"" +
                       c.EnvironmentName + "\"");
}

// Creates the deployment when the cluster has none of this name; otherwise updates it, from the
// flags with upsert or from its stored configuration without.
errors::Status DeployChart(ChartDeploy& d) {
  const CustomAddonAppDeployOptions& c = d.o.CustomDeploy;
  std::string cluster_id = c.ClusterId;
  // An explicit cluster id wins: the environment, region and cluster name flags are then not
  // consulted.
  if (cluster_id.empty()) {
    auto found = FindClusterId(d);
    if (!found) return found.error();
    cluster_id = *found;
  }
  std::string repo_name, chart_name;
  if (c.Type == "custom") {
    // Exactly one slash is accepted: "myrepo/web" splits into "myrepo" and "web", while "web" and
    // "a/b/web" are refused.
    const std::size_t slash = c.Chart.find('/');
    if (slash == std::string::npos || c.Chart.find('/', slash + 1) != std::string::npos) {
      return errors::Error("invalid chart name: " + c.Chart +
                           ". Must be of the format repoName/chartName");
    }
    repo_name = c.Chart.substr(0, slash);
    chart_name = c.Chart.substr(slash + 1);
  }

  // App name and cluster together decide between create and update, so the same name on another
  // cluster does not count as existing.
  auto listed = d.client.V1DeploymentApi->ListDeployments(sdk::Context())
                    .Name(c.AppName)
                    .InfraId(cluster_id)
                    .Execute();
  if (!listed.status) return listed.status.error();

  if (listed.result.empty()) {
    // Only an empty file is refused here. An add-on deployed without a file has input_from
    // form_values and goes on to be created.
    if (d.input_from == kRawValues && d.raw_values.empty()) {
      return errors::Error("error: empty values file passed for creating addon.");
    }
    sdk::CommonsCreateDeploymentInput body;
    body.SetInfraId(cluster_id);
    body.SetName(c.AppName);
    body.SetType(kDeploymentType);
    body.SetConfig(ConfigMap(NewKubeChartConfig(d, repo_name, chart_name)));
    auto created =
        d.client.V1DeploymentApi->CreateDeployment(sdk::Context()).Body(std::move(body)).Execute();
    if (!created.status) return created.status.error();
    // A successful reply without a body is still a success; the log line then shows the id of a
    // default-constructed configuration.
    logger::Log().Info("App create triggered: ID[{}]",
                       created.result.value_or(sdk::CommonsDeploymentConfig()).GetId());
    return errors::Ok();
  }

  // Refers into listed.result, as do the pointers taken from it below, so listed has to stay alive
  // until the update is sent.
  const sdk::CommonsDeploymentConfig& existing = listed.result.front();
  if (existing.GetId().empty()) {
    return errors::Error("deployment \"" + c.AppName + "\" has no id");
  }
  sdk::CommonsKubeChartConfig kube;
  if (d.o.Upsert) {
    // Upsert replaces the whole stored configuration, values included, so this also stops an
    // add-on given without a file.
    if (d.raw_values.empty()) return errors::Error("non empty values file needed for upsert");
    d.input_from = kRawValues;
    kube = NewKubeChartConfig(d, repo_name, chart_name);
  } else {
    auto [config, has_config] = existing.GetConfigurationOk();
    auto [stored, has_kube] =
        has_config ? config->GetKubeChartConfigOk()
                   : std::pair<const sdk::CommonsKubeChartConfig*, bool>{nullptr, false};
    // The order of the tests matters: stored is null when there is no configuration, and has_kube
    // guards the dereference.
    if (!has_kube || !stored->HasChart()) {
      return errors::Error("cannot resync deployment \"" + c.AppName +
                           "\": its stored configuration has no chart");
    }
    // Starting from a copy keeps the stored namespace, type and other settings; only the chart is
    // rebuilt. The file and chart flags of this call are not applied in a resync.
    kube = *stored;
    kube.SetChart(ResyncChart(stored->GetChart()));
  }
  sdk::CommonsUpdateDeploymentInput body;
  body.SetConfig(ConfigMap(std::move(kube)));
  auto updated = d.client.V1DeploymentApi->UpdateDeployment(sdk::Context(), existing.GetId())
                     .Body(std::move(body))
                     .Execute();
  if (!updated.status) return updated.status.error();
  const std::string id = updated.result.value_or(sdk::CommonsDeploymentConfig()).GetId();
  if (d.o.Upsert) {
    logger::Log().Info("App updated triggered: ID[{}]", id);
  } else {
    logger::Log().Info("App resynced triggered : ID[{}]", id);
  }
  return errors::Ok();
}

}  // namespace

// The preset carries what differs between the places this command is mounted, such as the platform
// and the deprecation text.
std::unique_ptr<command::Command> NewDeployCommand(AppDeployOptions preset,
                                                   cmdutil::RunOverride<AppDeployOptions> run) {
  // Flags write through raw pointers into this object, including those taken via cd. It lives on
  // the heap and is shared with the run function, so the addresses stay valid after this builder
  // returns.
  auto o = std::make_shared<AppDeployOptions>(std::move(preset));
  auto c = std::make_unique<command::Command>("deploy -f FILENAME [flags]");
  c->short_help = "Deploy an application using Velkoran";
  c->long_help =
      "Pass the zel.yaml file corresponding to your application. The command uses this zel.yaml "
      "file to deploy your application.";
  c->example = "zel app deploy -f zel.yaml";
  c->deprecated = o->deprecated;
  CustomAddonAppDeployOptions& cd = o->CustomDeploy;
  command::FlagSet& f = c->Flags();
  f.String("file", "f", &o->Filename, "", "File path for zel.yaml file or custom values file");
  f.Bool("dryRun", "d", &o->DryRun, false, "Dry Run, defaults to false if not provided");
  f.Bool("upsert", "u", &o->Upsert, false,
         "flag to denote if upsert is allowed in case of app already present");
  // The default, git, leads to the single deploy request at the end of RunDeploy; only custom and
  // addon use the chart, cluster and environment flags.
  f.String("type", "", &cd.Type, "git", "type of deployment, git, custom & addon. Default : git");
  f.String("repoUrl", "", &cd.RepoURL, "",
           "Repo URL for the helm repo. Only required if type is custom is passed");
  f.String("chart", "", &cd.Chart, "",
           "Chart for the app pass as 'repoName/chartName'. Only required if type is custom is "
           "passed");
  f.String("chartVersion", "", &cd.ChartVersion, "",
           "Chart version for the app. Only required if type is custom is passed");
  f.String("appName", "", &cd.AppName, "", "App name for the app. ");
  f.String("cluster", "", &cd.ClusterId, "",
           "Cluster id for the app. Required if type is custom/addon is passed");
  f.String("clusterName", "", &cd.ClusterName, "",
           "Cluster name for the app. Only required if '--custom' is passed");
  f.String("environmentName", "", &cd.EnvironmentName, "",
           "Environment name for the app. Only required if '--custom' is passed");
  f.String("region", "", &cd.Region, "",
           "Region for the app. Only required if '--custom' is passed");
  f.String("namespace", "", &cd.Namespace, "", "Namespace for the app.");
  f.String("addon", "", &cd.Addon, "",
           "managed addon id for the app. Only required if type is addon is passed");
  f.Bool("wait", "", &o->Wait, false,
         "will wait until all Pods, PVCs, Services, and minimum number of Pods of a Deployment, "
         "StatefulSet, or ReplicaSet are in a ready state before marking the deploy as "
         "successful. Add `--wait=false` or `--wait` to set values");
  f.StringSlice("set", "", &o->SetOptions, {},
                "key value pair to provide overrides for the zel.yaml file");
  c->run = cmdutil::BindRun(o, std::move(run), RunDeploy);
  return c;
}

errors::Status RunDeploy(AppDeployOptions& o) {
  // Set before the first possible return, so it holds for every error below.
  o.io.silence_usage = true;
  logger::Log().Info("Sending request...");
  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();

  const CustomAddonAppDeployOptions& c = o.CustomDeploy;
  std::string raw_values, base64_values;
  std::string input_from = kFormValues;
  // With a file the values are raw, whatever the type. Without one only an add-on may continue, on
  // form values; git and custom stop before any deployment request is made.
  if (!o.Filename.empty()) {
    auto read = files::ReadFileAndParseToBase64(o.Filename, o.platform.disk);
    if (!read) return read.error();
    raw_values = std::move(read->first);
    base64_values = std::move(read->second);
    input_from = kRawValues;
  } else if (c.Type != "addon") {
    return errors::Error("values file is required for deployment");
  }
  // Only the outcome matters: the client is discarded, but a failure to obtain it ends the deploy
  // before anything is changed.
  if (auto rest = cli::GetTessaryClient(o.platform); !rest) return rest.error();

  if (c.Type == "custom" || c.Type == "addon") {
    // Takes the plain text of the file; the base64 form is used only by the request further down.
    ChartDeploy d{*client, o, std::move(raw_values), std::move(input_from)};
    return DeployChart(d);
  }

  // Dry run, the set options and wait travel only in this request; the chart route above reads
  // none of them.
  sdk::TypesAppDeployRequest body;
  body.SetDryRun(o.DryRun);
  body.SetSetOptions(o.SetOptions);
  body.SetValues(std::move(base64_values));
  body.SetWait(o.Wait);
  auto deployed = client->V1AppApi->AppDeploy(sdk::Context()).Body(std::move(body)).Execute();
  if (!deployed.status) return deployed.status.error();
  const sdk::CommonsDeploymentConfig config =
      deployed.result.value_or(sdk::CommonsDeploymentConfig());
  logger::Log().Info("Request completed successfully. {} is up. ConfigMap is below \n{}",
                     config.GetName(),
                     config.GetConfiguration().GetKubeChartConfig().GetChart().GetRawValues());
  return errors::Ok();
}

}  // namespace cmd::app
