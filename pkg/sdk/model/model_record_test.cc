// The record rules, exercised through the test records of pkg/sdk/testdata:
// THolder (every kind, optional), TRequired (every kind, required),
// TIntOrString and TQuantity (leaf records), Environment (another file, cycle).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/sdk/model/json_codec.h"
#include "pkg/sdk/model/testdata/models.h"

// A namespace of its own: the test records' names brought in below must not
// meet the generated records' names of other tests compiled in the same batch.
namespace sdk::record_test {
namespace {

using testrecords::Environment;
using testrecords::THolder;
using testrecords::TIntOrString;
using testrecords::TQuantity;
using testrecords::TRequired;

// Decodes `in` into a new R and gives back what MarshalJSON writes, so the result shows what this
// one text left in the record. The status must be ok, yet a value of the wrong kind passes that
// check: it drops the declared properties without an error and shows only in the text returned.
template <class R>
std::string RoundTrip(std::string_view in) {
  R r;
  errors::Status s = r.UnmarshalJSON(in);
  EXPECT_TRUE(s.ok()) << in << ": " << (s.ok() ? "" : s.error().Message());
  auto out = r.MarshalJSON();
  EXPECT_TRUE(out.ok()) << in;
  // A failed encoding gives an empty string, which matches no expected text, since even an empty
  // record is written as {}. The caller's comparison then fails as well, and its loop goes on to
  // the next row.
  return out.ok() ? *out : "";
}

// One row of a table. `in` is JSON text where the row goes through RoundTrip, but in
// InvalidUtf8FromSettersIsReplaced it is the raw bytes handed to SetName. `out` is the exact text
// expected of MarshalJSON, so key order, escapes and number forms all count.
struct Case {
  const char* name;
  const char* in;
  const char* out;
};

// JSON in, JSON out: what a fresh THolder keeps of a text.
const Case kHolderCases[] = {
    {"empty", R"({})", R"({})"},
    {"keys sorted by bytes", R"({"name":"a","count":5,"B":2,"a":3})",
     R"({"B":2,"a":3,"count":5,"name":"a"})"},
    {"dotted key", R"({"nvidia.com/gpu":2})", R"({"nvidia.com/gpu":2})"},
    // Case variants fill the property and stay among the additional properties.
    {"case variant kept", R"({"Name":"a"})", R"({"Name":"a","name":"a"})"},
    {"later variant wins", R"({"name":"a","NAME":"b"})", R"({"NAME":"b","name":"b"})"},
    {"maps of variants merge", R"({"labels":{"a":"1","c":"0"},"Labels":{"b":"2","c":"3"}})",
     R"({"Labels":{"b":"2","c":"3"},"labels":{"a":"1","b":"2","c":"3"}})"},
    {"objects of variants merge", R"({"meta":{"a":1},"META":{"b":2}})",
     R"({"META":{"b":2},"meta":{"a":1,"b":2}})"},
    {"underscore must agree", R"({"_name":"a"})", R"({"_name":"a"})"},
    // A value of the wrong kind fails the first pass: no declared property is
    // taken, no declared key is kept, undeclared members are.
    {"fraction for int32", R"({"name":"a","count":80.5,"x":1})", R"({"x":1})"},
    {"exponent for int32", R"({"name":"a","count":8e1})", R"({})"},
    {"1.0 for int32", R"({"name":"a","count":1.0})", R"({})"},
    {"beyond int32", R"({"name":"a","count":2147483648})", R"({})"},
    {"below int32", R"({"name":"a","count":-2147483649})", R"({})"},
    {"text for int32", R"({"name":"a","count":"80"})", R"({})"},
    {"number for text", R"({"name":5,"count":1})", R"({})"},
    {"text for bool", R"({"enabled":"true","count":1})", R"({})"},
    {"number in list of text", R"({"tags":["a",1],"count":1})", R"({})"},
    {"text for byte list", R"({"bytes":"AAE=","count":1})", R"({})"},
    {"list for free-form object", R"({"meta":[1],"count":1})", R"({})"},
    {"bare number for record", R"({"port":8080,"name":"n","x":1})", R"({"x":1})"},
    {"quantity string for record", R"({"sizeLimit":"1Gi","name":"n"})", R"({})"},
    {"quantity string in map", R"({"limits":{"cpu":"1Gi"},"name":"n"})", R"({})"},
    {"text element in list of records", R"({"children":[{},"x"],"name":"n"})", R"({})"},
    {"case variant of wrong kind", R"({"name":"a","Count":"x"})", R"({"Count":"x"})"},
    {"int32 limits", R"({"count":-2147483648,"Type":1})", R"({"Type":1,"count":-2147483648})"},
    {"int32 largest", R"({"count":2147483647})", R"({"count":2147483647})"},
    {"minus zero is an integer", R"({"count":-0})", R"({"count":0})"},
    // A nested record absorbs its own wrong members.
    {"nested wrong member stays inside",
     R"({"port":{"IntVal":"80","StrVal":"x","y":2},"name":"n"})", R"({"name":"n","port":{"y":2}})"},
    {"list element empties alone", R"({"children":[{"count":1.5,"z":1},{"count":2}]})",
     R"({"children":[{"z":1},{"count":2}]})"},
    {"nested additional travel", R"({"parent":{"zz":{"b":1,"a":2},"name":"p"}})",
     R"({"parent":{"name":"p","zz":{"a":2,"b":1}}})"},
    {"record in another file", R"({"Environment":{"name":"e","holder":{"count":1}}})",
     R"({"Environment":{"holder":{"count":1},"name":"e"}})"},
    // Null, absent, empty.
    {"null leaves unset", R"({"name":null,"tags":null,"labels":null,"meta":null,"port":null})",
     R"({})"},
    {"empty list and map are set", R"({"tags":[],"labels":{},"meta":{},"port":{}})",
     R"({"labels":{},"meta":{},"port":{},"tags":[]})"},
    {"null elements take zero values",
     R"({"tags":["a",null],"bytes":[null],"flags":{"f":null},"labels":{"l":null}})",
     R"({"bytes":[0],"flags":{"f":false},"labels":{"l":""},"tags":["a",""]})"},
    {"null records in list and map are empty", R"({"children":[null],"limits":{"cpu":null}})",
     R"({"children":[{}],"limits":{"cpu":{}}})"},
    {"null in list of objects stays null", R"({"extras":[null,{"b":1,"a":true}]})",
     R"({"extras":[null,{"a":true,"b":1}]})"},
    {"later null clears", R"({"name":"a","Name":null})", R"({"Name":null})"},
    {"null undeclared kept", R"({"x":null})", R"({"x":null})"},
    {"duplicate undeclared key: later wins", R"({"x":{"a":1},"x":{"b":2}})", R"({"x":{"b":2}})"},
    // "AdditionalProperties" members are undeclared keys; a non-object one fails the first pass.
    {"AdditionalProperties object", R"({"name":"a","AdditionalProperties":{"k":1}})",
     R"({"AdditionalProperties":{"k":1},"name":"a"})"},
    {"AdditionalProperties non-object", R"({"name":"a","additionalProperties":5})",
     R"({"additionalProperties":5})"},
    // Generic numbers are doubles written in their shortest form.
    {"generic numbers",
     R"({"a":1e21,"b":1e-7,"c":0.1,"d":9007199254740993,"e":1.0,"f":100000000000000000000,)"
     R"("g":-0.0,"h":123456789012345678901234567890,"i":0.000001,"j":1e-400,"k":-1e300})",
     R"({"a":1e+21,"b":1e-7,"c":0.1,"d":9007199254740992,"e":1,"f":100000000000000000000,)"
     R"("g":-0,"h":1.2345678901234568e+29,"i":0.000001,"j":0,"k":-1e+300})"},
    {"big integers",
     R"({"a":18446744073709551615,"b":-9223372036854775809,"c":12345678901234567890})",
     R"({"a":18446744073709552000,"b":-9223372036854776000,"c":12345678901234567000})"},
    // Single-precision properties round directly and print their shortest form.
    {"float32 0.1", R"({"price":0.1})", R"({"price":0.1})"},
    {"float32 ties to even", R"({"price":16777217})", R"({"price":16777216})"},
    {"float32 shortest", R"({"price":1234567.891})", R"({"price":1234567.9})"},
    {"float32 exponent small", R"({"price":0.0000001})", R"({"price":1e-7})"},
    {"float32 exponent large", R"({"price":1e21})", R"({"price":1e+21})"},
    {"float32 plain large", R"({"price":1e20})", R"({"price":100000000000000000000})"},
    {"float32 underflow", R"({"price":1e-50})", R"({"price":0})"},
    {"float32 largest", R"({"price":3.4028235e38})", R"({"price":3.4028235e+38})"},
    {"float32 beyond", R"({"price":3.5e38,"name":"n","q":1})", R"({"q":1})"},
    {"float32 decimal just below the top midpoint",
     R"({"price":340282356779733661637539395458142568447.9})", R"({"price":3.4028235e+38})"},
    // Strings: escapes on the way out, both forms read.
    {"html and separators", R"({"name":"<a>&\u003c\u2028\u2029"})",
     R"({"name":"\u003ca\u003e\u0026\u003c\u2028\u2029"})"},
    {"controls", R"({"name":"\t\n\r\"\\\/\b\f\u0001\u001f\u007f"})",
     "{\"name\":\"\\t\\n\\r\\\"\\\\/\\u0008\\u000c\\u0001\\u001f\x7f\"}"},
    {"lone surrogate", R"({"name":"a\ud800b\udc00"})",
     "{\"name\":\"a\xef\xbf\xbd"
     "b\xef\xbf\xbd\"}"},
    {"surrogate pair", R"({"name":"\ud83d\ude00"})", "{\"name\":\"\xf0\x9f\x98\x80\"}"},
    {"invalid UTF-8 read as U+FFFD", "{\"name\":\"a\xff\"}", "{\"name\":\"a\xef\xbf\xbd\"}"},
    {"escaped keys", R"({"<k>":1})", R"({"\u003ck\u003e":1})"},
    // Minus zero is a negative zero wherever a number is a double or a float.
    {"minus zero generic", R"({"n":-0,"m":[-0,0]})", R"({"m":[-0,0],"n":-0})"},
    {"minus zero float32", R"({"price":-0})", R"({"price":-0})"},
    // A list decoded from null inside a map stays null; an empty one stays empty.
    {"null list in map of lists", R"({"data":{"k":null,"e":[],"j":[1]}})",
     R"({"data":{"e":[],"j":[1],"k":null}})"},
    {"later list replaces null", R"({"data":{"k":null},"Data":{"k":[2]}})",
     R"({"Data":{"k":[2]},"data":{"k":[2]}})"},
    // A single-precision value rounds from its own text, though another member's
    // text reads as the same double (the midpoint between 1 and the next float).
    {"float32 own text above the midpoint",
     R"({"x":1.00000005960464477539062499999,"price":1.00000005960464477539062500001})",
     R"({"price":1.0000001,"x":1.0000000596046448})"},
    {"float32 own text below the midpoint",
     R"({"x":1.00000005960464477539062500001,"price":1.00000005960464477539062499999})",
     R"({"price":1,"x":1.0000000596046448})"},
    // Keys meet declared keys under Unicode simple case folding.
    {"long s folds to s", "{\"tag\xc5\xbf\":[\"a\"]}",
     "{\"tags\":[\"a\"],\"tag\xc5\xbf\":[\"a\"]}"},
};

