/*
 * Checks the path of a workflow from document to submission: reading, parameter conversion,
 * library loading, credential injection and final assembly. The tests that need files write small
 * templates into a temporary workflows folder, read them through the real disk and compare the
 * resulting JSON, often whole, so that an extra member fails as well. The assembly tests also
 * depend on process-wide configuration, which the fixture sets before each of its tests. Expected
 * positions in template lists follow from the loading order: library templates before their first
 * user, the exit handler last.
 */
#include "internal/workflows/argo/manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/workflows/argo/exit_handler.h"
#include "internal/workflows/argo/wiring.h"
#include "pkg/config/envconf.h"
#include "pkg/models/aws_resources.h"
#include "repkg/ierror/ierror.h"
#include "tests/temp_dir_test.h"

namespace internal::workflows::argo {
namespace {

namespace fs = std::filesystem;

// The workflows folder sits one level below the temporary directory, which leaves room beside it
// for a file that library references must not reach.
class ManifestTest : public testfixtures::TempDirTest {
 protected:
  // Fixes the settings that assembly reads, so that expected values such as the service account
  // "runner" and the callback host are known.
  void SetUp() override {
    dir_ = Dir() + "/workflows";
    fs::create_directories(dir_ + "/library");
    // Must be a reference: the code under test reads the same process-wide object, and a copy
    // would leave that object unchanged.
    auto& env = config::GetEnvConf();
    env.ArgoWorkflows.ServiceAccount = "runner";
    env.ArgoWorkflows.OrgSecret = "org-secret";
    env.ArgoWorkflows.WorkflowSecret = "workflow-secret";
    env.Tessary.HostUrl = "https://api.example";
    env.Velkoran.FronteggHostUrl = "https://idp.example";
    SetWorkflowSettings({.WorkflowImage = "wf:1"});
  }
  // Writes `text` to `rel` below the workflows folder. Parent folders are made first, so nested
  // names such as "kube/eks_essentials.yaml" need no preparation by the test.
  void File(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    Put(dir_ + "/" + rel, text, 0644);
  }
  std::string dir_;
};

// The names of a template list, in order.
std::vector<std::string> Names(const Json& templates) {
  std::vector<std::string> out;
  // A template without a name gives "", so positions in the result still match those in the list.
  for (const auto& t : templates) out.push_back(t.value("name", ""));
  return out;
}

// The number's type decides its form: 1000000.0 is floating point and becomes "1e+06", while the
// integer 5432 stays decimal. The text "1.0" is not read as a number, so it keeps its ".0".
TEST(ParametersTest, NamesAndTextForms) {
  WorkflowData data = {
      {"cluster.name", "c1"}, {"a.b.c", "x"}, {"big", 1000000.0}, {"count", 5432},
      {"half", 0.5},          {"flag", true}, {"neg", -3},        {"list", Json::array({1, "a"})},
      {"plain", "1.0"},
  };
  // Gathering into a map compares names and values but not the order of the slice.
  std::map<std::string, std::string> got;
  for (const auto& p : ConvertMapToParametersSlice(data)) {
    EXPECT_EQ(p.size(), 2u) << p.dump();  // name and value only
    got[p["name"]] = p["value"];
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"cluster-name", "c1"},
                                                     {"a-b-c", "x"},
                                                     {"big", "1e+06"},
                                                     {"count", "5432"},
                                                     {"half", "0.5"},
                                                     {"flag", "true"},
                                                     {"neg", "-3"},
                                                     {"list", "[1,\"a\"]"},
                                                     {"plain", "1.0"}}));
}

