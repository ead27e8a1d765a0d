// Fuzzes the version reader, which reads the release the update check is
// told of: reading must never crash, hang or leak; a refusal names the text;
// a version read, written in its normalised text (with or without "v", with
// zero segments added), reads as the same version; and comparing two is
// consistent: the same answer either way round, equal to itself, and build
// metadata never counts.
//
// The input is up to two versions, one a line.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/semver/version.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::strong_ordering Reverse(std::strong_ordering o) {
  return o < 0   ? std::strong_ordering::greater
         : o > 0 ? std::strong_ordering::less
                 : std::strong_ordering::equal;
}

bool SameParts(const semver::Version& a, const semver::Version& b) {
  return a.Segments() == b.Segments() && a.Prerelease() == b.Prerelease() &&
         a.Metadata() == b.Metadata();
}

// The version's text with its segments, pre-release part and metadata as given.
std::string Text(const semver::Version& v, std::string_view segments_suffix,
                 const std::string& metadata) {
  std::string out;
  for (size_t i = 0; i < v.Segments().size(); ++i) {
    if (i) out += '.';
    out += std::to_string(v.Segments()[i]);
  }
  out += segments_suffix;
  if (!v.Prerelease().empty()) out += "-" + v.Prerelease();
  if (!metadata.empty()) out += "+" + metadata;
  return out;
}

// Reads `text`; checks what every version read must hold.
errors::Result<semver::Version> Read(std::string_view text) {
  auto v = semver::Parse(text);
  if (!v.ok()) {
    Check(v.error().Message() == "Malformed version: " + std::string(text));
    return v;
  }
  Check(v->Segments().size() >= 3);
  Check(*v == *v && (*v <=> *v) == 0);
  std::string normal = v->String();
  Check(normal == Text(*v, "", v->Metadata()));
  for (const std::string& form : {normal, "v" + normal}) {
    auto again = semver::Parse(form);
    Check(again.ok() && SameParts(*again, *v) && again->String() == normal && *again == *v);
  }
  // More zero segments: the same version, another text.
  auto longer = semver::Parse(Text(*v, ".0", v->Metadata()));
  Check(longer.ok() && *longer == *v && (*longer <=> *v) == 0);
  // Other metadata (or none): the same version.
  auto other = semver::Parse(Text(*v, "", v->Metadata().empty() ? "build.1" : ""));
  Check(other.ok() && *other == *v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  auto a = Read(text.substr(0, nl));
  if (nl == std::string_view::npos) return 0;
  auto b = Read(text.substr(nl + 1));
  if (!a.ok() || !b.ok()) return 0;
  std::strong_ordering ab = *a <=> *b;
  Check(Reverse(ab) == (*b <=> *a));
  Check((ab == 0) == (*a == *b));
  Check((ab < 0) == (*a < *b) && (ab > 0) == (*a > *b));
  // Equal versions differ at most in their metadata and zero segments.
  if (ab == 0) Check(a->Prerelease() == b->Prerelease());
  return 0;
}
