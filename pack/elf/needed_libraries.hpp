// Where musl's loader will find, on the target, each library an ELF file of the release names
// (DT_NEEDED). The target may be any Linux, down to a scratch container: nothing can be relied on
// there but the release and the loader the launcher carries, so only those count.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/elf/elf.hpp"

namespace mendro::pack {

// The files a release carries, by their "/"-separated paths relative to its top directory.
class ReleaseFileSet {
public:
  explicit ReleaseFileSet(std::vector<std::string> paths);
  bool has_file(std::string_view path) const;
  bool has_directory(std::string_view path) const; // "" is the top directory
private:
  std::vector<std::string> paths_; // sorted
};

struct NeededLibrary {
  enum class Found { Loader, InRelease, Missing };
  std::string name; // as the file names it
  Found found = Found::Missing;
  std::string where; // InRelease: its path in the release; Missing: why the loader will not find it
};

// The libraries FILE (a path of RELEASE) needs, in its order, each resolved as the loader does:
// the C library's names are the loader itself; a name with a slash is opened as given; any other
// is looked up in the directories of the file's RUNPATH (its RPATH when it has none), where
// $ORIGIN is the file's own directory, and the first one that holds it wins.
std::vector<NeededLibrary> resolve_needed_libraries(std::string_view file, const ElfDynamicInfo& info,
                                                    const ReleaseFileSet& release);

// One library a file of the release needs and the target will not have.
struct MissingLibrary {
  std::string file; // as the message names it: the source path when packing, the archive path in verify
  NeededLibrary library;
};

// The ELF files of a release, noted as they are read, and the libraries they need that the
// target will not have: the one check of both the packer and verify.
class LibraryCheck {
public:
  // PATH is the file's path in the release, NAME how messages name it. Files that are not ELF
  // files of a target's machine, or do not read as ELF, are passed over (others judge those).
  void note(std::string path, std::string name, std::string_view content);
  // Every library a noted file needs that does not resolve in RELEASE, in the order noted.
  std::vector<MissingLibrary> missing(const ReleaseFileSet& release) const;

private:
  struct File {
    std::string path, name;
    ElfDynamicInfo info;
  };
  std::vector<File> files_;
};

// "FILE needs NAME (why)"
std::string missing_library_line(const MissingLibrary& missing);

// What to do about a missing library.
extern const char* const kMissingLibraryAdvice;

// One message naming every missing library, each on a line of its own, and what to do.
std::string missing_libraries_message(const std::vector<MissingLibrary>& missing);

} // namespace mendro::pack
