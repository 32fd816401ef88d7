/*
 * Starts a child whose standard output and standard error share one pipe, reads that pipe to its
 * end, then waits for the child and turns its status into a result. The order matters: the
 * parent's copy of the write end must be closed before reading, or the end never comes. The pipe
 * must be drained before the wait, or a child with much to print blocks on a full pipe while the
 * parent waits for it.
 */
#include "pack/link/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/fs.hpp"
#include "pack/file_io.hpp"

extern char** environ;

namespace mendro::pack {

namespace {

std::string first_line(const std::string& output) {
  // Blank lines and indentation in front are skipped: "\n  ld: bad\nmore" gives "ld: bad".
  auto start = output.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  auto end = output.find('\n', start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

PackResult<> run_program(const std::vector<std::string>& argv) {
  const std::string& name = argv.front();
  int pipe_fds[2];
  // The child keeps only the dup2 copies, which do not inherit close-on-exec; both original ends
  // vanish at exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return file_fail(name, "cannot run: " + errno_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  // Returns the error number instead of setting errno.
  int spawn_error = ::posix_spawnp(&pid, name.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawn_error != 0) {
    ::close(pipe_fds[0]);
    return file_fail(name, "cannot run: " + errno_text(spawn_error));
  }

  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t n = retry_interrupted([&] { return ::read(pipe_fds[0], buffer, sizeof buffer); });
    // A read error ends the loop like the end of output; the exit status still decides the result.
    if (n <= 0) break;
    output.append(buffer, std::size_t(n));
  }
  ::close(pipe_fds[0]);

  int status = 0;
  if (retry_interrupted([&] { return ::waitpid(pid, &status, 0); }) < 0)
    return file_fail(name, "cannot wait for it: " + errno_text(errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string what = WIFEXITED(status) ? "failed with exit status " + std::to_string(WEXITSTATUS(status))
                                       : "killed by signal " + std::to_string(WTERMSIG(status));
  if (auto line = first_line(output); !line.empty()) what += ": " + line;
  return file_fail(name, what);
}

} // namespace mendro::pack
