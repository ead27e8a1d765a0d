#include "pkg/strvals/strvals.h"

#include <gtest/gtest.h>

#include "tests/process_usage.h"

namespace strvals {
namespace {

using nlohmann::json;

struct Case {
  const char* name;
  const char* start;  // JSON object the assignments go into
  const char* text;
  const char* want;  // JSON the object becomes
};

TEST(ParseInto, AppliesAssignments) {
  const Case cases[] = {
      {"plain", "{}", "name=value", R"({"name":"value"})"},
      {"several", "{}", "a=1,b=x,c=", R"({"a":1,"b":"x","c":""})"},
      {"trailing comma", "{}", "a=b,", R"({"a":"b"})"},
      {"empty text", R"({"k":1})", "", R"({"k":1})"},
      {"dotted path", "{}", "outer.inner.leaf=v", R"({"outer":{"inner":{"leaf":"v"}}})"},
      {"merges into existing map", R"({"a":{"x":1,"y":2}})", "a.y=3,a.z=4",
       R"({"a":{"x":1,"y":3,"z":4}})"},
      {"replaces a scalar at the leaf", R"({"a":"old"})", "a=new", R"({"a":"new"})"},
      {"list index with gap", "{}", "l[2]=c", R"({"l":[null,null,"c"]})"},
      {"list of maps", "{}", "l[0].n=a,l[1].n=b", R"({"l":[{"n":"a"},{"n":"b"}]})"},
      {"into existing list", R"({"l":["x","y"]})", "l[1]=z", R"({"l":["x","z"]})"},
      {"nested lists", "{}", "m[1][0]=v", R"({"m":[null,["v"]]})"},
      {"brace list", "{}", "tags={a,true,3},n=1", R"({"n":1,"tags":["a",true,3]})"},
      {"brace list at end", "{}", "tags={a}", R"({"tags":["a"]})"},
      {"empty brace list", "{}", "tags={}", R"({"tags":[""]})"},
      {"brace list in index", "{}", "l[0]={x,y}", R"({"l":[["x","y"]]})"},
      {"escaped comma", "{}", R"(a=x\,y,b=z)", R"({"a":"x,y","b":"z"})"},
      {"escaped dot in key", "{}", R"(a\.b=c)", R"({"a.b":"c"})"},
      {"escaped equals in key", "{}", R"(a\=b=c)", R"({"a=b":"c"})"},
      {"escaped non-ascii", "{}", "a=\\\xc3\xa9", "{\"a\":\"\xc3\xa9\"}"},
      {"value keeps equals", "{}", "a=b=c", R"({"a":"b=c"})"},
      {"typed scalars", "{}", "t=TRUE,f=false,n=Null,z=0,i=-42,p=+7",
       R"({"f":false,"i":-42,"n":null,"p":7,"t":true,"z":0})"},
      {"texts that look numeric", "{}", "lead=0123,f=1.5,big=99999999999999999999,x=1e3",
       R"({"big":"99999999999999999999","f":"1.5","lead":"0123","x":"1e3"})"},
      {"largest int", "{}", "i=9223372036854775807", R"({"i":9223372036854775807})"},
      {"empty key ignored", "{}", "=v", "{}"},
      {"index without value keeps list", "{}", "l[0]", R"({"l":[]})"},
      {"index into map entry replaced", R"({"l":["s"]})", "l[0].k=v", R"({"l":[{"k":"v"}]})"},
      // An empty value that ends the text is set through list entries too.
      {"list entry's map at the end", "{}", "l[0].n=", R"({"l":[{"n":""}]})"},
      {"existing entry's map at the end", "{}", "l[0].x=1,l[0].y=", R"({"l":[{"x":1,"y":""}]})"},
      {"nested list's map at the end", "{}", "m[0][1].k=", R"({"m":[[null,{"k":""}]]})"},
      {"entry without a name keeps list", "{}", "l[0].", R"({"l":[]})"},
      {"through existing entries", R"({"l":[{"a":1},[1,2]]})", "l[0].b=2,l[1][2]=3",
       R"({"l":[{"a":1,"b":2},[1,2,3]]})"},
      {"empty key leaves its entry", R"({"":{"a":1},"m":{}})", ".b=2,m.", R"({"":{"a":1},"m":{}})"},
  };
  for (const Case& c : cases) {
    json values = json::parse(c.start);
    errors::Status st = ParseInto(c.text, values);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().Message();
    EXPECT_EQ(values, json::parse(c.want)) << c.name << ": " << values.dump();
  }
}

TEST(ParseInto, RejectsMalformedText) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"name", R"(key "name" has no value)"},
      {"a=1,b", R"(key "b" has no value)"},
      {"name,x=1", R"(key "name" has no value (cannot end with ,))"},
      {"a.=1", R"(key map "a" has no value)"},
      {"a.b", R"(key "b" has no value)"},
      {"l[x]=1", R"(error parsing index: strconv.Atoi: parsing "x": invalid syntax)"},
      {"l[99999999999999999999]=1",
       R"(error parsing index: strconv.Atoi: parsing "99999999999999999999": value out of range)"},
      {"l[1", "error parsing index: EOF"},
      {"l[-1]=1", "negative -1 index not allowed"},
      {"l[65537]=1", "index of 65537 is greater than maximum supported index of 65536"},
      {"l[65537][0]=1", "index of 65537 is greater than maximum supported index of 65536"},
      {"l[65537].k=1", "index of 65537 is greater than maximum supported index of 65536"},
      {"l[0]x=1", R"(unexpected data at end of array index: "x")"},
      {"a={x,y", "list must terminate with '}'"},
      {"s.k=v", R"(unable to parse key: the value of "s" is not a map)"},
      {"m[0]=v", R"(unable to parse key: the value of "m" is not a list)"},
      {"a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.aa.bb.cc.dd.ee.ff=1",
       "value name nested level is greater than maximum supported nested level of 30"},
  };
  for (const auto& c : cases) {
    json values = json::parse(R"({"s":"text","m":{"k":1}})");
    errors::Status st = ParseInto(c.text, values);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.error().Message(), c.message) << c.text;
  }
}

