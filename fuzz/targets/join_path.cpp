// join_path over two to five arbitrary pieces (separated by NUL bytes in the input), and the
// system path buffer it feeds. The join must follow the rule piece by piece: empty pieces
// skipped, exactly one "/" between two neighbours where one or both sides had it or none did,
// nothing else changed; and a path reaches the system byte for byte exactly when it has at most
// 4095 bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "fuzz_check.hpp"

namespace {

std::string reference_join(const std::vector<std::string_view>& pieces) {
  std::string out;
  for (auto piece : pieces) {
    if (piece.empty()) continue;
    if (out.empty()) {
      out = piece;
      continue;
    }
    const bool left = out.back() == '/', right = piece.front() == '/';
    if (!left && !right) out += '/';
    out.append(left && right ? piece.substr(1) : piece);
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
    FUZZ_CHECK(!sys && sys.error().name() == mendro::Error::NameTooLong);
  }
  return 0;
}
