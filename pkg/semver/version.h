// Semantic versions as the update check reads them.
//
// Accepted text: an optional leading "v", one or more numeric segments joined
// by ".", then optionally "-" and a pre-release part, then optionally "+" and
// build metadata. Fewer than three segments are padded with zeros, so "1.0"
// and "1.0.0" are the same version.
//
//   auto v = semver::Parse("v0.15.4+abc");
//   if (v && *v < *semver::Parse("0.16.0")) ...
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

namespace semver {

class Version {
 public:
  /// The numeric segments, at least three.
  const std::vector<std::int64_t>& Segments() const { return segments_; }
  /// The pre-release part without its "-", or empty.
  const std::string& Prerelease() const { return prerelease_; }
  /// The build metadata without its "+", or empty.
  const std::string& Metadata() const { return metadata_; }

  /// The normalised text: segments joined by ".", then "-" and the
  /// pre-release part, then "+" and the metadata; no leading "v".
  std::string String() const;

  /// Orders by segments, then pre-release (a version with one is lower than
  /// the same version without); metadata never counts.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }

 private:
  friend errors::Result<Version> Parse(std::string_view text);
  std::vector<std::int64_t> segments_;
  std::string prerelease_;
  std::string metadata_;
};

/// Reads a version; any text outside the form above is an error.
errors::Result<Version> Parse(std::string_view text);

}  // namespace semver
