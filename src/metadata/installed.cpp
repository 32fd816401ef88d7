#include "metadata/installed.hpp"

#include <dirent.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "core/fs.hpp"
#include "core/sys_errors.hpp"
#include "core/try.hpp"

namespace mendro {

Result<InstalledLookup> load_installed_metadata(std::string_view install_dir) {
  try {
    InstalledRelease installed;
    installed.metadata_path = join_path({install_dir, kMetadataFileName});
    auto passed_over = [&](PassedOver::Reason reason, Error parse_error = Error::Unexpected) {
      return InstalledLookup{.release = {}, .passed_over = PassedOver{reason, parse_error, installed.metadata_path}};
    };

    auto file = open_for_reading(installed.metadata_path);
    if (!file) return passed_over(PassedOver::Reason::NotOpened);
    auto bytes = MENDRO_TRY(read_whole_file(file->get(), kMetadataFileLimit));

    auto metadata = parse_metadata(bytes);
    if (!metadata) return passed_over(PassedOver::Reason::NotParsed, metadata.error());
    auto version = parse_app_version(metadata->app_version);
    if (!version) return passed_over(PassedOver::Reason::BadAppVersion);
    installed.install_dir = std::string(install_dir);
    installed.metadata = std::move(*metadata);
    installed.version = std::move(*version);
    return InstalledLookup{.release = std::move(installed), .passed_over = {}};
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

namespace {

// A name for the temporary file beside metadata_path that no other process can guess and that is
// no longer than "_metadata.json", so that it fits wherever the metadata path fits:
// "<dir>/.md-<10 random hex digits>".
Result<std::string> temporary_path(std::string_view metadata_path) {
  unsigned char random[5];
  std::size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno == ENOSYS ? Error::Unimplemented : Error::Unexpected);
    }
    got += static_cast<std::size_t>(n);
  }
  auto slash = metadata_path.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : metadata_path.substr(0, slash + 1);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string path;
  path.reserve(dir.size() + 4 + 2 * sizeof random);
  path.append(dir).append(".md-");
  for (unsigned char byte : random) {
    path.push_back(kHex[byte >> 4]);
    path.push_back(kHex[byte & 15]);
  }
  return path;
}

// A run killed between creating its temporary file and renaming it leaves that file behind. The
// next run that writes the metadata file (under the same unpacking lock) removes such leftovers, so
// that the installation ends up holding the release and its metadata file and nothing else.
void remove_leftover_temporaries(std::string_view metadata_path) {
  auto slash = metadata_path.rfind('/');
  auto dir =
      SysPath::from(slash == std::string_view::npos ? std::string_view(".") : metadata_path.substr(0, slash + 1));
  if (!dir) return;
  DIR* listing = ::opendir(dir->c_str());
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (name.size() == 14 && name.starts_with(".md-") &&
        name.find_first_not_of("0123456789abcdef", 4) == std::string_view::npos)
      ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

Result<> fill_and_close(Fd file, std::string_view text) {
  auto written = write_all(file.get(), text);
  if (!written) return written;
  // The rename below is what makes the file visible; its data has to reach the disk first, or a
  // crash could leave a complete-looking but empty marker that no later run would repair.
  while (::fdatasync(file.get()) != 0) {
    if (errno != EINTR) return fail(sys_errors::sync(errno));
  }
  file.reset();
  return {};
}

} // namespace

Result<> write_installed_metadata(std::string_view metadata_path, std::string_view text) {
  try {
    auto target = MENDRO_TRY(SysPath::from(metadata_path));
    remove_leftover_temporaries(metadata_path);

    std::string temp_path;
    Result<Fd> temp = fail(Error::PathAlreadyExists);
    // A clash with an existing name is all but impossible; a few fresh names settle it.
    for (int attempt = 0; attempt < 4 && !temp && temp.error() == Error::PathAlreadyExists; ++attempt) {
      auto path = MENDRO_TRY(temporary_path(metadata_path));
      temp_path = std::move(path);
      temp = create_file(temp_path, 0666, {.exclusive = true, .no_follow = true});
    }
    if (!temp) return fail(temp.error());
    auto temp_sys = SysPath::from(temp_path); // fits: create_file accepted it

    auto filled = fill_and_close(std::move(*temp), text);
    if (filled && ::rename(temp_sys->c_str(), target.c_str()) != 0) filled = fail(sys_errors::rename(errno));
    if (!filled) ::unlink(temp_sys->c_str());
    return filled;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

} // namespace mendro
