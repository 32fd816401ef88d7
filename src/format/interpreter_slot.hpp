// The program interpreter of the release's executables: a fixed-size, NUL-padded slot that the
// packer fills with the default loader path and the installer may fill with another one. Found
// through the one walker of program headers (elf_headers.hpp).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mendro {

// Bytes of the interpreter entry, its terminating NUL and padding included.
inline constexpr std::size_t kInterpreterSlotSize = 512;

struct InterpreterSlot {
  std::uint64_t offset = 0; // in the file
  std::uint64_t size = 0;   // the entry's file size, its NULs included
};

// The interpreter entry of a 64-bit little-endian ELF file, or nullopt for anything else.
std::optional<InterpreterSlot> find_interpreter(std::string_view file);
// The same from the file's first bytes, HEAD, which must hold its program headers; the entry may
// lie anywhere in its FILE_SIZE bytes.
std::optional<InterpreterSlot> find_interpreter(std::string_view head, std::uint64_t file_size);

// Writes path and NULs over a full-size slot; false (nothing changed) when the file has no such
// slot or the path does not fit with its NUL.
bool fill_interpreter_slot(std::span<char> file, std::string_view path);
// The same for the slot already found (at offset 0 of FILE when FILE holds the slot alone).
bool fill_interpreter_slot(std::span<char> file, const InterpreterSlot& slot, std::string_view path);

} // namespace mendro
