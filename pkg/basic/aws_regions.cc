#include "pkg/basic/aws_regions.h"

namespace basic {
namespace {

bool LowerAlnum(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& AWSRegions() {
  static const std::vector<std::string> regions = {
      "us-east-2",      "us-east-1",      "us-west-1",      "us-west-2",      "af-south-1",
      "ap-east-1",      "ap-south-1",     "ap-northeast-3", "ap-northeast-2", "ap-southeast-1",
      "ap-southeast-2", "ap-northeast-1", "ca-central-1",   "cn-north-1",     "cn-northwest-1",
      "eu-central-1",   "eu-west-1",      "eu-west-2",      "eu-south-1",     "eu-west-3",
      "eu-north-1",     "me-south-1",     "sa-east-1",
  };
  return regions;
}

bool IsAWSRegionName(std::string_view region) {
  // The forms of the partitions' region patterns (aws, aws-cn, aws-us-gov,
  // the iso ones, aws-eusc), e.g. "us-gov-\w+-\d+" and "eusc-(de)-\w+-\d+": a
  // prefix, a name and a number. The name is held to lower-case letters and
  // digits, as every region is named; "\w" would let "_" and capitals into
  // host names. The longer prefixes come before the shorter ones they start
  // with.
  static constexpr std::string_view kPrefixes[] = {
      "us-gov-", "us-isob-", "us-isof-", "us-iso-", "eu-isoe-", "eusc-de-", "us-", "eu-",
      "ap-",     "sa-",      "ca-",      "me-",     "af-",      "il-",      "mx-", "cn-"};
  if (region.size() > 64) return false;
  for (std::string_view prefix : kPrefixes) {
    if (region.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = region.substr(prefix.size());
    auto dash = rest.find('-');
    if (dash != std::string_view::npos && LowerAlnum(rest.substr(0, dash)) &&
        Digits(rest.substr(dash + 1))) {
      return true;
    }
  }
  return false;
}

}  // namespace basic
