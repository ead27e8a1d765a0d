// A bearer token that is renewed before it expires.
//
// Short-lived tokens (an EKS token is accepted for about 15 minutes) would
// leave a long-lived client failing; `RenewingToken` keeps the current token
// and its expiry, and asks its source for a new one once the token is within
// `margin` of expiring. A failed renewal is returned to the caller (the
// request is not sent) and tried again on the next request. Safe to use from
// several threads; one renewal runs at a time.
//
//   auto token = std::make_shared<RenewingToken>(first, [=] { return MakeToken(); });
//   config.token_source = [token] { return token->Get(); };
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/timeutil/clock.h"

namespace kube::rest {

struct ExpiringToken {
  std::string token;
  timeutil::Time expiration;
};

class RenewingToken {
 public:
  using Source = std::function<errors::Result<ExpiringToken>()>;

  RenewingToken(ExpiringToken first, Source source,
                std::chrono::seconds margin = std::chrono::seconds(60),
                const timeutil::Clock* clock = &timeutil::SystemClock())
      : current_(std::move(first)), source_(std::move(source)), margin_(margin), clock_(clock) {}

  /// The current token, renewed first when it is within the margin of its
  /// expiry.
  errors::Result<std::string> Get();

 private:
  std::mutex mu_;
  ExpiringToken current_;
  Source source_;
  std::chrono::seconds margin_;
  const timeutil::Clock* clock_;
};

}  // namespace kube::rest
