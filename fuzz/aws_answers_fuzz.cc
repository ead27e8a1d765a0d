// Fuzzes the AWS answer readers of every protocol (query and EC2, REST-XML:
// XML; JSON 1.1, REST-JSON: JSON) with the output shapes of the service
// descriptions, and the error reader: reading must never crash, hang or
// leak. An answer read has every member of its shape, in shape order; written
// back in the protocol's wire form from that shape (by the writer below), it
// reads back as the same value. An error read has a code; written back in
// the protocol's error form it reads back with the same code, message and
// request id.
//
// The input is an answer as it comes off the wire: a first line "OP STATUS"
// (OP picks one of the described actions, by number, round the table), header
// lines "name: value", an empty line, then the body.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/aws/errors.h"
#include "pkg/aws/model.h"
#include "pkg/aws/protocol.h"
#include "pkg/strutil/quote.h"

namespace {

using aws::Json;
using RawJson = nlohmann::json;

// A service and action name pair, used as the keys for FindService and FindOperation, so both must
// be spelled as in the model.
struct Op {
  std::string service, action;
};

// The table is built on the first call and kept for the whole run through a static pointer, so it
// is still reachable at exit and not counted as a leak. Its order is the model's iteration order,
// which means that adding an operation to the model can change the action a saved input number
// picks.
const std::vector<Op>& Ops() {
  static const auto* ops = [] {
    auto* out = new std::vector<Op>;
    for (const auto& [service, meta] : aws::Model()["services"].items()) {
      for (const auto& [action, op] : meta["operations"].items()) out->push_back({service, action});
    }
    return out;
  }();
  return *ops;
}

// Failure reports go through here: with the replace handler, a string that is not UTF-8 is printed
// with substitutes, where the default handler would throw before the report came out.
std::string Dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Steps from character to character; a length of 0 marks a bad sequence. An empty string passes.
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = strutil::Utf8CharLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The abort is what makes the fuzzer record the input as a failure. The wire text is quoted so
// that arbitrary bytes stay legible in the report.
[[noreturn]] void Fail(const char* what, const std::string& wire, const std::string& detail) {
  std::fprintf(stderr, "%s\nwire: %s\n%s\n", what, strutil::Quote(wire).c_str(), detail.c_str());
  std::abort();
}

// A missing key gives an empty string, which callers treat as "not set"; a key holding something
// other than a string throws.
std::string Str(const RawJson& j, const char* key) { return j.value(key, std::string()); }
bool Flag(const RawJson& j, const char* key) { return j.value(key, false); }

// Turns a read value back into wire form, led by the service's shape descriptions and not by the
// value's own layout. It holds a reference to the service's metadata, which must outlive it.
struct Writer {
  const RawJson& meta;
  // Follows a reference such as {"shape": "X"} to its description. The metadata is const, so a
  // shape name that is not in it is a broken precondition and does not create an entry.
  const RawJson& Shape(const RawJson& ref) const {
    return meta["shapes"][ref["shape"].get<std::string>()];
  }

  // ---- XML ----

  static void Escape(const std::string& s, std::string& out) {
    for (char c : s) {
      auto u = static_cast<unsigned char>(c);
      if (c == '&') {
        out += "&amp;";
      } else if (c == '<') {
        out += "&lt;";
      } else if (c == '>') {
        out += "&gt;";
      } else if (u < 0x20 && c != '\t' && c != '\n') {
        // Control characters become numeric references, so a carriage return is written as
        // "&#13;". Written raw, an XML parser would normalise it to a newline and the value would
        // read back changed.
        out += "&#" + std::to_string(u) + ";";
      } else {
        out += c;
      }
    }
  }

  static std::string ScalarText(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Infinities and NaN are spelled out by hand. Other doubles get 17 significant digits, enough
    // to restore the exact value: 0.1 is written as 0.10000000000000001.
    if (v.is_number_float()) {
      double d = v.get<double>();
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return buf;
    }
    return v.dump();
  }

