/*
 * Puts the system layer's file, directory and process calls behind functions whose failures name
 * the path or program concerned and the step that went wrong. read_file and write_file work on the
 * path directly, while write_file_beside prepares the new contents under a name from
 * partial_names_for and then replaces the target. list_directory passes on the system layer's own
 * error and leaves the wording to its caller. A TempDir owns its directory through its path: the
 * object whose path is not empty removes the tree.
 */
#include "pack/file_io.hpp"

#include <cstdlib>

#include "core/accounts.hpp"
#include "core/child_program.hpp"
#include "core/dir_listing.hpp"
#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/path_status.hpp"
#include "core/private_directory.hpp"
#include "core/remove_tree.hpp"
#include "core/try.hpp"

namespace mendro::pack {

PackResult<std::string> read_file(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return file_fail(path, "cannot open", file.error());
  // The limit is just under the longest string possible, so in practice memory, not this bound,
  // decides how large a file can be read.
  auto bytes = read_whole_file(file->get(), std::string().max_size() - 1);
  if (!bytes) return file_fail(path, "cannot read", bytes.error());
  return std::move(*bytes);
}

PackResult<> write_file(const std::string& path, std::string_view bytes) {
  auto file = create_file(path, 0644, /*truncate=*/true);
  if (!file) return file_fail(path, "cannot create", file.error());
  if (auto written = write_all(file->get(), bytes); !written) return file_fail(path, "cannot write", written.error());
  // Some file systems report a failed write only when the file is closed, so without this check
  // lost data would pass for success.
  if (auto closed = close_file(std::move(*file)); !closed) return file_fail(path, "cannot write", closed.error());
  return {};
}

// The prefix keeps OUTPUT's directory: "out/app" gives "out/.app.partial-", and "app" gives
// ".app.partial-". A partial file in another directory could be on another file system, where a
// rename onto OUTPUT fails.
TempNames partial_names_for(const std::string& output, std::string& prefix_storage) {
  const auto slash = output.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : output.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  prefix_storage = dir + "." + base + ".partial-";
  return TempNames{.prefix = prefix_storage, .digits = 16};
}

PackResult<> write_file_beside(const std::string& path, std::string_view bytes, std::uint32_t mode) {
  auto target = SysPath::from(path);
  if (!target) return file_fail(path, "cannot write", target.error());
  std::string prefix;
  const Replacement how{.mode = mode,
                        .exact_mode = mode,
                        .leftovers = FileBeside::Leftovers::OwnUnlocked,
                        .euid = effective_user(),
                        .sync = true,
                        .locked = true};
  if (auto written = replace_beside(*target, partial_names_for(path, prefix), bytes, how); !written)
    return file_fail(path, "cannot write", written.error());
  return {};
}

Result<std::vector<std::string>> list_directory(const std::string& path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  auto opened = MENDRO_TRY(open_directory(sys));
  alignas(kListingAlignment) char batch[4096];
  DirListing listing(batch, std::move(opened));
  std::vector<std::string> names;
  for (;;) {
    // A null entry is the end of the listing; an error leaves here at once, and the names gathered
    // so far are dropped.
    const DirEntry* entry = MENDRO_TRY(listing.next());
    if (entry == nullptr) return names;
    names.emplace_back(entry->name);
  }
}

namespace {

// The first of the variables that may name the directory for temporary files, when it is one;
// otherwise /tmp.
std::string temporary_files_directory() {
  // The first variable that is set decides, even when it is of no use: with TMPDIR naming a
  // missing directory and TMP a good one, the result is /tmp, not TMP's.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    const auto status = path_status(value);
    return status && status->kind == FileKind::Directory ? value : "/tmp";
  }
  return "/tmp";
}

} // namespace

PackResult<TempDir> TempDir::create() {
  const std::string pattern = join_path({temporary_files_directory(), "mendro-pack-XXXXXX"});
  auto made = make_private_directory(pattern);
  if (!made) return file_fail(pattern, "cannot create a temporary directory", made.error());
  return TempDir(std::move(*made));
}

TempDir::~TempDir() {
  // A moved-from object has an empty path and removes nothing. A failed removal is ignored, since
  // a destructor has no result to return it in.
  if (!path_.empty()) (void)remove_tree(path_);
}

namespace {

std::string first_line(const std::string& output) {
  auto start = output.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  auto end = output.find('\n', start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

// ARGV must hold at least the program's name, because front() of an empty vector is undefined.
PackResult<> run_program(const std::vector<std::string>& argv) {
  const std::string& name = argv.front();
  auto end = run_to_end(argv);
  // A failure of the wait comes after the program was started, so "cannot run" would mislead
  // there.
  if (!end) return file_fail(name, end.error().op == SysOp::Wait ? "cannot wait for it" : "cannot run", end.error());
  if (end->exited && end->value == 0) return {};
  // The value is an exit status or a signal number, depending on how the program ended. Status 1
  // with the output "\nno such file\n" gives "failed with exit status 1: no such file", as
  // first_line skips leading blank lines.
  std::string what = end->exited ? "failed with exit status " + std::to_string(end->value)
                                 : "killed by signal " + std::to_string(end->value);
  if (auto line = first_line(end->output); !line.empty()) what += ": " + line;
  return file_fail(name, what);
}

} // namespace mendro::pack
