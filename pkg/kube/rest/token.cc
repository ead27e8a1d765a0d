/*
 * Holds the lock through the renewal, so concurrent callers wait and then reuse the new token.
 */
#include "pkg/kube/rest/token.h"

namespace kube::rest {

errors::Result<std::string> RenewingToken::Get() {
  std::lock_guard lock(mu_);
  if (clock_->Now() + margin_ < current_.expiration) return current_.token;
  auto next = source_();
  if (!next) return next.error();
  current_ = std::move(*next);
  return current_.token;
}

}  // namespace kube::rest