  // Values are keyed by the capitalised member name, while the element takes locationName or,
  // without one, the plain name. Located members are skipped because they do not belong in the
  // body, and null ones because an absent element stands for null.
  void XmlMembers(const RawJson& shape, const Json& v, std::string& out) const {
    for (const auto& [name, m] : shape["members"].items()) {
      if (aws::IsLocated(m) || !v.is_object()) continue;
      auto it = v.find(aws::Capitalize(name));
      if (it == v.end() || it->is_null()) continue;
      const RawJson& ms = Shape(m);
      std::string xml_name = Str(m, "locationName").empty() ? name : Str(m, "locationName");
      // A flattened list or map has no enclosing element. A list [a, b] named "Tag", with no item
      // name of its own, becomes <Tag>a</Tag><Tag>b</Tag>; unflattened it is
      // <Tag><member>a</member><member>b</member></Tag>. The flag may sit on the shape or on the
      // reference to it, so both are looked at.
      bool flat = Flag(ms, "flattened") || Flag(m, "flattened");
      if (ms["type"] == "list" && flat) {
        std::string item = Str(ms["member"], "locationName");
        for (const auto& e : *it) Xml(Shape(ms["member"]), e, item.empty() ? xml_name : item, out);
      } else if (ms["type"] == "map" && flat) {
        for (const auto& [k, e] : it->items()) Entry(ms, k, e, xml_name, out);
      } else {
        Xml(ms, *it, xml_name, out);
      }
    }
  }

  // Writes one map pair, for example <entry><key>a</key><value>1</value></entry>. A null value
  // leaves its element out, keeping it distinct from an empty string, which gets an empty element.
  void Entry(const RawJson& shape, const std::string& k, const Json& e, const std::string& name,
             std::string& out) const {
    std::string kn = Str(shape["key"], "locationName"), vn = Str(shape["value"], "locationName");
    if (kn.empty()) kn = "key";
    if (vn.empty()) vn = "value";
    out += "<" + name + "><" + kn + ">";
    Escape(k, out);
    out += "</" + kn + ">";
    if (!e.is_null()) Xml(Shape(shape["value"]), e, vn, out);
    out += "</" + name + ">";
  }

  // Recurses by the shape's type; whatever is not a structure, list or map is written as escaped
  // scalar text.
  void Xml(const RawJson& shape, const Json& v, const std::string& name, std::string& out) const {
    out += "<" + name + ">";
    std::string type = shape["type"];
    if (type == "structure") {
      XmlMembers(shape, v, out);
    } else if (type == "list") {
      std::string item = Str(shape["member"], "locationName");
      for (const auto& e : v) Xml(Shape(shape["member"]), e, item.empty() ? "member" : item, out);
    } else if (type == "map") {
      for (const auto& [k, e] : v.items()) Entry(shape, k, e, "entry", out);
    } else {
      Escape(ScalarText(v), out);
    }
    out += "</" + name + ">";
  }

  // ---- JSON ----

  RawJson JsonOf(const RawJson& shape, const Json& v) const {
    if (v.is_null()) return nullptr;
    std::string type = shape["type"];
    if (type == "structure") {
      RawJson obj = RawJson::object();
      for (const auto& [name, m] : shape["members"].items()) {
        auto it = v.find(aws::Capitalize(name));
        // Skipped members are not lost to the comparison: the reader gives every member of the
        // shape, so one left out here is expected back as null, and located ones travel in the
        // headers.
        if (aws::IsLocated(m) || it == v.end() || it->is_null()) continue;
        std::string wire = Str(m, "locationName").empty() ? name : Str(m, "locationName");
        obj[wire] = JsonOf(Shape(m), *it);
      }
      return obj;
    }
    if (type == "list") {
      RawJson arr = RawJson::array();
      for (const auto& e : v) arr.push_back(JsonOf(Shape(shape["member"]), e));
      return arr;
    }
    if (type == "map") {
      RawJson obj = RawJson::object();
      for (const auto& [k, e] : v.items()) obj[k] = JsonOf(Shape(shape["value"]), e);
      return obj;
    }
    // Going through text converts a scalar from the reader's JSON type to the one used for the
    // body.
    return RawJson::parse(v.dump());
  }