// Runs the whole table, with a fresh record for each row. For "fraction for int32", 80.5 under
// `count` fails the first pass, so the fresh record's `name` is thrown away with it. The second
// pass still succeeds and hands over `x`, which leaves {"x":1} and an ok status.
TEST(RecordTest, DecodeThenEncode) {
  for (const Case& c : kHolderCases) {
    // Puts the row's name into the message of any check that fails below, including those inside
    // RoundTrip, which know only the text.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundTrip<THolder>(c.in), c.out);
  }
}

// The same rules on records whose declared keys begin with a capital. The text's `intVal` fills
// IntVal through case folding, but it is not exactly the declared key, so the second pass keeps it
// too and both spellings are written.
TEST(RecordTest, LeafRecords) {
  const Case cases[] = {
      {"int and type", R"({"Type":1,"StrVal":"metrics"})", R"({"StrVal":"metrics","Type":1})"},
      {"both members kept", R"({"IntVal":80,"StrVal":"metrics"})",
       R"({"IntVal":80,"StrVal":"metrics"})"},
      {"case variant", R"({"intVal":80})", R"({"IntVal":80,"intVal":80})"},
      {"fraction", R"({"IntVal":80.5,"StrVal":"s","u":1})", R"({"u":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundTrip<TIntOrString>(c.in), c.out);
  }
  // IntVal was not in the text, so HasIntVal is false while GetIntVal still gives 0. Only the Has
  // method tells an unset number from a zero.
  TIntOrString v;
  ASSERT_TRUE(v.UnmarshalJSON(R"({"Type":1,"StrVal":"metrics"})").ok());
  EXPECT_FALSE(v.HasIntVal());
  EXPECT_EQ(v.GetIntVal(), 0);
  EXPECT_EQ(v.GetType(), 1);
  EXPECT_EQ(v.GetStrVal(), "metrics");
}

TEST(RecordTest, RequiredPropertiesAlwaysWritten) {
  // An empty object leaves every required property at its start value, and each kind has its own
  // written form: null for the list, the map and the free-form object, {} for the record, and the
  // zero value for scalars. The optional `note` is left out.
  EXPECT_EQ(RoundTrip<TRequired>("{}"),
            R"({"details":{},"dry_run":false,"input":null,"items":null,"labels":null,)"
            R"("name":"","port":0,"price":0})");
  // With values given, an empty list or object stays [] or {} and does not fall back to the null
  // written for an absent one. `note` now appears because it was set.
  EXPECT_EQ(RoundTrip<TRequired>(
                R"({"name":"n","port":7,"dry_run":true,"price":1.5,"details":{"Format":"F"},)"
                R"("items":[],"input":{},"labels":{},"note":"x"})"),
            R"({"details":{"Format":"F"},"dry_run":true,"input":{},"items":[],"labels":{},)"
            R"("name":"n","note":"x","port":7,"price":1.5})");
  // Null under a required scalar keeps the zero; under a required record it gives an empty one.
  EXPECT_EQ(RoundTrip<TRequired>(R"({"port":null,"details":null,"items":null})"),
            R"({"details":{},"dry_run":false,"input":null,"items":null,"labels":null,)"
            R"("name":"","port":0,"price":0})");

  // This record was never decoded, so the checks below see what the default constructor alone
  // leaves in required properties.
  TRequired r;
  // For a required list the two halves of the pair can disagree: the flag is true while the
  // pointer is null because no list is held. Code that follows the pointer must test the pointer,
  // not the flag.
  auto [items, items_ok] = r.GetItemsOk();
  EXPECT_EQ(items, nullptr);
  EXPECT_TRUE(items_ok);  // a required property is set whenever the record exists
  // Unlike the list, an absent required free-form object comes back as a valid pointer to a JSON
  // null, so it can be followed and then asked is_null().
  auto [input, input_ok] = r.GetInputOk();
  EXPECT_TRUE(input_ok);
  EXPECT_TRUE(input->is_null());
  // The pointer leads to the record held inside `r`, so a change made through it shows in the next
  // GetDetails.
  r.GetDetailsOk().first->SetFormat("changed in place");
  EXPECT_EQ(r.GetDetails().GetFormat(), "changed in place");
}

// Decodes three times into one record, because what a failed first pass leaves behind shows only
// where earlier values exist.
TEST(RecordTest, WrongKindKeepsEarlierValues) {
  THolder h;
  ASSERT_TRUE(h.UnmarshalJSON(R"({"name":"before","count":1,"old":true})").ok());
  // The wrong `count` also holds back the valid `name`, since declared properties are taken
  // together or not at all. The second pass succeeds on its own, so the additional properties are
  // replaced: `old` goes and `new` comes in.
  ASSERT_TRUE(h.UnmarshalJSON(R"({"name":"after","count":"x","new":1})").ok());
  EXPECT_EQ(h.GetName(), "before");
  EXPECT_EQ(h.GetCount(), 1);
  EXPECT_EQ(h.AdditionalProperties(), nlohmann::json::parse(R"({"new":1.0})"));

  // A successful decode replaces every declared property: absent keys become unset.
  ASSERT_TRUE(h.UnmarshalJSON(R"({"count":2})").ok());
  EXPECT_FALSE(h.HasName());
  EXPECT_EQ(h.GetCount(), 2);
  // A decoded object without undeclared members gives an empty object here, not null. The decoder
  // leaves the members null with `present` set, and the accessor turns that into {}.
  EXPECT_EQ(h.AdditionalProperties(), nlohmann::json::object());
}

// Decoding null assigns a default record over the old one, which also drops `present`.
// AdditionalProperties is therefore null afterwards, where decoding {} would have made it an empty
// object.
TEST(RecordTest, NullTextClearsEverything) {
  THolder h;
  ASSERT_TRUE(h.UnmarshalJSON(R"({"name":"a","x":1})").ok());
  ASSERT_TRUE(h.UnmarshalJSON("null").ok());
  EXPECT_FALSE(h.HasName());
  EXPECT_TRUE(h.AdditionalProperties().is_null());
  EXPECT_EQ(*h.MarshalJSON(), "{}");
}

TEST(RecordTest, ReportedErrors) {
  // Three groups: valid JSON that is neither an object nor null, text that is not valid JSON, and
  // numbers beyond double range. The last two rows put such a number under the declared key
  // `price` and inside a nested record, so the error must come out from there too.
  const char* kErrors[] = {
      R"("text")",
      "8080",
      "[1]",
      "true",
      "{",
      "",
      R"({"a":1,})",
      R"({"a":1} x)",
      R"({"price":1e400})",
      R"({"parent":{"q":[-1e999]}})",
  };
  for (const char* text : kErrors) {
    SCOPED_TRACE(text);
    // A new record for each text, with a name set beforehand, so that a text which wrongly changed
    // a declared property would be caught on its own row.
    THolder h;
    h.SetName("kept");
    // The double braces make an object, {"k":1}: nlohmann reads a list made up of pairs that start
    // with a string as key and value.
    h.SetAdditionalProperties(nlohmann::json{{"k", 1}});
    errors::Status s = h.UnmarshalJSON(text);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(h.GetName(), "kept");
  }
  THolder h;
  errors::Status s = h.UnmarshalJSON(R"("1Gi")");
  ASSERT_FALSE(s.ok());
  // The message names the JSON kind found and the record's schema name, which UnmarshalElement
  // passes to NotAnObject.
  EXPECT_EQ(s.error().Message(), "json: cannot unmarshal string into THolder");
}

// Follows the ways a second-pass failure can end. If the first pass held, the declared properties
// are taken and the additional ones become what the first pass found. If it failed as well, the
// record stays as it was. An error status therefore does not mean an unchanged record.
TEST(RecordTest, OutOfRangeNumberOnlyAmongUndeclaredMembers) {
  THolder h;
  h.SetAdditionalProperties(nlohmann::json{{"old", 1}});
  errors::Status s = h.UnmarshalJSON(R"({"name":"taken","big":1e400})");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Message().find("1e400"), std::string::npos);
  EXPECT_EQ(h.GetName(), "taken");  // the first pass succeeded
  // `old` is gone although the decode failed: the text has no "AdditionalProperties" member, so
  // the first pass found nothing and that absent value replaced the earlier one.
  EXPECT_TRUE(h.AdditionalProperties().is_null());

  // A number beyond double range inside an "AdditionalProperties" member fails
  // both passes: nothing of the text is taken.
  THolder fresh;
  EXPECT_FALSE(fresh.UnmarshalJSON(R"({"name":"x","AdditionalProperties":{"a":1e400}})").ok());
  EXPECT_FALSE(fresh.HasName());
  EXPECT_EQ(*fresh.MarshalJSON(), "{}");

  // The first pass takes an "AdditionalProperties" member as the additional
  // properties; that shows only when the second pass fails.
  THolder f;
  // -1e999 under `big` fails only the second pass, so {"k":1} itself becomes the additional
  // properties. Had both passes succeeded, it would have stayed one level down, under the key
  // `additionalProperties`.
  EXPECT_FALSE(f.UnmarshalJSON(R"({"name":"n","additionalProperties":{"k":1},"big":-1e999})").ok());
  EXPECT_EQ(f.GetName(), "n");
  EXPECT_EQ(f.AdditionalProperties(), nlohmann::json::parse(R"({"k":1.0})"));

  // ...and under a declared key nothing changes, additional properties included.
  THolder g;
  ASSERT_TRUE(g.UnmarshalJSON(R"({"name":"kept","x":2})").ok());
  // 1e400 does not fit `price`, so the first pass fails along with the second. UnmarshalElement
  // then takes neither of its assigning branches, and both `name` and `x` survive.
  EXPECT_FALSE(g.UnmarshalJSON(R"({"price":1e400,"name":"other"})").ok());
  EXPECT_EQ(g.GetName(), "kept");
  EXPECT_EQ(g.AdditionalProperties(), nlohmann::json::parse(R"({"x":2.0})"));
}