// Each case either succeeds with the entrypoint "main" or fails with a message containing the
// given fragment. Fragments are matched anywhere because messages also carry the document or its
// path.
TEST_F(ManifestTest, DocumentsAreReadStrictlyFromYamlAndLenientlyFromJson) {
  File("ok.yaml", "metadata:\n  generateName: x-\nspec:\n  entrypoint: main\n");
  File("unknown.yaml", "metadata:\n  name: x\nspec:\n  entrypoint: main\n  entrypiont: typo\n");
  File("repeated.yaml", "spec:\n  templates:\n  - name: a\n    name: b\n");
  File("empty.yaml", "");
  File("list.yaml", "- a\n");
  // A file's content that names a file in turn is not followed.
  File("chain.yaml", "@" + dir_ + "/ok.yaml");
  // A case with an empty `error` must hold the entrypoint "main", since the loop checks that after
  // each success. The chain case names a file that reads correctly by itself, so its failure comes
  // from the second "@" alone. The text "{not json" goes to the JSON reader because of its first
  // byte, hence the JSON wording of its error.
  struct Case {
    std::string doc;
    std::string error;  // "" for success
  } cases[] = {
      {"@" + dir_ + "/ok.yaml", ""},
      {"@" + dir_ + "/./library/../ok.yaml", ""},  // the path is cleaned
      {"@" + dir_ + "/unknown.yaml", "unknown field \"spec.entrypiont\" in Workflow"},
      {"@" + dir_ + "/repeated.yaml", "key \"name\" already set in map spec.templates[0]"},
      {"@" + dir_ + "/empty.yaml", "empty document"},
      {"@" + dir_ + "/list.yaml", "expected a mapping"},
      {"@" + dir_ + "/missing.yaml", "failed to read file " + dir_ + "/missing.yaml: "},
      {"@" + dir_ + "/chain.yaml", "a file document may not name another file"},
      {"", "empty document"},
      {"{\"spec\": {\"entrypoint\": \"main\", \"future\": 1}, \"status\": {}}", ""},
      {"{not json", "failed to unmarshal JSON \"{not json\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    Json wf;
    auto st = MustUnmarshal(c.doc, RecordKind::kWorkflow, &wf);
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().Message();
      EXPECT_EQ(wf["spec"]["entrypoint"], "main");
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().Message().find(c.error), std::string::npos) << st.error().Message();
    }
  }
  // JSON drops what the record does not declare.
  Json wf;
  // Compares the whole result, which the loop does not: both "future" inside the spec and "status"
  // at the top must be gone.
  ASSERT_TRUE(MustUnmarshal(R"({"spec": {"entrypoint": "main", "future": 1}, "status": {}})",
                            RecordKind::kWorkflow, &wf)
                  .ok());
  EXPECT_EQ(wf, Json::parse(R"({"spec": {"entrypoint": "main"}})"));
  // A YAML failure quotes the whole text.
  Json t;
  auto st = MustUnmarshal("name: a\nbogus: 1\n", RecordKind::kTemplate, &t);
  ASSERT_FALSE(st.ok());
  // Searching backwards from position 0 can match only at the start, so 0 means the message begins
  // with this prefix. The doubled backslashes expect line breaks to be quoted as a backslash and
  // an "n".
  EXPECT_EQ(st.error().Message().rfind("failed to unmarshal YAML \"name: a\\nbogus: 1\\n\": ", 0),
            0u)
      << st.error().Message();
}

