/*
 * Turns a template document into a finished workflow or cron workflow record. MustUnmarshal reads
 * the text, or the file it names with "@", and checks it against the AcceptedKeys table, which
 * also gives members their declared names, so the later steps can look them up by exact name.
 * BuildWorkflow and BuildCronWorkflow then label the record, set its parameters, pull in library
 * templates and append the exit handler. Variable injection comes last because it has to see the
 * library templates too. Failures come back as status values, and the half-built record is dropped
 * with them.
 */
#include "internal/workflows/argo/manifest.h"

#include <filesystem>
#include <set>

#include <yaml-cpp/yaml.h>

#include "internal/workflows/argo/exit_handler.h"
#include "pkg/config/envconf.h"
#include "pkg/models/aws_resources.h"
#include "pkg/strutil/go_float.h"
#include "pkg/strutil/go_int.h"
#include "pkg/strutil/quote.h"
#include "pkg/yamlio/yaml_value.h"
#include "repkg/ierror/ierror.h"
#include "repkg/logging/logging.h"

namespace internal::workflows::argo {
namespace {

// The prefix marks a task reference as a file and is also part of its path: LibraryPath joins the
// whole reference to the folder, so "library/x.yaml" is looked up as "<dir>/library/x.yaml".
constexpr char kLibraryPrefix[] = "library/";
// Member kinds of `AcceptedKeys()` besides records.
constexpr char kText[] = "text";
// CheckRecord compares this kind before it tries "[]" lists and record names, so it is never
// looked up as a record.
constexpr char kTextMap[] = "{}text";

// The returned names are keys of AcceptedKeys and go to at() in CheckRecord, so a new kind needs a
// case here and an entry of the same name there.
const char* RecordName(RecordKind kind) {
  switch (kind) {
    case RecordKind::kWorkflow:
      return "Workflow";
    case RecordKind::kCronWorkflow:
      return "CronWorkflow";
    case RecordKind::kTemplate:
      return "Template";
  }
  return "";
}

// How a document was written: YAML files are read strictly, and a number or
// boolean where the record holds a text becomes that text, as the platform's
// YAML reader converts them; JSON is read leniently and takes texts only.
struct Reading {
  // DecodeText sets both flags alike, yet they steer different things: strict decides what
  // CheckRecord does with unknown members, from_yaml whether AsText converts scalars.
  bool strict;
  bool from_yaml;
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strutil::AsciiLower(a) == strutil::AsciiLower(b);
}

// The member `key` names in `keys`: the one of that exact name, else one
// whose name differs only in case (members are matched as the platform's
// decoder matches them).
const std::pair<const std::string, std::string>* MemberOf(
    const std::map<std::string, std::string>& keys, const std::string& key) {
  // The result points into the caller's map, so that map must outlive it; the AcceptedKeys table
  // is never freed. A key such as "Templates" misses here and is found as "templates" by the scan
  // below.
  if (auto it = keys.find(key); it != keys.end()) return &*it;
  for (const auto& entry : keys) {
    if (SameIgnoringCase(entry.first, key)) return &entry;
  }
  return nullptr;
}

// `value` made a text, or an error; null stays null.
errors::Status AsText(Json& value, const std::string& where, const Reading& reading) {
  if (value.is_null() || value.is_string()) return {};
  if (reading.from_yaml) {
    if (value.is_boolean()) {
      value = value.get<bool>() ? "true" : "false";
      return {};
    }
    if (value.is_number_integer()) {
      value = std::to_string(value.get<int64_t>());
      return {};
    }
    if (value.is_number_unsigned()) {
      value = std::to_string(value.get<uint64_t>());
      return {};
    }
    // The number is narrowed to single precision before it is written, unlike in ParameterText,
    // which keeps the double.
    if (value.is_number_float()) {
      value = strutil::GoFloat32Text(static_cast<float>(value.get<double>()));
      return {};
    }
  }
  // Reached by a number or boolean in a JSON document, and by a list or mapping in either format.
  return errors::Error(where + ": expected a text");
}

// Checks `value` against record `record` and gives every member its
// declared name: unknown members are an error when strict and dropped
// otherwise; a text member holds a text (or is dropped when null), a map of
// texts holds texts. `where` names the place in errors.
errors::Status CheckRecord(Json& value, const std::string& record, const std::string& where,
                           const Reading& reading) {
  // Null passes for a record and stays null in the result. A document with "spec: null" therefore
  // decodes, and AssembleSpec's first member access turns that null into an object.
  if (value.is_null()) return {};
  if (!value.is_object()) {
    return errors::Error(where + ": expected a mapping for " + record);
  }
  const auto& keys = AcceptedKeys().at(record);
  // Members are moved out of value into this new object, so after an error value is left partly
  // emptied. DecodeText can afford that because it works on a local and hands it over at the end.
  Json checked = Json::object();
  // Keys in their sorted order: of two that name one member the later one
  // is kept, as the platform's decoder keeps it.
  for (auto& [key, member] : value.items()) {
    // The path grows with each level: "spec", then "spec.templates", then "spec.templates[0]",
    // then "spec.templates[0].name".
    std::string here = where.empty() ? key : where + "." + key;
    const auto* found = MemberOf(keys, key);
    if (!found) {
      if (reading.strict) {
        return errors::Error("unknown field " + strutil::Quote(here) + " in " + record);
      }
      continue;
    }
    const std::string& child = found->second;
    if (child == kText) {
      if (auto st = AsText(member, here, reading); !st.ok()) return st;
      // Skipped rather than stored, so a null does not erase an earlier spelling: {"Name": "a",
      // "name": null} visits "Name" first, stores "a" under "name", and keeps it.
      if (member.is_null()) continue;
    } else if (child == kTextMap) {
      if (!member.is_null() && !member.is_object())
        return errors::Error(here + ": expected a mapping");
      if (member.is_null()) continue;
      for (auto& [name, text] : member.items()) {
        if (auto st = AsText(text, here + "." + name, reading); !st.ok()) return st;
        // Inside a map the key itself carries meaning, so a null text becomes an empty one instead
        // of dropping the entry.
        if (text.is_null()) text = "";
      }
    } else if (child.rfind("[]", 0) == 0) {
      // A null list is stored as null without a check, so code that reads a list later has to test
      // is_array() first, as AssembleSpec and Expand do.
      if (!member.is_null()) {
        if (!member.is_array()) return errors::Error(here + ": expected a list");
        for (size_t i = 0; i < member.size(); ++i) {
          // A null entry is an empty record, as the engine's decoder makes it.
          if (member[i].is_null()) member[i] = Json::object();
          // The kind without its first two characters is the record name: "[]Template" checks each
          // entry as "Template".
          auto st = CheckRecord(member[i], child.substr(2), here + "[" + std::to_string(i) + "]",
                                reading);
          if (!st.ok()) return st;
        }
      }
    } else if (!child.empty()) {
      // What is left is the name of a nested record. An empty kind skips this branch, and the
      // member is copied whole with nothing inside it checked.
      auto st = CheckRecord(member, child, here, reading);
      if (!st.ok()) return st;
    }
    // Stored under the declared name, whatever the spelling in the document.
    checked[found->first] = std::move(member);
  }
  value = std::move(checked);
  return {};
}

// A key given twice in one mapping, anywhere in the document.
errors::Status CheckNoRepeatedKeys(const YAML::Node& node, const std::string& where) {
  if (node.IsMap()) {
    // One set for each mapping, so the same key may occur at different levels. The comparison
    // minds case: "Name" beside "name" passes here and is merged later by CheckRecord.
    std::set<std::string> seen;
    for (const auto& entry : node) {
      std::string key = entry.first.Scalar();
      if (!seen.insert(key).second) {
        return errors::Error("key " + strutil::Quote(key) + " already set in map" +
                             (where.empty() ? "" : " " + where));
      }
      auto st = CheckNoRepeatedKeys(entry.second, where.empty() ? key : where + "." + key);
      if (!st.ok()) return st;
    }
  } else if (node.IsSequence()) {
    for (size_t i = 0; i < node.size(); ++i) {
      auto st = CheckNoRepeatedKeys(node[i], where + "[" + std::to_string(i) + "]");
      if (!st.ok()) return st;
    }
  }
  return {};
}

// The first character picks the reading: "@" a file, "{" lenient JSON, anything else strict YAML.
// JSON with a space before its brace is thus read as YAML and fails on unknown members. `depth`
// counts the file hops taken so far.
errors::Status DecodeText(const std::string& text, RecordKind kind, Json* target, files::Disk& disk,
                          int depth) {
  if (text.empty()) return errors::Error("empty document");
  if (text[0] == '@') {
    // A file that itself starts with "@" would chain reads; one hop is enough.
    if (depth > 0) return errors::Error("a file document may not name another file");
    std::string path = std::filesystem::path(text.substr(1)).lexically_normal().string();
    auto content = disk.ReadFile(path);
    if (!content) {
      return errors::Error("failed to read file " + path + ": " + content.error().Message());
    }
    // The content goes through the same choice again, so a file may hold JSON or YAML. With depth
    // now 1, content that starts with "@" is refused, and an empty file gives "empty document".
    return DecodeText(*content, kind, target, disk, depth + 1);
  }
  Json value;
  if (text[0] == '{') {
    value = Json::parse(text, nullptr, false);
    // The parse call is told not to throw; a discarded value is its sign of failure.
    if (value.is_discarded()) {
      return errors::Error("failed to unmarshal JSON " + strutil::Quote(text) +
                           ": the text is not valid JSON");
    }
    auto st = CheckRecord(value, RecordName(kind), "", {.strict = false, .from_yaml = false});
    if (!st.ok()) {
      return errors::Error("failed to unmarshal JSON " + strutil::Quote(text) + ": " +
                           st.error().Message());
    }
  } else {
    auto fail = [&](const std::string& why) {
      return errors::Error("failed to unmarshal YAML " + strutil::Quote(text) + ": " + why);
    };
    // As the engine's reader: a document is UTF-8 text (nor could it be
    // sent as JSON otherwise).
    if (!strutil::IsUtf8(text)) return fail("the text is not UTF-8");
    auto node = yamlio::ParseYAML(text);
    if (!node) return fail(node.error().Message());
    // CheckRecord accepts null, so without this test an empty document would get as far as the
    // mapping check at the end.
    if (node->IsNull()) return fail("empty document");
    // This must run on the YAML nodes, before ToJson: a JSON object holds one value for a key, so
    // a repetition could no longer be seen afterwards.
    auto st = CheckNoRepeatedKeys(*node, "");
    if (!st.ok()) return fail(st.error().Message());
    value = yamlio::ToJson(*node);
    st = CheckRecord(value, RecordName(kind), "", {.strict = true, .from_yaml = true});
    if (!st.ok()) return fail(st.error().Message());
  }
  // The target is written after this last check, so a failed decode leaves the caller's value as
  // it was.
  if (!value.is_object()) return errors::Error("the document is not a mapping");
  *target = std::move(value);
  return {};
}

// Strings go out bare, without quotes. Null, lists and objects become their JSON text, so a list
// of 1 and 2 turns into "[1,2]".
std::string ParameterText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_float()) return strutil::GoFloatText(v.get<double>());
  return v.dump();
}

