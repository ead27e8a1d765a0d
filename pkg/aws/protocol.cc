/*
 * Turns JSON input into HTTP requests and answers back into JSON, guided by the shapes in the
 * model instead of code per action. SerializeRequest chooses by protocol: QueryStruct fills form
 * parameters, JsonValue builds a JSON body, and SerializeRest spreads members over path, query,
 * headers and body. ParseResponse goes the other way through XmlValue or JsonAnswer, and
 * LocatedAnswer adds what headers and the status carry. ParseError draws code, message and request
 * id from a failed answer. Answer text passes a depth check before a parser builds a tree from it.
 */
#include "pkg/aws/protocol.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string_view>
#include <vector>

#include "pkg/aws/awstime.h"
#include "pkg/aws/errors.h"
#include "pkg/aws/escape.h"
#include "pkg/aws/model.h"
#include "pkg/sdk/url.h"
#include "pkg/strutil/nesting.h"

namespace aws {
namespace {

using RawJson = nlohmann::json;
using Tree = boost::property_tree::ptree;
using Params = std::vector<std::pair<std::string, std::string>>;

// A view of one service's description that holds a reference, so it relies on the model staying
// alive. Shape uses operator[] on constant JSON, which requires the key to exist: a shape name in
// the model must lead to a defined shape.
struct Svc {
  const RawJson& meta;
  const RawJson& Shape(const std::string& name) const { return meta["shapes"][name]; }
  std::string Protocol() const { return meta["protocol"]; }
};

// A missing key and a value that is not a string both give "", which callers read as "not set".
std::string Str(const RawJson& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || !it->is_string() ? "" : it->get<std::string>();
}
bool Flag(const RawJson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// The input value of member `name`: under its capitalized or its own name.
const Json* InputMember(const Json& in, const std::string& name) {
  // Input that is not an object has no members, so a structure given a string is written as if it
  // were empty.
  if (!in.is_object()) return nullptr;
  auto it = in.find(Capitalize(name));
  if (it == in.end()) it = in.find(name);
  // An explicit null counts as absent: {"Name":null} sends nothing for Name.
  if (it == in.end() || it->is_null()) return nullptr;
  return &*it;
}

// Strings go out bare, since dump would put quotes around them; numbers go out as their JSON text.
std::string ScalarText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return v.dump();
}

// Takes epoch seconds or a time text, and passes on unchanged what it cannot read as a time.
// Without `iso`, whole seconds print as an integer, so 1500000000 stays "1500000000", while a
// fraction goes through std::to_string with its six decimals: 1.5 becomes "1.500000".
std::string TimeText(const Json& v, bool iso) {
  std::optional<timeutil::Time> t;
  if (v.is_number()) t = FromEpochSeconds(v.get<double>());
  if (v.is_string()) t = ParseAwsTime(v.get<std::string>());
  if (!t) return ScalarText(v);
  if (iso) return FormatRfc3339(*t);
  double s = ToEpochSeconds(*t);
  return s == static_cast<double>(static_cast<long long>(s))
             ? std::to_string(static_cast<long long>(s))
             : std::to_string(s);
}

// ---- query and EC2 ----

void QueryValue(const Svc& svc, const RawJson& shape, const Json& v, const std::string& prefix,
                bool ec2, Params& out);

// Walks the shape's members, not the input's keys, so input that the shape does not name is
// silently dropped. Nested values come back here through QueryValue with a longer prefix.
void QueryStruct(const Svc& svc, const RawJson& shape, const Json& v, const std::string& prefix,
                 bool ec2, Params& out) {
  for (const auto& [name, m] : shape["members"].items()) {
    const Json* val = InputMember(v, name);
    if (!val) continue;
    std::string key = name;
    if (ec2) {
      // EC2 takes queryName as written but capitalizes locationName: a member with only the
      // locationName "vpcId" is sent as "VpcId". The plain query protocol uses locationName
      // unchanged.
      if (!Str(m, "queryName").empty()) {
        key = Str(m, "queryName");
      } else if (!Str(m, "locationName").empty()) {
        key = Capitalize(Str(m, "locationName"));
      }
    } else if (!Str(m, "locationName").empty()) {
      key = Str(m, "locationName");
    }
    // The top level has an empty prefix, so its names start without a dot; below it "Filter.1" and
    // "Name" join to "Filter.1.Name".
    QueryValue(svc, svc.Shape(m["shape"]), *val, prefix.empty() ? key : prefix + "." + key, ec2,
               out);
  }
}

// Recurses until a scalar or a time adds one pair to `out`, with the prefix as its full name. A
// list or map shape given another kind of value adds nothing.
void QueryValue(const Svc& svc, const RawJson& shape, const Json& v, const std::string& prefix,
                bool ec2, Params& out) {
  std::string type = shape["type"];
  if (type == "structure") {
    QueryStruct(svc, shape, v, prefix, ec2, out);
  } else if (type == "list") {
    if (!v.is_array()) return;
    const RawJson& item = svc.Shape(shape["member"]["shape"]);
    std::string list_prefix;
    if (ec2) {
      list_prefix = prefix;
    } else {
      // An empty list still sends its bare name with an empty value, which keeps it apart from an
      // absent one. EC2 lists have no such form and send nothing.
      if (v.empty()) out.emplace_back(prefix, "");
      if (Flag(shape, "flattened")) {
        list_prefix = prefix;
        std::string n = Str(shape["member"], "locationName");
        if (!n.empty()) {
          // The item's name replaces the last segment of the path: prefix "A.Items" with item name
          // "Item" gives "A.Item", and the first value goes out as "A.Item.1". A prefix without a
          // dot is replaced whole.
          auto dot = prefix.rfind('.');
          list_prefix = dot == std::string::npos ? n : prefix.substr(0, dot + 1) + n;
        }
      } else {
        std::string n = Str(shape["member"], "locationName");
        // A list that is not flattened gets one more level: prefix "Tags" gives "Tags.member.1"
        // when the item has no name of its own.
        list_prefix = prefix + "." + (n.empty() ? "member" : n);
      }
    }
    int i = 1;
    for (const auto& e : v)
      QueryValue(svc, item, e, list_prefix + "." + std::to_string(i++), ec2, out);
  } else if (type == "map") {
    if (!v.is_object()) return;
    // Key and value of one entry share a number. The first entry of "Attrs" goes out as
    // "Attrs.entry.1.key" and "Attrs.entry.1.value", or as "Attrs.1.key" and "Attrs.1.value" when
    // the map is flattened.
    std::string base = Flag(shape, "flattened") ? prefix : prefix + ".entry";
    std::string kn = Str(shape["key"], "locationName"), vn = Str(shape["value"], "locationName");
    int i = 1;
    for (const auto& [k, e] : v.items()) {
      std::string p = base + "." + std::to_string(i++);
      out.emplace_back(p + "." + (kn.empty() ? "key" : kn), k);
      QueryValue(svc, svc.Shape(shape["value"]["shape"]), e, p + "." + (vn.empty() ? "value" : vn),
                 ec2, out);
    }
  } else if (type == "timestamp") {
    out.emplace_back(prefix, TimeText(v, true));
  } else {
    out.emplace_back(prefix, ScalarText(v));
  }
}

// Names and values are both escaped, so an '&' or '=' inside a value cannot split a pair; a space
// becomes %20, not '+'. The order of the parameters is kept.
std::string FormEncode(const Params& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += UriEscape(k) + "=" + UriEscape(v);
  }
  return out;
}

// ---- JSON bodies ----

RawJson JsonValue(const Svc& svc, const RawJson& shape, const Json& v) {
  // The shape leads here too: input keys it does not name are dropped, and absent or null members
  // are left out. A list or map given another kind of value comes out empty instead of as an
  // error.
  std::string type = shape["type"];
  if (type == "structure") {
    RawJson obj = RawJson::object();
    for (const auto& [name, m] : shape["members"].items()) {
      const Json* val = InputMember(v, name);
      if (!val) continue;
      std::string key = Str(m, "locationName").empty() ? name : Str(m, "locationName");
      obj[key] = JsonValue(svc, svc.Shape(m["shape"]), *val);
    }
    return obj;
  }
  if (type == "list") {
    RawJson arr = RawJson::array();
    if (v.is_array()) {
      for (const auto& e : v) arr.push_back(JsonValue(svc, svc.Shape(shape["member"]["shape"]), e));
    }
    return arr;
  }
  if (type == "map") {
    RawJson obj = RawJson::object();
    if (v.is_object()) {
      for (const auto& [k, e] : v.items())
        obj[k] = JsonValue(svc, svc.Shape(shape["value"]["shape"]), e);
    }
    return obj;
  }
  if (type == "timestamp") {
    std::string s = TimeText(v, false);
    // A time that TimeText wrote as a number is sent as a JSON number, unquoted; text it could not
    // read stays a string. The first parse runs with exceptions off, so such text gives a
    // discarded value that fails is_number.
    return RawJson::parse(s, nullptr, false).is_number() ? RawJson::parse(s) : RawJson(s);
  }
  // The value crosses from Json to RawJson by way of its text.
  return RawJson::parse(v.dump());
}

// Goes through the input shape once, puts each member where its location says, and joins the parts
// at the end. An absent or empty path member and an XML request body are refused with an error.
errors::Result<HttpRequest> SerializeRest(const Svc& svc, const RawJson& op, const Json& input,
                                          const std::string& endpoint, bool bucket_in_host) {
  HttpRequest req;
  req.method = op["method"];
  std::string uri = op["uri"];
  // The model's uri may hold a fixed query: "/{Bucket}?acl" splits into the path "/{Bucket}" and
  // the query "acl", and later parameters are joined to it with '&'.
  std::string path = uri.substr(0, uri.find('?'));
  std::string query = uri.find('?') == std::string::npos ? "" : uri.substr(uri.find('?') + 1);
  const RawJson* in_shape = op.contains("input") ? &svc.Shape(op["input"]) : nullptr;
  bool has_body_members = false;
  RawJson body = RawJson::object();
  std::string payload_name = in_shape ? Str(*in_shape, "payload") : "";
  std::string raw_body;
  bool has_raw = false;
  std::string bucket;
  if (in_shape) {
    for (const auto& [name, m] : (*in_shape)["members"].items()) {
      std::string loc = Str(m, "location");
      std::string wire = Str(m, "locationName").empty() ? name : Str(m, "locationName");
      // Noted even when the input leaves the member out, so that a REST-JSON action whose shape
      // has body members sends "{}" and not an empty body.
      if (!IsLocated(m)) has_body_members = true;
      const Json* val = InputMember(input, name);
      if (loc == "uri") {
        if (!val)
          return errors::Error(
              "InvalidParameter: 1 validation error(s) found.\n- missing required field, " +
              Capitalize(name) + ".");
        std::string text = ScalarText(*val);
        // Empty text would leave a path segment blank, and the URL could then name a different
        // resource.
        if (text.empty())
          return errors::Error(
              "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, " +
              Capitalize(name) + ".");
        if (svc.meta.value("endpointPrefix", "") == "s3" && name == "Bucket") bucket = text;
        // In the greedy form {Key+} slashes survive: "a/b c" becomes "a/b%20c", where plain {Key}
        // gives "a%2Fb%20c". The length replaced is the name plus 3 for both braces and the plus
        // sign, or plus 2 without it.
        auto greedy = path.find("{" + wire + "+}");
        if (greedy != std::string::npos) {
          path.replace(greedy, wire.size() + 3, UriEscapePath(text));
        } else {
          auto at = path.find("{" + wire + "}");
          if (at != std::string::npos) path.replace(at, wire.size() + 2, UriEscape(text));
        }
        continue;
      }
      if (!val) continue;
      const RawJson& ms = svc.Shape(m["shape"]);
      if (loc == "querystring") {
        auto add = [&](const std::string& k, const std::string& v) {
          if (!query.empty()) query += '&';
          query.append(UriEscape(k)).append(1, '=').append(UriEscape(v));
        };
        // A list repeats the wire name for each item, as in "id=a&id=b"; a map uses its own keys
        // and leaves the wire name out.
        if (ms["type"] == "list") {
          for (const auto& e : *val) add(wire, ScalarText(e));
        } else if (ms["type"] == "map") {
          for (const auto& [k, e] : val->items()) add(k, ScalarText(e));
        } else if (ms["type"] == "timestamp") {
          add(wire, TimeText(*val, true));
        } else {
          add(wire, ScalarText(*val));
        }
      } else if (loc == "header") {
        req.SetHeader(wire, ScalarText(*val));
      } else if (loc == "headers") {
        // The wire name is a prefix here: "x-amz-meta-" with key "color" sets the header
        // "x-amz-meta-color".
        for (const auto& [k, e] : val->items()) req.SetHeader(wire + k, ScalarText(e));
      } else if (name == payload_name) {
        // A payload structure becomes the whole body, without its member name around it.
        if (ms["type"] == "structure") {
          if (svc.Protocol() == "rest-xml") {
            return errors::Error("SerializationError: XML request bodies are not supported");
          }
          raw_body = JsonValue(svc, ms, *val).dump();
        } else {
          raw_body = ScalarText(*val);
        }
        has_raw = true;
      } else if (!IsLocated(m)) {
        if (svc.Protocol() == "rest-xml") {
          return errors::Error("SerializationError: XML request bodies are not supported");
        }
        std::string key = Str(m, "locationName").empty() ? name : Str(m, "locationName");
        body[key] = JsonValue(svc, ms, *val);
      }
    }
  }
  // When the shape names a payload that the input lacks, neither branch applies and the body stays
  // empty.
  if (has_raw) {
    req.body = raw_body;
  } else if (svc.Protocol() == "rest-json" && has_body_members && payload_name.empty()) {
    req.body = body.dump();
    req.SetHeader("Content-Type", "application/json");
  }
  std::string base = endpoint;
  if (bucket_in_host && !bucket.empty()) {
    // The bucket becomes the first label of the endpoint's host; an endpoint
    // without a host keeps the bucket in the path.
    if (auto url = sdk::Url::Parse(endpoint); url && !url->host.empty()) {
      // With bucket "b" and host "h", the path "/b/k" becomes "/k" on host "b.h", and "/b" becomes
      // "/". The prefix is compared in escaped form, because the path already holds the bucket
      // escaped.
      url->host = bucket + "." + url->host;
      base = url->String();
      std::string prefix = "/" + UriEscape(bucket);
      if (path.rfind(prefix, 0) == 0) path = path.substr(prefix.size());
      // Appended: on assigning "/", g++ 12 at -O3 warns falsely (-Wrestrict).
      if (path.empty()) path.push_back('/');
    }
  }
  req.url = base + path + (query.empty() ? "" : "?" + query);
  return req;
}

// ---- XML answers ----

errors::Error TooDeep() {
  return errors::Error("nested deeper than " + std::to_string(kMaxAnswerDepth) + " levels");
}

// Whether the elements of an XML text nest deeper than `limit`, by a scan that
// skips what the XML reader skips as it does (comments, CDATA, processing
// instructions, declarations with their bracketed part), so that it never
// counts less deep than the reader builds.
bool XmlDeeperThan(std::string_view text, std::size_t limit) {
  // Counts the elements open at this point. With limit 2, "<a><b><c>" is refused at its third
  // start tag, while "<a><b/></a>" gets no deeper than 1.
  std::size_t depth = 0;
  // Gives the offset just after `end`, or the text's length when `end` is missing, which finishes
  // the scan.
  auto past = [&](std::size_t from, std::string_view end) {
    std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + end.size();
  };
  auto blank = [&](std::size_t at) {
    return at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r');
  };
  // npos is larger than the size, so one comparison ends the loop both when no '<' is left and at
  // the end of the text.
  for (std::size_t i = text.find('<'); i < text.size(); i = text.find('<', i)) {
    std::string_view rest = text.substr(i);
    // The longer openings are tested before the plain "<!", which would match them as well and
    // stop at the first '>' inside them.
    if (rest.starts_with("<!--")) {
      i = past(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = past(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = past(i + 2, "?>");
    } else if (rest.starts_with("<!DOCTYPE") && blank(i + 9)) {
      // To the '>' outside the bracketed internal subset.
      std::size_t brackets = 0;
      // A '>' within the brackets belongs to an inner declaration: in "<!DOCTYPE d [<!ELEMENT x
      // ANY>]>" only the last one ends the loop.
      for (i += 9; i < text.size() && (brackets > 0 || text[i] != '>'); ++i) {
        if (text[i] == '[') ++brackets;
        if (text[i] == ']' && brackets > 0) --brackets;
      }
      // Steps over the '>'. If the text ended first, `i` is now one past its length, for which
      // find answers npos.
      ++i;
    } else if (rest.starts_with("<!")) {
      i = past(i + 2, ">");
    } else if (rest.starts_with("</")) {
      // A stray closing tag at depth 0 is ignored; subtracting would wrap the unsigned count to a
      // huge value.
      if (depth > 0) --depth;
      i = past(i + 2, ">");
    } else {
      // A start tag, to its '>' past quoted attribute values; "/>" ends an
      // element without content.
      char quote = 0;
      std::size_t j = i + 1;
      for (; j < text.size(); ++j) {
        char c = text[j];
        // Inside quotes only the same quote character matters, so the '>' in <x a='>'/> does not
        // end the tag and the slash before the last '>' is seen.
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      // A start tag without an end opens no element, so the scan stops and leaves the text to the
      // reader.
      if (j >= text.size()) return false;
      if (text[j - 1] != '/' && ++depth > limit) return true;
      i = j + 1;
    }
  }
  return false;
}

// The XML tree of an answer, or nullopt when it is no XML; an error when it
// nests deeper than an answer may.
errors::Result<std::optional<Tree>> ReadXml(const std::string& body) {
  // An empty body or plain text is reported as no XML without running the parser.
  if (body.find('<') == std::string::npos) return std::optional<Tree>();
  // Has to come before read_xml, which would otherwise build a tree of whatever depth the answer
  // has, and FindXml would recurse through it.
  if (XmlDeeperThan(body, kMaxAnswerDepth)) return TooDeep();
  try {
    std::istringstream in(body);
    Tree t;
    boost::property_tree::read_xml(in, t, boost::property_tree::xml_parser::no_comments);
    return std::optional<Tree>(std::move(t));
  } catch (const std::exception&) {
    // Malformed XML is no error at this level: the callers decide, and ParseError falls back on
    // the status and the body's text.
    return std::optional<Tree>();
  }
}

// The JSON value of an answer (discarded when it is no JSON); an error when
// it nests deeper than an answer may.
errors::Result<RawJson> ReadJson(const std::string& body) {
  if (strutil::JsonDeeperThan(body, kMaxAnswerDepth)) return TooDeep();
  // With exceptions off, malformed text gives a discarded value. ParseResponse tests for it, and
  // in ParseError it fails the is_object check.
  return RawJson::parse(body, nullptr, false);
}

// Text that cannot be read as its type is kept as text: "abc" for an integer stays "abc", as does
// a number out of range. For a boolean, only the exact text "true" is true.
Json Scalar(const std::string& type, const std::string& text) {
  if (type == "integer" || type == "long") {
    try {
      return Json(std::stoll(text));
    } catch (...) {
      return Json(text);
    }
  }
  if (type == "float" || type == "double") {
    try {
      return Json(std::stod(text));
    } catch (...) {
      return Json(text);
    }
  }
  if (type == "boolean") return Json(text == "true");
  if (type == "timestamp") {
    auto t = ParseAwsTime(text);
    return t ? Json(FormatRfc3339(*t)) : Json(text);
  }
  return Json(text);
}

Json XmlValue(const Svc& svc, const RawJson& shape, const Tree& node);

// Looks at direct children only and keeps document order. The pointers lead into `node`, so they
// hold only while its tree does.
std::vector<const Tree*> Children(const Tree& node, const std::string& name) {
  std::vector<const Tree*> out;
  for (const auto& [n, child] : node) {
    if (n == name) out.push_back(&child);
  }
  return out;
}

// Each member of the shape gets a key, null when the answer lacks it, so callers find the same
// keys whatever the service sent.
Json XmlStruct(const Svc& svc, const RawJson& shape, const Tree& node) {
  Json obj = Json::object();
  for (const auto& [name, m] : shape["members"].items()) {
    const RawJson& ms = svc.Shape(m["shape"]);
    std::string key = Capitalize(name);
    std::string xml_name = Str(m, "locationName").empty() ? name : Str(m, "locationName");
    // The value is not in the body; null holds its place until LocatedAnswer runs on a REST
    // answer.
    if (IsLocated(m)) {
      obj[key] = nullptr;
      continue;
    }
    // A flattened list has no element around it: its items sit directly among the structure's
    // children. The flag may stand on the list's shape or on the member, and the item's own name
    // goes before the member's.
    if (ms["type"] == "list" && (Flag(ms, "flattened") || Flag(m, "flattened"))) {
      std::string item = Str(ms["member"], "locationName");
      auto items = Children(node, item.empty() ? xml_name : item);
      // Without a surrounding element an empty list and an absent one look the same, so both read
      // as null.
      if (items.empty()) {
        obj[key] = nullptr;
        continue;
      }
      Json arr = Json::array();
      for (const auto* c : items)
        arr.push_back(XmlValue(svc, svc.Shape(ms["member"]["shape"]), *c));
      obj[key] = std::move(arr);
      continue;
    }
    if (ms["type"] == "map" && (Flag(ms, "flattened") || Flag(m, "flattened"))) {
      auto entries = Children(node, xml_name);
      if (entries.empty()) {
        obj[key] = nullptr;
        continue;
      }
      Json map = Json::object();
      std::string kn = Str(ms["key"], "locationName"), vn = Str(ms["value"], "locationName");
      for (const auto* e : entries) {
        // An entry without a key element is filed under "", and a later entry with the same key
        // replaces an earlier one.
        std::string k = e->get<std::string>(kn.empty() ? "key" : kn, "");
        auto v = e->get_child_optional(vn.empty() ? "value" : vn);
        map[k] = v ? XmlValue(svc, svc.Shape(ms["value"]["shape"]), *v) : Json();
      }
      obj[key] = std::move(map);
      continue;
    }
    auto child = node.get_child_optional(xml_name);
    // An element that is present but empty is not null: an empty string element gives "", and an
    // empty list element gives [].
    obj[key] = child ? XmlValue(svc, ms, *child) : Json();
  }
  return obj;
}

Json XmlValue(const Svc& svc, const RawJson& shape, const Tree& node) {
  std::string type = shape["type"];
  if (type == "structure") return XmlStruct(svc, shape, node);
  if (type == "list") {
    Json arr = Json::array();
    for (const auto& [n, child] : node) {
      // Other children count as items whatever their name. The attributes must be passed over,
      // because the reader stores them as a child node that would turn up as an extra item.
      if (n == "<xmlattr>" || n == "<xmlcomment>") continue;
      arr.push_back(XmlValue(svc, svc.Shape(shape["member"]["shape"]), child));
    }
    return arr;
  }
  if (type == "map") {
    Json map = Json::object();
    std::string kn = Str(shape["key"], "locationName"), vn = Str(shape["value"], "locationName");
    for (const auto* e : Children(node, "entry")) {
      std::string k = e->get<std::string>(kn.empty() ? "key" : kn, "");
      auto v = e->get_child_optional(vn.empty() ? "value" : vn);
      map[k] = v ? XmlValue(svc, svc.Shape(shape["value"]["shape"]), *v) : Json();
    }
    return map;
  }
  return Scalar(type, node.data());
}

// The first real element, whatever its name, so an answer is read without checking what its outer
// element is called. The pointer leads into `doc`.
const Tree* Root(const Tree& doc) {
  for (const auto& [n, child] : doc) {
    if (n != "<xmlcomment>" && n != "<xmlattr>") return &child;
  }
  return nullptr;
}

// ---- JSON answers ----

Json JsonAnswer(const Svc& svc, const RawJson& shape, const RawJson& v) {
  // A null stays null at each level, so a list may hold null items.
  if (v.is_null()) return nullptr;
  std::string type = shape["type"];
  if (type == "structure") {
    Json obj = Json::object();
    for (const auto& [name, m] : shape["members"].items()) {
      std::string wire = Str(m, "locationName").empty() ? name : Str(m, "locationName");
      // For a value that is not an object the end iterator is used, and each member comes out
      // null.
      auto it = v.is_object() ? v.find(wire) : v.end();
      obj[Capitalize(name)] =
          it == v.end() || IsLocated(m) ? Json() : JsonAnswer(svc, svc.Shape(m["shape"]), *it);
    }
    return obj;
  }
  if (type == "list") {
    Json arr = Json::array();
    if (v.is_array()) {
      for (const auto& e : v)
        arr.push_back(JsonAnswer(svc, svc.Shape(shape["member"]["shape"]), e));
    }
    return arr;
  }
  if (type == "map") {
    Json map = Json::object();
    if (v.is_object()) {
      for (const auto& [k, e] : v.items())
        map[k] = JsonAnswer(svc, svc.Shape(shape["value"]["shape"]), e);
    }
    return map;
  }
  if (type == "timestamp") {
    std::optional<timeutil::Time> t;
    if (v.is_number()) t = FromEpochSeconds(v.get<double>());
    if (v.is_string()) t = ParseAwsTime(v.get<std::string>());
    // A time that cannot be read is passed on as the service sent it.
    return t ? Json(FormatRfc3339(*t)) : Json::parse(v.dump());
  }
  return Json::parse(v.dump());
}

// Members carried in headers and the status line (REST protocols).
void LocatedAnswer(const Svc& svc, const RawJson& shape, const HttpResponse& resp, Json& out) {
  // Has to run after the body is read, since it writes over the nulls put there for located
  // members. A header that did not come leaves its null in place.
  for (const auto& [name, m] : shape["members"].items()) {
    std::string loc = Str(m, "location");
    std::string wire = Str(m, "locationName").empty() ? name : Str(m, "locationName");
    std::string type = svc.Shape(m["shape"])["type"];
    if (loc == "header") {
      std::string lower = wire;
      for (auto& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      for (const auto& [k, v] : resp.headers) {
        // Only the model's name is lowered, so a match relies on resp.headers holding lower-case
        // names.
        if (k == lower) out[Capitalize(name)] = Scalar(type, v);
      }
    } else if (loc == "headers") {
      Json map = Json::object();
      std::string lower = wire;
      for (auto& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      for (const auto& [k, v] : resp.headers) {
        // The prefix is cut from the key: for "x-amz-meta-", the header "x-amz-meta-color: red"
        // gives {"color":"red"}.
        if (k.rfind(lower, 0) == 0) map[k.substr(lower.size())] = v;
      }
      if (!map.empty()) out[Capitalize(name)] = std::move(map);
    } else if (loc == "statusCode") {
      out[Capitalize(name)] = resp.status;
    }
  }
}

// Gives an answer without a readable result the same keys as a full one, each null.
Json Empty(const Svc& svc, const RawJson& shape) {
  Json obj = Json::object();
  for (const auto& [name, m] : shape["members"].items()) {
    (void)svc;
    (void)m;
    obj[Capitalize(name)] = nullptr;
  }
  return obj;
}

// Stands in for the code when a failed answer names none: a 404 without a body becomes "NotFound",
// and 418 becomes "StatusCode418".
std::string StatusWord(int status) {
  switch (status) {
    case 400:
      return "BadRequest";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 409:
      return "Conflict";
    case 429:
      return "TooManyRequests";
    case 500:
      return "InternalServerError";
    case 502:
      return "BadGateway";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "GatewayTimeout";
    default:
      return "StatusCode" + std::to_string(status);
  }
}

// Searches depth first and takes the first childless element of that name in document order. `out`
// must be empty on entry, because a filled one ends the search at once; that same test stops the
// outer levels after a match. An element with attributes has a child node, so it is searched and
// not taken.
void FindXml(const Tree& node, const std::string& name, std::string& out) {
  for (const auto& [n, child] : node) {
    if (!out.empty()) return;
    if (n == name && child.empty()) {
      out = child.data();
      return;
    }
    FindXml(child, name, out);
  }
}

}  // namespace

// Changes only the first byte: "repositoryName" becomes "RepositoryName". Input lookup and answer
// keys both use it, so they agree on the spelling.
std::string Capitalize(std::string name) {
  if (!name.empty()) name[0] = static_cast<char>(toupper(static_cast<unsigned char>(name[0])));
  return name;
}

errors::Result<HttpRequest> SerializeRequest(const std::string& service, const std::string& action,
                                             const Json& input, const std::string& endpoint,
                                             bool bucket_in_host) {
  const RawJson* meta = FindService(service);
  const RawJson* op = FindOperation(service, action);
  if (!meta || !op) {
    return errors::Error("InvalidAction: " + service + " " + action +
                         " is not in the action table");
  }
  Svc svc{*meta};
  std::string protocol = svc.Protocol();
  if (protocol == "query" || protocol == "ec2") {
    // These two go first, and QueryStruct appends the input's members to the same list.
    Params params = {{"Action", action}, {"Version", (*meta)["apiVersion"]}};
    if (op->contains("input")) {
      QueryStruct(svc, svc.Shape((*op)["input"]), input, "", protocol == "ec2", params);
    }
    HttpRequest req;
    req.method = "POST";
    req.url = endpoint + "/";
    req.SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    req.body = FormEncode(params);
    return req;
  }
  if (protocol == "json") {
    HttpRequest req;
    req.method = "POST";
    req.url = endpoint + "/";
    req.SetHeader("Content-Type", "application/x-amz-json-" + Str(*meta, "jsonVersion"));
    // The URL is the same for each action of this protocol, so this header is what tells them
    // apart.
    req.SetHeader("X-Amz-Target", Str(*meta, "targetPrefix") + "." + action);
    RawJson body = op->contains("input") ? JsonValue(svc, svc.Shape((*op)["input"]), input)
                                         : RawJson::object();
    req.body = body.dump();
    return req;
  }
  // A protocol that is none of the three above is handled as REST, and only there does
  // `bucket_in_host` matter.
  return SerializeRest(svc, *op, input, endpoint, bucket_in_host);
}

// Reads an answer as a success without checking its status, which serves only to fill a member
// located there. Failed answers belong to ParseError.
errors::Result<Json> ParseResponse(const std::string& service, const std::string& action,
                                   const HttpResponse& resp) {
  const RawJson* meta = FindService(service);
  const RawJson* op = FindOperation(service, action);
  if (!meta || !op) return errors::Error("InvalidAction: " + action);
  Svc svc{*meta};
  // An action without an output shape gives {} and its body is not looked at.
  if (!op->contains("output")) return Json::object();
  const RawJson& shape = svc.Shape((*op)["output"]);
  std::string protocol = svc.Protocol();
  auto bad = [&](const std::string& why) {
    return errors::Error("SerializationError: failed decoding " + service + " " + action +
                         " answer: " + why);
  };
  if (protocol == "query" || protocol == "ec2" || protocol == "rest-xml") {
    std::string payload = Str(shape, "payload");
    if (protocol == "rest-xml" && !payload.empty()) {
      const RawJson& m = shape["members"][payload];
      const RawJson& ps = svc.Shape(m["shape"]);
      Json out = Empty(svc, shape);
      LocatedAnswer(svc, shape, resp, out);
      if (ps["type"] != "structure") {
        // A payload that is not a structure is the body itself, byte for byte, and skips the XML
        // reader.
        out[Capitalize(payload)] = resp.body;
        return out;
      }
      auto doc = ReadXml(resp.body);
      if (!doc) return bad(doc.error().Message());
      // A body that is no XML, such as an empty one, leaves the payload null; only excess depth is
      // an error on this path.
      const Tree* root = *doc ? Root(**doc) : nullptr;
      if (root) out[Capitalize(payload)] = XmlValue(svc, ps, *root);
      return out;
    }
    if (resp.body.empty()) {
      Json out = Empty(svc, shape);
      LocatedAnswer(svc, shape, resp, out);
      return out;
    }
    auto doc = ReadXml(resp.body);
    if (!doc) return bad(doc.error().Message());
    if (!*doc) return bad("not XML");
    const Tree* root = Root(**doc);
    if (!root) return bad("no root element");
    if (protocol == "query") {
      // Query answers hold their result one level below the root, as GetCallerIdentityResult sits
      // in GetCallerIdentityResponse. If that element is absent, each member is null. EC2 and
      // REST-XML members are read from the root itself.
      std::string wrapper = Str(*op, "resultWrapper");
      auto result = wrapper.empty() ? boost::none : root->get_child_optional(wrapper);
      return result ? XmlValue(svc, shape, *result) : Empty(svc, shape);
    }
    Json out = XmlValue(svc, shape, *root);
    if (protocol == "rest-xml") LocatedAnswer(svc, shape, resp, out);
    return out;
  }
  // An empty body reads as {}, since the parser would reject it as no JSON.
  auto read = resp.body.empty() ? errors::Result<RawJson>(RawJson::object()) : ReadJson(resp.body);
  if (!read) return bad(read.error().Message());
  RawJson& body = *read;
  if (body.is_discarded()) return bad("not JSON");
  std::string payload = Str(shape, "payload");
  Json out;
  if (!payload.empty()) {
    out = Empty(svc, shape);
    const RawJson& ps = svc.Shape(shape["members"][payload]["shape"]);
    // The whole body is the payload structure; it is not looked up under the member's name.
    out[Capitalize(payload)] =
        ps["type"] == "structure" ? JsonAnswer(svc, ps, body) : Json(resp.body);
  } else {
    // An answer of null holds no members: each is null, as when absent.
    out = body.is_null() ? Empty(svc, shape) : JsonAnswer(svc, shape, body);
  }
  if (protocol == "rest-json") LocatedAnswer(svc, shape, resp, out);
  return out;
}

// Gathers code, message and request id from headers first and then the body, and fills what is
// still missing from the status or the raw text.
errors::Error ParseError(const std::string& service, const HttpResponse& resp) {
  const RawJson* meta = FindService(service);
  std::string protocol = meta ? Str(*meta, "protocol") : "";
  std::string code, message;
  std::string request_id = resp.Header("x-amzn-requestid");
  if (request_id.empty()) request_id = resp.Header("x-amz-request-id");
  if (request_id.empty()) request_id = resp.Header("x-amzn-request-id");
  auto unreadable = [&](const errors::Error& why) {
    // Status and request id are kept, so Retryable can still say yes to a 503 whose body nests too
    // deep.
    return MakeAwsError("SerializationError",
                        "failed decoding " + service + " error answer: " + why.Message(),
                        resp.status, request_id);
  };
  if (protocol == "json" || protocol == "rest-json") {
    code = resp.Header("x-amzn-errortype");
    auto read = ReadJson(resp.body);
    if (!read) return unreadable(read.error());
    const RawJson& body = *read;
    if (body.is_object()) {
      for (const char* k : {"__type", "code", "Code"}) {
        // Fills the code only while it is empty: the header wins over the body, and "__type" over
        // "code".
        if (code.empty() && body.contains(k) && body[k].is_string()) code = body[k];
      }
      for (const char* k : {"message", "Message", "errorMessage"}) {
        if (message.empty() && body.contains(k) && body[k].is_string()) message = body[k];
      }
    }
    // "a.b#NotFound:extra" is cut to "a.b#NotFound" and then to "NotFound". The colon goes first,
    // so that a '#' in the text after it is not taken for the separator.
    code = code.substr(0, code.find(':'));
    if (code.find('#') != std::string::npos) code = code.substr(code.rfind('#') + 1);
  } else if (auto doc = ReadXml(resp.body); !doc) {
    return unreadable(doc.error());
  } else if (*doc) {
    // The search goes by name at any depth, so a Code directly under the root and one inside a
    // nested Error element are both found.
    FindXml(**doc, "Code", code);
    FindXml(**doc, "Message", message);
    if (request_id.empty()) FindXml(**doc, "RequestId", request_id);
    if (request_id.empty()) FindXml(**doc, "RequestID", request_id);
  }
  if (code.empty()) code = StatusWord(resp.status);
  // A short body without markup, such as "slow down", becomes the message; one of 200 bytes or
  // more, or with a '<', leaves it empty.
  if (message.empty())
    message = resp.body.size() < 200 && resp.body.find('<') == std::string::npos ? resp.body : "";
  return MakeAwsError(code, message, resp.status, request_id);
}

}  // namespace aws