// Numbers beyond double range are noted beside the data: no text can pass for one.
TEST(RecordTest, TextLikeAnOutOfRangeNumberIsText) {
  // A JSON string that begins with an escaped NUL and goes on like a note about a number. It must
  // come through as ordinary text.
  const std::string marker = R"("\u0000zel-out-of-range:5")";
  // The length is given because the text starts with a NUL byte, at which the constructor without
  // a length would stop and give an empty string. The 19 counts that byte and the 18 characters
  // after it.
  const std::string stored("\0zel-out-of-range:5", 19);
  // The marker must read the same beside a lone surrogate and beside a large number that is still
  // within double range. It is tried both as a plain property and as a list element.
  for (const std::string& other : {std::string(R"("\ud800")"), std::string("1e30")}) {
    SCOPED_TRACE(other);
    THolder h;
    ASSERT_TRUE(h.UnmarshalJSON(R"({"name":)" + marker + R"(,"tags":[)" + marker + R"(],"x":)" +
                                other + "}")
                    .ok());
    EXPECT_EQ(h.GetName(), stored);
    EXPECT_EQ(h.GetTags(), std::vector<std::string>{stored});
  }
  // With a number beyond double range beside it, the first pass still takes the
  // text and the error names the number.
  THolder h;
  // The marker stands on both sides of the real out-of-range number, so the error has to name
  // 1e400 and not the 5 in the marker, whichever comes first.
  errors::Status s =
      h.UnmarshalJSON(R"({"name":)" + marker + R"(,"big":1e400,"y":)" + marker + "}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "json: number 1e400 is beyond the range of a 64-bit float");
  EXPECT_EQ(h.GetName(), stored);
  EXPECT_TRUE(h.AdditionalProperties().is_null());
}

TEST(RecordTest, DeepNestingIsAnError) {
  // The record's object and 511 lists are the deepest text taken.
  for (int depth : {511, 512, 600, 100000}) {
    // The brackets balance, so depth is the only thing wrong with the text. With 511 lists the
    // depth is 1 + 511 = 512 and the text is accepted; with 512 lists it is 513 and refused.
    std::string deep = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    THolder h;
    errors::Status s = h.UnmarshalJSON(deep);
    if (depth == 511) {
      // The message is built only when the check fails, because gtest skips the streamed operands
      // otherwise; error() is not called on an ok status.
      EXPECT_TRUE(s.ok()) << s.error().Message();
      continue;
    }
    ASSERT_FALSE(s.ok()) << depth;
    EXPECT_EQ(s.error().Message(), "json: nesting depth exceeds 512") << depth;
  }
  std::string parents;
  // Nests through a declared property instead of an undeclared one: 600 objects around an empty
  // one make a depth of 601, so the limit holds for records inside records too.
  for (int i = 0; i < 600; ++i) parents += R"({"parent":)";
  parents += "{}" + std::string(600, '}');
  THolder h;
  EXPECT_FALSE(h.UnmarshalJSON(parents).ok());
  // Within the limit, records nest as deep as the text does.
  std::string ok;
  // 200 wrappers and the leaf make 201 levels, well under the limit. The text is compact with one
  // key per object, so it must come back byte for byte.
  for (int i = 0; i < 200; ++i) ok += R"({"parent":)";
  ok += R"({"name":"leaf"})" + std::string(200, '}');
  EXPECT_EQ(RoundTrip<THolder>(ok), ok);
}

// A property set to its zero value counts as set and is written, while an untouched one is left
// out, though GetCount returns 0 in both cases.
TEST(RecordTest, UnsetVersusZero) {
  THolder h;
  EXPECT_EQ(*h.MarshalJSON(), "{}");
  EXPECT_FALSE(h.HasCount());
  EXPECT_EQ(h.GetCount(), 0);
  EXPECT_FALSE(h.GetCountOk().second);
  h.SetCount(0);
  h.SetName("");
  h.SetEnabled(false);
  h.SetTags({});
  EXPECT_TRUE(h.HasCount());
  EXPECT_EQ(*h.GetCountOk().first, 0);
  // The setters ran in another order (`name` before `enabled`), but the output follows the byte
  // order of the keys.
  EXPECT_EQ(*h.MarshalJSON(), R"({"count":0,"enabled":false,"name":"","tags":[]})");
}

// A map property can be unset, set to an absent map, or set to a real map. The first is left out
// of the JSON, the second is written as null and the third as an object.
TEST(RecordTest, MapsHaveThreeStates) {
  THolder h;
  EXPECT_FALSE(h.HasLabels());
  // The second argument has its own parentheses because the macro would otherwise split it at the
  // commas in the template arguments and braces.
  EXPECT_EQ(h.GetLabelsOk(),
            (std::pair<std::map<std::string, std::string>*, bool>{nullptr, false}));
  h.SetLabels(std::nullopt);  // set to an absent map
  EXPECT_TRUE(h.HasLabels());
  EXPECT_EQ(h.GetLabelsOk().first, nullptr);
  EXPECT_TRUE(h.GetLabels().empty());
  EXPECT_EQ(*h.MarshalJSON(), R"({"labels":null})");
  THolder back;
  // The middle state does not survive a round trip: it is written as null, and null under a key
  // clears the property.
  ASSERT_TRUE(back.UnmarshalJSON(*h.MarshalJSON()).ok());
  EXPECT_FALSE(back.HasLabels());  // null decodes as unset
  h.SetLabels(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(*h.MarshalJSON(), R"({"labels":{"a":"1","b":"2"}})");
}

// For an unset free-form object the two getters differ: GetMetaOk points to an empty object with
// the flag false, while GetMeta gives null.
TEST(RecordTest, FreeFormObjectAccessors) {
  THolder h;
  auto [fresh, set] = h.GetMetaOk();
  EXPECT_FALSE(set);
  EXPECT_EQ(*fresh, nlohmann::json::object());
  fresh->emplace("ignored", 1);  // not stored in the record
  EXPECT_FALSE(h.HasMeta());
  EXPECT_TRUE(h.GetMeta().is_null());
  h.SetMeta(nlohmann::json::object());
  EXPECT_TRUE(h.HasMeta());
  EXPECT_EQ(*h.MarshalJSON(), R"({"meta":{}})");
  // Setting null makes the property unset, whereas SetLabels(std::nullopt) leaves a map property
  // set and written as null.
  h.SetMeta(nullptr);
  EXPECT_FALSE(h.HasMeta());
}

// A nested record belongs to its holder by value. Setting, copying the holder and GetParent each
// make a separate record; only the pointer from GetParentOk reaches the one held.
TEST(RecordTest, NestedRecordsAreValues) {
  THolder h;
  THolder parent;
  parent.SetName("p");
  h.SetParent(parent);
  parent.SetName("changed after set");
  EXPECT_EQ(h.GetParent().GetName(), "p");

  THolder copy = h;
  copy.GetParentOk().first->SetName("copy");
  EXPECT_EQ(h.GetParent().GetName(), "p");  // copies are deep
  EXPECT_EQ(copy.GetParent().GetName(), "copy");

  THolder got = h.GetParent();  // GetX gives a copy
  got.SetName("not in h");
  EXPECT_EQ(h.GetParent().GetName(), "p");
  h.GetParentOk().first->SetName("in place");  // GetXOk gives the held record
  EXPECT_EQ(h.GetParent().GetName(), "in place");

  EXPECT_FALSE(h.HasPort());
  EXPECT_EQ(*h.GetPort().MarshalJSON(), "{}");  // unset: an empty record
  // GetPort gives an empty record for an unset property, but GetPortOk gives a null pointer, which
  // must be checked before use.
  EXPECT_EQ(h.GetPortOk().first, nullptr);
}

// `name` is both declared and additional, and is written once with the additional value. `Z` comes
// first because capitals sort before small letters by byte, and the keys inside `zz` are sorted as
// well.
TEST(RecordTest, AdditionalEntryReplacesDeclaredKey) {
  THolder h;
  h.SetName("declared");
  h.SetCount(3);
  h.SetAdditionalProperties(
      nlohmann::json{{"name", "additional"}, {"Z", 1}, {"zz", {{"y", 1}, {"b", 2}}}});
  EXPECT_EQ(*h.MarshalJSON(), R"({"Z":1,"count":3,"name":"additional","zz":{"b":2,"y":1}})");
  EXPECT_EQ(h.ToMap(),
            nlohmann::json::parse(R"({"Z":1,"count":3,"name":"additional","zz":{"b":2,"y":1}})"));
}

TEST(RecordTest, ToMapMatchesMarshal) {
  const char* text =
      R"({"children":[{"name":"c"}],"count":1,"labels":{"a":"b"},"limits":{"cpu":{"Format":"F"}},)"
      R"("meta":{"k":[1,2]},"port":{"IntVal":8080},"price":0.1,"tags":["t"],"x":true})";
  THolder h;
  ASSERT_TRUE(h.UnmarshalJSON(text).ok());
  // `price` is held in single precision, yet must equal the parsed double 0.1. Widening the float
  // directly would give about 0.10000000149 and fail here.
  EXPECT_EQ(h.ToMap(), nlohmann::json::parse(text));
  EXPECT_EQ(*EncodeJson(h.ToMap()), *h.MarshalJSON());
  // Calls ToMap through the base class, as code that knows only MappedNullable would, and must
  // still get the whole record with its nested ones.
  const MappedNullable& mapped = h;
  EXPECT_EQ(mapped.ToMap()["port"]["IntVal"], 8080);
}

// Puts a NaN or an infinity in a declared property, a record within a list, a free-form object and
// the additional properties. Wherever it sits, the whole encoding fails with an error naming the
// value, and no partial text is returned.
TEST(RecordTest, NonFiniteNumbersFailEncoding) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  THolder price;
  price.SetPrice(static_cast<float>(kNaN));
  THolder nested;
  nested.SetChildren({price});
  THolder in_meta;
  in_meta.SetMeta(nlohmann::json{{"v", kInf}});
  THolder in_additional;
  in_additional.SetAdditionalProperties(nlohmann::json{{"v", -kInf}});
  struct {
    const THolder* record;
    const char* error;
  } cases[] = {{&price, "json: unsupported value: NaN"},
               {&nested, "json: unsupported value: NaN"},
               {&in_meta, "json: unsupported value: +Inf"},
               {&in_additional, "json: unsupported value: -Inf"}};
  for (const auto& c : cases) {
    auto out = c.record->MarshalJSON();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), c.error);
  }
  // The same failure must pass through EncodeJson when the record is an element of a list.
  EXPECT_FALSE(EncodeJson(std::vector<THolder>{nested}).ok());
  EXPECT_TRUE(nested.ToMap().is_object());  // ToMap cannot fail
}