// The library file a task reference names, confined to the workflows folder.
errors::Result<std::string> LibraryPath(const std::string& ref, const std::string& dir,
                                        files::Disk& disk) {
  std::filesystem::path rel(ref);
  if (rel.is_absolute()) return errors::Error("an absolute path is not allowed");
  // Whole path components are compared: "a..b" is accepted, while "library/../library/x.yaml" is
  // refused although it would end inside the folder.
  for (const auto& part : rel) {
    if (part == "..") return errors::Error("\"..\" is not allowed");
  }
  auto root = disk.Canonical(dir);
  if (!root) return root.error();
  auto target = disk.Canonical((std::filesystem::path(dir) / rel).string());
  if (!target) return target.error();
  // The closing slash keeps sibling folders out: with root "/srv/wf", the file
  // "/srv/wf-old/x.yaml" would match the bare root but does not match "/srv/wf/".
  std::string prefix = *root + "/";
  if (target->rfind(prefix, 0) != 0) {
    return errors::Error("the file lies outside the workflows folder");
  }
  return *target;
}

// The state of one LoadAllWorkflowTemplates call. It holds references to the folder name and the
// disk, so it must not outlive that call's arguments.
struct Loader {
  const std::string& dir;
  files::Disk& disk;
  // Names of templates whose expansion has started, from the document and the library alike.
  std::set<std::string> seen;
  std::vector<Json> out;

