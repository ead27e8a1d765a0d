// The AWS regions the tool offers and the server's regional queries walk.
#pragma once

#include <string>
#include <vector>

namespace basic {

/// The 23 region names in their fixed (not sorted) order, us-east-2 first.
const std::vector<std::string>& AWSRegions();

}  // namespace basic