// The largest index is taken, whether a value, a list or a map goes there:
// the list then holds 65,537 entries, the last one set.
TEST(ParseInto, TakesTheLargestIndex) {
  const struct {
    const char* text;
    const char* last;
  } cases[] = {
      {"l[65536]=v", R"("v")"},
      {"l[65536][0]=v", R"(["v"])"},
      {"l[65536].k=v", R"({"k":"v"})"},
  };
  for (const auto& c : cases) {
    json values = json::object();
    errors::Status st = ParseInto(c.text, values);
    ASSERT_TRUE(st.ok()) << c.text << ": " << st.error().Message();
    ASSERT_EQ(values["l"].size(), 65537u) << c.text;
    EXPECT_EQ(values["l"].back(), json::parse(c.last)) << c.text;
    EXPECT_TRUE(values["l"][65535].is_null()) << c.text;
  }
}

// However lists and maps are nested, the parser stops at the cap with an
// error, long before its stack runs out.
TEST(ParseInto, NestingIsCapped) {
  auto repeat = [](const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  const std::string lists =
      "list nested level is greater than maximum supported nested level of 30";
  const std::string names =
      "value name nested level is greater than maximum supported nested level of 30";
  const struct {
    std::string text;
    std::string message;  // "" when it parses
  } cases[] = {
      {"a" + repeat("[0]", 30) + "=v", ""},
      {"a" + repeat("[0]", 31) + "=v", lists},
      {"a" + repeat("[0]", 25000) + "=v", lists},
      {repeat("a[0].", 30) + "b=v", ""},
      {repeat("a[0].", 31) + "b=v", lists},
      {repeat("a[0].", 25000) + "b=v", lists},
      {"l[0]." + repeat("a.", 29) + "b=v", ""},
      {"l[0]." + repeat("a.", 30) + "b=v", names},
      {repeat("a.", 20) + "b" + repeat("[0]", 31) + "=v", lists},
  };
  for (const auto& c : cases) {
    json values = json::object();
    errors::Status st = ParseInto(c.text, values);
    if (c.message.empty()) {
      EXPECT_TRUE(st.ok()) << c.text.substr(0, 40) << ": " << st.error().Message();
    } else {
      ASSERT_FALSE(st.ok()) << c.text.substr(0, 40);
      EXPECT_EQ(st.error().Message(), c.message) << c.text.substr(0, 40);
    }
  }
  json values = json::object();
  ASSERT_TRUE(ParseInto("a[0][1]=v", values).ok());
  EXPECT_EQ(values, json::parse(R"({"a":[[null,"v"]]})"));
}

TEST(ParseInto, KeepsEarlierAssignmentsOnAFault) {
  json values = json::object();
  errors::Status st = ParseInto("a=1,b.c=2,d", values);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(values, json::parse(R"({"a":1,"b":{"c":2}})"));
  // The entry a wrong-kind path runs into is left as it was; a list entry a
  // failing assignment would have made or replaced is not left behind.
  const Case cases[] = {
      {"map through text", R"({"s":"text"})", "s.k=v", R"({"s":"text"})"},
      {"index into text entry", R"({"l":["s"]})", "l[0][0]=v", R"({"l":["s"]})"},
      {"nested index fails", R"({"l":["x"]})", "l[3][-1]=v", R"({"l":["x"]})"},
      {"map in entry fails", R"({"l":["x"]})", "l[2].m[-1]=v", R"({"l":["x"]})"},
      {"text entry kept", R"({"l":["x"]})", "l[0].m[-1]=v", R"({"l":["x"]})"},
      {"null entry kept", R"({"l":[null]})", "l[0][0][-1]=v", R"({"l":[null]})"},
      {"over the cap", R"({"l":[]})", "l[65537][0]=v", R"({"l":[]})"},
      // A map made on the way stays once it holds something (the list).
      {"made map with a list", "{}", "m.n[-1]=v", R"({"m":{"n":[]}})"},
      {"made map left empty", "{}", "m.n.o", "{}"},
  };
  for (const Case& c : cases) {
    json start = json::parse(c.start);
    ASSERT_FALSE(ParseInto(c.text, start).ok()) << c.name;
    EXPECT_EQ(start, json::parse(c.want)) << c.name << ": " << start.dump();
  }
}

// The text is read by characters: each byte that is not part of a UTF-8
// character is one U+FFFD, and a backslash escapes one character, however
// many bytes it takes.
TEST(ParseInto, ReadsByCharacters) {
  const Case cases[] = {
      {"invalid byte", "{}", "a=\xff", R"({"a":"\ufffd"})"},
      {"escaped broken lead byte", "{}", "a=\\\xc3,b=1", R"({"a":"\ufffd","b":1})"},
      {"escaped truncated character", "{}", "a=\\\xe2\x82,b=1", R"({"a":"\ufffd\ufffd","b":1})"},
      {"escaped whole character", "{}", "a=\\\xe2\x82\xac,b=1", R"({"a":"\u20ac","b":1})"},
      {"stray continuation", "{}", "a=x\x80y", R"({"a":"x\ufffdy"})"},
      {"overlong", "{}", "a=\xc0\xaf", R"({"a":"\ufffd\ufffd"})"},
      {"surrogate", "{}", "a=\xed\xa0\x80", R"({"a":"\ufffd\ufffd\ufffd"})"},
      {"past U+10FFFF", "{}", "a=\xf4\x90\x80\x80", R"({"a":"\ufffd\ufffd\ufffd\ufffd"})"},
      {"largest character", "{}", "a=\xf4\x8f\xbf\xbf", R"({"a":"\udbff\udfff"})"},
      {"in a key", "{}", "k\xff.x=1", R"({"k\ufffd":{"x":1}})"},
      {"in a brace list", "{}", "a={\xff,b}", R"({"a":["\ufffd","b"]})"},
      {"at the end", "{}", "a=\xe2\x82", R"({"a":"\ufffd\ufffd"})"},
  };
  for (const Case& c : cases) {
    json values = json::parse(c.start);
    errors::Status st = ParseInto(c.text, values);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().Message();
    EXPECT_EQ(values, json::parse(c.want)) << c.name << ": " << values.dump();
    // Every text it stored can be written out.
    EXPECT_NO_THROW(values.dump()) << c.name;
  }
}

const std::string kPastTheBudget =
    "the values set would hold more than the maximum supported 4194304 values (list entries "
    "count, the nulls that fill a gap too)";

// "a[0][65535]=1,a[1][65535]=1,..." of `size` bytes at least: each entry of
// about 15 bytes builds 65,536 values.
std::string GapFilledLists(std::size_t size, const std::string& name = "a") {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += (i ? "," : "") + name + "[" + std::to_string(i) + "][65535]=1";
  }
  return text;
}

