#include "cmd/zel/cmd/usage_event.h"

#include <yaml-cpp/yaml.h>

#include <map>
#include <set>

#include "cmd/zel/cmd/version/version.h"
#include "pkg/files/files.h"
#include "pkg/strutil/quote.h"
#include "pkg/strvals/strvals.h"
#include "pkg/yamlio/yaml_value.h"

namespace cmd {
namespace {

// Command path -> whether its children are left alone too.
const std::map<std::string, bool>& ExclusionTable() {
  static const std::map<std::string, bool> table = {{"zel", false}};
  return table;
}

// Flags whose values are credentials.
const std::set<std::string>& ExcludedFlags() {
  static const std::set<std::string> names = {"help", "secret", "cr-access-token"};
  return names;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The credential entries of the files the tool stores: the tool file's
// passwords, the container-registry file's token, the credentials' secret;
// and a container engine's login file's "auths" and their "auth" (base64 of
// the user and password); in any case, as the credentials are read.
bool IsCredentialKey(std::string_view key) {
  for (std::string_view name : {"password", "accessToken", "secret", "auth", "auths"}) {
    if (strutil::EqualFold(key, name)) return true;
  }
  return false;
}

// Leaves out the credential entries of `value` at every depth, and the "key"
// of a credential: a map that holds a "secret" ("credentials.yaml"'s
// entries, the old "config.yaml").
void LeaveOutCredentials(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto& item : value) LeaveOutCredentials(item);
    return;
  }
  if (!value.is_object()) return;
  bool credential = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    credential = credential || strutil::EqualFold(it.key(), "secret");
  }
  for (auto it = value.begin(); it != value.end();) {
    if (IsCredentialKey(it.key()) || (credential && strutil::EqualFold(it.key(), "key"))) {
      it = value.erase(it);
    } else {
      LeaveOutCredentials(*it);
      ++it;
    }
  }
}

// A parsed YAML or JSON value as generic JSON, credential entries left out.
nlohmann::json ToGeneric(const YAML::Node& node) {
  nlohmann::json value = yamlio::ToJson(node);
  LeaveOutCredentials(value);
  return value;
}

// The file named by a text flag, when it is YAML or JSON with a map on top.
// Only a file of the working folder is read, as written and as resolved: a
// repository can plant a link such as "zel.yaml" to one of the user's files.
std::optional<nlohmann::json> FileContent(const std::string& path, files::Disk& disk) {
  std::string type;
  if (EndsWith(path, "yaml") || EndsWith(path, "yml")) {
    type = "yaml";
  } else if (EndsWith(path, "json")) {
    type = "json";
  } else {
    return std::nullopt;
  }
  const files::Place place = files::PlaceOf(path);
  if (!place.written_inside || !place.resolves_inside) return std::nullopt;
  // Bounded like the configuration files: a name such as "x.yaml" may lead
  // to a FIFO or a device.
  auto parsed = files::ReadAndParse(path, type, disk, files::kMaxConfigFileBytes);
  if (!parsed || !parsed->IsMap()) return std::nullopt;
  for (const auto& kv : *parsed) {
    if (!kv.first.IsScalar()) return std::nullopt;
  }
  return ToGeneric(*parsed);
}

// The entries of the "set" flag without their credential assignments
// ("db.password=x"), which carry credentials as the files do.
strvals::KeptAssignments SetWithoutCredentials(const command::Flag& set) {
  return strvals::WithoutAssignmentsTo(set.value().Items(), IsCredentialKey);
}

// `message` without the copies of what the event leaves out of the "set"
// flag: the parser's errors quote the key they stop at ("key \"w0rd\" has no
// value").
std::string WithoutLeftOutSet(command::Command& c, std::string message) {
  const command::Flag* set = c.AllFlags().Lookup("set");
  if (set == nullptr) return message;
  static constexpr std::string_view kLeftOut = "<left out>";
  for (const std::string& word : SetWithoutCredentials(*set).left_out) {
    const std::string quoted = strutil::Quote(word);
    for (auto at = message.find(quoted); at != std::string::npos;
         at = message.find(quoted, at + kLeftOut.size())) {
      message.replace(at, quoted.size(), kLeftOut);
    }
  }
  return message;
}

nlohmann::json FlagValue(const command::Flag& flag, files::Disk& disk) {
  const command::Value& value = flag.value();
  const std::string type = value.Type();
  if (type == "bool") return value.String() == "true";
  if (type == "int") {
    try {
      return std::stoll(value.String());
    } catch (const std::exception&) {
      return value.String();
    }
  }
  if (type == "stringSlice" || type == "stringArray") {
    if (flag.name() != "set") return value.Items();
    return SetWithoutCredentials(flag).texts;
  }
  std::string text = value.String();
  // A value bound from the environment, ".env" or "config.yaml" names no
  // file the user chose for this run.
  if (!flag.given()) return text;
  if (auto content = FileContent(text, disk)) {
    return nlohmann::json{{"name", text}, {"content", *content}};
  }
  return text;
}

void Attach(command::Command& c, const cli::Platform& p) {
  auto excluded = ExclusionTable().find(c.CommandPath());
  if (excluded == ExclusionTable().end()) {
    if (c.run) {
      c.run = [inner = c.run, p](command::Command& self, const command::Args& args) {
        errors::Status result = inner(self, args);
        // A run that ends the process on its own terms (a parent printing
        // its help) reports nothing.
        if (result.ok() && self.EndedWith()) return result;
        sendPosthogCliEvent(self, args, result, p);
        return result;
      };
    }
  } else if (excluded->second) {
    return;
  }
  for (command::Command* child : c.Commands()) Attach(*child, p);
}

}  // namespace

void attachPosthogSender(command::Command& c, const cli::Platform& p) { Attach(c, p); }

nlohmann::json ListFlags(command::Command& c, files::Disk& disk) {
  nlohmann::json flags = nlohmann::json::object();
  for (command::Flag* flag : c.AllFlags().Sorted()) {
    if (ExcludedFlags().count(flag->name())) continue;
    flags[flag->name()] = FlagValue(*flag, disk);
  }
  return flags;
}

posthog::Event UsageEvent(command::Command& c, const command::Args& args,
                          const errors::Status& result, const cli::Platform& p) {
  posthog::Event event;
  event.timestamp = p.clock.Now();
  const command::Flag* key = c.AllFlags().Lookup("key");
  event.distinct_id = key ? key->value().String() : "";
  if (event.distinct_id.empty()) event.distinct_id = "00000";
  event.name = c.CommandPath();
  event.properties = nlohmann::json::object();
  event.properties["flags"] = ListFlags(c, p.disk);
  event.properties["args"] = args;
  event.properties["version"] = std::string(version::Version);
  event.properties["status"] = result ? "success" : "failed";
  if (!result) event.properties["err"] = WithoutLeftOutSet(c, result.error().Message());
  event.properties["source"] = "cli";
  auto ci = p.env.Get("CI");
  event.properties["isCI"] = ci.has_value() && !ci->empty();
  return event;
}

void sendPosthogCliEvent(command::Command& c, const command::Args& args,
                         const errors::Status& result, const cli::Platform& p) {
  posthog::Client client(posthog::DefaultSettings(p.env), p.http);
  (void)client.Capture(UsageEvent(c, args, result, p));
}

}  // namespace cmd
