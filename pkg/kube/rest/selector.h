// Label selectors made from label maps, checked the way the API checks
// labels: every key a qualified name (an optional DNS subdomain prefix and
// "/", then a name of at most 63 characters), every value a label value (at
// most 63 characters, possibly empty). The text form is each pair as
// "key=value", in ascending key order, joined by ","; an empty selector is
// empty text and selects everything, so callers that delete must refuse it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"

namespace kube::rest {

class Selector {
 public:
  Selector() = default;
  bool Empty() const { return pairs_.empty(); }
  /// "k1=v1,k2=v2".
  std::string String() const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  friend errors::Result<Selector> ValidatedSelectorFromSet(
      const std::map<std::string, std::string>& labels);
  std::vector<std::pair<std::string, std::string>> pairs_;
};

/// The selector matching exactly `labels`, or the validation error of the
/// first key or value that is not a valid label.
errors::Result<Selector> ValidatedSelectorFromSet(const std::map<std::string, std::string>& labels);

/// The problems of a label key ("" when it is valid).
std::string LabelKeyError(const std::string& key);
/// The problems of a label value ("" when it is valid).
std::string LabelValueError(const std::string& value);

}  // namespace kube::rest
