#include "pkg/cli/tool_records.h"

#include <charconv>
#include <functional>

#include "pkg/cli/json_fields.h"

namespace cli {
namespace {

// Builds one JSON object, members in the order they are added.
class Object {
 public:
  Object& Text(std::string_view key, std::string_view value, bool omit_empty = false) {
    if (omit_empty && value.empty()) return *this;
    return Raw(key, json::Quote(value));
  }
  Object& Bool(std::string_view key, bool value) { return Raw(key, value ? "true" : "false"); }
  Object& Raw(std::string_view key, std::string_view json_value) {
    out_ += out_.empty() ? "{" : ",";
    out_ += json::Quote(key) + ":" + std::string(json_value);
    return *this;
  }
  std::string Done() const { return out_.empty() ? "{}" : out_ + "}"; }

 private:
  std::string out_;
};

std::string TextList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + json::Quote(items[i]);
  return out + "]";
}

std::string ToJson(const InputCustomApp& a) {
  return Object()
      .Text("appName", a.AppName)
      .Text("chartName", a.ChartName)
      .Text("repoUrl", a.RepoUrl)
      .Text("namespace", a.Namespace)
      .Text("version", a.Version)
      .Text("values", a.Values)
      .Done();
}

std::string ToJson(const InputElk& e) {
  Object base;
  if (!e.BaseInput_.Dependencies.empty()) {
    base.Raw("dependencies", TextList(e.BaseInput_.Dependencies));
  }
  std::string config = Object()
                           .Text("username", e.Config.Username)
                           .Text("password", e.Config.Password)
                           .Text("endpoint", e.Config.Endpoint)
                           .Done();
  return Object().Raw("baseInput", base.Done()).Raw("config", config).Done();
}

std::string ToJson(const InputGrafana& g) {
  std::string loki = Object()
                         .Text("s3Bucket", g.Loki.S3Bucket)
                         .Text("s3Region", g.Loki.S3Region)
                         .Text("iamRole", g.Loki.IamRole)
                         .Done();
  return Object()
      .Text("domainName", g.DomainName)
      .Text("username", g.Username)
      .Text("password", g.Password)
      .Raw("loki", loki)
      .Done();
}

std::string ToJson(const std::string& text) { return json::Quote(text); }

// Calls `visit(key, tool)` for every tool present in `c`, in declaration
// order; absent records and empty texts are left out, in JSON and YAML alike.
template <class Visit>
void VisitTools(const CapsulesStruct& c, Visit&& visit) {
  if (c.Custom) visit("custom", *c.Custom);
  if (!c.Clickhouse.empty()) visit("clickhouse", c.Clickhouse);
  if (c.Elk) visit("elk", *c.Elk);
  if (!c.Datadog.empty()) visit("datadog", c.Datadog);
  if (c.Grafana) visit("grafana", *c.Grafana);
}

std::string ToJson(const CapsulesStruct& c) {
  Object o;
  VisitTools(c, [&](std::string_view key, const auto& tool) { o.Raw(key, ToJson(tool)); });
  return o.Done();
}

std::string ToJson(const AppDeleteRequest& a) {
  return Object()
      .Text("app_name", a.AppName)
      .Text("cluster_name", a.ClusterName)
      .Text("environment", a.Environment)
      .Text("cluster_region", a.ClusterRegion)
      .Text("namespace", a.Namespace)
      .Done();
}

// --- YAML output -------------------------------------------------------------

using yamlio::YamlValue;

// A record's YAML map, keys in the order they are added.
class Map {
 public:
  Map& Text(std::string key, std::string value, bool omit_empty = false) {
    if (omit_empty && value.empty()) return *this;
    return Add(std::move(key), YamlValue::Text(std::move(value)));
  }
  Map& Add(std::string key, YamlValue value) {
    map_.Add(std::move(key), std::move(value));
    return *this;
  }
  YamlValue Done() { return std::move(map_); }