  // Headers of the located members (status codes come from the status line).
  void Headers(const RawJson& shape, const Json& v, aws::HttpResponse& resp) const {
    for (const auto& [name, m] : shape["members"].items()) {
      auto it = v.find(aws::Capitalize(name));
      if (it == v.end() || it->is_null()) continue;
      std::string wire = Str(m, "locationName").empty() ? name : Str(m, "locationName");
      // Lower case matches what the input parser does to header names, so both readings see names
      // in the same form.
      for (auto& c : wire) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (Str(m, "location") == "header") {
        resp.headers.emplace_back(wire, ScalarText(*it));
      } else if (Str(m, "location") == "headers") {
        // Here the wire name is a prefix: with "x-meta-" and a map key "a", the header is
        // "x-meta-a".
        for (const auto& [k, e] : it->items()) resp.headers.emplace_back(wire + k, ScalarText(e));
      }
    }
  }
};

// Whether two read values are the same (NaN the same as NaN; key order counts).
bool Same(const Json& a, const Json& b) {
  // Floats are handled before the general comparison because NaN never equals itself, and a plain
  // == would report a difference that is not there.
  if (a.is_number_float() && b.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    return (std::isnan(x) && std::isnan(y)) || x == y;
  }
  // The type must match too, so an integer 1 and a float 1.0 count as different.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !Same(*i, *j)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
      if (!Same(a[k], b[k])) return false;
    }
    return true;
  }
  return a == b;
}

// The answer `out` of `op` written back as the protocol writes it.
aws::HttpResponse WriteAnswer(const RawJson& meta, const RawJson& op, const Json& out,
                              const aws::HttpResponse& read) {
  Writer w{meta};
  aws::HttpResponse resp;
  resp.status = read.status;
  const RawJson& shape = meta["shapes"][op["output"].get<std::string>()];
  std::string protocol = meta["protocol"];
  std::string payload = Str(shape, "payload");
  if (protocol == "rest-xml" || protocol == "rest-json") w.Headers(shape, out, resp);
  const Json* body = &out;
  const RawJson* body_shape = &shape;
  // A payload member is the whole body by itself, without an element or key for the structure
  // around it. Looking it up in the const value requires that it be present, which the caller has
  // checked through the member count and order.
  if (!payload.empty()) {
    body = &out[aws::Capitalize(payload)];
    body_shape = &w.Shape(shape["members"][payload]);
    // A payload that is not a structure goes out as raw bytes, with no escaping or JSON quoting;
    // null becomes an empty body.
    if ((*body_shape)["type"] != "structure") {
      resp.body = body->is_string() ? body->get<std::string>() : "";
      return resp;
    }
    if (body->is_null()) {
      if (protocol == "json" || protocol == "rest-json") resp.body = "null";
      return resp;
    }
  }
  if (protocol == "json" || protocol == "rest-json") {
    resp.body = w.JsonOf(*body_shape, *body).dump();
  } else if (protocol == "query") {
    // Query answers nest the result one level deeper, inside the operation's wrapper element.
    // Without a wrapper name only the empty root is written.
    std::string wrapper = Str(op, "resultWrapper");
    resp.body = "<R>";
    if (!wrapper.empty()) w.Xml(*body_shape, *body, wrapper, resp.body);
    resp.body += "</R>";
  } else {
    w.Xml(*body_shape, *body, "R", resp.body);
  }
  return resp;
}

