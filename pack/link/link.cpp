#include "pack/link/link.hpp"

#include <cstdio>
#include <vector>

#include "core/file_beside.hpp"
#include "core/try.hpp"
#include "format/stack_size.hpp"
#include "pack/file_io.hpp"
#include "format/item_index.hpp"

namespace mendro::pack {

namespace {

// A build ID that is a digest of the linked bytes, whatever the toolchain's default (which may be
// none or a random one): the same inputs then give the same launcher.
constexpr const char* kBuildIdFlag = "-Wl,--build-id=sha1";
// Without symbol tables and the library's debug information (which names the directories it
// was compiled in) launchers are smaller and the same from any build of the library. inspect and
// verify find the items through the item index instead.
constexpr const char* kStripFlag = "-Wl,--strip-all";
// What nothing reaches stays out: the C and C++ libraries and the launcher library are built one
// section per function.
constexpr const char* kGcSectionsFlag = "-Wl,--gc-sections";

// The items get a read-only segment of their own after everything the C library's start-up
// needs, so that a launcher cut short loses items first and can still start and say so. The
// segment ends on a page boundary: the kernel clears the rest of a segment's last page, which in
// a file cut short lies beyond its end.
constexpr const char* kItemsSection = ".mendro_items";
constexpr const char* kItemsLinkerScript =
    "SECTIONS\n"
    "{\n"
    "  . = ALIGN(CONSTANT(MAXPAGESIZE)) + CONSTANT(MAXPAGESIZE);\n"
    "  .mendro_items : { KEEP(*(.mendro_items)) . = ALIGN(CONSTANT(MAXPAGESIZE)); }\n"
    "}\n"
    "INSERT AFTER .bss;\n";

std::string assembler_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void define_bytes(std::string& s, const char* name, const std::string& incbin_file, std::uint64_t size) {
  s += "\t.globl " + std::string(name) + "\n\t.type " + name + ", @object\n\t.balign 16\n";
  s += std::string(name) + ":\n\t.incbin " + assembler_string(incbin_file) + "\n";
  s += "\t.size " + std::string(name) + ", " + std::to_string(size) + "\n";
  // A zero-length item still needs an address of its own inside the section.
  s += "\t.byte 0\n";
}

void define_quad(std::string& s, const std::string& name, std::uint64_t value) {
  s += "\t.globl " + name + "\n\t.type " + name + ", @object\n\t.balign 8\n";
  s += name + ":\n\t.quad " + std::to_string(value) + "\n\t.size " + name + ", 8\n";
}

// The file that holds the bytes of item NAME while the launcher is linked.
std::string item_file(const TempDir& work, const char* name) { return work.file(std::string(name) + ".bin"); }

} // namespace

std::string resources_assembly(const EmbeddedItems& items, const TempDir& work) {
  // An optional item the launcher does not carry leaves nothing behind: no bytes, no symbol and no
  // index entry.
  std::string s = "\t.section " + std::string(kItemsSection) + ",\"a\",@progbits\n";
#define MENDRO_DEFINE_BYTES(name) define_bytes(s, "mendro_" #name, item_file(work, #name), items.name.size());
#define MENDRO_DEFINE_OPTIONAL(name)                                                                                   \
  if (items.name) define_bytes(s, "mendro_" #name, item_file(work, #name), items.name->size());
#define MENDRO_SKIP(name)
  MENDRO_EMBEDDED_ITEMS(MENDRO_DEFINE_BYTES, MENDRO_SKIP, MENDRO_DEFINE_OPTIONAL)
  // The sizes are read at start-up, before the file is known to be complete.
  s += "\t.section .rodata\n";
#define MENDRO_DEFINE_SIZE(name) define_quad(s, "mendro_" #name "_size", items.name.size());
#define MENDRO_DEFINE_QUAD(name) define_quad(s, "mendro_" #name, items.name);
#define MENDRO_DEFINE_OPTIONAL_SIZE(name)                                                                              \
  if (items.name) define_quad(s, "mendro_" #name "_size", items.name->size());
  MENDRO_EMBEDDED_ITEMS(MENDRO_DEFINE_SIZE, MENDRO_DEFINE_QUAD, MENDRO_DEFINE_OPTIONAL_SIZE)
  // The index: not loaded, so it costs a run nothing; no strip removes it, and "R" keeps the
  // unused-section collection from dropping it.
  s += "\t.section " + std::string(kItemIndexSection) + ",\"R\",@progbits\n";
  s += "\t.ascii \"" + std::string(kItemIndexMagic) + "\"\n";
#define MENDRO_INDEX_BYTES(name)                                                                                       \
  s += "\t.quad mendro_" #name ", " + std::to_string(items.name.size()) + ", mendro_" #name "_size\n";
#define MENDRO_INDEX_QUAD(name) s += "\t.quad mendro_" #name "\n";
  MENDRO_EMBEDDED_ITEMS(MENDRO_INDEX_BYTES, MENDRO_INDEX_QUAD, MENDRO_SKIP)
  std::uint64_t carried = 0, bit = 1;
#define MENDRO_OPTIONAL_BIT(name)                                                                                      \
  if (items.name) carried |= bit;                                                                                      \
  bit <<= 1;
  MENDRO_EMBEDDED_ITEMS(MENDRO_SKIP, MENDRO_SKIP, MENDRO_OPTIONAL_BIT)
  if (carried != 0) {
    s += "\t.quad " + std::to_string(carried) + "\n";
#define MENDRO_INDEX_OPTIONAL(name)                                                                                    \
  if (items.name) s += "\t.quad mendro_" #name ", " + std::to_string(items.name->size()) + ", mendro_" #name "_size\n";
    MENDRO_EMBEDDED_ITEMS(MENDRO_SKIP, MENDRO_SKIP, MENDRO_INDEX_OPTIONAL)
  }
  s += "\t.section .note.GNU-stack,\"\",@progbits\n";
  return s;
}

PackResult<> link_launcher(const EmbeddedItems& items, const LinkInputs& inputs, const TempDir& work,
                           const std::string& output) {
  // Every item goes in byte for byte by .incbin, so no text needs escaping for the assembler.
#define MENDRO_WRITE_BYTES(name) MENDRO_TRYV(write_file(item_file(work, #name), items.name));
#define MENDRO_WRITE_OPTIONAL(name)                                                                                    \
  if (items.name) MENDRO_TRYV(write_file(item_file(work, #name), *items.name));
  MENDRO_EMBEDDED_ITEMS(MENDRO_WRITE_BYTES, MENDRO_SKIP, MENDRO_WRITE_OPTIONAL)
  const std::string assembly_file = work.file("resources.S");
  MENDRO_TRYV(write_file(assembly_file, resources_assembly(items, work)));
  const std::string linker_script = work.file("items.ld");
  MENDRO_TRYV(write_file(linker_script, kItemsLinkerScript));

  // Claim the partial file first: a clear message when OUTPUT's directory is not writable.
  std::string partial_prefix;
  auto partial_file = FileBeside::create(partial_names_for(output, partial_prefix), 0755);
  if (!partial_file) return file_fail(output, "cannot create", partial_file.error());
  partial_file->close(); // the linker writes it by its name
  const std::string& partial = partial_file->path();

  std::vector<std::string> argv{inputs.compiler};
  for (const char* argument : inputs.target_arguments) argv.emplace_back(argument);
  for (const auto& argument :
       {std::string("-static"), "-Wl,-z,stack-size=" + std::to_string(kLauncherStackSize), std::string(kBuildIdFlag),
        std::string(kGcSectionsFlag), "-Wl,-T," + linker_script, std::string("-o"), partial, assembly_file,
        inputs.main_object, inputs.launcher_library, inputs.lzma_library})
    argv.push_back(argument);
  if (!inputs.keep_debug_info) argv.emplace_back(kStripFlag);
  if (auto ok = run_program(argv); !ok) return pack_fail("linking the launcher failed: " + ok.error().message);
  auto target = SysPath::from(output);
  if (!target) return file_fail(output, "cannot write", target.error());
  if (auto renamed = partial_file->rename_onto(*target); !renamed)
    return file_fail(output, "cannot write", renamed.error());
  return {};
}

} // namespace mendro::pack
