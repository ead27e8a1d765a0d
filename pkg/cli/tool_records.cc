/*
 * Writes records as JSON and YAML and reads them back by walking a table of keys and member
 * pointers. The pointer type passed to `TableOf` picks the table, `EachField` pairs its entries
 * with the members of one record, and overloads named `Empty`, `Json`, `Yaml`, `ReadYaml` and
 * `ReadJson` are chosen by member type, calling themselves again for nested records. The omit
 * flags steer the writers; the readers don't look at them. Readers return the first error they
 * meet up through `errors::Status`. The JSON readers parse their text here, while the YAML ones
 * start from a document already parsed.
 */
#include "pkg/cli/tool_records.h"

#include <charconv>
#include <tuple>
#include <type_traits>

#include "pkg/cli/json_fields.h"

namespace cli {
namespace {

using yamlio::YamlValue;

// --- One field table per record -----------------------------------------------
//
// Each record lists its members once: key, member and where an empty value is
// left out. The JSON writer, the YAML writer and both readers walk the table.

enum Omit : unsigned {
  // The values are bits: `kOmitEmpty` is 1 | 2 = 3, so a test against `kOmitInJson` or
  // `kOmitInYaml` also hits entries flagged for both.
  kKeep = 0,
  kOmitInJson = 1,  // left out of JSON when empty
  kOmitInYaml = 2,  // left out of YAML when empty
  kOmitEmpty = kOmitInJson | kOmitInYaml,
};

// An entry holds no data of a record, only where to find it. `key` is a view, so it has to point
// at text that outlives the table; the string literals used below do.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  unsigned omit = kKeep;
};
// Both guides take `R` and `M` from the member pointer alone. This one serves entries without a
// flag, whose `omit` stays `kKeep`.
template <class R, class M>
Field(const char*, M R::*) -> Field<R, M>;
template <class R, class M>
Field(const char*, M R::*, Omit) -> Field<R, M>;

// `name`: the record's type name in decoding errors.
template <class... F>
struct Table {
  std::string_view name;
  std::tuple<F...> fields;
};
template <class... F>
Table(const char*, std::tuple<F...>) -> Table<F...>;

// The pointer only selects the overload and is never read, which is why callers can pass null. The
// order of the entries is the order of the written members.
auto TableOf(const InputCustomApp*) {
  using R = InputCustomApp;
  return Table{"InputCustomApp",
               std::tuple{Field{"appName", &R::AppName}, Field{"chartName", &R::ChartName},
                          Field{"repoUrl", &R::RepoUrl}, Field{"namespace", &R::Namespace},
                          Field{"version", &R::Version}, Field{"values", &R::Values}}};
}
// An empty list is dropped from JSON, so the record becomes `{}`. YAML has no flag here because
// `InputElk` already drops the whole record when this single field is empty.
auto TableOf(const BaseInput*) {
  return Table{"BaseInput",
               std::tuple{Field{"dependencies", &BaseInput::Dependencies, kOmitInJson}}};
}
auto TableOf(const ConfigElk*) {
  using R = ConfigElk;
  return Table{"ConfigElk",
               std::tuple{Field{"username", &R::Username}, Field{"password", &R::Password},
                          Field{"endpoint", &R::Endpoint}}};
}
// `kOmitInYaml` on a nested record tests all its fields through `Empty`. JSON keeps `baseInput`
// even when nothing is in it.
auto TableOf(const InputElk*) {
  using R = InputElk;
  return Table{"InputElk", std::tuple{Field{"baseInput", &R::BaseInput_, kOmitInYaml},
                                      Field{"config", &R::Config}}};
}
auto TableOf(const ConfigLoki*) {
  using R = ConfigLoki;
  return Table{"ConfigLoki",
               std::tuple{Field{"s3Bucket", &R::S3Bucket}, Field{"s3Region", &R::S3Region},
                          Field{"iamRole", &R::IamRole}}};
}
auto TableOf(const InputGrafana*) {
  using R = InputGrafana;
  return Table{"InputGrafana",
               std::tuple{Field{"domainName", &R::DomainName}, Field{"username", &R::Username},
                          Field{"password", &R::Password}, Field{"loki", &R::Loki}}};
}
// Absent records and empty texts are left out, in JSON and YAML alike.
auto TableOf(const CapsulesStruct*) {
  using R = CapsulesStruct;
  // For the optional members the flag tests presence only: an `Elk` that is set but has blank
  // texts still gets its key, while a blank `Clickhouse` does not.
  return Table{"CapsulesStruct", std::tuple{Field{"custom", &R::Custom, kOmitEmpty},
                                            Field{"clickhouse", &R::Clickhouse, kOmitEmpty},
                                            Field{"elk", &R::Elk, kOmitEmpty},
                                            Field{"datadog", &R::Datadog, kOmitEmpty},
                                            Field{"grafana", &R::Grafana, kOmitEmpty}}};
}
auto TableOf(const InstallCapsulesBody*) {
  using R = InstallCapsulesBody;
  return Table{"InstallCapsulesBody",
               std::tuple{Field{"environment", &R::Environment}, Field{"region", &R::Region},
                          Field{"clusterName", &R::ClusterName}, Field{"capsules", &R::Capsules},
                          Field{"wait_for_completion", &R::WaitForCompletion}}};
}
auto TableOf(const ConnectionResponse*) {
  using R = ConnectionResponse;
  return Table{"ConnectionResponse",
               std::tuple{Field{"response", &R::Response}, Field{"uuid", &R::Uuid},
                          Field{"workflowId", &R::WorkflowId, kOmitEmpty}}};
}
auto TableOf(const AppDeleteRequest*) {
  using R = AppDeleteRequest;
  return Table{
      "AppDeleteRequest",
      std::tuple{Field{"app_name", &R::AppName}, Field{"cluster_name", &R::ClusterName},
                 Field{"environment", &R::Environment}, Field{"cluster_region", &R::ClusterRegion},
                 Field{"namespace", &R::Namespace}}};
}
// `spec` carries no flag, so an absent list is written as `null`, while a list that is present but
// has no elements is written as `[]`.
auto TableOf(const ToolDeleteRequest*) {
  using R = ToolDeleteRequest;
  return Table{"ToolDeleteRequest", std::tuple{Field{"version", &R::Version},
                                               Field{"kind", &R::Kind}, Field{"spec", &R::Spec}}};
}
auto TableOf(const AppDeleteResponse*) {
  using R = AppDeleteResponse;
  return Table{
      "AppDeleteResponse",
      std::tuple{Field{"app_name", &R::AppName}, Field{"cluster_name", &R::ClusterName},
                 Field{"environment", &R::Environment}, Field{"cluster_region", &R::ClusterRegion},
                 Field{"namespace", &R::Namespace}, Field{"status", &R::Status}}};
}
// `kind` comes before `version` here, the reverse of `CRConf`. Swapping entries changes the
// written file but not the reading, which goes by key.
auto TableOf(const AppConf*) {
  using R = AppConf;
  return Table{"AppConf", std::tuple{Field{"kind", &R::Kind}, Field{"version", &R::Version},
                                     Field{"spec", &R::Spec}}};
}
auto TableOf(const EnvironmentRequest*) {
  using R = EnvironmentRequest;
  return Table{"EnvironmentRequest",
               std::tuple{Field{"name", &R::Name}, Field{"region", &R::Region}}};
}
// An `EnvironmentID` of 0 stands for "not set" and is left out, so a real zero can't be told from
// a missing one.
auto TableOf(const CreateContainerRegistryConfig*) {
  using R = CreateContainerRegistryConfig;
  return Table{"CreateContainerRegistryConfig",
               std::tuple{Field{"name", &R::Name}, Field{"username", &R::Username},
                          Field{"url", &R::URL}, Field{"accessToken", &R::AccessToken},
                          Field{"environmentID", &R::EnvironmentID, kOmitEmpty},
                          Field{"environmentName", &R::EnvironmentName, kOmitEmpty}}};
}
auto TableOf(const CRSpec*) {
  using R = CRSpec;
  return Table{"CRSpec", std::tuple{Field{"environment", &R::Environment},
                                    Field{"clusterName", &R::ClusterName},
                                    Field{"clusterId", &R::ClusterID, kOmitEmpty},
                                    Field{"container-registry", &R::ContainerRegistry}}};
}
auto TableOf(const CRConf*) {
  using R = CRConf;
  return Table{"CRConf", std::tuple{Field{"version", &R::Version}, Field{"kind", &R::Kind},
                                    Field{"spec", &R::Spec}}};
}

// A type is a record once it has a `TableOf` overload. A new overload must stand above this
// concept: lookup by argument type does not search the unnamed namespace, so a later one would not
// be found.
template <class R>
concept Record = requires {
  TableOf(static_cast<const R*>(nullptr));
};

template <class R>
std::string_view NameOf() {
  return TableOf(static_cast<const R*>(nullptr)).name;
}

// Calls `fn(field, value)` for every member of `r` (const or not), in order.
template <class R, class Fn>
void EachField(R& r, Fn&& fn) {
  // The comma fold calls `fn` from left to right and ignores what it returns, so a callback can't
  // stop the walk and has to keep its own state. The table is a temporary that ends with this
  // statement; references to its entries must not be kept, though the keys and the references into
  // `r` stay usable.
  std::apply([&](const auto&... f) { (fn(f, r.*(f.member)), ...); },
             TableOf(static_cast<const std::remove_const_t<R>*>(nullptr)).fields);
}

bool Empty(const std::string& s) { return s.empty(); }
// Also takes `bool` members by conversion, `false` counting as empty. Such an overload is needed
// even for unflagged fields, because `omit` is a run-time value and the writers compile `Empty(v)`
// for each field.
bool Empty(std::uint64_t v) { return v == 0; }
template <class T>
bool Empty(const std::vector<T>& v) {
  return v.empty();
}
// Looks at presence, not at the content: an optional holding a blank record is not empty.
template <class T>
bool Empty(const std::optional<T>& v) {
  return !v;
}
// A record is empty when all its fields are, checked down through nested records.
template <Record R>
bool Empty(const R& r) {
  bool empty = true;
  EachField(r, [&](const auto&, const auto& v) { empty = empty && Empty(v); });
  return empty;
}

// --- JSON output ---------------------------------------------------------------

// Builds one JSON object, members in the order they are added.
class Object {
 public:
  // `json_value` must already be JSON text; only the key is quoted here. An empty `out_` marks the
  // first member, which opens the brace, and later ones put a comma in front. Adding `a` and `b`
  // with values 1 and 2 gives `{"a":1,"b":2` until `Done` closes it.
  Object& Raw(std::string_view key, std::string_view json_value) {
    out_ += out_.empty() ? "{" : ",";
    out_ += json::Quote(key) + ":" + std::string(json_value);
    return *this;
  }
  // The closing brace goes into the returned copy only, so `out_` itself stays open. With no
  // member added, `out_` has no opening brace either, hence the separate `{}`.
  std::string Done() const { return out_.empty() ? "{}" : out_ + "}"; }

