// End-to-end test harness: a synthetic release with a stand-in runtime, packed into a launcher of
// its own with a loader image of its own, run as a child process (support/child.hpp) with exactly
// the given arguments, environment and streams. Everything a test makes lives in its private
// directory; set-up failures throw, which fails the test.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/elf.hpp"
#include "support/files.hpp"
#include "support/release.hpp"

namespace mendro::e2e {

namespace fs = std::filesystem;

// What the build provides.
fs::path packer_path();
fs::path standin_path();
fs::path musl_loader_path(); // the stand-in's musl dynamic loader, symbolic links followed
// Whether the launchers are another machine's, run by qemu's user-mode emulation, which differs
// from a kernel in a few ways a test may have to leave alone.
bool under_emulation();
// The program interpreter an ELF file names; empty when it names none.
std::string interpreter_of(const fs::path& file);

using testutil::read_file;
using testutil::ScopedUmask;
using testutil::ScratchDir;
using testutil::write_file;

// The release tree that the packer takes (support/release.hpp; default quarn_cli 0.1.0 on erts
// 16.1.2, its erlexec the stand-in), and the packer's --options.
struct ReleaseShape : testutil::SyntheticRelease {
  std::string options;

  std::string install_dir_name() const { return app_name + "_erts-" + erts_version + "_" + app_version; }
};

// Writes the release with the stand-in as erlexec.
void make_release_tree(const fs::path& dir, const ReleaseShape& release_shape);

// A copy of the musl loader with a few unique bytes appended, so that the path the launcher
// deploys it to is this test's alone. The deployed file is removed on destruction.
class UniqueLoaderCopy {
public:
  explicit UniqueLoaderCopy(const fs::path& dir);
  ~UniqueLoaderCopy();
  UniqueLoaderCopy(const UniqueLoaderCopy&) = delete;
  UniqueLoaderCopy& operator=(const UniqueLoaderCopy&) = delete;
  const fs::path& image() const { return image_; }
  const std::string& deployed_path() const { return deployed_; } // /tmp/libc-musl-<sha256>.so

private:
  fs::path image_;
  std::string deployed_;
};

// Packer options beyond the release directory and the output; unset ones are not passed.
struct PackOptions {
  std::optional<std::string> app_name{}, app_version{}, erts_version{}, options{};
  bool keep_interpreter = false;
  std::vector<std::string> extra_args{};
};

// Runs the packer; throws with its standard error when it fails.
void pack(const fs::path& release_dir, const fs::path& output, const fs::path& loader, const PackOptions& options);

using testutil::kUnprivilegedId;
using RunOptions = testutil::ChildOptions;
using RunResult = testutil::ChildResult;

inline RunResult run(const fs::path& program, const RunOptions& options) {
  return testutil::run_child(program, options);
}

// One packed launcher with everything around it:
//   root/release   the release tree        root/launcher  the executable
//   root/home      HOME of every run       root/record    where the stand-in writes
// ADJUST, when given, changes the release tree before it is packed (read-only files, more files).
class PackedLauncher {
public:
  using Adjust = std::function<void(const fs::path& release_dir)>;
  explicit PackedLauncher(ReleaseShape release_shape = {}, const Adjust& adjust = {});
  PackedLauncher(ReleaseShape release_shape, const PackOptions& options, const Adjust& adjust = {});

  const ReleaseShape& release_shape() const { return shape_; }
  const fs::path& root() const { return dir_.path(); }
  const fs::path& exe() const { return exe_; }
  const fs::path& release_dir() const { return release_; }
  const fs::path& home() const { return home_; }
  const fs::path& record_file() const { return record_; }
  const UniqueLoaderCopy& loader() const { return loader_; }
  std::string override_variable() const; // "<APP>_INSTALL_DIR"
  fs::path base() const { return home_ / ".local/share/.mendro"; }
  fs::path install_dir() const { return base() / shape_.install_dir_name(); }
  // The installation's lock file, beside its directory.
  fs::path lock_file() const { return base() / (shape_.install_dir_name() + ".lock"); }
  // The name of the file that marks an installation as unpacked from this launcher's build.
  std::string build_marker() const;