// What a budget is charged: a new map entry or brace-list item one value, a
// list the room it takes (exact for a gap, doubling as it grows by an entry);
// a value that replaces another, a map named again and a map with an empty
// name (never set) cost nothing.
TEST(ParseInto, ChargesWhatItBuildsToTheBudget) {
  const struct {
    const char* text;
    std::size_t cost;
  } cases[] = {
      {"a.b.c=1", 3},       {"k={a,b,c}", 4},   {"l[9]=1", 11},
      {"l[2]=1,l[3]=1", 7}, {"a=1,a=2,a.b", 1}, {"l[0].m[1]=x", 5},
      {"k={}", 2},          {"a.b=1,a.c=2", 3}, {".b=1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Budget enough(c.cost);
    json values = json::object();
    errors::Status st = ParseInto(c.text, values, enough);
    // "a.b" at the end has no value; what came before is applied.
    if (std::string_view(c.text).ends_with("a.b")) {
      EXPECT_EQ(values, json::parse(R"({"a":2})"));
    } else {
      EXPECT_TRUE(st.ok()) << st.error().Message();
    }
    EXPECT_FALSE(enough.Take(1)) << "charged less than " << c.cost;
    Budget short_by_one(c.cost - 1);
    json fresh = json::object();
    errors::Status refused = ParseInto(c.text, fresh, short_by_one);
    ASSERT_FALSE(refused.ok());
    const std::string named = "the values set would hold more than the maximum supported " +
                              std::to_string(c.cost - 1) + " values";
    EXPECT_EQ(refused.error().Message().rfind(named, 0), 0u) << refused.error().Message();
  }
}

// The default budget on both sides, one budget over several texts (every
// `--set` of a run), and a list past 65,536 entries refused before any budget.
TEST(ParseInto, TheBudgetBoundsWhatARunBuilds) {
  // 63 full lists (4,128,768 values, the list holding them 64 and "a" 1),
  // then a list that takes the rest exactly.
  std::string at_the_bound;
  for (int i = 0; i < 63; ++i) at_the_bound += "a[" + std::to_string(i) + "][65535]=1,";
  at_the_bound += "a[63][65470]=1";
  json values = json::object();
  Budget budget;
  ASSERT_TRUE(ParseInto(at_the_bound, values, budget).ok());
  EXPECT_EQ(values["a"].size(), 64u);
  EXPECT_EQ(values["a"][63].size(), 65471u);
  errors::Status one_more = ParseInto("b=1", values, budget);
  ASSERT_FALSE(one_more.ok());
  EXPECT_EQ(one_more.error().Message(), kPastTheBudget);
  EXPECT_FALSE(values.contains("b"));
  // Spent: a later text of the run is refused too, even a replacement.
  EXPECT_FALSE(ParseInto("a[0][0]=2,c=1", values, budget).ok());

  // 64 KiB of such text, in one text or many, stops at the bound.
  const std::string large = GapFilledLists(64 * 1024);
  json alone = json::object();
  errors::Status st = ParseInto(large, alone);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), kPastTheBudget);
  EXPECT_LE(alone["a"].size(), 64u);
  Budget run;
  json shared = json::object();
  ASSERT_TRUE(ParseInto(GapFilledLists(500), shared, run).ok());  // 35 lists
  st = ParseInto(GapFilledLists(500, "b"), shared, run);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), kPastTheBudget);
}