  // The library templates `tmpl` needs, depth first (the template itself is
  // appended by the caller).
  errors::Status Expand(Json& tmpl) {
    std::string name = tmpl.value("name", "");
    if (seen.count(name)) return {};
    // Entered before the tasks are walked, which is what ends a cycle: if "a" needs "b" and "b"
    // needs "a", the second meeting with "a" finds the name here and goes no deeper.
    seen.insert(name);
    auto* dag = tmpl.contains("dag") && tmpl["dag"].is_object() ? &tmpl["dag"] : nullptr;
    // Library references are looked for in dag tasks alone; a template without a task list needs
    // no expansion.
    if (!dag || !dag->contains("tasks") || !(*dag)["tasks"].is_array()) return {};
    for (auto& task : (*dag)["tasks"]) {
      std::string ref = task.is_object() ? task.value("template", "") : "";
      repkg::logging::ServerLogger()->Infof("Loading Templates from library if required: [" + ref +
                                            "]");
      // Any other reference is left as it stands, naming a template by its name.
      if (ref.rfind(kLibraryPrefix, 0) != 0) continue;
      // The reason given by LibraryPath or MustUnmarshal is replaced by this message, which
      // carries just the reference.
      auto fail = [&] { return errors::Error("failed to load template from library : " + ref); };
      auto path = LibraryPath(ref, dir, disk);
      if (!path) return fail();
      Json loaded;
      if (!MustUnmarshal("@" + *path, RecordKind::kTemplate, &loaded, disk).ok()) return fail();
      std::string loaded_name = loaded.value("name", "");
      // The file reference gives way to the name found inside the file, since the engine resolves
      // tasks by template name. This happens even if the template was loaded before: two tasks
      // naming one file both get its name, and the template is added once.
      task["template"] = loaded_name;
      if (!seen.count(loaded_name)) {
        // Expanding before appending puts needed templates first: if "a" needs "b" and "b" needs
        // "c", the output is c, b, a.
        auto st = Expand(loaded);
        if (!st.ok()) return st;
        out.push_back(std::move(loaded));
      }
    }
    return {};
  }
};

