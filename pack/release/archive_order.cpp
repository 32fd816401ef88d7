/*
 * Sorts file indices by kind and path, then pulls files of equal content together behind the first
 * of them. CONTENTS must run parallel to FILES, as one index is used for both.
 */
#include "pack/release/archive_order.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "pack/compress/block_plan.hpp"

namespace mendro::pack {

namespace {

std::string_view extension(std::string_view path) {
  // Without a slash npos + 1 is 0, which keeps the whole path. "lib/a.tar.gz" then gives "gz",
  // while "Makefile" and ".profile" give nothing.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

} // namespace

std::vector<std::size_t> archive_order(const std::vector<TreeFile>& files, const std::vector<std::string>& contents) {
  std::vector<std::size_t> by_kind(files.size());
  std::iota(by_kind.begin(), by_kind.end(), 0);
  auto key = [&](std::size_t i) {
    const bool code = code_filter(contents[i]) != LZMA_VLI_UNKNOWN;
    // False sorts before true, so code comes first; its extension is left empty so that code is
    // ordered by path alone.
    return std::tuple(!code, code ? std::string_view() : extension(files[i].path), std::string_view(files[i].path));
  };
  std::ranges::sort(by_kind, {}, key);

  // Identical files follow the first of them, so that the later ones cost a few bytes each.
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i : by_kind) {
    // The keys are views into CONTENTS, and groups.size() is the index a new group is about to
    // get.
    auto [at, added] = group_of.try_emplace(contents[i], groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(i);
  }
  std::vector<std::size_t> order;
  order.reserve(files.size());
  for (const auto& group : groups) order.insert(order.end(), group.begin(), group.end());
  return order;
}

} // namespace mendro::pack