 private:
  YamlValue map_ = YamlValue::Map();
};

YamlValue ToYaml(const std::string& text) { return YamlValue::Text(text); }

YamlValue ToYaml(const InputCustomApp& a) {
  return Map()
      .Text("appName", a.AppName)
      .Text("chartName", a.ChartName)
      .Text("repoUrl", a.RepoUrl)
      .Text("namespace", a.Namespace)
      .Text("version", a.Version)
      .Text("values", a.Values)
      .Done();
}

YamlValue ToYaml(const InputElk& e) {
  Map out;
  if (!e.BaseInput_.Dependencies.empty()) {
    YamlValue deps = YamlValue::List();
    for (const auto& d : e.BaseInput_.Dependencies) deps.list.push_back(YamlValue::Text(d));
    out.Add("baseInput", Map().Add("dependencies", std::move(deps)).Done());
  }
  return out
      .Add("config", Map()
                         .Text("username", e.Config.Username)
                         .Text("password", e.Config.Password)
                         .Text("endpoint", e.Config.Endpoint)
                         .Done())
      .Done();
}

YamlValue ToYaml(const InputGrafana& g) {
  return Map()
      .Text("domainName", g.DomainName)
      .Text("username", g.Username)
      .Text("password", g.Password)
      .Add("loki", Map()
                       .Text("s3Bucket", g.Loki.S3Bucket)
                       .Text("s3Region", g.Loki.S3Region)
                       .Text("iamRole", g.Loki.IamRole)
                       .Done())
      .Done();
}

YamlValue ToYaml(const InstallCapsulesBody& b) {
  Map capsules;
  VisitTools(b.Capsules, [&](std::string_view key, const auto& tool) {
    capsules.Add(std::string(key), ToYaml(tool));
  });
  return Map()
      .Text("environment", b.Environment)
      .Text("region", b.Region)
      .Text("clusterName", b.ClusterName)
      .Add("capsules", capsules.Done())
      .Add("wait_for_completion", YamlValue::Plain(b.WaitForCompletion ? "true" : "false"))
      .Done();
}

// --- YAML input --------------------------------------------------------------

// The tag the YAML reader gives `n`, as its errors name it.
std::string KindName(const YAML::Node& n) {
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  std::string tag = "!!str";
  if (yamlio::IsPlainScalar(n)) {
    switch (yamlio::ResolvePlain(n.Scalar())) {
      case yamlio::ScalarKind::kBool:
        tag = "!!bool";
        break;
      case yamlio::ScalarKind::kInt:
        tag = "!!int";
        break;
      case yamlio::ScalarKind::kFloat:
        tag = "!!float";
        break;
      case yamlio::ScalarKind::kTimestamp:
        tag = "!!timestamp";
        break;
      default:
        break;
    }
  }
  return tag + " `" + n.Scalar() + "`";
}

errors::Error Unmarshal(const YAML::Node& n, std::string_view into) {
  return errors::Error("yaml: unmarshal errors:\n  line " + std::to_string(n.Mark().line + 1) +
                       ": cannot unmarshal " + KindName(n) + " into " + std::string(into));
}

bool IsAbsent(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }

// Any scalar gives its text; null gives "".
errors::Status ReadText(const YAML::Node& n, std::string* out) {
  if (IsAbsent(n)) {
    out->clear();
    return errors::Ok();
  }
  if (!n.IsScalar()) return Unmarshal(n, "string");
  *out = n.Scalar();
  return errors::Ok();
}

errors::Status ReadBool(const YAML::Node& n, bool* out) {
  if (IsAbsent(n)) {
    *out = false;
    return errors::Ok();
  }
  if (!n.IsScalar() || !yamlio::IsPlainScalar(n) ||
      yamlio::ResolvePlain(n.Scalar()) != yamlio::ScalarKind::kBool) {
    return Unmarshal(n, "bool");
  }
  const char first = n.Scalar()[0];
  *out = first == 't' || first == 'T';
  return errors::Ok();
}

// A plain decimal integer from 0 up.
errors::Status ReadUint64(const YAML::Node& n, std::uint64_t* out) {
  if (IsAbsent(n)) {
    *out = 0;
    return errors::Ok();
  }
  const std::string& s = n.IsScalar() ? n.Scalar() : std::string();
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (!n.IsScalar() || !yamlio::IsPlainScalar(n) || s.empty() || ec != std::errc() ||
      end != s.data() + s.size()) {
    return Unmarshal(n, "uint64");
  }
  *out = v;
  return errors::Ok();
}

errors::Status ReadTextList(const YAML::Node& n, std::vector<std::string>* out) {
  out->clear();
  if (IsAbsent(n)) return errors::Ok();
  if (!n.IsSequence()) return Unmarshal(n, "[]string");
  for (const auto& item : n) {
    std::string text;
    if (auto st = ReadText(item, &text); !st) return st;
    out->push_back(std::move(text));
  }
  return errors::Ok();
}

using YamlField = std::pair<std::string_view, std::function<errors::Status(const YAML::Node&)>>;

// Fills a record from a map: each key that names a field goes to its reader,
// other keys are ignored; null leaves the record as it is.
errors::Status ReadRecord(const YAML::Node& n, std::string_view into,
                          std::initializer_list<YamlField> fields) {
  if (IsAbsent(n)) return errors::Ok();
  if (!n.IsMap()) return Unmarshal(n, into);
  for (const auto& kv : n) {
    if (!kv.first.IsScalar()) continue;
    for (const auto& [key, read] : fields) {
      if (kv.first.Scalar() != key) continue;
      if (auto st = read(kv.second); !st) return st;
    }
  }
  return errors::Ok();
}

// A field holding an optional record: null leaves it absent.
template <class T>
errors::Status ReadOptional(const YAML::Node& n, std::optional<T>* out,
                            errors::Status (*read)(const YAML::Node&, T*)) {
  if (IsAbsent(n)) {
    out->reset();
    return errors::Ok();
  }
  T value;
  if (auto st = read(n, &value); !st) return st;
  *out = std::move(value);
  return errors::Ok();
}

errors::Status ReadCustom(const YAML::Node& n, InputCustomApp* a) {
  return ReadRecord(n, "cli.InputCustomApp",
                    {{"appName", [&](const YAML::Node& v) { return ReadText(v, &a->AppName); }},
                     {"chartName", [&](const YAML::Node& v) { return ReadText(v, &a->ChartName); }},
                     {"repoUrl", [&](const YAML::Node& v) { return ReadText(v, &a->RepoUrl); }},
                     {"namespace", [&](const YAML::Node& v) { return ReadText(v, &a->Namespace); }},
                     {"version", [&](const YAML::Node& v) { return ReadText(v, &a->Version); }},
                     {"values", [&](const YAML::Node& v) { return ReadText(v, &a->Values); }}});
}

errors::Status ReadElk(const YAML::Node& n, InputElk* e) {
  auto base = [&](const YAML::Node& v) {
    return ReadRecord(v, "cli.BaseInput", {{"dependencies", [&](const YAML::Node& d) {
                                              return ReadTextList(d, &e->BaseInput_.Dependencies);
                                            }}});
  };
  auto config = [&](const YAML::Node& v) {
    ConfigElk& c = e->Config;
    return ReadRecord(
        v, "cli.ConfigElk",
        {{"username", [&](const YAML::Node& x) { return ReadText(x, &c.Username); }},
         {"password", [&](const YAML::Node& x) { return ReadText(x, &c.Password); }},
         {"endpoint", [&](const YAML::Node& x) { return ReadText(x, &c.Endpoint); }}});
  };
  return ReadRecord(n, "cli.InputElk", {{"baseInput", base}, {"config", config}});
}

errors::Status ReadGrafana(const YAML::Node& n, InputGrafana* g) {
  auto loki = [&](const YAML::Node& v) {
    ConfigLoki& l = g->Loki;
    return ReadRecord(v, "cli.ConfigLoki",
                      {{"s3Bucket", [&](const YAML::Node& x) { return ReadText(x, &l.S3Bucket); }},
                       {"s3Region", [&](const YAML::Node& x) { return ReadText(x, &l.S3Region); }},
                       {"iamRole", [&](const YAML::Node& x) { return ReadText(x, &l.IamRole); }}});
  };
  return ReadRecord(
      n, "cli.InputGrafana",
      {{"domainName", [&](const YAML::Node& v) { return ReadText(v, &g->DomainName); }},
       {"username", [&](const YAML::Node& v) { return ReadText(v, &g->Username); }},
       {"password", [&](const YAML::Node& v) { return ReadText(v, &g->Password); }},
       {"loki", loki}});
}

errors::Status ReadCapsules(const YAML::Node& n, CapsulesStruct* c) {
  return ReadRecord(
      n, "cli.CapsulesStruct",
      {{"custom", [&](const YAML::Node& v) { return ReadOptional(v, &c->Custom, ReadCustom); }},
       {"clickhouse", [&](const YAML::Node& v) { return ReadText(v, &c->Clickhouse); }},
       {"elk", [&](const YAML::Node& v) { return ReadOptional(v, &c->Elk, ReadElk); }},
       {"datadog", [&](const YAML::Node& v) { return ReadText(v, &c->Datadog); }},
       {"grafana",
        [&](const YAML::Node& v) { return ReadOptional(v, &c->Grafana, ReadGrafana); }}});
}

errors::Status ReadInstallBody(const YAML::Node& n, InstallCapsulesBody* b) {
  return ReadRecord(
      n, "cli.InstallCapsulesBody",
      {{"environment", [&](const YAML::Node& v) { return ReadText(v, &b->Environment); }},
       {"region", [&](const YAML::Node& v) { return ReadText(v, &b->Region); }},
       {"clusterName", [&](const YAML::Node& v) { return ReadText(v, &b->ClusterName); }},
       {"capsules", [&](const YAML::Node& v) { return ReadCapsules(v, &b->Capsules); }},
       {"wait_for_completion",
        [&](const YAML::Node& v) { return ReadBool(v, &b->WaitForCompletion); }}});
}

errors::Status ReadRegistry(const YAML::Node& n, CreateContainerRegistryConfig* r) {
  return ReadRecord(
      n, "cli.CreateContainerRegistryConfig",
      {{"name", [&](const YAML::Node& v) { return ReadText(v, &r->Name); }},
       {"username", [&](const YAML::Node& v) { return ReadText(v, &r->Username); }},
       {"url", [&](const YAML::Node& v) { return ReadText(v, &r->URL); }},
       {"accessToken", [&](const YAML::Node& v) { return ReadText(v, &r->AccessToken); }},
       {"environmentID", [&](const YAML::Node& v) { return ReadUint64(v, &r->EnvironmentID); }},
       {"environmentName", [&](const YAML::Node& v) { return ReadText(v, &r->EnvironmentName); }}});
}

errors::Status ReadCRSpec(const YAML::Node& n, CRSpec* s) {
  auto environment = [&](const YAML::Node& v) {
    EnvironmentRequest& e = s->Environment;
    return ReadRecord(v, "cli.EnvironmentRequest",
                      {{"name", [&](const YAML::Node& x) { return ReadText(x, &e.Name); }},
                       {"region", [&](const YAML::Node& x) { return ReadText(x, &e.Region); }}});
  };
  return ReadRecord(
      n, "cli.CRSpec",
      {{"environment", environment},
       {"clusterName", [&](const YAML::Node& v) { return ReadText(v, &s->ClusterName); }},
       {"clusterId", [&](const YAML::Node& v) { return ReadText(v, &s->ClusterID); }},
       {"container-registry",
        [&](const YAML::Node& v) { return ReadRegistry(v, &s->ContainerRegistry); }}});
}

}  // namespace