// A text that does not parse as a boolean counts as false and raises no error.
bool TruthyGo(const std::string& s) {
  bool b = false;
  return strutil::ParseGoBool(s, &b) && b;
}

// Steps shared by workflows and cron workflows, on the workflow spec.
errors::Status AssembleSpec(Json& spec, const SubmitWorkflowOptions& options,
                            const std::string& dir, files::Disk& disk) {
  Json params = Json::array();
  for (auto& p : ConvertMapToParametersSlice(options.Data)) params.push_back(std::move(p));
  // The list replaces whatever parameters the document declared, defaults included; nothing is
  // merged. Other members of arguments, such as artifacts, stay.
  spec["arguments"]["parameters"] = params;
  spec["serviceAccountName"] = config::GetEnvConf().ArgoWorkflows.ServiceAccount;
  // Stays empty when the spec has no template list, and the result then holds the exit handler
  // alone.
  std::vector<Json> templates;
  if (spec.contains("templates") && spec["templates"].is_array()) {
    templates = spec["templates"].get<std::vector<Json>>();
  }
  auto loaded = LoadAllWorkflowTemplates(std::move(templates), dir, disk);
  if (!loaded) return loaded.error();
  // Added after loading, so the handler is neither expanded nor entered among the seen names. Its
  // name has to be read before the record is moved into the list.
  Json handler = WorkflowExitHandler(options.Workflow.TessaryWfId);
  spec["onExit"] = handler["name"];
  loaded->push_back(std::move(handler));
  spec["templates"] = std::move(*loaded);
  return {};
}

void SetOrganizationLabel(Json& doc, const std::string& org) {
  // Indexing creates metadata and labels where they are missing or null. Existing labels are kept,
  // except that an organization label from the document is overwritten.
  Json& labels = doc["metadata"]["labels"];
  if (!labels.is_object()) labels = Json::object();
  labels[models::LabelDomain() + "/organization"] = org;
}

}  // namespace

