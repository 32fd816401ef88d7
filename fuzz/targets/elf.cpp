// read_elf_dynamic_info over arbitrary files, and the library lookup over what it reads: every
// string lies inside the bytes, every library is judged, and one found in the release is a file of
// it. The packer's reading and the launcher's find_interpreter walk the program headers with the
// one walker, so they must find the same interpreter slot, from the whole file or from a head that
// holds the table. The same bytes are also taken as a lookup of their own, "NAME\0SEARCH PATH", so
// that the lookup meets every kind of name and search path, not only those an ELF file gives.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/interpreter_slot.hpp"
#include "fuzz_check.hpp"
#include "pack/elf/elf.hpp"
#include "pack/elf/needed_libraries.hpp"

namespace {

using mendro::pack::ElfDynamicInfo;
using mendro::pack::NeededLibrary;
using mendro::pack::ReleaseFileSet;

const ReleaseFileSet& release() {
  static const ReleaseFileSet paths({"erts-13.1.5/bin/beam.smp", "lib/a-1/priv/nif.so", "lib/a-1/priv/libx.so",
                                     "lib/a-1/priv/sub/liby.so", "lib/a-1/lib/libz.so", "libtop.so"});
  return paths;
}

void check_lookup(const ElfDynamicInfo& info) {
  for (const char* file : {"lib/a-1/priv/nif.so", "libtop.so", "erts-13.1.5/bin/beam.smp"}) {
    const auto libraries = mendro::pack::resolve_needed_libraries(file, info, release());
    FUZZ_CHECK(libraries.size() == info.needed.size());
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      FUZZ_CHECK(libraries[i].name == info.needed[i]);
      if (libraries[i].found == NeededLibrary::Found::InRelease) FUZZ_CHECK(release().has_file(libraries[i].where));
      if (libraries[i].found == NeededLibrary::Found::Missing) FUZZ_CHECK(!libraries[i].where.empty());
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = mendro::pack::read_elf_dynamic_info(bytes);
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty());
  } else if (*read) {
    const ElfDynamicInfo& info = **read;
    for (const auto& name : info.needed) FUZZ_CHECK(name.size() < size);
    if (info.runpath) FUZZ_CHECK(info.runpath->size() < size);
    if (info.rpath) FUZZ_CHECK(info.rpath->size() < size);
    check_lookup(info);
    const auto slot = mendro::find_interpreter(bytes);
    FUZZ_CHECK(slot.has_value() == info.interpreter_slot.has_value());
    if (slot) {
      FUZZ_CHECK(slot->offset == info.interpreter_slot->offset && slot->size == info.interpreter_slot->size);
      FUZZ_CHECK(slot->offset <= size && slot->size <= size - slot->offset);
      // From a head that ends just past the table, as the launcher reads an executable it unpacks.
      const std::size_t head = std::min(size, std::size_t(64 + 56 * 8));
      const auto from_head = mendro::find_interpreter(bytes.substr(0, head), size);
      if (from_head) FUZZ_CHECK(from_head->offset == slot->offset && from_head->size == slot->size);
    }
  }

  ElfDynamicInfo lookup;
  const auto split = bytes.find('\0');
  lookup.needed = {std::string(bytes.substr(0, split))};
  if (split != std::string_view::npos) lookup.runpath = std::string(bytes.substr(split + 1));
  check_lookup(lookup);
  return 0;
}
