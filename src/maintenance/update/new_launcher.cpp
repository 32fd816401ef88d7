// A stand-in until the item reader of inspect and verify moves into src/format: the same walk of
// the item index (ELF section headers, the index section, the items' addresses in loaded sections).
#include "maintenance/update/new_launcher.hpp"

#include <elf.h>

#include <cstring>
#include <vector>

#include "core/fs.hpp"
#include "format/embedded.hpp"
#include "format/targets.hpp"
#include "metadata/metadata.hpp"

namespace mendro::update {

namespace {

constexpr std::string_view kIndexSection = ".mendro_index";
constexpr std::string_view kIndexMagic = "mendro-items-v02";
constexpr std::size_t kMaxLauncher = std::size_t(4) << 30;

using Found = std::expected<std::string_view, std::string>;

template <typename T>
bool read_at(std::string_view bytes, std::uint64_t offset, T& out) {
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

struct Sections {
  std::string_view bytes;
  std::vector<Elf64_Shdr> headers;
  std::string_view names;
};

std::string_view section_bytes(std::string_view bytes, const Elf64_Shdr& s) {
  if (s.sh_type == SHT_NOBITS || s.sh_offset > bytes.size() || s.sh_size > bytes.size() - s.sh_offset) return {};
  return bytes.substr(s.sh_offset, s.sh_size);
}

Found at_address(const Sections& t, std::uint64_t address, std::uint64_t size) {
  for (const auto& s : t.headers) {
    if ((s.sh_flags & SHF_ALLOC) == 0 || s.sh_type == SHT_NOBITS || address < s.sh_addr ||
        address - s.sh_addr >= s.sh_size || size > s.sh_size - (address - s.sh_addr))
      continue;
    const std::uint64_t offset = s.sh_offset + (address - s.sh_addr);
    if (offset <= t.bytes.size() && size <= t.bytes.size() - offset) return t.bytes.substr(offset, size);
  }
  return std::unexpected(std::string("an item lies outside the file"));
}

} // namespace

std::expected<NewLauncher, std::string> inspect_new_launcher(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected("it cannot be read: " + system_text(fd.error()));
  auto text = read_whole_file(fd->get(), kMaxLauncher);
  if (!text) return std::unexpected("it cannot be read: " + system_text(text.error()));
  const std::string_view bytes = *text;
  Elf64_Ehdr header;
  if (!read_at(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64)
    return std::unexpected(std::string("it is not an executable of 64-bit Linux"));
  const Target* target = target_of_elf_machine(header.e_machine);
  if (!target) return std::unexpected(std::string("it is an executable for a machine no launcher runs on"));
  if (header.e_shnum == 0 || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
    return std::unexpected(std::string("it has no section table, so it is no launcher"));
  Sections t{.bytes = bytes, .headers = std::vector<Elf64_Shdr>(header.e_shnum), .names = {}};
  for (std::size_t i = 0; i < t.headers.size(); ++i)
    if (!read_at(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), t.headers[i]))
      return std::unexpected(std::string("its section table is cut short"));
  t.names = section_bytes(bytes, t.headers[header.e_shstrndx]);
  std::string_view index;
  for (const auto& s : t.headers) {
    if (s.sh_name >= t.names.size()) continue;
    const std::string_view rest = t.names.substr(s.sh_name);
    if (rest.substr(0, rest.find('\0')) == kIndexSection) index = section_bytes(bytes, s);
  }
  if (!index.starts_with(kIndexMagic)) return std::unexpected(std::string("it carries no items a launcher reads"));
  index.remove_prefix(kIndexMagic.size());
  auto next = [&]() -> std::expected<std::uint64_t, std::string> {
    std::uint64_t v = 0;
    if (index.size() < 8) return std::unexpected(std::string("its item index is cut short"));
    std::memcpy(&v, index.data(), 8);
    index.remove_prefix(8);
    return v;
  };
  auto item = [&]() -> Found {
    auto address = next();
    auto linked = next();
    auto size_at = next();
    if (!address || !linked || !size_at) return std::unexpected(std::string("its item index is cut short"));
    auto size_bytes = at_address(t, *size_at, 8);
    if (!size_bytes) return std::unexpected(size_bytes.error());
    std::uint64_t size = 0;
    std::memcpy(&size, size_bytes->data(), 8);
    if (size != *linked) return std::unexpected(std::string("its items disagree with their sizes"));
    return at_address(t, *address, size);
  };
  EmbeddedItemsOf<std::optional<std::string_view>> found{};
  NewLauncher launcher{.application = {}, .version = {}, .target = target->name, .settings = std::nullopt};
  std::string_view metadata, application;
#define MENDRO_STANDIN_BYTES(name)                                                                                      \
  {                                                                                                                    \
    auto got = item();                                                                                                 \
    if (!got) return std::unexpected(got.error());                                                                     \
    if (std::string_view(#name) == "metadata_text") metadata = *got;                                                   \
    if (std::string_view(#name) == "application_name") application = *got;                                             \
  }
#define MENDRO_STANDIN_QUAD(name)                                                                                       \
  if (!next()) return std::unexpected(std::string("its item index is cut short"));
#define MENDRO_STANDIN_SKIP(name)
  MENDRO_EMBEDDED_ITEMS(MENDRO_STANDIN_BYTES, MENDRO_STANDIN_QUAD, MENDRO_STANDIN_SKIP)
  (void)found;
  if (!index.empty()) {
    auto carried = next();
    if (!carried) return std::unexpected(carried.error());
    if (*carried & 1) {
      auto settings = item();
      if (!settings) return std::unexpected(settings.error());
      auto read = read_update_settings(*settings);
      if (!read) return std::unexpected(std::string("its update settings do not read"));
      launcher.settings = std::move(*read);
    }
  }
  auto parsed = parse_metadata(metadata);
  if (!parsed) return std::unexpected(std::string("its metadata does not read"));
  launcher.application = application;
  launcher.version = parsed->app_version;
  return launcher;
}

} // namespace mendro::update