// The map is allocated once and never freed, so references to it stay valid until the process
// ends.
const std::map<WorkflowType, std::string>& WorkflowTypeFiles() {
  static const auto* files = new std::map<WorkflowType, std::string>{
      {"ResourceCreate", "infra/create_infra.yaml"},
      {"ResourceUpdate", "infra/update_infra.yaml"},
      {"ResourceDestroy", "infra/destroy_infra.yaml"},
      {"EksEssentials", "kube/eks_essentials.yaml"},
      {"GkeEssentials", "kube/gke_essentials.yaml"},
      {"KubeEssentials", "kube/kube_essentials.yaml"},
      {"KubeGrafana", "kube/kube_grafana.yaml"},
      {"EnvironmentDestroy", "infra/destroy_all.yaml"},
      {"UpgradeClusterVersions", "infra/upgrade_clusters.yaml"},
      {"InfraPlanAndCostUpdate", "infra/generate_plan_cost.yaml"},
      {"CostETL", "etl/cost_etl.yaml"},
  };
  return *files;
}

std::optional<std::string> TemplateFileOf(const WorkflowType& type) {
  // A type without an entry yields nullopt, leaving it to the caller to treat that as an error.
  auto it = WorkflowTypeFiles().find(type);
  if (it == WorkflowTypeFiles().end()) return std::nullopt;
  return it->second;
}

// Maps each record to its members and their kinds: "text", "{}text" for a map of texts, "[]X" for
// a list of X records, "" for a member taken unchecked, or the name of a nested record. Each
// record name used as a kind needs its own entry, or at() throws in CheckRecord. A member not
// listed here makes a YAML document fail and silently disappears from a JSON one.
const std::map<std::string, std::map<std::string, std::string>>& AcceptedKeys() {
  // The engine's records as far as template files use them; members holding
  // Kubernetes records (containers, volumes, affinity ...) are taken whole.
  static const auto* table = new std::map<std::string, std::map<std::string, std::string>>{
      {"Workflow",
       {{"apiVersion", kText},
        {"kind", kText},
        {"metadata", "ObjectMeta"},
        {"spec", "WorkflowSpec"}}},
      {"CronWorkflow",
       {{"apiVersion", kText},
        {"kind", kText},
        {"metadata", "ObjectMeta"},
        {"spec", "CronWorkflowSpec"}}},
      {"ObjectMeta",
       {{"name", kText},
        {"generateName", kText},
        {"namespace", kText},
        {"labels", kTextMap},
        {"annotations", kTextMap}}},
      {"CronWorkflowSpec",
       {{"workflowSpec", "WorkflowSpec"},
        {"schedule", kText},
        {"schedules", ""},
        {"timezone", kText},
        {"concurrencyPolicy", kText},
        {"suspend", ""},
        {"startingDeadlineSeconds", ""},
        {"successfulJobsHistoryLimit", ""},
        {"failedJobsHistoryLimit", ""},
        {"workflowMetadata", "ObjectMeta"},
        {"stopStrategy", ""},
        {"when", kText}}},
      {"WorkflowSpec",
       {{"templates", "[]Template"},
        {"entrypoint", kText},
        {"arguments", "Arguments"},
        {"serviceAccountName", kText},
        {"automountServiceAccountToken", ""},
        {"executor", ""},
        {"volumes", ""},
        {"volumeClaimTemplates", ""},
        {"parallelism", ""},
        {"artifactRepositoryRef", ""},
        {"suspend", ""},
        {"nodeSelector", ""},
        {"affinity", ""},
        {"tolerations", ""},
        {"imagePullSecrets", ""},
        {"hostNetwork", ""},
        {"dnsPolicy", ""},
        {"dnsConfig", ""},
        {"onExit", kText},
        {"ttlStrategy", ""},
        {"activeDeadlineSeconds", ""},
        {"priority", ""},
        {"schedulerName", kText},
        {"podGC", ""},
        {"podPriorityClassName", kText},
        {"hostAliases", ""},
        {"securityContext", ""},
        {"podSpecPatch", kText},
        {"podDisruptionBudget", ""},
        {"metrics", ""},
        {"shutdown", ""},
        {"workflowTemplateRef", ""},
        {"synchronization", ""},
        {"volumeClaimGC", ""},
        {"retryStrategy", ""},
        {"podMetadata", ""},
        {"templateDefaults", ""},
        {"archiveLogs", ""},
        {"hooks", ""},
        {"workflowMetadata", ""},
        {"artifactGC", ""}}},
      {"Arguments", {{"parameters", "[]Parameter"}, {"artifacts", ""}}},
      {"Parameter",
       {{"name", kText},
        {"value", ""},
        {"default", ""},
        {"valueFrom", ""},
        {"enum", ""},
        {"description", ""},
        {"globalName", kText}}},
      {"Template",
       {{"name", kText},
        {"inputs", "Inputs"},
        {"outputs", "Outputs"},
        {"metadata", "TemplateMetadata"},
        {"nodeSelector", ""},
        {"affinity", ""},
        {"daemon", ""},
        {"steps", ""},
        {"container", ""},
        {"containerSet", ""},
        {"script", ""},
        {"resource", ""},
        {"dag", "DAG"},
        {"suspend", ""},
        {"data", ""},
        {"http", ""},
        {"plugin", ""},
        {"volumes", ""},
        {"initContainers", ""},
        {"sidecars", ""},
        {"archiveLocation", ""},
        {"activeDeadlineSeconds", ""},
        {"retryStrategy", ""},
        {"parallelism", ""},
        {"failFast", ""},
        {"tolerations", ""},
        {"schedulerName", kText},
        {"priorityClassName", kText},
        {"priority", ""},
        {"serviceAccountName", kText},
        {"automountServiceAccountToken", ""},
        {"executor", ""},
        {"hostAliases", ""},
        {"securityContext", ""},
        {"podSpecPatch", kText},
        {"metrics", ""},
        {"synchronization", ""},
        {"memoize", ""},
        {"timeout", kText},
        {"archiveLogs", ""}}},
      {"TemplateMetadata", {{"labels", kTextMap}, {"annotations", kTextMap}}},
      {"Inputs", {{"parameters", "[]Parameter"}, {"artifacts", ""}}},
      {"Outputs",
       {{"parameters", "[]Parameter"}, {"artifacts", ""}, {"result", ""}, {"exitCode", ""}}},
      {"DAG", {{"target", kText}, {"tasks", "[]DAGTask"}, {"failFast", ""}}},
      {"DAGTask",
       {{"name", kText},
        {"template", kText},
        {"inline", ""},
        {"arguments", "Arguments"},
        {"templateRef", ""},
        {"dependencies", ""},
        {"withItems", ""},
        {"withParam", kText},
        {"withSequence", ""},
        {"when", kText},
        {"continueOn", ""},
        {"onExit", kText},
        {"depends", kText},
        {"hooks", ""}}},
  };
  return *table;
}

