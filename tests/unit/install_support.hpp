// Helpers for the installation tests: an environment block made of strings and running a piece of
// code as the unprivileged user in a child process.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/environment.hpp"
#include "support/files.hpp"

namespace mendro::testutil {

inline constexpr uid_t kNobody = 65534;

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

// 0 for success, otherwise 1 + the error's number: what a child process exits with.
inline int result_code(const Result<>& result) { return result ? 0 : 1 + static_cast<int>(result.error()); }
inline int result_code(Error error) { return 1 + static_cast<int>(error); }

// Runs fn (returning an exit code below 250) in a child as the unprivileged user, with no
// supplementary groups. Returns the child's exit code, or -1 when it did not exit normally.
template <typename Fn>
int run_unprivileged(Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(250);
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
