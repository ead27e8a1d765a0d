/*
 * Writes a sample definition file for one of three tools. RunGenerateConfig fills the part of an
 * AppConf that belongs to the chosen tool, converts it to YAML and writes it to disk. The elk
 * sample is built locally, while the datadog and clickhouse texts are fetched through the
 * platform's API client, so only those two depend on the platform.
 */
#include "cmd/zel/cmd/tool/generate_config.h"
#include "pkg/cli/api_client.h"
#include "pkg/cli/tool_records.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/sdk/apis.h"

namespace cmd::tool {

std::unique_ptr<command::Command> NewGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateConfigOptions> run) {
  auto o = std::make_shared<GenerateConfigOptions>(GenerateConfigOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("generate-config -t TOOLNAME [flags]");
  c->short_help = "Generate sample config for the input tool";
  c->Flags().String("tool", "t", &o->tool, "",
                    "the name of the tool you want to generate the config file for");
  c->MarkFlagRequired("tool");
  c->Flags().String("filename", "f", &o->filename, "", "the name of the file");
  c->run = cmdutil::BindRun(o, std::move(run), RunGenerateConfig);
  return c;
}

errors::Status RunGenerateConfig(GenerateConfigOptions& o) {
  o.io.silence_usage = true;
  // Without --filename the file is named after the tool, with no extension: "-t elk" writes to
  // "elk".
  const std::string filename = o.filename.empty() ? o.tool : o.filename;
  logger::Log().Info("Generating tool config for {}", o.tool);

  cli::AppConf conf{.Kind = "tool", .Version = "v1", .Spec = {}};
  cli::InstallCapsulesBody& sample = conf.Spec;
  // The region and cluster name are fixed sample values, the same for each tool.
  sample.Region = "us-east-1";
  sample.ClusterName = "tropical";
  if (o.tool == "elk") {
    sample.Capsules.Elk = cli::InputElk();
  } else if (o.tool == "datadog" || o.tool == "clickhouse") {
    auto client = cli::GetTessaryClientFromOpenApi(o.platform);
    if (!client) return client.error();
    auto text =
        o.tool == "datadog"
            ? client->V1MediaApi->MediaDownload(sdk::Context(), "helm/datadog.yaml").Execute()
            : client->V1AppApi->ToolConfig(sdk::Context(), "clickhouse").Execute();
    // Returns before the file is written, so a failed download leaves no incomplete sample behind.
    if (!text.status) return text.status;
    (o.tool == "datadog" ? sample.Capsules.Datadog : sample.Capsules.Clickhouse) = text.result;
  } else {
    // Tool names are compared exactly, so "ELK" ends up here as well.
    logger::Log().Info("Could not find the tool");
    return errors::Error("invalid tool name");
  }
  // Users fill passwords into this file.
  return files::WriteYAML(cli::ToYaml(conf), filename, /*owner_only=*/true, o.platform.disk);
}

}  // namespace cmd::tool
