/*
 * Turns a tool definition file into one delete request and logs the platform's answer. The run
 * authenticates first, then reads and decodes the file, builds an entry for each tool name and
 * sends them together; the first step that fails ends the run with its error.
 */
#include "cmd/zel/cmd/tool/uninstall.h"
#include "cmd/zel/cmd/tool/tool_client.h"
#include "pkg/cli/tool_records.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"

namespace cmd::tool {
namespace {

// The answer as the log line shows it: "&[{AppName:elk ... Status:ok} {...}]".
std::string FormatAnswer(const std::vector<cli::AppDeleteResponse>& answer) {
  std::string out = "&[";
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const cli::AppDeleteResponse& r = answer[i];
    // The separator goes before every entry but the first: two answers give "&[{...} {...}]" and
    // none gives "&[]". The `std::string` is needed because two character pointers cannot be
    // added.
    out += (i ? " {" : "{") + std::string("AppName:") + r.AppName +
           " ClusterName:" + r.ClusterName + " Environment:" + r.Environment +
           " ClusterRegion:" + r.ClusterRegion + " Namespace:" + r.Namespace +
           " Status:" + r.Status + "}";
  }
  return out + "]";
}

}  // namespace

std::unique_ptr<command::Command> NewUninstallCommand(const cmdutil::Services& s,
                                                      cmdutil::RunOverride<UninstallOptions> run) {
  auto o = std::make_shared<UninstallOptions>(UninstallOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("uninstall -f FILENAME [flags]");
  c->short_help = "Uninstall the tool from the (environment, cluster)";
  // The flag writes into the shared options, so the same `o` has to reach `BindRun` for the run to
  // see the file name.
  c->Flags().String("filename", "f", &o->filename, "", "the name of the file");
  c->MarkFlagRequired("filename");
  c->run = cmdutil::BindRun(o, std::move(run), RunUninstall);
  return c;
}

errors::Status RunUninstall(UninstallOptions& o) {
  o.io.silence_usage = true;
  auto client = AuthenticatedClient(o.platform);
  if (!client) return client.error();
  auto doc =
      files::ReadAndParse(o.filename, "yaml", files::Input::kDefinitionFile, o.platform.disk);
  if (!doc) return doc.error();
  auto conf = cli::DecodeAppConf(*doc);
  if (!conf) return conf.error();

  const cli::InstallCapsulesBody& spec = conf->Spec;
  cli::ToolDeleteRequest request{.Version = conf->Version, .Kind = conf->Kind, .Spec = {}};
  for (const std::string& name : cli::ToolNames(spec.Capsules)) {
    // `Spec` is created at the first name, so a file that names no tools sends it unset rather
    // than as an empty list. Two names give two entries that differ only in `AppName`, since
    // cluster, environment and region are stated once per file.
    if (!request.Spec) request.Spec.emplace();
    request.Spec->push_back({.AppName = name,
                             .ClusterName = spec.ClusterName,
                             .Environment = spec.Environment,
                             .ClusterRegion = spec.Region,
                             .Namespace = ""});
  }
  auto answer = (*client)->ToolsUninstall(request);
  if (!answer.status) return answer.status;
  logger::Log().Info("Response from server: {}", FormatAnswer(answer.value));
  return errors::Ok();
}

}  // namespace cmd::tool
