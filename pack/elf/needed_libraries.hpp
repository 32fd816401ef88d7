// Where musl's loader will find, on the target, each library an ELF file of the release names
// (DT_NEEDED). The target may be any Linux, down to a scratch container: nothing can be relied on
// there but the release and the loader the launcher carries, so only those count.
//
// The loader (musl 1.2.3) loads a program's libraries breadth first. A name is the loader itself
// when it is one of the C library's (libc.so, libpthread.so.0, ...); else a library already loaded
// under that name; else the first file of that name in the search path of the file that needs it
// or, failing that, of the file that loaded that one, and so on up to the program (each file's
// RUNPATH, else its RPATH, $ORIGIN being its own directory); a file found that is loaded already
// (the same file) is that library. NIFs and drivers are opened by path by the emulator, so the
// emulator's libraries are loaded before them and the emulator ends their chains.
#pragma once
#include <map>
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
  // The files whose last component is NAME, in path order.
  std::vector<std::string> files_named(std::string_view name) const;

private:
  std::vector<std::string> paths_; // sorted
};

struct NeededLibrary {
  enum class Found { Loader, InRelease, Missing };
  std::string name; // as the file names it
  Found found = Found::Missing;
  std::string where; // InRelease: its path in the release; Missing: why the loader will not find it
};

// The libraries FILE (a path of RELEASE) needs, in its order, each resolved as the loader does
// for a shared object opened by path from a program that needs nothing: FILE's own search path is
// its chain.
std::vector<NeededLibrary> resolve_needed_libraries(std::string_view file, const ElfDynamicInfo& info,
                                                    const ReleaseFileSet& release);

// One library a file of the release needs and the target will not have.
struct MissingLibrary {
  std::string file; // as the message names it: the source path when packing, the archive path in verify
  NeededLibrary library;
  bool gnu_c_library = false; // the name is one of the GNU C library's
};

// What the loader does with every noted file's libraries.
struct LibraryResolution {
  std::vector<MissingLibrary> missing;                       // in the order noted, each file and name once
  std::map<std::string, std::vector<NeededLibrary>> by_file; // by release path, as first loaded
};

// The ELF files of a release, noted as they are read, and the libraries they need that the
// target will not have: the one check of both the packer and verify.
class LibraryCheck {
public:
  // PATH is the file's path in the release, NAME how messages name it. Files that are not ELF
  // files of a target's machine, or do not read as ELF, are passed over (others judge those).
  void note(std::string path, std::string name, std::string_view content);
  // Loads every program of the release, and every shared object that no file names, as the
  // loader would on the target.
  LibraryResolution resolve(const ReleaseFileSet& release) const;
  // Every library a noted file needs that does not resolve in RELEASE, in the order noted.
  std::vector<MissingLibrary> missing(const ReleaseFileSet& release) const { return resolve(release).missing; }

  struct File {
    std::string path, name;
    ElfDynamicInfo info;
  };

private:
  std::vector<File> files_;
};

// Whether NAME is a library of the GNU C library (libc.so.6, ld-linux-x86-64.so.2, ...).
bool names_gnu_c_library(std::string_view name);

// "FILE needs NAME (why)"
std::string missing_library_line(const MissingLibrary& missing);

// What to do about a missing library, and about one of the GNU C library's.
extern const char* const kMissingLibraryAdvice;
extern const char* const kGnuLibraryAdvice;

// One message naming every missing library, each on a line of its own, and what to do.
std::string missing_libraries_message(const std::vector<MissingLibrary>& missing);

} // namespace mendro::pack
