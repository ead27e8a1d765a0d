// Small helpers shared by the tests of the generated records.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace sdk::records_test {

/// The record's JSON text; a failed encoding fails the test.
template <class R>
std::string Encode(const R& r) {
  auto out = r.MarshalJSON();
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().Message());
  return out.ok() ? *out : std::string();
}

/// A fresh record decoded from `text`; a reported decoding error fails the test.
template <class R>
R Decode(std::string_view text) {
  R r;
  auto s = r.UnmarshalJSON(text);
  EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error().Message());
  return r;
}

/// `text` decoded into a fresh record and encoded again.
template <class R>
std::string Reencode(std::string_view text) {
  return Encode(Decode<R>(text));
}

}  // namespace sdk::records_test
