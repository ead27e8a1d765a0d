// Fuzzes the reading of workflow template files and their assembly into the
// document submitted to the engine: reading never crashes, hangs or leaks,
// and no exception leaves it. The first byte picks the record (workflow,
// cron workflow, template); the rest is the document, read as given and
// from a file ("@" and its path). What reads is an object; written as JSON
// it reads back as the same document; and a workflow or cron workflow that
// reads is assembled (library templates, exit handler, credentials) or
// refused with an error, a template's credential injection never fails.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "internal/workflows/argo/exit_handler.h"
#include "internal/workflows/argo/manifest.h"
#include "internal/workflows/argo/wiring.h"
#include "pkg/config/envconf.h"
#include "pkg/strutil/quote.h"
#include "repkg/logging/logging.h"

namespace {

namespace argo = internal::workflows::argo;
using argo::Json;

class Discard : public repkg::logging::ILogger {
 public:
  void AddPathSkip(int) override {}
  void Debugf(const std::string&) override {}
  void Errorf(const std::string&) override {}
  std::shared_ptr<ILogger> Field(const std::string&, const std::string&) override {
    return std::make_shared<Discard>();
  }
  void Infof(const std::string&) override {}
  void Warnf(const std::string&) override {}
  std::shared_ptr<ILogger> With(const repkg::logging::IContext&) override {
    return std::make_shared<Discard>();
  }
};

// The workflows folder, with a library template that needs itself and one
// that needs another, removed at exit.
const std::string& Folder() {
  static const std::string* folder = [] {
    std::string templ = std::filesystem::temp_directory_path().string() + "/zel-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    auto* path = new std::string(templ);
    std::filesystem::create_directories(*path + "/library");
    std::ofstream(*path + "/library/a.yaml")
        << "name: a\ndag:\n  tasks:\n  - {name: t, template: library/b.yaml}\n"
           "  - {name: u, template: library/a.yaml}\n";
    std::ofstream(*path + "/library/b.yaml") << "name: b\ncontainer:\n  image: busybox\n";
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return path;
  }();
  return *folder;
}

void Require(bool ok, const char* what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "%s\ndocument: %s\n", what, strutil::Quote(text).c_str());
  std::abort();
}

void Check(std::string_view text, argo::RecordKind kind, const Json& doc) {
  Require(doc.is_object(), "a document that reads is not an object", text);
  Json again;
  auto st = argo::MustUnmarshal(doc.dump(), kind, &again);
  Require(st.ok(), "the JSON text of a document does not read", text);
  Require(again.dump() == doc.dump(), "the JSON text of a document reads as another", text);
  argo::SubmitWorkflowOptions options{
      {"a1", "EksEssentials"}, {{"cron-schedule", "@daily"}}, "org1"};
  switch (kind) {
    case argo::RecordKind::kWorkflow: {
      auto built = argo::BuildWorkflow(doc, options, Folder());
      if (!built.ok()) return;
      const Json& templates = (*built)["spec"]["templates"];
      Require(templates.is_array() && !templates.empty() &&
                  templates.back()["name"] == (*built)["spec"]["onExit"],
              "the exit handler is not the last template", text);
      break;
    }
    case argo::RecordKind::kCronWorkflow: {
      auto built = argo::BuildCronWorkflow(doc, options, Folder());
      if (built.ok()) {
        Require((*built)["spec"]["schedule"] == "@daily", "the schedule is not set", text);
      }
      break;
    }
    case argo::RecordKind::kTemplate:
      argo::InjectInTemplate(doc);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  repkg::logging::SetServerLogger(std::make_shared<Discard>());
  config::GetEnvConf().ArgoWorkflows.ServiceAccount = "runner";
  config::GetEnvConf().Tessary.HostUrl = "https://api.example";
  argo::SetWorkflowSettings({.WorkflowImage = "wf:1"});
  Folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const argo::RecordKind kinds[] = {argo::RecordKind::kWorkflow, argo::RecordKind::kCronWorkflow,
                                    argo::RecordKind::kTemplate};
  argo::RecordKind kind = kinds[data[0] % 3];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // As a file, whose content may not name another file.
  const std::string file = Folder() + "/doc.yaml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  Json from_file;
  if (argo::MustUnmarshal("@" + file, kind, &from_file).ok()) {
    Require(text.empty() || text[0] != '@', "a file naming another file was followed", text);
    Check(text, kind, from_file);
  }
  // As given: a path of the input is not read (it could name any file).
  if (!text.empty() && text[0] != '@') {
    Json direct;
    auto st = argo::MustUnmarshal(text, kind, &direct);
    Require(st.ok() == argo::MustUnmarshal("@" + file, kind, &from_file).ok(),
            "a document reads otherwise from its file", text);
    if (st.ok()) Check(text, kind, direct);
  }
  return 0;
}
