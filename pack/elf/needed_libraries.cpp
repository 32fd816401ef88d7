#include "pack/elf/needed_libraries.hpp"

#include <algorithm>
#include <optional>

namespace mendro::pack {

ReleaseFileSet::ReleaseFileSet(std::vector<std::string> paths) : paths_(std::move(paths)) {
  std::ranges::sort(paths_);
  paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
}

bool ReleaseFileSet::has_file(std::string_view path) const { return std::ranges::binary_search(paths_, path); }

bool ReleaseFileSet::has_directory(std::string_view path) const {
  if (path.empty()) return !paths_.empty();
  const std::string prefix = std::string(path) + "/";
  auto at = std::ranges::lower_bound(paths_, prefix);
  return at != paths_.end() && at->starts_with(prefix);
}

namespace {

// The loader takes these names for its own, whatever follows the dot: libc.so, libc.so.6,
// libpthread.so.0, libm.so.6, ...
bool names_the_loader(std::string_view name) {
  if (!name.starts_with("lib")) return false;
  name.remove_prefix(3);
  for (std::string_view own : {"c.", "pthread.", "rt.", "m.", "dl.", "util.", "xnet."})
    if (name.starts_with(own)) return true;
  return false;
}

// The loader does not search for longer names.
constexpr std::size_t kNameMax = 255;

enum class Walked { File, Directory, Missing };

// Follows PATH ("/" being the release's top directory) the way the kernel does: each component
// must lie in a directory that exists, ".." included. Sets RELATIVE to the path it reaches;
// nullopt when it climbs out of the release.
std::optional<Walked> walk(std::string_view path, const ReleaseFileSet& release, std::string& relative) {
  std::vector<std::string_view> parts;
  auto joined = [&] {
    std::string text;
    for (auto part : parts) text += (text.empty() ? "" : "/") + std::string(part);
    return text;
  };
  std::string current;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty()) continue;
    if (!release.has_directory(current)) return Walked::Missing;
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
    current = joined();
  }
  relative = current;
  if (release.has_file(current)) return Walked::File;
  if (release.has_directory(current)) return Walked::Directory;
  return Walked::Missing;
}

// $ORIGIN or ${ORIGIN} at the start of TEXT: its length, else 0.
std::size_t origin_token(std::string_view text) {
  if (text.starts_with("$ORIGIN")) return 7;
  if (text.starts_with("${ORIGIN}")) return 9;
  return 0;
}

// The loader drops a whole search path that names any other variable.
bool names_other_variables(std::string_view search) {
  for (auto at = search.find('$'); at != std::string_view::npos; at = search.find('$', at + 1))
    if (origin_token(search.substr(at)) == 0) return true;
  return false;
}

NeededLibrary resolve(std::string_view file, std::string_view name, const ElfDynamicInfo& info,
                      const ReleaseFileSet& release) {
  NeededLibrary library{.name = std::string(name), .found = NeededLibrary::Found::Missing, .where = {}};
  auto missing = [&](std::string why) {
    library.where = std::move(why);
    return library;
  };
  if (names_the_loader(name)) {
    library.found = NeededLibrary::Found::Loader;
    return library;
  }
  if (name.empty()) return missing("an empty name, which the loader refuses");
  if (name.starts_with('/')) return missing("an absolute path, outside the release");
  if (name.find('/') != std::string_view::npos)
    return missing("a path, which the loader opens from the working directory");
  if (name.size() > kNameMax) return missing("a name longer than the loader looks for");

  // RUNPATH wins over RPATH; the loader treats the two alike otherwise.
  const char* tag = info.runpath ? "RUNPATH" : "RPATH";
  const std::optional<std::string>& search = info.runpath ? info.runpath : info.rpath;
  if (!search) return missing("no RUNPATH or RPATH to find it in the release");
  const std::string quoted = std::string(tag) + " \"" + *search + "\"";
  if (names_other_variables(*search))
    return missing("its " + quoted + " names a variable other than $ORIGIN, so the loader ignores it");

  const auto slash = file.rfind('/');
  const std::string origin = slash == std::string_view::npos ? "" : "/" + std::string(file.substr(0, slash));
  bool inside = false;
  std::string_view rest = *search;
  while (!rest.empty()) {
    const auto end = rest.find_first_of(":\n");
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Anything but the file's own directory (system directories, the working directory) is
    // another machine's; a second $ORIGIN names the installation's own path, unknown here.
    const std::size_t token = origin_token(entry);
    if (token == 0 || entry.find('$', token) != std::string_view::npos) continue;
    const std::string directory = origin + std::string(entry.substr(token));
    if (!directory.starts_with('/')) continue; // beside the release's directory, not in it
    std::string reached;
    const auto walked = walk(directory + "/" + std::string(name), release, reached);
    if (!walked) continue;
    inside = true;
    if (*walked == Walked::File) {
      library.found = NeededLibrary::Found::InRelease;
      library.where = reached;
      return library;
    }
    // The loader opens a directory as readily as a file, then fails to load it.
    if (*walked == Walked::Directory) return missing("its " + quoted + " leads to the directory " + reached);
  }
  if (!inside) return missing("its " + quoted + " names no directory inside the release");
  return missing("not in the release's directories of its " + quoted);
}

} // namespace

std::vector<NeededLibrary> resolve_needed_libraries(std::string_view file, const ElfDynamicInfo& info,
                                                    const ReleaseFileSet& release) {
  std::vector<NeededLibrary> libraries;
  for (const auto& name : info.needed) libraries.push_back(resolve(file, name, info, release));
  return libraries;
}

void LibraryCheck::note(std::string path, std::string name, std::string_view content) {
  if (!is_elf(content)) return;
  auto info = read_elf_dynamic_info(content);
  if (!info || !*info || (*info)->needed.empty()) return;
  files_.push_back({std::move(path), std::move(name), std::move(**info)});
}

std::vector<MissingLibrary> LibraryCheck::missing(const ReleaseFileSet& release) const {
  std::vector<MissingLibrary> missing;
  for (const auto& file : files_)
    for (auto& library : resolve_needed_libraries(file.path, file.info, release))
      if (library.found == NeededLibrary::Found::Missing) missing.push_back({file.name, std::move(library)});
  return missing;
}

const char* const kMissingLibraryAdvice =
    "link it statically (for C++ -static-libstdc++ -static-libgcc, which the env's $CC and $CXX of "
    "tools/musl-otp add), or ship the library in the release and point the file's RUNPATH at it with $ORIGIN "
    "(such as -Wl,-rpath,'$ORIGIN' for a library beside it)";

std::string missing_library_line(const MissingLibrary& missing) {
  return missing.file + " needs " + missing.library.name + " (" + missing.library.where + ")";
}

std::string missing_libraries_message(const std::vector<MissingLibrary>& missing) {
  constexpr const char* kOnlyThere = "on the target there is nothing but the release and the launcher's musl loader";
  if (missing.size() == 1)
    return missing_library_line(missing.front()) + ": " + kOnlyThere + "; " + kMissingLibraryAdvice;
  std::string message = std::to_string(missing.size()) +
                        " libraries that ELF files of the release need are not in it (" + kOnlyThere + "):";
  for (const auto& one : missing) message += "\n  " + missing_library_line(one);
  return message + "\nfor each, " + kMissingLibraryAdvice;
}

} // namespace mendro::pack