// Documents read as the engine's decoder reads them: member names without
// regard to case, and (from YAML) numbers and booleans where a text belongs
// as texts; a template named by a number no longer stops the submission.
TEST_F(ManifestTest, TextMembersAndMemberNamesAsTheEngineReadsThem) {
  // Built from the configured label domain, as the injection looks the marker up under that
  // domain.
  std::string key = models::LabelDomain() + "/inject-cloud-provider-vars";
  // The unquoted True is a YAML boolean and "~" is a null. Nulls stand in four places with
  // different results: a label value becomes "", a template name is left out, and a null task or
  // template becomes an empty record.
  File("loose.yaml", R"(Metadata:
  name: 123
  labels: {n: 1, f: 1.5, b: false, e: ~}
Spec:
  entryPoint: main
  templates:
  - name: 7
    dag:
      tasks:
      - {name: a, template: 5}
      - ~
  - name: cloud
    metadata:
      labels:
        )" + key + R"(: True
    container:
      image: tool
  - Name: ~
  - ~
)");
  Json wf;
  auto st = MustUnmarshal("@" + dir_ + "/loose.yaml", RecordKind::kWorkflow, &wf);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(wf["metadata"], Json::parse(R"({"name": "123",
      "labels": {"n": "1", "f": "1.5", "b": "false", "e": ""}})"));
  EXPECT_EQ(wf["spec"]["entrypoint"], "main");
  // The member is stored under the engine's spelling, so later steps need to look up just
  // "entrypoint".
  EXPECT_FALSE(wf["spec"].contains("entryPoint"));
  const Json& templates = wf["spec"]["templates"];
  // Null entries keep their place in the list, which the indexes below rely on.
  ASSERT_EQ(templates.size(), 4u);
  EXPECT_EQ(templates[0], Json::parse(R"({"name": "7",
      "dag": {"tasks": [{"name": "a", "template": "5"}, {}]}})"));
  EXPECT_EQ(templates[2], Json::object());  // a null text is no text
  EXPECT_EQ(templates[3], Json::object());  // a null record is an empty one
  SubmitWorkflowOptions opts{{"a1", "EksEssentials"}, {}, "org1"};
  // No task refers to a library file, so nothing is inserted ahead of the templates and "cloud" is
  // still at index 1. The empty templates after it must not stop the build.
  auto built = BuildWorkflow(wf, opts, dir_);
  ASSERT_TRUE(built.ok()) << built.error().Message();
  EXPECT_EQ((*built)["spec"]["templates"][1]["container"]["env"].size(), 8u);  // True is true

  // JSON keeps the later of two names of one member and takes texts only.
  Json j;
  ASSERT_TRUE(MustUnmarshal(R"({"Spec": {"Entrypoint": "x", "entrypoint": "main"}})",
                            RecordKind::kWorkflow, &j)
                  .ok());
  EXPECT_EQ(j, Json::parse(R"({"spec": {"entrypoint": "main"}})"));
  // Refusals name the member by its path, with list positions from zero. In the last two, \xc3
  // opens a two-byte sequence that the line break cuts short, and \xed\xa0\x80 would encode the
  // surrogate U+D800, which UTF-8 does not allow.
  const struct {
    std::string doc;
    std::string error;
  } refused[] = {
      {R"({"metadata": {"name": 5}})", "metadata.name: expected a text"},
      {R"({"metadata": {"labels": {"a": true}}})", "metadata.labels.a: expected a text"},
      {"metadata:\n  labels: [a]\n", "metadata.labels: expected a mapping"},
      {"metadata:\n  name: {a: 1}\n", "metadata.name: expected a text"},
      {"spec:\n  templates:\n  - name: [x]\n", "spec.templates[0].name: expected a text"},
      {"metadata:\n  name: caf\xc3\n", "the text is not UTF-8"},
      {"metadata:\n  name: \xed\xa0\x80\n", "the text is not UTF-8"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.doc);
    Json out;
    auto r = MustUnmarshal(c.doc, RecordKind::kWorkflow, &out);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find(c.error), std::string::npos) << r.error().Message();
  }
  // Beside them, escapes are taken as the characters they give, "\N" and
  // "\_" too (PyYAML: {"metadata": {"name": "a\u0085b", "labels":
  // {"\u00a0": "x"}}}).
  Json escaped;
  auto r =
      MustUnmarshal("metadata:\n  name: \"caf\\u00e9\\x41\"\n", RecordKind::kWorkflow, &escaped);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(escaped["metadata"]["name"], "caf\u00e9A");
  r = MustUnmarshal("metadata:\n  name: \"a\\Nb\"\n  labels:\n    \"\\_\": x\n",
                    RecordKind::kWorkflow, &escaped);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(escaped["metadata"], Json::parse(R"({"name": "a\u0085b", "labels": {"\u00a0": "x"}})"));
}

