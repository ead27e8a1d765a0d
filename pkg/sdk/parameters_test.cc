// Parameter texts of every value kind, number formatting and the choice of
// Content-Type and Accept.
#include "pkg/sdk/parameters.h"

#include <gtest/gtest.h>


namespace sdk {
namespace {

// A stand-in for a generated record: anything that offers ToMap.
struct TestRecord {
  nlohmann::json ToMap() const {
    // The doubled braces make "labels" an object with one entry, so the record nests two levels
    // deep.
    return {{"name", "web"}, {"replicas", 3}, {"ratio", 0.5}, {"labels", {{"tier", "db"}}}};
  }
};

TEST(ParameterAddTest, QueryValuesOfEveryKind) {
  QueryValues q;
  parameterAddToHeaderOrQuery(q, "s", std::string("a b"), "");
  parameterAddToHeaderOrQuery(q, "i", int32_t{7}, "");
  // This value does not fit 32 bits, so a narrowing on the way would show up in the digits.
  parameterAddToHeaderOrQuery(q, "l", int64_t{-9000000000}, "");
  parameterAddToHeaderOrQuery(q, "b", true, "");
  // A float is written with the fewest digits that restore it as 32-bit; widened to double it
  // would read 0.699999988079071.
  parameterAddToHeaderOrQuery(q, "f", 0.7f, "");
  parameterAddToHeaderOrQuery(q, "n", std::optional<int32_t>(), "");
  parameterAddToHeaderOrQuery(q, "o", std::optional<std::string>("set"), "");
  parameterAddToHeaderOrQuery(q, "multi", std::vector<std::string>{"eks", "gke", "kube"}, "multi");
  parameterAddToHeaderOrQuery(q, "csv", std::vector<std::string>{"eks", "gke", "kube"}, "csv");
  // An empty list loops zero times and so stores nothing, unlike an absent optional, which stores
  // "null".
  parameterAddToHeaderOrQuery(q, "empty", std::vector<int32_t>{}, "multi");
  // Reuses the key "f" on purpose: map entries go to "f[a]" and "f[b]" and leave the float under
  // plain "f" alone.
  parameterAddToHeaderOrQuery(q, "f", std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}},
                              "");
  parameterAddToHeaderOrQuery(q, "r", TestRecord{}, "");
  // The sum counts in hours, not in the clock's own unit, so this also covers the cast made before
  // formatting.
  parameterAddToHeaderOrQuery(
      q, "t", std::chrono::sys_days(std::chrono::year(2024) / 1 / 2) + std::chrono::hours(3), "");
  // A type that matches no branch falls through to the type name text.
  struct Opaque {};
  parameterAddToHeaderOrQuery(q, "x", Opaque{}, "");

  EXPECT_EQ(q["s"], std::vector<std::string>{"a b"});
  EXPECT_EQ(q["i"], std::vector<std::string>{"7"});
  EXPECT_EQ(q["l"], std::vector<std::string>{"-9000000000"});
  EXPECT_EQ(q["b"], std::vector<std::string>{"true"});
  EXPECT_EQ(q["f"], std::vector<std::string>{"0.7"});
  EXPECT_EQ(q["n"], std::vector<std::string>{"null"});
  EXPECT_EQ(q["o"], std::vector<std::string>{"set"});
  EXPECT_EQ(q["multi"], (std::vector<std::string>{"eks", "gke", "kube"}));
  EXPECT_EQ(q["csv"], std::vector<std::string>{"eks,gke,kube"});
  // Uses count because operator[] would insert the key it is looking for.
  EXPECT_EQ(q.count("empty"), 0u);
  EXPECT_EQ(q["f[a]"], std::vector<std::string>{"1"});
  EXPECT_EQ(q["f[b]"], std::vector<std::string>{"2"});
  EXPECT_EQ(q["r[name]"], std::vector<std::string>{"web"});
  EXPECT_EQ(q["r[replicas]"], std::vector<std::string>{"3"});
  EXPECT_EQ(q["r[ratio]"], std::vector<std::string>{"0.5"});
  // Each nested object adds one bracket pair to the key built so far: "r", then "r[labels]", then
  // "r[labels][tier]".
  EXPECT_EQ(q["r[labels][tier]"], std::vector<std::string>{"db"});
  EXPECT_EQ(q["t"], std::vector<std::string>{"2024-01-02T03:00:00Z"});
  ASSERT_EQ(q["x"].size(), 1u);
  // Only the suffix is checked, since the readable name of a local type depends on the platform.
  EXPECT_NE(q["x"][0].find(" value"), std::string::npos);