TEST(RecordTest, InvalidUtf8FromSettersIsReplaced) {
  const Case cases[] = {
      {"stray byte",
       "a\xff"
       "b",
       R"({"name":"a\ufffdb"})"},
      {"encoded surrogate", "\xed\xa0\x80", R"({"name":"\ufffd\ufffd\ufffd"})"},
      {"truncated", "\xe2\x82", R"({"name":"\ufffd\ufffd"})"},
      {"overlong", "\xc0\xaf", R"({"name":"\ufffd\ufffd"})"},
      {"valid", "\xc3\xa9\xe2\x82\xac", "{\"name\":\"\xc3\xa9\xe2\x82\xac\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THolder h;
    h.SetName(c.in);
    EXPECT_EQ(*h.MarshalJSON(), c.out);
  }
}

// Covers bodies that are not a single record: lists, maps, plain values and generic JSON.
TEST(CodecTest, WholeBodies) {
  std::vector<TQuantity> list;
  // A null element gives an empty record. The third element absorbs its own wrong `Format` and
  // keeps only `x`, so the list as a whole still decodes.
  ASSERT_TRUE(DecodeJson(R"([{"Format":"a"},null,{"Format":1,"x":2}])", list).ok());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].GetFormat(), "a");
  EXPECT_EQ(*EncodeJson(list), R"([{"Format":"a"},{},{"x":2}])");
  // A string where a record belongs fails the whole list, unlike a wrong member inside an element.
  EXPECT_FALSE(DecodeJson(R"([{"Format":"a"},"1Gi"])", list).ok());
  EXPECT_FALSE(DecodeJson(R"({"Format":"a"})", list).ok());

  std::map<std::string, TQuantity> map;
  ASSERT_TRUE(DecodeJson(R"({"b":{"Format":"x"},"a":null})", map).ok());
  EXPECT_EQ(*EncodeJson(map), R"({"a":{},"b":{"Format":"x"}})");

  auto text = DecodeJsonAs<std::string>(R"("a\u003cb")");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "a<b");
  // At the top level a value of the wrong kind is reported, whereas inside a record it would only
  // cost the declared properties.
  EXPECT_FALSE(DecodeJsonAs<std::string>("5").ok());
  EXPECT_FALSE(DecodeJsonAs<int32_t>("5.5").ok());
  EXPECT_EQ(*DecodeJsonAs<std::vector<std::string>>(R"(["a",null])"),
            (std::vector<std::string>{"a", ""}));

  auto generic = DecodeJsonAs<nlohmann::json>(R"({"b":[1,{"d":1,"c":2}],"a":"<"})");
  ASSERT_TRUE(generic.ok());
  // Encoding a generic value follows the records' rules: keys are sorted at every depth and `<` is
  // written as an escape.
  EXPECT_EQ(*EncodeJson(*generic), R"({"a":"\u003c","b":[1,{"c":2,"d":1}]})");
  EXPECT_FALSE(DecodeJsonAs<nlohmann::json>("[1e400]").ok());
}

}  // namespace
}  // namespace sdk::record_test
