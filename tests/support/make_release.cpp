// mendro-test-release: writes the tests' synthetic release (support/release.hpp) for the shell
// tests and the campaign.
//
//   mendro-test-release DIR [--demo] [--app-version V] [--cookie TEXT] [--erlexec FILE] [--no-app-file]
//                       [--empty-file PATH]... [--library-files N [--seed S]]
//
// --demo starts from the packer tests' release instead of the end-to-end tests' one; --erlexec
// takes the runtime's erlexec from FILE; --library-files adds N library files of mixed sizes and
// modes chosen by S (default 1).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "support/release.hpp"

namespace {

[[noreturn]] void usage() {
  std::fputs(
      "usage: mendro-test-release DIR [--demo] [--app-version V] [--cookie TEXT] [--erlexec FILE]\n"
      "                           [--no-app-file] [--empty-file PATH]... [--library-files N [--seed S]]\n",
      stderr);
  std::exit(2);
}

} // namespace

int main(int argc, char** argv) try {
  using namespace mendro::testutil;
  if (argc < 2 || argv[1][0] == '-') usage();
  const std::string dir = argv[1];
  bool demo = false;
  for (int i = 2; i < argc; ++i) demo |= std::string_view(argv[i]) == "--demo";
  SyntheticRelease release = demo ? demo_release() : SyntheticRelease{};
  int library_files = 0;
  std::uint64_t seed = 1;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (option == "--demo") continue;
    else if (option == "--app-version") release.app_version = value();
    else if (option == "--cookie") release.cookie = value();
    else if (option == "--erlexec") release.erlexec = read_file(value());
    else if (option == "--no-app-file") release.app_file = false;
    else if (option == "--empty-file") release.files[value()] = {};
    else if (option == "--library-files") library_files = std::stoi(value());
    else if (option == "--seed") seed = std::stoull(value());
    else usage();
  }
  release.files.merge(random_library_files(library_files, seed));
  write_release(dir, release);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "mendro-test-release: %s\n", e.what());
  return 1;
}
