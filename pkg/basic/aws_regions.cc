#include "pkg/basic/aws_regions.h"

namespace basic {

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

}  // namespace basic
