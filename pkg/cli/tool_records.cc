#include "pkg/cli/tool_records.h"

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

std::string ToJson(const CapsulesStruct& c) {
  Object o;
  if (c.Custom) o.Raw("custom", ToJson(*c.Custom));
  o.Text("clickhouse", c.Clickhouse, true);
  if (c.Elk) o.Raw("elk", ToJson(*c.Elk));
  o.Text("datadog", c.Datadog, true);
  if (c.Grafana) o.Raw("grafana", ToJson(*c.Grafana));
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

}  // namespace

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

}  // namespace cli
