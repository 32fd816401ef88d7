// The one walker of program headers, which finds the interpreter slot for the launcher and the
// interpreter and libraries for the packer: what it reads, what it refuses, and that it never reads
// outside the bytes it is given.
#include "format/elf_headers.hpp"

#include <elf.h>

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "format/interpreter_slot.hpp"
#include "support/elf.hpp"

namespace mendro {
namespace {

using testutil::executable_naming;

// A copy of FILE with its ELF header changed by EDIT.
std::string with_header(std::string file, const std::function<void(Elf64_Ehdr&)>& edit) {
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  edit(header);
  std::memcpy(file.data(), &header, sizeof header);
  return file;
}

TEST(ElfHeaders, ReadsTheTableOrSaysWhyNot) {
  const std::string exe = executable_naming("/tmp/libc-musl-x.so");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ElfFlaw> flaw; // nullopt: the table reads
    std::size_t headers = 0;
  } cases[] = {
      {"an executable", exe, std::nullopt, 1},
      {"no program headers, whatever their size", with_header(exe, [](auto& h) { h.e_phnum = 0, h.e_phentsize = 3; }),
       std::nullopt, 0},
      {"shorter than its header", exe.substr(0, sizeof(Elf64_Ehdr) - 1), ElfFlaw::TruncatedHeader},
      {"entries of another size", with_header(exe, [](auto& h) { h.e_phentsize = sizeof(Elf64_Phdr) - 8; }),
       ElfFlaw::EntrySize},
      {"table past the end", exe.substr(0, sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr) - 1), ElfFlaw::TableOutside},
      {"more entries than the file holds", with_header(exe, [](auto& h) { h.e_phnum = 0xffff; }),
       ElfFlaw::TableOutside},
      {"table offset near 2^64", with_header(exe, [](auto& h) { h.e_phoff = ~std::uint64_t(0) - 8; }),
       ElfFlaw::TableOutside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto headers = ElfHeaders::of(c.bytes);
    if (c.flaw == ElfFlaw::TruncatedHeader) {
      ASSERT_FALSE(headers);
      EXPECT_EQ(headers.error(), ElfFlaw::TruncatedHeader);
      continue;
    }
    ASSERT_TRUE(headers && *headers);
    EXPECT_EQ((*headers)->machine(), EM_X86_64);
    auto table = (*headers)->program_headers();
    auto interpreter = (*headers)->first(PT_INTERP);
    if (c.flaw) {
      EXPECT_EQ(table.error(), *c.flaw);
      EXPECT_EQ(interpreter.error(), *c.flaw) << "one rule for the walk and the search";
      EXPECT_FALSE(find_interpreter(c.bytes));
      continue;
    }
    ASSERT_TRUE(table && interpreter);
    EXPECT_EQ(table->size(), c.headers);
    EXPECT_EQ(interpreter->has_value(), c.headers != 0);
  }
}

TEST(ElfHeaders, OnlySixtyFourBitLittleEndianFilesAreRead) {
  const std::string exe = executable_naming("/tmp/libc-musl-x.so");
  std::string wide = exe, big = exe;
  wide[EI_CLASS] = ELFCLASS32;
  big[EI_DATA] = ELFDATA2MSB;
  for (const std::string& other : {wide, big, std::string("#!/bin/sh\n"), std::string("\177EL"), std::string()}) {
    auto headers = ElfHeaders::of(other);
    ASSERT_TRUE(headers) << other.size();
    EXPECT_FALSE(headers->has_value()) << other.size();
  }
}

TEST(InterpreterSlot, FoundFromTheHeadWhereverItLiesInTheFile) {
  const std::string loader = "/tmp/libc-musl-x.so";
  const std::string early = executable_naming(loader, 100'000), late = executable_naming(loader, 100'000, true);
  const std::size_t head = 64 << 10;
  for (const std::string& file : {early, late}) {
    auto whole = find_interpreter(file);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size, kInterpreterSlotSize);
    EXPECT_EQ(std::string_view(file).substr(whole->offset, loader.size()), loader);
    auto from_head = find_interpreter(std::string_view(file).substr(0, head), file.size());
    ASSERT_TRUE(from_head);
    EXPECT_EQ(from_head->offset, whole->offset);
    // The entry must lie within the file the head belongs to.
    EXPECT_FALSE(find_interpreter(std::string_view(file).substr(0, head), whole->offset + whole->size - 1));
  }
}

TEST(InterpreterSlot, FilledOnlyWhenFullSizeAndThePathFits) {
  std::string exe = executable_naming("/tmp/libc-musl-x.so");
  const std::string own = "/home/u/.mendro/app/libc-musl-x.so";
  ASSERT_TRUE(fill_interpreter_slot(exe, own));
  EXPECT_EQ(testutil::interpreter_of(exe), own);
  const std::string before = exe;
  EXPECT_FALSE(fill_interpreter_slot(exe, std::string(kInterpreterSlotSize, 'p'))) << "no room for its NUL";
  std::string script = "#!/bin/sh\n";
  EXPECT_FALSE(fill_interpreter_slot(script, own));
  EXPECT_EQ(exe, before);
  EXPECT_EQ(script, "#!/bin/sh\n");
}

} // namespace
} // namespace mendro
