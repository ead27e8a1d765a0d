/*
 * Sends a tool definition file to the platform and follows the installation it starts. RunInstall
 * obtains a client, decodes the file into an AppConf, submits its Spec and passes the Uuid of the
 * answer to FollowToolStream, whose status becomes the command's result. A failing step ends the
 * run, so a file that does not decode is never submitted.
 */
#include "cmd/zel/cmd/tool/install.h"
#include "cmd/zel/cmd/tool/tool_client.h"
#include "pkg/cli/tool_records.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/yamlio/yaml_value.h"

namespace cmd::tool {

std::unique_ptr<command::Command> NewInstallCommand(const cmdutil::Services& s,
                                                    cmdutil::RunOverride<InstallOptions> run) {
  auto o = std::make_shared<InstallOptions>(InstallOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("install -f FILENAME [flags]");
  c->short_help = "Install a third-pary tool using the provided config yaml";
  c->Flags().String("filename", "f", &o->filename, "", "the name of the file");
  c->MarkFlagRequired("filename");
  c->Flags().Bool("essentials-only", "", &o->essentials_only, false,
                  "install only the essential tools. all non-essential will be ignored");
  c->run = cmdutil::BindRun(o, std::move(run), RunInstall);
  return c;
}

errors::Status RunInstall(InstallOptions& o) {
  o.io.silence_usage = true;
  // Comes before the file is read, so an authentication failure is reported first even if the file
  // is wrong too.
  auto client = AuthenticatedClient(o.platform);
  if (!client) return client.error();
  auto text = files::ReadInputFile(o.filename, files::Input::kDefinitionFile, o.platform.disk);
  if (!text) {
    logger::Log().Error("Could not read file {}. Err: {}", o.filename, text.error().Message());
    return text.error();
  }
  auto doc = yamlio::ParseYAML(*text, o.filename);
  // Carries a YAML syntax error over into conf, so the single check below handles both syntax and
  // decoding failures.
  auto conf = doc ? cli::DecodeAppConf(*doc) : errors::Result<cli::AppConf>(doc.error());
  if (!conf) {
    logger::Log().Error("Could not parse file. Is the file correct. Err: {}",
                        conf.error().Message());
    return conf.error();
  }

  logger::Log().Info("Sending request for install --- this may take a few minutes");
  // The same Spec is sent either way; the flag only chooses the call, and nothing is filtered out
  // here.
  auto answer = o.essentials_only ? (*client)->ToolInstallEssentials(conf->Spec)
                                  : (*client)->ToolInstall(conf->Spec);
  if (!answer.status) return answer.status;
  return FollowToolStream(o.platform, answer.value.Uuid);
}

}  // namespace cmd::tool
