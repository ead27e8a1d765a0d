// The AWS regions the tool offers and the server's regional queries walk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace basic {

/// The 23 region names in their fixed (not sorted) order, us-east-2 first.
const std::vector<std::string>& AWSRegions();

/// Whether `region` has the form of an AWS region name: a partition's prefix
/// ("us", "eu", "ap", "sa", "ca", "me", "af", "il", "mx", "cn", "us-gov",
/// "us-iso", "us-isob", "us-isof", "eu-isoe", "eusc-de"), "-", a name of
/// lower-case letters and digits, "-" and a number, as in "eu-west-1" or
/// "us-gov-east-1", at most 64 bytes. Nothing else: a region becomes part of
/// host names and of the AWS CLI's files.
bool IsAWSRegionName(std::string_view region);

}  // namespace basic