// The error written back as the protocol writes it; nullopt when the
// protocol cannot carry its message (JSON holds only UTF-8 text).
std::optional<aws::HttpResponse> WriteError(const std::string& protocol, const aws::AwsError& e,
                                            int status) {
  aws::HttpResponse resp;
  resp.status = status;
  if (protocol == "json" || protocol == "rest-json") {
    if (!IsUtf8(e.message)) return std::nullopt;
    // The code travels in a header and the body holds only the message.
    resp.headers.emplace_back("x-amzn-errortype", e.code);
    if (!e.request_id.empty()) resp.headers.emplace_back("x-amzn-requestid", e.request_id);
    RawJson body = RawJson::object();
    if (!e.message.empty()) body["message"] = e.message;
    resp.body = body.dump();
    // A short body without a message would be taken for the message.
    if (e.message.empty()) resp.body += std::string(200, ' ');
    return resp;
  }
  resp.body = "<ErrorResponse><Error><Code>";
  Writer::Escape(e.code, resp.body);
  resp.body += "</Code><Message>";
  Writer::Escape(e.message, resp.body);
  resp.body += "</Message></Error><RequestId>";
  Writer::Escape(e.request_id, resp.body);
  resp.body += "</RequestId></ErrorResponse>";
  return resp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string wire(reinterpret_cast<const char*>(data), size);
  // "OP STATUS", header lines, an empty line, the body.
  size_t eol = wire.find('\n');
  // Input that does not have the expected layout returns 0 without being tested; only broken
  // promises of the readers count as failures.
  if (eol == std::string::npos) return 0;
  unsigned long index = 0;
  int status = 0;
  if (std::sscanf(wire.substr(0, eol).c_str(), "%lu %d", &index, &status) != 2) return 0;
  if (status < 100 || status > 599) return 0;
  aws::HttpResponse resp;
  resp.status = status;
  size_t at = eol + 1;
  for (;;) {
    size_t end = wire.find('\n', at);
    if (end == std::string::npos) return 0;
    std::string line = wire.substr(at, end - at);
    at = end + 1;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    // Only one space after the colon is dropped, so "a:  b" keeps the value " b".
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    resp.headers.emplace_back(name, value);
  }
  resp.body = wire.substr(at);
  // The number wraps round the table: with 40 operations, 47 picks entry 7. The lookups below can
  // be dereferenced because the names come from the model itself.
  const Op& op = Ops()[index % Ops().size()];
  const RawJson& meta = *aws::FindService(op.service);
  const RawJson& desc = *aws::FindOperation(op.service, op.action);

  if (status < 200 || status >= 300) {
    errors::Error err = aws::ParseError(op.service, resp);
    const auto* e = err.As<aws::AwsError>();
    // However garbled the body, a status outside 200 to 299 must yield an AwsError with a code and
    // the same status.
    if (!e || e->code.empty() || e->status != status)
      Fail("an error without its code", wire, err.Message());
    auto again = WriteError(meta["protocol"], *e, status);
    if (!again) return 0;
    errors::Error back = aws::ParseError(op.service, *again);
    const auto* b = back.As<aws::AwsError>();
    if (!b || b->code != e->code || b->message != e->message || b->request_id != e->request_id) {
      Fail("an error written back reads otherwise", wire,
           err.Message() + "\n-- written back --\n" + again->body + "\n-- reads --\n" +
               back.Message());
    }
    return 0;
  }

  auto out = aws::ParseResponse(op.service, op.action, resp);
  // Refusing a malformed success answer is allowed; the checks below apply only to answers the
  // reader accepted.
  if (!out.ok()) return 0;
  if (!desc.contains("output")) return 0;
  const RawJson& shape = meta["shapes"][desc["output"].get<std::string>()];
  // Equal sizes also keep the iterator in the loop below from running past the end.
  if (!out->is_object() || out->size() != shape["members"].size()) {
    Fail("an answer without the members of its shape", wire, Dump(*out));
  }
  auto member = out->begin();
  for (const auto& [name, m] : shape["members"].items()) {
    (void)m;
    if (member.key() != aws::Capitalize(name)) Fail("members out of shape order", wire, Dump(*out));
    ++member;
  }
  aws::HttpResponse again = WriteAnswer(meta, desc, *out, resp);
  auto back = aws::ParseResponse(op.service, op.action, again);
  // The first reading is the reference: the original bytes may differ from the rewritten ones, but
  // both must give the same value.
  if (!back.ok() || !Same(*back, *out)) {
    Fail("an answer written back reads otherwise", wire,
         Dump(*out) + "\n-- written back --\n" + again.body + "\n-- reads --\n" +
             (back.ok() ? Dump(*back) : back.error().Message()));
  }
  return 0;
}