std::vector<std::string> ToolNames(const CapsulesStruct& capsules) {
  std::vector<std::string> names;
  VisitTools(capsules, [&](std::string_view key, const auto&) { names.emplace_back(key); });
  return names;
}

std::string ToJson(const InstallCapsulesBody& b) {
  return Object()
      .Text("environment", b.Environment)
      .Text("region", b.Region)
      .Text("clusterName", b.ClusterName)
      .Raw("capsules", ToJson(b.Capsules))
      .Bool("wait_for_completion", b.WaitForCompletion)
      .Done();
}

std::string ToJson(const ToolDeleteRequest& r) {
  std::string spec = "null";
  if (r.Spec) {
    spec = "[";
    for (std::size_t i = 0; i < r.Spec->size(); ++i) spec += (i ? "," : "") + ToJson((*r.Spec)[i]);
    spec += "]";
  }
  return Object().Text("version", r.Version).Text("kind", r.Kind).Raw("spec", spec).Done();
}

std::string ToJson(const ConnectionResponse& a) {
  return Object()
      .Text("response", a.Response)
      .Text("uuid", a.Uuid)
      .Text("workflowId", a.WorkflowId, true)
      .Done();
}

errors::Status FromJson(std::string_view text, ConnectionResponse* out) {
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, text);
  if (!root) return root.error();
  return json::ReadObject(
      *root, "ConnectionResponse",
      {
          {"response", [&](json::Element e) { return json::ReadText(e, &out->Response); }},
          {"uuid", [&](json::Element e) { return json::ReadText(e, &out->Uuid); }},
          {"workflowId", [&](json::Element e) { return json::ReadText(e, &out->WorkflowId); }},
      });
}

