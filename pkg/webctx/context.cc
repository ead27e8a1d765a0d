/*
 * Looks up request headers by linear scan and implements the detached context, whose stored values
 * are reached only under its mutex and copied out.
 */
#include "pkg/webctx/context.h"

#include "pkg/strutil/quote.h"

namespace webctx {

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strutil::EqualFold(k, name)) return v;
  }
  return "";
}

// Tells an absent header from one sent empty, since `Header` returns "" for both.
bool Request::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (strutil::EqualFold(h.first, name)) return true;
  }
  return false;
}

std::any BasicContext::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? std::any() : it->second;
}

void BasicContext::Set(const std::string& key, std::any value) {
  std::lock_guard lock(mu_);
  values_[key] = std::move(value);
}

std::map<std::string, std::any> BasicContext::Values() const {
  std::lock_guard lock(mu_);
  return values_;
}

void BasicContext::SetValues(std::map<std::string, std::any> values) {
  std::lock_guard lock(mu_);
  values_ = std::move(values);
}

std::shared_ptr<Context> BasicContext::Copy() const {
  // The copy starts uncancelled, even when this context was already cancelled.
  auto copy = std::make_shared<BasicContext>(request_);
  // `Values` releases this context's lock before `SetValues` takes the copy's, so the two are
  // never held together.
  copy->SetValues(Values());
  copy->deadline_ = deadline_;
  return copy;
}

errors::Status BasicContext::Err() const {
  if (cancelled_.load()) return errors::Error("context canceled");
  return errors::Ok();
}

}  // namespace webctx
