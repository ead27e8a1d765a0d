// Fuzzes the reading of "config.yaml" and "credentials.yaml" (and the YAML
// reader under them, which other files of a cloned repository also go
// through): reading must never crash, hang or leak. A file that reads is
// written back by the tool's own writer unless the writer refuses it for a
// reason it names (not UTF-8, too large); what
// it writes reads back as the same record, undeclared keys with the values
// the reader gives them, and writing that again gives the same text.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/cli/config_files.h"
#include "pkg/files/disk.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/strutil/quote.h"
#include "pkg/yamlio/yaml_value.h"

namespace {

class Discard : public logger::LogSink {
 public:
  void Write(logger::Level, std::string_view) override {}
};

// The folder the files are written in, removed at exit.
const std::string& Folder() {
  static const std::string* folder = [] {
    std::string templ = std::filesystem::temp_directory_path().string() + "/zel-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    auto* path = new std::string(templ);
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return path;
  }();
  return *folder;
}

// The one reason given for a refusal that the record can cause: its text is
// not UTF-8 or too large. Any other text, keys of any length included, is
// written so that it reads back.
bool Refusable(const errors::Error& e) {
  const std::string& m = e.Message();
  return m.find("is not UTF-8") != std::string::npos ||
         m.find("would be larger than") != std::string::npos;
}

// Crashes, saying what went wrong and with which text, unless `ok`.
void Require(bool ok, const char* what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "%s\ntext: %s\n", what, strutil::Quote(text).c_str());
  std::abort();
}

bool Declared(const std::string& key) {
  return key == "config-version" || key == "last-update-check-time" || key == "profiles" ||
         key == "profile";
}

void CheckConfig(const YAML::Node& doc, files::Disk& disk) {
  auto config = cli::DecodeConfigFile(doc);
  if (!config.ok()) return;
  const std::string path = Folder() + "/config.yaml";
  yamlio::YamlValue encoded = cli::EncodeConfigFile(*config);
  errors::Status st = cli::WriteConfigFile(path, *config, disk);
  if (!st.ok()) {
    Require(Refusable(st.error()), ("config.yaml refused: " + st.error().Message()).c_str(),
            yamlio::EmitYAML(encoded));
    return;
  }
  auto written = disk.ReadFile(path);
  Require(written.ok(), "config.yaml not written", "");
  auto back = cli::ReadConfigFile(path, disk);
  Require(back.ok(), "config.yaml does not read back", *written);
  Require(back->Version == config->Version &&
              back->LastUpdateCheckTime == config->LastUpdateCheckTime &&
              back->Profiles == config->Profiles &&
              back->DefaultProfile == config->DefaultProfile &&
              back->Extra.size() == config->Extra.size(),
          "config.yaml reads back as another record", *written);
  // Undeclared keys keep their names, in order, and their values as the
  // reader takes them (the text may change: "k: !tag" reads as null and is
  // written so).
  for (std::size_t i = 0; i < back->Extra.size(); ++i) {
    Require(back->Extra[i].first == config->Extra[i].first,
            "config.yaml reads back with other undeclared keys", *written);
  }
  // A document that is not a map (empty, say) reads as an empty record.
  const nlohmann::json undeclared =
      doc.IsMap() ? yamlio::ToJson(doc, Declared) : nlohmann::json::object();
  auto reread = yamlio::ParseYAML(*written);
  Require(reread.ok() && yamlio::ToJson(*reread, Declared).dump() == undeclared.dump(),
          "config.yaml reads back with other values of undeclared keys", *written);
  // The text settles after one writing ("k: !tag" is written "k:", then "k: null").
  Require(cli::WriteConfigFile(path, *back, disk).ok(), "config.yaml not written again", *written);
  auto rewritten = disk.ReadFile(path);
  auto again = cli::ReadConfigFile(path, disk);
  Require(rewritten.ok() && again.ok() && cli::WriteConfigFile(path, *again, disk).ok(),
          "config.yaml does not read back once written again", *written);
  auto third = disk.ReadFile(path);
  Require(third.ok() && *third == *rewritten, "config.yaml written again differs",
          third.ok() ? *third : "");
}

void CheckCredentials(const YAML::Node& doc, files::Disk& disk) {
  auto creds = cli::DecodeCredentialFile(doc);
  if (!creds.ok()) return;
  const std::string path = Folder() + "/credentials.yaml";
  yamlio::YamlValue encoded = cli::EncodeCredentialFile(*creds);
  errors::Status st = cli::WriteCredentialFile(path, *creds, disk);
  if (!st.ok()) {
    Require(Refusable(st.error()), ("credentials.yaml refused: " + st.error().Message()).c_str(),
            yamlio::EmitYAML(encoded));
    return;
  }
  auto written = disk.ReadFile(path);
  Require(written.ok(), "credentials.yaml not written", "");
  auto back = cli::ReadCredentialFile(path, disk);
  Require(back.ok() && back->size() == creds->size(), "credentials.yaml does not read back",
          *written);
  for (auto a = back->begin(), b = creds->begin(); a != back->end(); ++a, ++b) {
    Require(a->first == b->first && a->second.Key == b->second.Key &&
                a->second.Secret == b->second.Secret,
            "credentials.yaml reads back as other credentials", *written);
  }
  Require(cli::WriteCredentialFile(path, *back, disk).ok(), "credentials.yaml not written again",
          *written);
  auto rewritten = disk.ReadFile(path);
  Require(rewritten.ok() && *rewritten == *written, "credentials.yaml written again differs",
          rewritten.ok() ? *rewritten : "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logger::SetLogger(std::make_unique<logger::Logger>(std::make_unique<Discard>()));
  (void)Folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.size() > files::kMaxConfigFileBytes) return 0;  // never read
  auto doc = yamlio::ParseYAML(text, "config.yaml");
  if (!doc.ok()) return 0;
  // What other files' readers make of the document.
  (void)yamlio::ToJson(*doc);
  (void)yamlio::FormatGoValue(*doc);
  (void)cli::DecodeApiTokenConfig(*doc);
  files::Disk& disk = files::RealDiskInstance();
  CheckConfig(*doc, disk);
  CheckCredentials(*doc, disk);
  return 0;
}
