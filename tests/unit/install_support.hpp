// Helpers for the installation tests: an environment block made of strings, installations named
// by their paths, and running a piece of code as the unprivileged user in a child process.
#pragma once
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/environment.hpp"
#include "core/error.hpp"
#include "install/layout.hpp"
#include "report/failure.hpp"
#include "support/child.hpp"
#include "support/files.hpp"

namespace mendro::testutil {

// An environment block that owns its entries.
class EnvBlock {
public:
  EnvBlock(std::initializer_list<std::string> entries) : EnvBlock(std::vector<std::string>(entries)) {}
  explicit EnvBlock(std::vector<std::string> entries) : strings_(std::move(entries)) {
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  EnvBlock(const EnvBlock&) = delete; // the pointers point into this object's strings
  EnvBlock& operator=(const EnvBlock&) = delete;
  Environment env() const { return Environment{pointers_.data()}; }

private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// The installation whose directory is PATH, with its derived paths.
inline InstallDir install_dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return install_dir_at(path.substr(0, slash), path.substr(slash + 1));
}

// 0 for success, otherwise 1 + the error's number: what a child process exits with.
inline int result_code(Error error) { return 1 + static_cast<int>(error.name); }
inline int result_code(const Result<>& result) { return result ? 0 : result_code(result.error()); }
inline int result_code(const Outcome<>& result) { return result ? 0 : result_code(result.error().error); }

// Runs fn (returning an exit code below 250) in a child as the unprivileged user. Returns the
// child's exit code, or -1 when it did not exit normally.
template <typename Fn>
int run_unprivileged(Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!drop_privileges()) ::_exit(250);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool exists_no_follow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

} // namespace mendro::testutil
