/* Takes the runtime's place in end-to-end tests: records what the launcher handed over, then ends
 * the way the test asks.
 *
 * STANDIN_RECORD  file to write the record to (replaced)
 * STANDIN_STDOUT  text to print on standard output first
 * STANDIN_EXIT    exit status (decimal)
 * STANDIN_SIGNAL  signal number to end by (decimal), instead of exiting
 * STANDIN_CHILD   set: first start a child that keeps every inherited descriptor and waits for a
 *                 signal, as a daemon that closes nothing would; it outlives this process
 * STANDIN_WAIT    set: stay running, as a service does, until a signal ends it
 * STANDIN_SPAWN   with STANDIN_WAIT, a path P: each SIGUSR1 starts the program this one was started
 *                 as (argv[0]) once more, as a service starts a program of its runtime, with its
 *                 record in P.record; how it ended goes to P.status: its exit status in decimal,
 *                 or "signal N"
 *
 * The record is a sequence of fields "<tag> <length>:<bytes>\n", so every byte survives, empty
 * values included. Tags: arg, env, cwd, pid, ppid, sigpipe (default/ignored/caught), stack (soft
 * RLIMIT_STACK in bytes, or "unlimited"), fd (one per open descriptor), fdlink (what that
 * descriptor is open on, as /proc names it), child (the child's process ID).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int out = -1;

static void put_bytes(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(out, data, size);
    if (n <= 0) _exit(120);
    data += n;
    size -= (size_t)n;
  }
}

static void field(const char* tag, const char* value, size_t size) {
  char head[64];
  int n = snprintf(head, sizeof head, "%s %zu:", tag, size);
  put_bytes(head, (size_t)n);
  put_bytes(value, size);
  put_bytes("\n", 1);
}

static void field_str(const char* tag, const char* value) { field(tag, value, strlen(value)); }

static void field_num(const char* tag, long long value) {
  char text[32];
  int n = snprintf(text, sizeof text, "%lld", value);
  field(tag, text, (size_t)n);
}

static volatile sig_atomic_t spawn_asked = 0;
static void ask_spawn(int sig) {
  (void)sig;
  spawn_asked = 1;
}

/* Starts argv[0] again, its record at PREFIX.record, and writes how it ended to PREFIX.status. */
static void spawn_again(char** argv, const char* prefix) {
  char record[4096], status_path[4096], partial[4200], variable[4200];
  snprintf(record, sizeof record, "%s.record", prefix);
  snprintf(status_path, sizeof status_path, "%s.status", prefix);
  snprintf(variable, sizeof variable, "STANDIN_RECORD=%s", record);
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("STANDIN_WAIT");
    unsetenv("STANDIN_SPAWN");
    putenv(variable);
    execv(argv[0], argv);
    _exit(126);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  char text[64];
  int n = WIFEXITED(status) ? snprintf(text, sizeof text, "%d", WEXITSTATUS(status))
                            : snprintf(text, sizeof text, "signal %d", WTERMSIG(status));
  snprintf(partial, sizeof partial, "%s.part", status_path);
  int fd = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)n) != n) _exit(125);
  close(fd);
  rename(partial, status_path);
}

int main(int argc, char** argv) {
  /* Descriptors first, before this program opens any of its own. */
  int fds[256];
  char links[256][256];
  int nfds = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 121;
  for (struct dirent* e; (e = readdir(dir)) != NULL;) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != dirfd(dir) && nfds < 256) {
      char path[64];
      snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(path, links[nfds], sizeof links[nfds] - 1);
      links[nfds][n > 0 ? n : 0] = '\0';
      fds[nfds++] = fd;
    }
  }
  closedir(dir);

  pid_t child = 0;
  if (getenv("STANDIN_CHILD")) {
    child = fork();
    if (child == 0) {
      for (;;) pause();
    }
  }

  const char* record = getenv("STANDIN_RECORD");
  char partial[4096];
  if (record) {
    /* Written beside and renamed into place, so that a test that waits for it reads it whole. */
    snprintf(partial, sizeof partial, "%s.part", record);
    out = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return 122;
    for (int i = 0; i < argc; ++i) field_str("arg", argv[i]);
    for (char** e = environ; *e; ++e) field_str("env", *e);
    char cwd[4096];
    field_str("cwd", getcwd(cwd, sizeof cwd) ? cwd : "");
    field_num("pid", getpid());
    field_num("ppid", getppid());
    struct sigaction action;
    sigaction(SIGPIPE, NULL, &action);
    field_str("sigpipe", action.sa_handler == SIG_DFL   ? "default"
                         : action.sa_handler == SIG_IGN ? "ignored"
                                                        : "caught");
    struct rlimit limit;
    getrlimit(RLIMIT_STACK, &limit);
    if (limit.rlim_cur == RLIM_INFINITY) field_str("stack", "unlimited");
    else field_num("stack", (long long)limit.rlim_cur);
    for (int i = 0; i < nfds; ++i) {
      field_num("fd", fds[i]);
      field_str("fdlink", links[i]);
    }
    if (child > 0) field_num("child", child);
    close(out);
    if (rename(partial, record) != 0) return 124;
  }

  const char* text = getenv("STANDIN_STDOUT");
  if (text) {
    out = 1;
    put_bytes(text, strlen(text));
  }
  if (getenv("STANDIN_WAIT")) {
    const char* spawn = getenv("STANDIN_SPAWN");
    /* Blocked but while waiting, so that no request falls between the test and the wait. */
    sigset_t usr1, waiting;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    if (spawn) {
      struct sigaction action;
      memset(&action, 0, sizeof action);
      action.sa_handler = ask_spawn;
      sigaction(SIGUSR1, &action, NULL);
      sigprocmask(SIG_BLOCK, &usr1, &waiting);
      sigdelset(&waiting, SIGUSR1);
    } else {
      sigprocmask(SIG_BLOCK, NULL, &waiting);
    }
    for (;;) {
      sigsuspend(&waiting);
      if (spawn && spawn_asked) {
        spawn_asked = 0;
        spawn_again(argv, spawn);
      }
    }
  }
  const char* sig = getenv("STANDIN_SIGNAL");
  if (sig) {
    signal(atoi(sig), SIG_DFL);
    raise(atoi(sig));
    return 123;
  }
  const char* status = getenv("STANDIN_EXIT");
  return status ? atoi(status) : 0;
}
