#include "core/child_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/fd.hpp"
#include "core/retry.hpp"

extern char** environ;

namespace mendro {

Result<ProgramEnd> run_to_end(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return sys_fail(SysOp::Spawn, errno);
  Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child's copy of the write end may stay open, so that the read below sees its end.
  write_end.reset();
  if (spawn_error != 0) return sys_fail(SysOp::Spawn, spawn_error);

  ProgramEnd end{.exited = false, .value = 0, .output = {}};
  char buffer[4096];
  for (;;) {
    ssize_t n = retry_interrupted([&] { return ::read(read_end.get(), buffer, sizeof buffer); });
    if (n <= 0) break;
    end.output.append(buffer, std::size_t(n));
  }
  read_end.reset();

  int status = 0;
  if (retry_interrupted([&] { return ::waitpid(pid, &status, 0); }) < 0) return sys_fail(SysOp::Wait, errno);
  end.exited = WIFEXITED(status);
  end.value = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

} // namespace mendro
