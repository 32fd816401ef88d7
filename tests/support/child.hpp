// Running a program as a child process with exactly the given arguments, environment and streams,
// and collecting what it wrote and how it ended. Every test that starts a program goes through
// run_child. Set-up failures throw, which fails the test.
//
//   auto result = testutil::run_child("/usr/bin/readelf", {.args = {"-lW", path}, .env = environment_with({})});
//   result.exit_status   // its exit status; -1 when a signal ended it (result.signal names it)
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace mendro::testutil {

inline constexpr uid_t kUnprivilegedId = 65534;

// Becomes the unprivileged user, with no supplementary groups; async-signal-safe, for a child.
inline bool drop_privileges() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) == 0 &&
         ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) == 0;
}

struct ChildOptions {
  std::vector<std::string> args{};    // after element 0
  std::optional<std::string> argv0{}; // element 0; the program path when unset
  bool empty_argv = false;            // start with no argument vector at all (args are ignored)
  std::vector<std::string> env{};     // the complete environment
  // Terminal: a pseudo-terminal, shared with standard output when that is one too.
  enum class Input { EmptyFile, Bytes, Closed, Terminal } input = Input::EmptyFile;
  std::string stdin_bytes{}; // for Input::Bytes
  // Standard output. Terminal: a pseudo-terminal, whose output (as the terminal shows it) is captured.
  enum class Output { Capture, File, Closed, BrokenPipe, Terminal } output = Output::Capture;
  std::filesystem::path stdout_file{}; // for Output::File (created, truncated)
  // Standard error. Terminal: the pseudo-terminal of standard output, so that what it shows lands in out.
  enum class Errors { Capture, Terminal } errors = Errors::Capture;
  std::optional<std::filesystem::path> cwd{};
  bool unprivileged = false; // run as kUnprivilegedId
  std::optional<rlim_t> stack_soft_limit{};
  std::optional<rlim_t> address_space_limit{}; // RLIMIT_AS, soft and hard
  std::vector<int> inherit_fds{};              // descriptors above 2 that the child keeps; all others are closed
};

struct ChildResult {
  pid_t pid = -1;
  int exit_status = -1; // -1 when ended by a signal
  int signal = 0;       // the terminating signal, 0 when it exited
  std::string out, err; // exactly what arrived on standard output and error
};

// This process's environment with each NAME=VALUE of OVERRIDES in place of NAME's entries.
inline std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::none_of(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == name; }))
      env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

namespace child_detail {

[[noreturn]] inline void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

inline std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

inline void drain(int& fd, std::string& into) {
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) { // a terminal's master side reports EIO once the slave is gone
    ::close(fd);
    fd = -1;
  }
}

[[noreturn]] inline void die(const char* what) {
  (void)!::write(2, what, std::strlen(what));
  ::_exit(127);
}

// The child's side of run_child(): only async-signal-safe calls from here on.
[[noreturn]] inline void exec_child(const char* program, char* const* argv, char* const* envp,
                                    const ChildOptions& options, int in_fd, int out_fd, int err_fd) {
  // The test process may ignore or catch signals; the program must start as from a shell.
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (in_fd >= 0 && ::dup2(in_fd, 0) < 0) die("run_child: dup2 stdin\n");
  if (out_fd >= 0 && ::dup2(out_fd, 1) < 0) die("run_child: dup2 stdout\n");
  if (::dup2(err_fd, 2) < 0) die("run_child: dup2 stderr\n");
  if (options.input == ChildOptions::Input::Closed) ::close(0);
  if (options.output == ChildOptions::Output::Closed) ::close(1);

  // Everything above 2 goes, except what the test hands down (kept sorted by the parent).
  unsigned low = 3;
  for (int keep : options.inherit_fds) {
    if (static_cast<unsigned>(keep) > low) ::close_range(low, static_cast<unsigned>(keep) - 1, 0);
    low = static_cast<unsigned>(keep) + 1;
  }
  ::close_range(low, ~0U, 0);

  if (options.stack_soft_limit) {
    rlimit limit;
    getrlimit(RLIMIT_STACK, &limit);
    limit.rlim_cur = *options.stack_soft_limit;
    if (setrlimit(RLIMIT_STACK, &limit) != 0) die("run_child: setrlimit\n");
  }
  if (options.address_space_limit) {
    const rlimit limit{.rlim_cur = *options.address_space_limit, .rlim_max = *options.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) die("run_child: setrlimit\n");
  }
  if (options.cwd && ::chdir(options.cwd->c_str()) != 0) die("run_child: chdir\n");
  if (options.unprivileged && !drop_privileges()) die("run_child: dropping privileges\n");
  ::execve(program, argv, envp);
  die("run_child: execve failed\n");
}

} // namespace child_detail

