// Shared pieces of the packer tests: private directories, synthetic releases, running the packer
// and reading back what a stand-in launcher carries.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/elf.hpp"
#include "support/files.hpp"

namespace mendro::pack::test {

namespace fs = std::filesystem;

using testutil::read_file;
using testutil::ScratchDir;
using testutil::write_file;

// A child's exit status (-1 when a signal ended it, .signal naming that) and all it wrote.
using RunResult = testutil::ChildResult;

// Where and with what a child runs: working directory (empty: this one), variables to set, and
// its standard input (empty when not given).
struct RunOptions {
  fs::path cwd;
  std::vector<std::pair<std::string, std::string>> env;
  std::string input{};
};

// Runs ARGV (its program named by path) with this process's environment and OPTIONS.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs mendro-pack with ARGS.
RunResult run_packer(const std::vector<std::string>& args, const RunOptions& options = {});
// The same with a terminal as its standard output and error; RunResult::out holds what it shows.
RunResult run_on_terminal(const std::vector<std::string>& argv);

std::string fixture(const std::string& name); // path of a built ELF fixture
// The musl loader on this host: the interpreter that musl-gcc puts into executables.
std::string musl_loader();

// The synthetic release of the packer tests (support/release.hpp's demo_release): ERTS 13.1.5,
// application demo 0.1.0. ERLEXEC is the erlexec content.
void make_release(const fs::path& dir, const std::string& erlexec = "#!/bin/sh\n");

// The packer's command line with the stand-in launcher and the musl loader, plus EXTRA.
std::vector<std::string> pack_argv(const fs::path& release, const fs::path& output,
                                   const std::vector<std::string>& extra = {});
// Runs that command line.
RunResult pack(const fs::path& release, const fs::path& output, const std::vector<std::string>& extra = {},
               const RunOptions& options = {});

// One embedded item of a stand-in launcher: metadata, payload, loader (its XZ stream), loader_path,
// name, payload_size, loader_size.
std::string embedded(const fs::path& launcher, const std::string& item);

// The loader image a stand-in launcher carries, decoded.
std::string carried_loader(const fs::path& launcher);

struct Entry {
  std::string data;
  std::uint64_t mode = 0;
};
// The launcher's payload decoded and walked: path to entry, plus the paths in stored order.
struct Payload {
  std::map<std::string, Entry> entries;
  std::vector<std::string> order;
  std::uint64_t decoded_size = 0;
};
Payload decode_payload(const fs::path& launcher);

using testutil::interpreter_of;
using testutil::lines;

} // namespace mendro::pack::test