 private:
  std::string out_;
};

std::string Json(const std::string& s) { return json::Quote(s); }
// No overload takes `std::uint64_t`, and a number passed here would convert to `bool`. A record
// with a number field needs its own overload before it is written as JSON.
std::string Json(bool b) { return b ? "true" : "false"; }
// Declared ahead of the list writer, which looks up the overload for its elements at its own
// definition. Without the record declaration below, a list of `AppDeleteRequest` would not find
// its writer.
template <class T>
std::string Json(const std::optional<T>& v);
template <Record R>
std::string Json(const R& r);

template <class T>
std::string Json(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + Json(items[i]);
  return out + "]";
}
template <class T>
std::string Json(const std::optional<T>& v) {
  return v ? Json(*v) : "null";
}
template <Record R>
std::string Json(const R& r) {
  Object o;
  EachField(r, [&](const auto& f, const auto& v) {
    // `Empty` is asked only when the flag is set; an unflagged blank text is written as `""`.
    if (!((f.omit & kOmitInJson) && Empty(v))) o.Raw(f.key, Json(v));
  });
  return o.Done();
}

// --- YAML output ---------------------------------------------------------------

YamlValue Yaml(const std::string& s) { return YamlValue::Text(s); }
// Booleans and numbers are plain scalars so that they read back as such. Strings go through
// `YamlValue::Text` instead, which keeps the text `true` apart from the boolean.
YamlValue Yaml(bool b) { return YamlValue::Plain(b ? "true" : "false"); }
YamlValue Yaml(std::uint64_t v) { return YamlValue::Plain(std::to_string(v)); }
template <class T>
YamlValue Yaml(const std::optional<T>& v);
template <Record R>
YamlValue Yaml(const R& r);

template <class T>
YamlValue Yaml(const std::vector<T>& items) {
  YamlValue out = YamlValue::List();
  for (const auto& item : items) out.list.push_back(Yaml(item));
  return out;
}
template <class T>
YamlValue Yaml(const std::optional<T>& v) {
  return v ? Yaml(*v) : YamlValue::Plain("null");
}
template <Record R>
YamlValue Yaml(const R& r) {
  YamlValue out = YamlValue::Map();
  EachField(r, [&](const auto& f, const auto& v) {
    // The same walk as for JSON, but with the other flag bit; this is where the two forms of an
    // `InputElk` part.
    if (!((f.omit & kOmitInYaml) && Empty(v))) out.Add(std::string(f.key), Yaml(v));
  });
  return out;
}

// --- YAML input ----------------------------------------------------------------

// The tag the YAML reader gives `n`, as its errors name it.
std::string KindName(const YAML::Node& n) {
  // Maps and lists are named by tag alone; scalars also show their text, as in `!!int` followed by
  // the value in backquotes.
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  std::string tag = "!!str";
  // A quoted scalar skips the lookup and stays `!!str`, whatever its text looks like. Kinds
  // without a case below keep that tag too.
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

// `IsDefined` comes first because yaml-cpp throws when an invalid node is asked for its type.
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

// Null reads as false. Quoted text is refused even if it spells a boolean.
errors::Status ReadBool(const YAML::Node& n, bool* out) {
  if (IsAbsent(n)) {
    *out = false;
    return errors::Ok();
  }
  if (!n.IsScalar() || !yamlio::IsPlainScalar(n) ||
      yamlio::ResolvePlain(n.Scalar()) != yamlio::ScalarKind::kBool) {
    return Unmarshal(n, "bool");
  }
  // The check above leaves only text that resolves to a boolean, so the first letter decides:
  // `TRUE` gives true, `False` gives false. This holds as long as the accepted spellings are those
  // of the two words.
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
  // A node that isn't a scalar gives empty text here and is refused below. The reference keeps the
  // temporary string alive while `from_chars` points into it.
  const std::string& s = n.IsScalar() ? n.Scalar() : std::string();
  std::uint64_t v = 0;
  // For an unsigned target `from_chars` takes no sign, so `-1` fails at once. `1.5` stops at the
  // dot, leaving `end` short of the text's end, and a number too large for 64 bits sets `ec`.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (!n.IsScalar() || !yamlio::IsPlainScalar(n) || s.empty() || ec != std::errc() ||
      end != s.data() + s.size()) {
    return Unmarshal(n, "uint64");
  }
  *out = v;
  return errors::Ok();
}

// The list is cleared first, so old items never mix with new ones. A null item becomes an empty
// text; a map or list as an item ends the reading with its error.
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

// Declared early so that the optional reader below can find it for the record it holds.
template <Record R>
errors::Status ReadYaml(const YAML::Node& n, R* out);

errors::Status ReadYaml(const YAML::Node& n, std::string* out) { return ReadText(n, out); }
errors::Status ReadYaml(const YAML::Node& n, bool* out) { return ReadBool(n, out); }
errors::Status ReadYaml(const YAML::Node& n, std::uint64_t* out) { return ReadUint64(n, out); }
errors::Status ReadYaml(const YAML::Node& n, std::vector<std::string>* out) {
  return ReadTextList(n, out);
}

// A field holding an optional record: null leaves it absent.
template <class T>
errors::Status ReadYaml(const YAML::Node& n, std::optional<T>* out) {
  if (IsAbsent(n)) {
    out->reset();
    return errors::Ok();
  }
  // Reading goes into a fresh value, and `*out` changes only on success. `grafana: {}` therefore
  // gives a present record with blank texts, while `grafana:` alone gives none.
  T value;
  if (auto st = ReadYaml(n, &value); !st) return st;
  *out = std::move(value);
  return errors::Ok();
}

// Fills a record from a map: each key that names a field goes to its reader,
// other keys are ignored; null leaves the record as it is.
template <Record R>
errors::Status ReadYaml(const YAML::Node& n, R* out) {
  if (IsAbsent(n)) return errors::Ok();
  if (!n.IsMap()) return Unmarshal(n, "cli." + std::string(NameOf<R>()));
  for (const auto& kv : n) {
    if (!kv.first.IsScalar()) continue;
    errors::Status st = errors::Ok();
    // `EachField` can't be left early, so testing `st` first keeps later fields from replacing an
    // error. Keys are compared exactly, upper and lower case included.
    EachField(*out, [&](const auto& f, auto& v) {
      if (st && kv.first.Scalar() == f.key) st = ReadYaml(kv.second, &v);
    });
    if (!st) return st;
  }
  return errors::Ok();
}

// --- JSON input ----------------------------------------------------------------

errors::Status ReadJson(json::Element e, std::string* out) { return json::ReadText(e, out); }

// Only texts and nested records have a `ReadJson` overload, so a table with a boolean, number or
// list does not compile here.
template <Record R>
errors::Status ReadJson(json::Element e, R* out) {
  std::vector<std::pair<std::string_view, json::FieldReader>> fields;
  EachField(*out, [&](const auto& f, auto& v) {
    // The readers run after `EachField` has returned. They stay valid because `v` refers to a
    // member of `*out`, and the key views point at string literals rather than into the temporary
    // table.
    fields.emplace_back(f.key, [&v](json::Element m) { return ReadJson(m, &v); });
  });
  return json::ReadObject(e, NameOf<R>(), fields);
}

// Keys missing from the document leave the member defaults, and an empty document gives a default
// record. On failure the half-filled record is dropped and only the error is returned.
template <class R>
errors::Result<R> DecodeYaml(const YAML::Node& doc) {
  R out;
  if (auto st = ReadYaml(doc, &out); !st) return st.error();
  return out;
}

}  // namespace