// Runs PROGRAM and waits for it, reading its standard output and error as they come.
inline ChildResult run_child(const std::filesystem::path& program, const ChildOptions& options_in) {
  using namespace child_detail;
  using Input = ChildOptions::Input;
  using Output = ChildOptions::Output;
  ChildOptions options = options_in;
  if (options.errors == ChildOptions::Errors::Terminal) options.output = Output::Terminal;
  std::sort(options.inherit_fds.begin(), options.inherit_fds.end());
  std::vector<std::string> argv_strings;
  if (!options.empty_argv) {
    argv_strings.push_back(options.argv0.value_or(program.string()));
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  }
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(options.env);

  // Standard input: a pipe holding the bytes (small enough for the pipe's buffer) or an empty
  // anonymous file.
  int in_fd = -1;
  if (options.input == Input::Bytes) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) fail_errno("pipe");
    if (::write(p[1], options.stdin_bytes.data(), options.stdin_bytes.size()) !=
        static_cast<ssize_t>(options.stdin_bytes.size()))
      fail_errno("writing standard input");
    ::close(p[1]);
    in_fd = p[0];
  } else if (options.input == Input::EmptyFile) {
    in_fd = ::memfd_create("mendro-test-empty", MFD_CLOEXEC);
    if (in_fd < 0) fail_errno("memfd_create");
  }

  // One pseudo-terminal serves standard input and output when either is to be a terminal.
  int master = -1, slave = -1;
  if (options.input == Input::Terminal || options.output == Output::Terminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail_errno("pseudo-terminal");
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail_errno("pseudo-terminal slave");
    if (options.input == Input::Terminal) in_fd = slave;
  }

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int out_fd = -1;
  if (options.errors == ChildOptions::Errors::Terminal) err_pipe[1] = ::fcntl(slave, F_DUPFD_CLOEXEC, 3);
  else if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail_errno("pipe");
  switch (options.output) {
    case Output::Capture:
    case Output::BrokenPipe:
      if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail_errno("pipe");
      out_fd = out_pipe[1];
      if (options.output == Output::BrokenPipe) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
      }
      break;
    case Output::File:
      out_fd = ::open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out_fd < 0) fail_errno("open " + options.stdout_file.string());
      break;
    case Output::Terminal:
      out_fd = slave;
      out_pipe[0] = master;
      break;
    case Output::Closed: break;
  }

  ChildResult result;
  result.pid = ::fork();
  if (result.pid < 0) fail_errno("fork");
  if (result.pid == 0) exec_child(program.c_str(), argv.data(), envp.data(), options, in_fd, out_fd, err_pipe[1]);

  if (in_fd >= 0 && in_fd != slave) ::close(in_fd);
  if (out_fd >= 0 && out_fd != slave) ::close(out_fd);
  if (slave >= 0) ::close(slave);
  ::close(err_pipe[1]);
  int out_read = out_pipe[0], err_read = err_pipe[0];
  while (out_read >= 0 || err_read >= 0) {
    pollfd fds[2] = {{out_read, POLLIN, 0}, {err_read, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail_errno("poll");
    }
    if (fds[0].revents) drain(out_read, result.out);
    if (fds[1].revents) drain(err_read, result.err);
  }

  int status = 0;
  while (::waitpid(result.pid, &status, 0) < 0)
    if (errno != EINTR) fail_errno("waitpid");
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (master >= 0 && options.output != Output::Terminal) ::close(master);
  return result;
}

} // namespace mendro::testutil