  // Encoded, csv commas are escaped and "multi" repeats the key.
  QueryValues wire = {{"resource_type", {"eks", "gke", "kube"}}, {"c", {"eks,gke,kube"}}};
  // Keys come out sorted, "c" before "resource_type", though listed the other way round; values
  // keep their order within a key.
  EXPECT_EQ(EncodeQuery(wire),
            "c=eks%2Cgke%2Ckube&resource_type=eks&resource_type=gke&resource_type=kube");
}

TEST(ParameterAddTest, CsvJoinsOnlyANonEmptyFirstValue) {
  QueryValues q;
  parameterAddToHeaderOrQuery(q, "k", std::string(""), "csv");
  // The list already holds one value, but it is empty, so "a" is appended as a second value
  // instead of giving ",a".
  parameterAddToHeaderOrQuery(q, "k", std::string("a"), "csv");
  EXPECT_EQ(q["k"], (std::vector<std::string>{"", "a"}));
  parameterAddToHeaderOrQuery(q, "j", std::string("a"), "csv");
  parameterAddToHeaderOrQuery(q, "j", std::string("b"), "multi");
  // Joining looks at the first value only and replaces the whole list: {"a", "b"} plus "c" becomes
  // {"a,c"}, and "b" is dropped.
  parameterAddToHeaderOrQuery(q, "j", std::string("c"), "csv");
  EXPECT_EQ(q["j"], std::vector<std::string>{"a,c"});
}

TEST(ParameterAddTest, HeadersReplace) {
  HeaderParams h;
  parameterAddToHeaderOrQuery(h, "environment-id", std::string("e1"), "");
  parameterAddToHeaderOrQuery(h, "environment-id", std::string("e2"), "");
  // Each element is stored under the same header name, so the last one, "2", is what remains.
  parameterAddToHeaderOrQuery(h, "list", std::vector<int32_t>{1, 2}, "");
  EXPECT_EQ(h, (HeaderParams{{"environment-id", "e2"}, {"list", "2"}}));
}

TEST(ParameterValueToStringTest, PathParameterTexts) {
  EXPECT_EQ(parameterValueToString(std::string("a/b"), "name"), "a/b");
  EXPECT_EQ(parameterValueToString(int32_t{-12}, "id"), "-12");
  EXPECT_EQ(parameterValueToString(false, "flag"), "false");
  TestRecord r;
  // A pointer to a record yields the entry named by the key, not the whole record.
  EXPECT_EQ(parameterValueToString(&r, "name"), "web");
  EXPECT_EQ(parameterValueToString(&r, "replicas"), "3");
  // A key the record lacks is treated as JSON null, whose default text is "<nil>", not the "null"
  // of query values.
  EXPECT_EQ(parameterValueToString(&r, "missing"), "<nil>");
  // The pointer is tested before ToMap is called, so a null record gives an empty text.
  const TestRecord* none = nullptr;
  EXPECT_EQ(parameterValueToString(none, "name"), "");
}

TEST(SelectHeaderTest, ContentTypeAndAccept) {
  using L = std::vector<std::string>;
  EXPECT_EQ(selectHeaderContentType(L{}), "");
  // The result is the fixed lower-case spelling, not the entry as the list wrote it.
  EXPECT_EQ(selectHeaderContentType(L{"text/plain", "Application/JSON"}), "application/json");
  EXPECT_EQ(selectHeaderContentType(L{"text/plain", "application/xml"}), "text/plain");
  EXPECT_EQ(selectHeaderAccept(L{}), "");
  EXPECT_EQ(selectHeaderAccept(L{"text/plain", "APPLICATION/json"}), "application/json");
  // Without JSON the two selectors part: the whole list is joined here, where the content type
  // took just the first entry.
  EXPECT_EQ(selectHeaderAccept(L{"text/plain", "application/xml"}), "text/plain,application/xml");
}

}  // namespace
}  // namespace sdk