  // HOME, PATH and STANDIN_RECORD (the record file, or RECORD); tests append to it.
  std::vector<std::string> env() const;
  std::vector<std::string> env(const fs::path& record) const;
  // Runs the launcher, with env() unless OPTIONS give an environment.
  RunResult run(RunOptions options = {}) const;

  // Hands the whole tree to the unprivileged user, for runs with RunOptions::unprivileged.
  void give_to_unprivileged() const;

private:
  ReleaseShape shape_;
  ScratchDir dir_;
  UniqueLoaderCopy loader_;
  fs::path release_, exe_, home_, record_;
};

// A private mount namespace for a run, with a /tmp of the test's own that nothing else on the
// machine sees or fills: ROOT (a test's directory, which may lie below the machine's /tmp) is seen
// at /mnt and ROOT/tmp at /tmp. SETUP is more shell commands, run inside as root before the
// program; USER, when set, runs the program as that user (setpriv, no supplementary groups).
struct OwnTmp {
  fs::path root;
  std::string setup{};
  std::optional<uid_t> user{};
};
// The arguments of /usr/bin/unshare that run PROGRAM_AND_ARGS so.
std::vector<std::string> own_tmp_command(const OwnTmp& where, const std::vector<std::string>& program_and_args);
// PATH below ROOT as the program in such a namespace sees it.
std::string seen_in_own_tmp(const fs::path& root, const fs::path& path);

struct Record;

// A program started in the background whose runtime stays up (the stand-in, with STANDIN_WAIT), its
// streams on /dev/null and no descriptor of the test's; it counts as started once the runtime's
// record is there. Killed on destruction.
class Running {
public:
  // ARGV (the program first) with ENV; the runtime writes its record at RECORD. STARTED hears the
  // child's pid as soon as it runs.
  Running(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& record,
          const std::function<void(pid_t)>& started = {});
  // LAUNCHER with HOME, EXTRA_ENV and STANDIN_WAIT; WRAPPER, when given, runs it (strace and its
  // arguments; STARTED then hears the wrapper's pid); RECORD is where the runtime writes its record,
  // by default the launcher's record file.
  Running(const PackedLauncher& launcher, const fs::path& home, std::vector<std::string> extra_env = {},
          std::vector<std::string> wrapper = {}, std::optional<fs::path> record = {},
          const std::function<void(pid_t)>& started = {});
  // Only processes still running are signalled: a pid that was waited for, or a child already
  // killed, may by now be another test's process.
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  const Record& record() const;
  // Whether the process started, and the runtime it became, still run.
  bool running() const;
  // Ends it by SIGNAL and waits for it.
  void stop(int signal);
  // Kills the process the runtime started (not this test's child, so not waited for), once.
  void kill_child();

private:
  pid_t pid_ = -1;
  std::unique_ptr<Record> record_;
};

// What the stand-in runtime recorded.
struct Record {
  std::vector<std::string> argv, env;
  std::string cwd, sigpipe, stack;
  pid_t pid = -1, ppid = -1, child = -1;
  std::vector<int> fds;
  std::vector<std::string> fd_links; // what each of fds is open on

  // What descriptor FD is open on; empty when it is not open.
  std::string fd_link(int fd) const;

  // Every value given for the name, in block order.
  std::vector<std::string> env_values(std::string_view name) const;
  // The value when the name occurs exactly once.
  std::optional<std::string> env_value(std::string_view name) const;
};

// Absent when the stand-in did not run.
std::optional<Record> read_record(const fs::path& path);

// Checks DONE every 10 ms until it holds (true), until HOPELESS says it never will, or until the
// patience runs out (false): MENDRO_TEST_PATIENCE seconds, 300 by default, long enough for a busy
// 2-core machine, while a real fault still ends the wait through HOPELESS at once.
bool wait_until(const std::function<bool()>& done, const std::function<bool()>& hopeless = {});

} // namespace mendro::e2e
