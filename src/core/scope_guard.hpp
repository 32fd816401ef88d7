// Runs a clean-up when a scope is left, by a return or by an exception, unless it was dismissed.
#pragma once
#include <utility>

namespace mendro {

template <typename CleanUp>
class ScopeGuard {
public:
  explicit ScopeGuard(CleanUp clean_up) : clean_up_(std::move(clean_up)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) clean_up_();
  }
  void dismiss() { armed_ = false; }

private:
  CleanUp clean_up_;
  bool armed_ = true;
};

} // namespace mendro
