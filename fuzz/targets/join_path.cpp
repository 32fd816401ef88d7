// join_path over two to five arbitrary pieces (separated by NUL bytes in the input), and the
// system path buffer it feeds. The join is checked against the rule stated another way than the
// code states it: between two neighbours, the left one loses one trailing "/" if it has one, the
// right one loses one leading "/" if it has one, and one "/" goes between; empty pieces take no
// part. A path reaches the system byte for byte exactly when it has at most 4095 bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "fuzz_check.hpp"

namespace {

std::string_view without_last_slash(std::string_view s) { return s.ends_with('/') ? s.substr(0, s.size() - 1) : s; }
std::string_view without_first_slash(std::string_view s) { return s.starts_with('/') ? s.substr(1) : s; }

std::string reference_join(const std::vector<std::string_view>& pieces) {
  std::vector<std::string_view> kept;
  for (auto piece : pieces)
    if (!piece.empty()) kept.push_back(piece);
  if (kept.empty()) return {};
  std::string out(kept.front());
  for (std::size_t i = 1; i < kept.size(); ++i) {
    out = std::string(without_last_slash(out));
    out += '/';
    out += without_first_slash(kept[i]);
  }
  return out;
}

std::string join(const std::vector<std::string_view>& p) {
  switch (p.size()) {
    case 2: return mendro::join_path({p[0], p[1]});
    case 3: return mendro::join_path({p[0], p[1], p[2]});
    case 4: return mendro::join_path({p[0], p[1], p[2], p[3]});
    default: return mendro::join_path({p[0], p[1], p[2], p[3], p[4]});
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  for (;;) {
    auto nul = input.find('\0');
    pieces.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos || pieces.size() == 5) break;
    input.remove_prefix(nul + 1);
  }
  while (pieces.size() < 2) pieces.push_back({});

  const std::string joined = join(pieces);
  FUZZ_CHECK(joined == reference_join(pieces));

  // Nothing but the separators changes: the pieces' bytes appear in order, and every byte of the
  // result comes from a piece or is an inserted "/".
  std::size_t total = 0, nonempty = 0;
  for (auto piece : pieces) total += piece.size(), nonempty += !piece.empty();
  FUZZ_CHECK(joined.size() + 1 >= total + 1 - (nonempty ? nonempty - 1 : 0));
  FUZZ_CHECK(joined.size() <= total + (nonempty ? nonempty - 1 : 0));
  // Joining with an empty piece changes nothing.
  FUZZ_CHECK(mendro::join_path({joined, ""}) == joined);
  FUZZ_CHECK(mendro::join_path({"", joined}) == joined);

  auto sys = mendro::SysPath::from(joined);
  if (joined.size() <= mendro::kMaxSysPath) {
    FUZZ_CHECK(sys.has_value());
    FUZZ_CHECK(std::memcmp(sys->c_str(), joined.data(), joined.size()) == 0);
    FUZZ_CHECK(sys->c_str()[joined.size()] == '\0');
  } else {
    FUZZ_CHECK(!sys && sys.error() == mendro::Error::NameTooLong);
  }
  return 0;
}
