// The cleanup's lines, printed as it goes: what it reports, in the catalogue's words.
#pragma once
#include <string_view>
#include <vector>

#include "install/cleanup.hpp"

namespace mendro {

class CleanupLines final : public CleanupReport {
public:
  void removed(std::string_view version) override;
  void passed_over(const PassedOver& why) override;
  void kept(std::string_view version, const std::vector<LockHolder>& users) override;
};

} // namespace mendro
