/*
 * Contexts are derived by copying: a new value goes into a fresh copy of the map and a new cancel
 * flag onto a copied list, so a parent is never changed by its children.
 */
#include "pkg/sdk/context.h"

namespace sdk {

Context Context::WithValue(const contextKey& key, std::any value) const {
  auto values = values_ ? std::make_shared<std::map<contextKey, std::any>>(*values_)
                        : std::make_shared<std::map<contextKey, std::any>>();
  (*values)[key] = std::move(value);
  Context out = *this;
  out.values_ = std::move(values);
  return out;
}

const std::any* Context::Value(const contextKey& key) const {
  if (!values_) return nullptr;
  auto it = values_->find(key);
  if (it == values_->end() || !it->second.has_value()) return nullptr;
  return &it->second;
}

std::pair<Context, std::function<void()>> Context::WithCancel() const {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  Context out = *this;
  // The ancestors' flags came along with the copy, so cancelling any of them also cancels this
  // one.
  out.cancel_flags_.push_back(flag);
  return {std::move(out), [flag] { flag->store(true); }};
}

bool Context::Cancelled() const {
  for (const auto& f : cancel_flags_) {
    if (f->load()) return true;
  }
  return false;
}

}  // namespace sdk