errors::Status FromJson(std::string_view text, std::vector<AppDeleteResponse>* out) {
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, text);
  if (!root) return root.error();
  return json::ReadList(*root, "[]AppDeleteResponse", [&](json::Element item) -> errors::Status {
    AppDeleteResponse r;
    auto st = json::ReadObject(
        item, "AppDeleteResponse",
        {
            {"app_name", [&](json::Element e) { return json::ReadText(e, &r.AppName); }},
            {"cluster_name", [&](json::Element e) { return json::ReadText(e, &r.ClusterName); }},
            {"environment", [&](json::Element e) { return json::ReadText(e, &r.Environment); }},
            {"cluster_region",
             [&](json::Element e) { return json::ReadText(e, &r.ClusterRegion); }},
            {"namespace", [&](json::Element e) { return json::ReadText(e, &r.Namespace); }},
            {"status", [&](json::Element e) { return json::ReadText(e, &r.Status); }},
        });
    if (!st) return st;
    out->push_back(std::move(r));
    return errors::Ok();
  });
}

yamlio::YamlValue ToYaml(const AppConf& conf) {
  return Map()
      .Text("kind", conf.Kind)
      .Text("version", conf.Version)
      .Add("spec", ToYaml(conf.Spec))
      .Done();
}

yamlio::YamlValue ToYaml(const CRConf& conf) {
  const CRSpec& s = conf.Spec;
  const CreateContainerRegistryConfig& r = s.ContainerRegistry;
  Map registry;
  registry.Text("name", r.Name)
      .Text("username", r.Username)
      .Text("url", r.URL)
      .Text("accessToken", r.AccessToken);
  if (r.EnvironmentID != 0) {
    registry.Add("environmentID", YamlValue::Plain(std::to_string(r.EnvironmentID)));
  }
  registry.Text("environmentName", r.EnvironmentName, true);
  return Map()
      .Text("version", conf.Version)
      .Text("kind", conf.Kind)
      .Add("spec", Map()
                       .Add("environment", Map()
                                               .Text("name", s.Environment.Name)
                                               .Text("region", s.Environment.Region)
                                               .Done())
                       .Text("clusterName", s.ClusterName)
                       .Text("clusterId", s.ClusterID, true)
                       .Add("container-registry", registry.Done())
                       .Done())
      .Done();
}

errors::Result<AppConf> DecodeAppConf(const YAML::Node& doc) {
  AppConf conf;
  auto st =
      ReadRecord(doc, "cli.AppConf",
                 {{"kind", [&](const YAML::Node& v) { return ReadText(v, &conf.Kind); }},
                  {"version", [&](const YAML::Node& v) { return ReadText(v, &conf.Version); }},
                  {"spec", [&](const YAML::Node& v) { return ReadInstallBody(v, &conf.Spec); }}});
  if (!st) return st.error();
  return conf;
}

errors::Result<CRConf> DecodeCRConf(const YAML::Node& doc) {
  CRConf conf;
  auto st =
      ReadRecord(doc, "cli.CRConf",
                 {{"version", [&](const YAML::Node& v) { return ReadText(v, &conf.Version); }},
                  {"kind", [&](const YAML::Node& v) { return ReadText(v, &conf.Kind); }},
                  {"spec", [&](const YAML::Node& v) { return ReadCRSpec(v, &conf.Spec); }}});
  if (!st) return st.error();
  return conf;
}

}  // namespace cli
