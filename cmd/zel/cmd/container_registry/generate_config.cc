/*
 * Turns command-line flags into a container-registry definition on disk, built from the same
 * CRConf record that the create and delete commands decode. NewGenerateConfigCommand ties the
 * flags to one options record, and RunGenerateConfig copies that record into a CRConf and writes
 * it out as YAML. The values go through as given: a flag left out ends up as an empty string in
 * the record, with no check here.
 */
#include "cmd/zel/cmd/container_registry/generate_config.h"
#include "pkg/cli/tool_records.h"
#include "pkg/files/files.h"

namespace cmd::container_registry {

std::unique_ptr<command::Command> NewGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateConfigOptions> run) {
  // The flags below keep the addresses of fields in this record, so it lives on the heap and is
  // shared with the run: it has to outlast this function.
  auto o = std::make_shared<GenerateConfigOptions>(GenerateConfigOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("generate-config [flags]");
  c->short_help = "Generate a config for the new container registry";
  command::FlagSet& f = c->Flags();
  f.String("file", "f", &o->file, "container-registry.yaml", "the container-registry filename");
  f.String("environment-name", "e", &o->environment_name, "", "the name of the environment");
  f.String("cluster-name", "", &o->cluster_name, "", "the name of the cluster");
  f.String("environment-region", "r", &o->environment_region, "", "the region of the environment");
  f.String("cr-name", "c", &o->cr_name, "", "the name of the container registry");
  f.String("cr-access-token", "a", &o->cr_access_token, "",
           "the access token of the container registry");
  f.String("cr-url", "u", &o->cr_url, "", "the url of the container registry");
  f.String("cr-username", "n", &o->cr_username, "", "the username for the container registry");
  c->MarkFlagFilename("file", {"yaml", "yml"});
  c->run = cmdutil::BindRun(o, std::move(run), RunGenerateConfig);
  return c;
}

errors::Status RunGenerateConfig(GenerateConfigOptions& o) {
  o.io.silence_usage = true;
  cli::CRConf conf;
  // Version and Kind are fixed here and have no flag, since this command writes one kind of
  // document.
  conf.Version = "v1";
  conf.Kind = "container-registry";
  conf.Spec.Environment = {.Name = o.environment_name, .Region = o.environment_region};
  conf.Spec.ClusterName = o.cluster_name;
  conf.Spec.ContainerRegistry.Name = o.cr_name;
  conf.Spec.ContainerRegistry.Username = o.cr_username;
  conf.Spec.ContainerRegistry.URL = o.cr_url;
  conf.Spec.ContainerRegistry.AccessToken = o.cr_access_token;
  return files::WriteYAML(cli::ToYaml(conf), o.file, /*owner_only=*/true, o.platform.disk);
}

}  // namespace cmd::container_registry
