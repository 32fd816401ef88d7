// The one walker of an ELF file's program headers, for the launcher (the interpreter slot of an
// executable it unpacks) and the packer (interpreters, the libraries a file needs): 64-bit
// little-endian files only, the ones a launcher's target runs.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace mendro {

// Why the headers of a file that says it is a 64-bit little-endian ELF file do not read.
enum class ElfFlaw : std::uint8_t {
  TruncatedHeader, // shorter than its ELF header
  EntrySize,       // program headers of another size than this format's
  TableOutside,    // the program header table runs past the bytes given
};

struct ProgramHeader {
  std::uint32_t type = 0;      // PT_INTERP, PT_LOAD, PT_DYNAMIC, ...
  std::uint64_t offset = 0;    // of its bytes in the file
  std::uint64_t address = 0;   // where they are loaded
  std::uint64_t file_size = 0; // of its bytes in the file
};

class ElfHeaders {
public:
  // BYTES, a file or its first bytes: nullopt when they are not a 64-bit little-endian ELF file.
  static std::expected<std::optional<ElfHeaders>, ElfFlaw> of(std::string_view bytes);

  std::uint16_t machine() const { return machine_; }
  // Every program header in table order, the table lying whole within the bytes given.
  std::expected<std::vector<ProgramHeader>, ElfFlaw> program_headers() const;
  // The first program header of TYPE, by the same rules.
  std::expected<std::optional<ProgramHeader>, ElfFlaw> first(std::uint32_t type) const;

private:
  ElfHeaders() = default;
  // The table's bytes, or the flaw that keeps it from being read.
  std::expected<std::string_view, ElfFlaw> table() const;
  ProgramHeader at(std::string_view table, std::size_t index) const;

  std::string_view bytes_;
  std::uint16_t machine_ = 0;
  std::uint64_t table_offset_ = 0;
  std::uint16_t entry_size_ = 0;
  std::uint16_t count_ = 0;
};

} // namespace mendro