// However the 64 KiB of text is spent, what the parser holds stays within
// the budget's 64 MiB of list room and a few MiB of maps.
TEST(ParseInto, WhatTheBudgetAllowsStaysWithinItsMemory) {
  // prefix + N + suffix for N = 0, 1, ..., joined by commas, to `size` bytes.
  auto numbered = [](const std::string& prefix, const std::string& suffix, std::size_t size) {
    std::string out;
    for (int i = 0; out.size() < size; ++i) {
      out += (i ? "," : "") + prefix + std::to_string(i) + suffix;
    }
    return out;
  };
  const std::size_t k64 = 64 * 1024;
  std::string doubled;  // each list made room for 32,769 entries, then doubled for one more
  for (int i = 0; doubled.size() < k64; ++i) {
    // Named first: on "a" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
    const std::string number = std::to_string(i);
    const std::string name = "a" + number;
    doubled += (i ? "," : "") + name + "[32768]=1," + name + "[32769]=1";
  }
  const std::vector<std::string> texts = {
      GapFilledLists(k64),
      doubled,
      "k={" + std::string(k64, ',') + "}",
      numbered("k.x", "=1", k64),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    testfixtures::PeakSampler peak;
    json values = json::object();
    (void)ParseInto(text, values);
    peak.Stop();
    EXPECT_LT(peak.PeakRssKiB() - peak.StartRssKiB(), 80 * 1024) << "KiB";
  }
}