// Uses the same `Empty` test as the writers. The names match the written keys only while each
// entry of the `CapsulesStruct` table keeps `kOmitEmpty`.
std::vector<std::string> ToolNames(const CapsulesStruct& capsules) {
  std::vector<std::string> names;
  EachField(capsules, [&](const auto& f, const auto& v) {
    if (!Empty(v)) names.emplace_back(f.key);
  });
  return names;
}

std::string ToJson(const InstallCapsulesBody& body) { return Json(body); }
std::string ToJson(const ToolDeleteRequest& body) { return Json(body); }
std::string ToJson(const ConnectionResponse& answer) { return Json(answer); }

errors::Status FromJson(std::string_view text, ConnectionResponse* out) {
  // simdjson elements point into memory owned by the parser, so the parser has to live until the
  // texts have been copied into `*out`.
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, text);
  if (!root) return root.error();
  return ReadJson(*root, out);
}

// Elements are appended and `*out` is not cleared, so a caller wanting just this answer passes an
// empty list. If an element fails, those added before it remain.
errors::Status FromJson(std::string_view text, std::vector<AppDeleteResponse>* out) {
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, text);
  if (!root) return root.error();
  return json::ReadList(*root, "[]AppDeleteResponse", [&](json::Element item) -> errors::Status {
    AppDeleteResponse r;
    if (auto st = ReadJson(item, &r); !st) return st;
    out->push_back(std::move(r));
    return errors::Ok();
  });
}

yamlio::YamlValue ToYaml(const AppConf& conf) { return Yaml(conf); }
yamlio::YamlValue ToYaml(const CRConf& conf) { return Yaml(conf); }

errors::Result<AppConf> DecodeAppConf(const YAML::Node& doc) { return DecodeYaml<AppConf>(doc); }
errors::Result<CRConf> DecodeCRConf(const YAML::Node& doc) { return DecodeYaml<CRConf>(doc); }

}  // namespace cli
