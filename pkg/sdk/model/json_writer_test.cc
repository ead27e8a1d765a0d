#include "pkg/sdk/model/json_writer.h"

#include <string>

#include <gtest/gtest.h>

namespace sdk {
namespace {

// `[{"k":"v<i>"},...]` for i below n, through the writer and by plain appends.
errors::Result<std::string> WriteObjects(std::size_t n) {
  return WriteJsonText([n](JsonWriter& w) {
    w.Raw('[');
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) w.Raw(',');
      if (!w.Enter()) return;
      w.Raw('{');
      w.Key("k");
      // Named first: on "v" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
      const std::string number = std::to_string(i);
      w.String("v" + number);
      w.Raw('}');
      w.Leave();
    }
    w.Raw(']');
  });
}

std::string ExpectedObjects(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += ',';
    s += "{\"k\":\"v" + std::to_string(i) + "\"}";
  }
  return s + "]";
}

// Texts of every size come out whole, whether the scratch buffer was copied
// out or handed out (past 64 MB); a small text after each shows the buffer
// left in order.
TEST(JsonWriterTest, TextsOfEverySizeComeOutWhole) {
  for (std::size_t n :
       {std::size_t{3}, std::size_t{20000}, std::size_t{600000}, std::size_t{4800000}}) {
    auto text = WriteObjects(n);
    ASSERT_TRUE(text.ok()) << n;
    const std::string expected = ExpectedObjects(n);
    EXPECT_EQ(text->size(), expected.size()) << n;
    EXPECT_TRUE(*text == expected) << n;
    auto small = WriteObjects(2);
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(*small, R"([{"k":"v0"},{"k":"v1"}])") << "after " << n;
  }
}

// A value nested as deep as the limit is written; one level more fails the
// writer and leaves no text.
TEST(JsonWriterTest, NestingUpToTheLimit) {
  for (int depth : {JsonWriter::kMaxWriteDepth, JsonWriter::kMaxWriteDepth + 1}) {
    SCOPED_TRACE(depth);
    const auto value = nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']'));
    auto text = WriteJsonText([&](JsonWriter& w) { w.Generic(value); });
    if (depth == JsonWriter::kMaxWriteDepth) {
      ASSERT_TRUE(text.ok()) << text.error().Message();
      EXPECT_EQ(*text, std::string(depth, '[') + std::string(depth, ']'));
      continue;
    }
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().Message(), "json: nesting depth exceeds 1000");
  }
}

}  // namespace
}  // namespace sdk