TEST(WithoutAssignmentsTo, LeavesOutAssignmentsThroughADroppedName) {
  auto secret = [](std::string_view name) { return name == "password" || name == "token"; };
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"image.tag=1,replicas=3", "image.tag=1,replicas=3"},
      {"password=x", ""},
      {"db.password=X", ""},
      {"db.password=X,db.user=u", "db.user=u"},
      {"a=1,db.password=x\\,y,b=2", "a=1,b=2"},
      {"list[0].password=p,list[1].name=n", "list[1].name=n"},
      {"password.inner=x,keep=1", "keep=1"},
      {"pass\\word=x,k=v", "k=v"},
      {"tokens={a,b},token={c,d},n=1", "tokens={a,b},n=1"},
      {"m[0][1].token=t", ""},
      {"passwords=1,a.password2=2", "passwords=1,a.password2=2"},
      {"a.b", "a.b"},
      {"trailing=1,", "trailing=1,"},
      {"x=1,password", "x=1"},
      // What assigns nothing after a left-out assignment is the rest of its
      // value; the next assignment ends that.
      {"password=p4ss,w0rd,n=1,m", "n=1,m"},
      {"a.b,c=1", "a.b,c=1"},
      // After an index the parser reads a comma as data, as here.
      {"password[0]x,y=1,k=v", "k=v"},
      // A path ends at the text's end, a backslash there taking nothing.
      {"x=1,password\\", "x=1"},
      // After a list the next assignment needs no comma.
      {"password={a}b=1,k=v", "b=1,k=v"},
      {"a={x}password=1,k=v", "a={x},k=v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutAssignmentsTo(c.text, secret), c.want) << c.text;
  }
}

// A list flag splits "password=p4ss\,w0rd" at the escaped comma, and at the
// commas of "{a,b}" and bare ones: what it split off a left-out assignment
// goes too, while each text is still judged as the parser reads it alone.
TEST(WithoutAssignmentsTo, FollowsAnArgumentSplitAtItsCommas) {
  auto secret = [](std::string_view name) { return name == "password"; };
  using Texts = std::vector<std::string>;
  const struct {
    Texts texts;
    Texts want;
  } cases[] = {
      {{"db.password=p4ss\\", "w0rd"}, {}},
      {{"password=p4ss", "w0rd"}, {}},
      {{"password={p4ss", "w0rd}"}, {}},
      // The rest of an escaped value or of a list, even one that reads as an
      // assignment alone.
      {{"password=a\\", "b=c", "x=1"}, {"x=1"}},
      {{"password={a", "b=c", "d}", "x=1"}, {"x=1"}},
      {{"image.tag=1", "password=x", "w0rd", "n=2", "m"}, {"image.tag=1", "n=2", "m"}},
      // Alone "password=x" assigns the password, whatever the texts joined
      // would read.
      {{"db\\", "password=x"}, {"db\\"}},
      // A text loses only what goes; nothing goes from texts that drop
      // nothing, however they would join; empty texts stay.
      {{"a=1,password=x", "b=2"}, {"a=1", "b=2"}},
      {{"a=x\\", "b=1", "", "c={d", "e}"}, {"a=x\\", "b=1", "", "c={d", "e}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.front());
    EXPECT_EQ(WithoutAssignmentsTo(c.texts, secret).texts, c.want);
  }

  // The runs the parser's errors quote: names, indexes and what follows an
  // index, escapes taken, a byte outside UTF-8 as U+FFFD; sorted, once each.
  EXPECT_EQ(WithoutAssignmentsTo(Texts{"db.password=p4ss\\", "w0rd"}, secret).left_out,
            (Texts{"db", "password", "w0rd"}));
  EXPECT_EQ(
      WithoutAssignmentsTo(Texts{"pass\\word[x]y.z=1", "password=2", "w\x80\\.v", "k=v"}, secret)
          .left_out,
      (Texts{"password", "w\xef\xbf\xbd.v", "x", "y", "z"}));
  EXPECT_EQ(WithoutAssignmentsTo(Texts{"a=1", "b"}, secret).left_out, Texts{});
}

}  // namespace
}  // namespace strvals