// A DAG template with one task per reference, named t0, t1 and so on in the order of `refs`.
// Starting from an explicit array keeps "tasks" a list even when `refs` is empty.
Json Dag(const std::string& name, std::vector<std::string> refs) {
  Json tasks = Json::array();
  for (size_t i = 0; i < refs.size(); ++i) {
    // Named first: on "t" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
    const std::string number = std::to_string(i);
    tasks.push_back({{"name", "t" + number}, {"template", refs[i]}});
  }
  return {{"name", name}, {"dag", {{"tasks", tasks}}}};
}

// Traced through: "first" needs x, and x needs y, so y and x come before it. "second" finds x
// already loaded and adds z alone. Loading once applies to library files; the two top-level
// templates called "main" both stay.
TEST_F(ManifestTest, LibraryTemplatesDepthFirstOnceEach) {
  File("library/x.yaml", "name: x\ndag:\n  tasks:\n  - name: in\n    template: library/y.yaml\n");
  File("library/y.yaml", "name: y\ncontainer:\n  image: busybox\n");
  File("library/z.yaml", "name: z\nscript:\n  image: busybox\n  source: echo\n");
  std::vector<Json> templates = {
      {{"name", "main"}, {"container", {{"image", "a"}}}},
      Dag("first", {"library/x.yaml", "local"}),
      Dag("second", {"library/x.yaml", "library/z.yaml"}),
      {{"name", "main"}, {"container", {{"image", "b"}}}},  // a top-level name twice: kept
  };
  auto got = LoadAllWorkflowTemplates(templates, dir_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  Json list = *got;
  EXPECT_EQ(Names(list),
            (std::vector<std::string>{"main", "y", "x", "first", "z", "second", "main"}));
  // Index 3 is "first", 5 is "second" and 2 is the library template x. The path is replaced by the
  // name inside the file, and "local", which is no library path, stays as written.
  EXPECT_EQ(list[3]["dag"]["tasks"][0]["template"], "x");
  EXPECT_EQ(list[3]["dag"]["tasks"][1]["template"], "local");
  EXPECT_EQ(list[5]["dag"]["tasks"][0]["template"], "x");
  EXPECT_EQ(list[5]["dag"]["tasks"][1]["template"], "z");
  EXPECT_EQ(list[2]["dag"]["tasks"][0]["template"], "y");  // inside the library too
}

// The file outside the folder is a valid template, so refusing it can only be due to where it
// lies. It is tried both through ".." and through a symbolic link inside the library.
TEST_F(ManifestTest, LibraryReferencesStayInsideTheWorkflowsFolder) {
  Put(Dir() + "/secret.yaml", "name: secret\ncontainer:\n  image: x\n", 0644);
  ASSERT_EQ(::symlink((Dir() + "/secret.yaml").c_str(), (dir_ + "/library/link.yaml").c_str()), 0);
  File("library/bad.yaml", "name: bad\nnot_a_member: 1\n");
  File("library/ok.yaml", "name: ok\ncontainer:\n  image: x\n");
  File("library/chain.yaml", "@" + dir_ + "/library/ok.yaml");
  // Shows first that a plain reference loads in this layout; otherwise the refusals below could
  // pass for an unrelated reason.
  ASSERT_TRUE(LoadAllWorkflowTemplates({Dag("d", {"library/ok.yaml"})}, dir_).ok());
  for (std::string ref : {"library/../../secret.yaml", "library/link.yaml", "library/none.yaml",
                          "library/bad.yaml", "library/chain.yaml"}) {
    SCOPED_TRACE(ref);
    auto got = LoadAllWorkflowTemplates({Dag("d", {ref})}, dir_);
    ASSERT_FALSE(got.ok());
    // The whole message is compared: it names the reference and is the same for a forbidden path,
    // a missing file and a file that fails to decode.
    EXPECT_EQ(got.error().Message(), "failed to load template from library : " + ref);
  }
}

// Values that merely look true, such as "yes", "tRUE" or "true" with a leading space, must leave
// the template equal to its input.
TEST(InjectTest, OnlyATrueMarkerAddsTheEightVariablesAfterTheTemplatesOwn) {
  std::string key = models::LabelDomain() + "/inject-cloud-provider-vars";
  for (std::string value :
       {"True", "1", "t", "T", "true", "TRUE", "yes", "on", "1 ", " true", "tRUE", "false", ""}) {
    SCOPED_TRACE(value);
    Json t = {{"name", "a"},
              {"metadata", {{"labels", {{key, value}}}}},
              {"container", {{"image", "i"}, {"env", {{{"name", "OWN"}, {"value", "1"}}}}}}};
    Json got = InjectInTemplate(t);
    bool truthy = value == "True" || value == "1" || value == "t" || value == "T" ||
                  value == "true" || value == "TRUE";
    if (!truthy) {
      EXPECT_EQ(got, t);
      continue;
    }
    const Json& env = got["container"]["env"];
    // One variable of the template's own plus eight. The own one stays at index 0, and indexes 1
    // and 8 check the first and last of the added ones.
    ASSERT_EQ(env.size(), 9u);
    EXPECT_EQ(env[0]["name"], "OWN");
    EXPECT_EQ(env[1], Json({{"name", "AWS_ACCESS_KEY_ID"},
                            {"value", "{{ workflow.parameters.aws_access_key_id }}"}}));
    EXPECT_EQ(env[8], Json({{"name", "CLOUDSDK_CORE_PROJECT"},
                            {"value", "{{ workflow.parameters.gcp_project_id }}"}}));
  }
  // The marker is read from labels only.
  Json annotated = {{"name", "a"}, {"metadata", {{"annotations", {{key, "true"}}}}}};
  EXPECT_EQ(InjectInTemplate(annotated), annotated);
}

// The file carries values that assembly must treat differently: its label and annotation are kept,
// its service account is replaced, and its declared parameter gives way to the submitted ones.
TEST_F(ManifestTest, WorkflowAssembly) {
  File("library/x.yaml", "name: x\ncontainer:\n  image: busybox\n");
  std::string key = models::LabelDomain() + "/inject-cloud-provider-vars";
  File("kube/eks_essentials.yaml",
       "apiVersion: argoproj.io/v1alpha1\nkind: Workflow\n"
       "metadata:\n  generateName: eks-\n  labels:\n    keep: me\n"
       "  annotations:\n    a: b\n"
       "spec:\n  entrypoint: main\n  serviceAccountName: other\n"
       "  arguments:\n    parameters:\n    - name: declared\n      value: dropped\n"
       "  templates:\n  - name: main\n    dag:\n      tasks:\n      - name: one\n"
       "        template: library/x.yaml\n      - name: two\n        template: cloud\n"
       "  - name: cloud\n    metadata:\n      labels:\n        " +
           key + ": \"true\"\n    container:\n      image: tool\n");
  Json wf;
  ASSERT_TRUE(
      MustUnmarshal("@" + dir_ + "/" + *TemplateFileOf("EksEssentials"), RecordKind::kWorkflow, &wf)
          .ok());
  SubmitWorkflowOptions opts{{"a123", "EksEssentials"}, {{"cluster.name", "c1"}}, "org1"};
  auto built = BuildWorkflow(wf, opts, dir_);
  ASSERT_TRUE(built.ok()) << built.error().Message();
  const Json& w = *built;
  EXPECT_EQ(w["metadata"]["labels"],
            Json({{"keep", "me"}, {models::LabelDomain() + "/organization", "org1"}}));
  EXPECT_EQ(w["metadata"]["annotations"], Json({{"a", "b"}}));
  EXPECT_EQ(w["metadata"]["generateName"], "eks-");
  EXPECT_EQ(w["spec"]["entrypoint"], "main");
  EXPECT_EQ(w["spec"]["arguments"]["parameters"],
            Json::parse(R"([{"name":"cluster-name","value":"c1"}])"));
  EXPECT_EQ(w["spec"]["serviceAccountName"], "runner");
  // x is pulled in ahead of "main", which uses it, so "cloud" moves to index 2 and the handler
  // takes index 3.
  EXPECT_EQ(Names(w["spec"]["templates"]),
            (std::vector<std::string>{"x", "main", "cloud", "default-exit-handler"}));
  EXPECT_EQ(w["spec"]["onExit"], "default-exit-handler");
  // Only the marked template gains variables; the library template at index 0 has no marker and
  // gets no environment at all.
  EXPECT_EQ(w["spec"]["templates"][2]["container"]["env"].size(), 8u);
  EXPECT_FALSE(w["spec"]["templates"][0]["container"].contains("env"));
  const Json& handler = w["spec"]["templates"][3];
  EXPECT_EQ(handler, WorkflowExitHandler("a123"));
  // The callback address joins the configured host with the run's id, and its single quotes are
  // part of the argument.
  EXPECT_NE(handler["container"]["args"][0].get<std::string>().find(
                "'https://api.example/api/v1/workflow/a123/callback'"),
            std::string::npos);

  // Unknown types have no file.
  EXPECT_FALSE(TemplateFileOf("eksessentials").has_value());
  EXPECT_EQ(WorkflowTypeFiles().size(), 11u);
}

// The schedule is copied to the cron spec and also stays among the workflow's parameters. The
// organisation label goes on the cron workflow itself, while parameters, exit handler and
// templates belong to the nested workflow spec.
TEST_F(ManifestTest, CronWorkflowAssemblyNeedsATextSchedule) {
  Json cron = Json::parse(R"({"metadata": {"name": "etl"}, "spec": {"workflowSpec": {
      "entrypoint": "main", "templates": [{"name": "main", "container": {"image": "e"}}]}}})");
  SubmitWorkflowOptions opts{{"a9", "CostETL"}, {{"cron-schedule", "0 * * * *"}}, "org1"};
  auto built = BuildCronWorkflow(cron, opts, dir_);
  ASSERT_TRUE(built.ok()) << built.error().Message();
  EXPECT_EQ((*built)["spec"]["schedule"], "0 * * * *");
  EXPECT_EQ((*built)["metadata"]["labels"][models::LabelDomain() + "/organization"], "org1");
  const Json& spec = (*built)["spec"]["workflowSpec"];
  EXPECT_EQ(spec["arguments"]["parameters"],
            Json::parse(R"([{"name":"cron-schedule","value":"0 * * * *"}])"));
  EXPECT_EQ(spec["onExit"], "default-exit-handler");
  EXPECT_EQ(Names(spec["templates"]), (std::vector<std::string>{"main", "default-exit-handler"}));

  // A number and a missing entry are refused alike; the null stands for the missing one and causes
  // the key to be erased.
  for (Json schedule : {Json(5), Json()}) {
    SubmitWorkflowOptions bad = opts;
    if (schedule.is_null()) {
      bad.Data.erase("cron-schedule");
    } else {
      bad.Data["cron-schedule"] = schedule;
    }
    auto refused = BuildCronWorkflow(cron, bad, dir_);
    ASSERT_FALSE(refused.ok());
    const auto* ie = repkg::ierror::Of(refused.error());
    // Stops here when the error is not of the coded kind, as the next lines dereference the
    // pointer.
    ASSERT_NE(ie, nullptr);
    EXPECT_TRUE(ie->IsIn({repkg::ierror::IVE_002}));
    EXPECT_EQ(ie->Error(), "cannot create cron job without schedule");
  }
}

}  // namespace
}  // namespace internal::workflows::argo