errors::Status MustUnmarshal(std::string_view document, RecordKind kind, Json* target,
                             files::Disk& disk) {
  // Starting at depth 0 allows one "@" hop. Failure is returned as a status, not thrown, so the
  // caller has to check it.
  return DecodeText(std::string(document), kind, target, disk, 0);
}

// Values become texts whatever their JSON type: {"node.count": true} gives the name "node-count"
// and the value "true". Keys that differ just in "." against "-" produce two entries of one name.
std::vector<Json> ConvertMapToParametersSlice(const WorkflowData& data) {
  std::vector<Json> out;
  out.reserve(data.size());
  for (const auto& [key, value] : data) {
    out.push_back({{"name", ParameterName(key)}, {"value", ParameterText(value)}});
  }
  return out;
}

// Dots alone are replaced: "eks.node.size" becomes "eks-node-size", while "aws_region" stays as
// InjectInTemplate's expressions spell it.
std::string ParameterName(std::string key) {
  for (char& c : key) {
    if (c == '.') c = '-';
  }
  return key;
}

errors::Result<std::vector<Json>> LoadAllWorkflowTemplates(std::vector<Json> templates,
                                                           const std::string& dir,
                                                           files::Disk& disk) {
  // One loader serves the whole list, so a library file needed by several templates is added once.
  Loader loader{dir, disk, {}, {}};
  for (auto& tmpl : templates) {
    repkg::logging::ServerLogger()->Infof("Loading Wf Templates : [" + tmpl.value("name", "") +
                                          "]");
    auto st = loader.Expand(tmpl);
    if (!st.ok()) return st.error();
    // Appended after its expansion, behind the library templates it needs and with its task
    // references already rewritten.
    loader.out.push_back(std::move(tmpl));
  }
  return std::move(loader.out);
}

