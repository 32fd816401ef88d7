/*
 * Holds a launcher file whole in memory and finds its items by the item index. open reads the file
 * and puts its path before whatever from_bytes finds wrong, so the wording of a bad launcher is
 * the same for a file and for bytes.
 */
#include "pack/inspect/launcher_image.hpp"

#include "core/try.hpp"
#include "format/item_index.hpp"
#include "pack/file_io.hpp"

namespace mendro::pack {

namespace {

// The switch has no default, so a compiler that checks enumerations can point out a new problem
// left without words. For SizeDisagrees, an item X with a stated size of 100 and a linked length
// of 96 gives "X_size says 100 bytes, the item X spans 96".
std::string described(const ItemIndexError& error) {
  using Problem = ItemIndexError::Problem;
  const std::string item(error.item);
  switch (error.problem) {
    case Problem::NotElf: return "not an ELF file";
    case Problem::TruncatedHeader: return "truncated ELF header";
    case Problem::NotALauncher: return "not a 64-bit x86-64 or aarch64 ELF file, so not a launcher";
    case Problem::NoSectionTable: return "the ELF file has no usable section header table";
    case Problem::SectionTableCut: return "the section header table runs past the end of the file (truncated?)";
    case Problem::IndexCut: return "the item index runs past the end of the file (truncated?)";
    case Problem::ForeignIndex: return "the item index is not one this packer reads";
    case Problem::NoIndex: return "no item index (not a launcher built by mendro-pack?)";
    case Problem::IndexEnds: return "the item index ends before " + item;
    case Problem::SizeDisagrees:
      return item + "_size says " + std::to_string(error.said) + " bytes, the item " + item + " spans " +
             std::to_string(error.linked);
    case Problem::NoFileBytes: return item + " lies in a section with no file bytes";
    case Problem::PastSection: return item + " runs past the end of its section";
    case Problem::PastFile: return item + " runs past the end of the file";
    case Problem::NotInSection: return item + " is not in a section of the file";
  }
  return "the item index does not read";
}

} // namespace

PackResult<LauncherImage> LauncherImage::open(const std::string& path) {
  // An error from read_file already names the path and is passed on as it is; only those of
  // from_bytes get the path added below.
  auto image = from_bytes(MENDRO_TRY(read_file(path)));
  if (!image) return file_fail(path, image.error().message);
  return image;
}

PackResult<LauncherImage> LauncherImage::from_bytes(std::string bytes) {
  // The bytes move to their place on the heap before they are read. Items found in the parameter
  // instead would point into a string that is gone once this returns.
  LauncherImage image(std::move(bytes));
  auto launcher = read_launcher_items(*image.bytes_);
  if (!launcher) return pack_fail(described(launcher.error()));
  image.target_ = launcher->target->name;
  image.items_ = launcher->items;
  return image;
}

} // namespace mendro::pack