Json InjectInTemplate(Json tmpl) {
  const Json* labels = nullptr;
  if (tmpl.contains("metadata") && tmpl["metadata"].is_object() &&
      tmpl["metadata"].contains("labels") && tmpl["metadata"]["labels"].is_object()) {
    labels = &tmpl["metadata"]["labels"];
  }
  std::string key = models::LabelDomain() + "/inject-cloud-provider-vars";
  // The label must be a string. An unquoted true in a YAML template still works because
  // CheckRecord has turned it into "true" by then. The exit handler has no metadata and so passes
  // through unchanged.
  if (!labels || !labels->contains(key) || !(*labels)[key].is_string() ||
      !TruthyGo((*labels)[key].get<std::string>())) {
    return tmpl;
  }
  // The values are expressions for the engine to fill, so each depends on a workflow parameter of
  // exactly that name; CLOUDSDK_CORE_PROJECT, for one, reads gcp_project_id. Renaming a key in the
  // submitted data means changing it here as well.
  static const std::pair<const char*, const char*> kVars[] = {
      {"AWS_ACCESS_KEY_ID", "{{ workflow.parameters.aws_access_key_id }}"},
      {"AWS_SECRET_ACCESS_KEY", "{{ workflow.parameters.aws_secret_access_key }}"},
      {"AWS_SESSION_TOKEN", "{{ workflow.parameters.aws_session_token }}"},
      {"AWS_REGION", "{{ workflow.parameters.aws_region }}"},
      {"CLOUDSDK_AUTH_ACCESS_TOKEN", "{{ workflow.parameters.cloudsdk_auth_access_token }}"},
      {"GOOGLE_OAUTH_ACCESS_TOKEN", "{{ workflow.parameters.google_oauth_access_token }}"},
      {"GCP_REGION", "{{ workflow.parameters.gcp_region }}"},
      {"CLOUDSDK_CORE_PROJECT", "{{ workflow.parameters.gcp_project_id }}"},
  };
  Json& container = tmpl["container"];
  if (!container.is_object()) container = Json::object();
  Json& env = container["env"];
  if (!env.is_array()) env = Json::array();
  // Entries are added behind those already in env, without looking for duplicates. A second pass
  // over the same template would add them again, so each builder injects once.
  for (const auto& [name, value] : kVars) env.push_back({{"name", name}, {"value", value}});
  return tmpl;
}

void InjectVariablesCronWorkflow(Json& cron) {
  // Indexing adds any missing level as null. After AssembleSpec the list is always there, so the
  // test below matters for records that come from elsewhere.
  Json& templates = cron["spec"]["workflowSpec"]["templates"];
  if (!templates.is_array()) return;
  for (auto& t : templates) t = InjectInTemplate(std::move(t));
}

errors::Result<Json> BuildWorkflow(Json workflow, const SubmitWorkflowOptions& options,
                                   const std::string& dir, files::Disk& disk) {
  SetOrganizationLabel(workflow, options.OrganizationContext);
  auto st = AssembleSpec(workflow["spec"], options, dir, disk);
  if (!st.ok()) return st.error();
  // Must follow AssembleSpec, which is what brings the library templates into this list.
  for (auto& t : workflow["spec"]["templates"]) t = InjectInTemplate(std::move(t));
  return workflow;
}

errors::Result<Json> BuildCronWorkflow(Json cron, const SubmitWorkflowOptions& options,
                                       const std::string& dir, files::Disk& disk) {
  SetOrganizationLabel(cron, options.OrganizationContext);
  // Looked up under the raw key, before any renaming. The entry also stays in the data and thus
  // becomes an ordinary workflow parameter. A missing or non-string schedule is refused before any
  // library file is read.
  auto schedule = options.Data.find("cron-schedule");
  if (schedule == options.Data.end() || !schedule->second.is_string()) {
    return repkg::ierror::WrapWithCode(errors::Error("cannot create cron job without schedule"),
                                       repkg::ierror::IVE_002);
  }
  // Overrides a schedule written in the template file.
  cron["spec"]["schedule"] = schedule->second;
  // A cron record keeps the workflow's spec one level deeper, so parameters, templates and exit
  // handler go under workflowSpec, beside the schedule.
  auto st = AssembleSpec(cron["spec"]["workflowSpec"], options, dir, disk);
  if (!st.ok()) return st.error();
  InjectVariablesCronWorkflow(cron);
  return cron;
}

}  // namespace internal::workflows::argo
