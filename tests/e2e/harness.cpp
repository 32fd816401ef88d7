#include "e2e/harness.hpp"

#include <elf.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "format/loader_path.hpp"

namespace mendro::e2e {

namespace {

// Being [[noreturn]], it lets a function such as build_marker end on it without a return value.
[[noreturn]] void fail_setup(const std::string& what) { throw std::runtime_error(what); }

// Belongs directly after the failing call, before another one can change errno.
[[noreturn]] void fail_errno(const std::string& what) { fail_setup(what + ": " + std::strerror(errno)); }

// Two digits a byte, the high half first: 0xaf becomes "af".
std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) fail_setup("sha256 failed");
  return hex(digest, size);
}

std::string random_token() {
  unsigned char bytes[16];
  // A short read fails as well as an error, so the token always has its full 32 digits.
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) fail_errno("getrandom");
  return hex(bytes, sizeof bytes);
}

} // namespace

namespace {

// The target the launchers are packed for, another one's stand-in and loader: set by the run of
// these tests for aarch64 launchers under emulation.
std::optional<std::string> from_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so exporting a blank value selects the built-in default.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

} // namespace

fs::path packer_path() { return MENDRO_E2E_PACKER; }
bool under_emulation() { return from_env("MENDRO_E2E_TARGET").has_value(); }
fs::path standin_path() { return from_env("MENDRO_E2E_STANDIN").value_or(MENDRO_E2E_STANDIN); }
std::string interpreter_of(const fs::path& file) { return testutil::interpreter_of(read_file(file)); }

fs::path musl_loader_path() {
  // canonical resolves symbolic links and throws when the file does not exist, so a wrong path
  // fails here and not later in the packer.
  if (auto loader = from_env("MENDRO_E2E_LOADER")) return fs::canonical(*loader);
  // The loader the stand-in was linked against: its program interpreter.
  const std::string interp = interpreter_of(standin_path());
  if (interp.empty()) fail_setup("stand-in has no program interpreter");
  return fs::canonical(interp);
}

void make_release_tree(const fs::path& dir, const ReleaseShape& release_shape) {
  testutil::SyntheticRelease release = release_shape;
  release.erlexec = read_file(standin_path());
  testutil::write_release(dir, release);
}

// The random line gives each copy a digest, and so a deployed path, of its own; tests running side
// by side neither share a deployed loader nor delete one another's. No ELF header describes the
// bytes appended at the end, so the loader works as before.
UniqueLoaderCopy::UniqueLoaderCopy(const fs::path& dir) : image_(dir / "loader.so") {
  std::string bytes = read_file(musl_loader_path());
  bytes += "\nmendro-e2e " + random_token() + "\n";
  write_file(image_, bytes, fs::perms(0755));
  // Has to hash exactly the bytes written above, token included, or the destructor would look for
  // the wrong file.
  deployed_ = mendro::loader_path::for_digest(sha256_hex(bytes));
}

UniqueLoaderCopy::~UniqueLoaderCopy() { ::unlink(deployed_.c_str()); }

void pack(const fs::path& release_dir, const fs::path& output, const fs::path& loader, const PackOptions& options) {
  RunOptions run_options;
  run_options.args = {release_dir.string(), "-o", output.string(), "--loader", loader.string(), "-q"};
  // An unset option leaves its flag out altogether, so the packer's own default is what gets
  // tested.
  auto add = [&](const char* flag, const std::optional<std::string>& value) {
    if (value) run_options.args.insert(run_options.args.end(), {flag, *value});
  };
  add("--app-name", options.app_name);
  add("--app-version", options.app_version);
  add("--erts-version", options.erts_version);
  add("--options", options.options);
  if (options.keep_interpreter) run_options.args.push_back("--keep-interpreter");
  if (auto target = from_env("MENDRO_E2E_TARGET"))
    run_options.args.insert(run_options.args.end(), {"--target", *target});
  run_options.args.insert(run_options.args.end(), options.extra_args.begin(), options.extra_args.end());
  run_options.env = testutil::environment_with({});
  auto result = run(packer_path(), run_options);
  if (result.exit_status != 0)
    fail_setup("packer failed (status " + std::to_string(result.exit_status) + "): " + result.err);
}

// Takes the packer's options from the shape, so both agree on names and versions. The shape is
// copied and not moved, because the options beside it read the same object and the order in which
// arguments are evaluated is not fixed.
PackedLauncher::PackedLauncher(ReleaseShape release_shape, const Adjust& adjust)
    : PackedLauncher(release_shape,
                     PackOptions{.app_name = release_shape.app_name,
                                 .app_version = release_shape.app_version,
                                 .erts_version = release_shape.erts_version,
                                 .options = release_shape.options,
                                 .keep_interpreter = false,
                                 .extra_args = {}},
                     adjust) {}

PackedLauncher::PackedLauncher(ReleaseShape release_shape, const PackOptions& options, const Adjust& adjust)
    : shape_(std::move(release_shape)), loader_(dir_.path()), release_(dir_.path() / "release"),
      exe_(dir_.path() / "launcher"), home_(dir_.path() / "home"), record_(dir_.path() / "record") {
  make_release_tree(release_, shape_);
  // ADJUST runs after the tree is written and before it is packed, so its changes end up in the
  // launcher.
  if (adjust) adjust(release_);
  fs::create_directories(home_);
  e2e::pack(release_, exe_, loader_.image(), options);
}

// Only ASCII letters change, whatever the locale: "quarn_cli" gives "QUARN_CLI_INSTALL_DIR".
std::string PackedLauncher::override_variable() const {
  std::string name = shape_.app_name;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name + "_INSTALL_DIR";
}

std::vector<std::string> PackedLauncher::env() const { return env(record_); }

std::vector<std::string> PackedLauncher::env(const fs::path& record) const {
  // HOME has to stay first: waiting_env replaces entry 0.
  return {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "STANDIN_RECORD=" + record.string()};
}

RunResult PackedLauncher::run(RunOptions options) const {
  // An empty environment stands for the default one, so this method cannot run the launcher with
  // no variables at all.
  if (options.env.empty()) options.env = env();
  return e2e::run(exe_, options);
}

void PackedLauncher::give_to_unprivileged() const {
  auto give = [](const fs::path& p) {
    // lchown changes a symbolic link itself and not the file it points to, which may lie outside
    // the test's directory.
    if (::lchown(p.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) fail_errno("lchown " + p.string());
  };
  give(root());
  for (const auto& entry : fs::recursive_directory_iterator(root())) give(entry.path());
}

// Takes the first 32 characters after the last space of the packer's "payload_digest:" line;
// output without such a line throws and shows what was printed.
std::string PackedLauncher::build_marker() const {
  auto result =
      e2e::run(packer_path(), RunOptions{.args = {"inspect", exe_.string()}, .env = testutil::environment_with({})});
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("payload_digest:")) return "_payload-" + line.substr(line.find_last_of(' ') + 1, 32);
  fail_setup("no payload_digest in: " + result.out);
}

std::string Record::fd_link(int fd) const {
  // The two lists belong together by position, and the loop stops at the shorter one, so a
  // descriptor without a recorded link gives "".
  for (std::size_t i = 0; i < fds.size() && i < fd_links.size(); ++i)
    if (fds[i] == fd) return fd_links[i];
  return "";
}

std::vector<std::string> Record::env_values(std::string_view name) const {
  std::vector<std::string> values;
  // Testing for '=' right after the name keeps "HOME" from matching "HOMEDIR=/x"; the size is
  // compared first so that the index is valid. Duplicates are all returned, in order.
  for (const auto& entry : env)
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name))
      values.push_back(entry.substr(name.size() + 1));
  return values;
}

// A variable set twice gives nullopt just as a missing one does, so a test that expects a value
// also notices a duplicate.
std::optional<std::string> Record::env_value(std::string_view name) const {
  auto values = env_values(name);
  if (values.size() != 1) return std::nullopt;
  return values.front();
}

// Reads fields of the form "tag size:value\n". The size makes values with spaces, colons or
// newlines readable: in "arg 5:hello\n" the space is at 3, the colon at 5, the value at 6 to 10
// and the next field at 12. A missing file is nullopt, a malformed one throws.
std::optional<Record> read_record(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  const std::string text = read_file(path);
  Record record;
  std::size_t at = 0;
  while (at < text.size()) {
    auto space = text.find(' ', at), colon = text.find(':', space);
    if (space == std::string::npos || colon == std::string::npos) fail_setup("bad record: " + path.string());
    const std::string tag = text.substr(at, space - at);
    const std::size_t size = std::stoul(text.substr(space + 1, colon - space - 1));
    // The length is checked before the newline is looked at, so a truncated record is reported and
    // not read past its end.
    if (colon + 1 + size + 1 > text.size() || text[colon + 1 + size] != '\n') fail_setup("bad record field " + tag);
    std::string value = text.substr(colon + 1, size);
    at = colon + 1 + size + 1;
    if (tag == "arg") record.argv.push_back(std::move(value));
    else if (tag == "env") record.env.push_back(std::move(value));
    else if (tag == "cwd") record.cwd = std::move(value);
    else if (tag == "pid") record.pid = std::stoi(value);
    else if (tag == "ppid") record.ppid = std::stoi(value);
    else if (tag == "sigpipe") record.sigpipe = std::move(value);
    else if (tag == "stack") record.stack = std::move(value);
    else if (tag == "fd") record.fds.push_back(std::stoi(value));
    else if (tag == "fdlink") record.fd_links.push_back(std::move(value));
    else if (tag == "child") record.child = std::stoi(value);
    else fail_setup("unknown record field " + tag);
  }
  return record;
}

// Builds the arguments for unshare. ROOT is mounted on /mnt first, because its "tmp" is then taken
// from there for /tmp. ROOT travels as $1 and needs no quoting, while SETUP is pasted in as shell
// text and has to quote its own paths.
std::vector<std::string> own_tmp_command(const OwnTmp& where, const std::vector<std::string>& program_and_args) {
  std::string script = "mount --bind \"$1\" /mnt && mount --bind /mnt/tmp /tmp";
  if (!where.setup.empty()) script += " && " + where.setup;
  // shift drops ROOT, so "$@" is just the program and its arguments.
  script += " && shift && exec \"$@\"";
  std::vector<std::string> argv = {"-m", "--propagation", "private", "--", "/bin/sh", "-c", script, "sh",
                                   where.root.string()};
  // The user changes only after the mounts, which need the privileges given up here.
  if (where.user) {
    const std::string id = std::to_string(*where.user);
    argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  argv.insert(argv.end(), program_and_args.begin(), program_and_args.end());
  return argv;
}

// With root /a/t, the path /a/t/out/record becomes /mnt/out/record. PATH must lie below ROOT,
// since nothing else is visible there.
std::string seen_in_own_tmp(const fs::path& root, const fs::path& path) {
  return "/mnt/" + fs::relative(path, root).string();
}

Running::Running(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& record,
                 const std::function<void(pid_t)>& started) {
  // A record left by an earlier run would end the wait below at once, with the wrong process ids.
  fs::remove(record);
  // The copies give execve the writable, null-terminated arrays it takes, and are made before the
  // fork so that the child has only system calls left to do.
  std::vector<std::string> args = argv, entries = env;
  std::vector<char*> arg_pointers, env_pointers;
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);
  for (auto& entry : entries) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child keeps none of the test's descriptors: 0 to 2 lead to /dev/null and the rest are
    // closed. _exit leaves without running the test process's exit handlers.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    ::_exit(127);
  }
  if (started) started(pid_);
  // The record is renamed into place once written: then the runtime runs and holds the lock.
  // A launcher that ended will write none: the wait ends there.
  std::optional<Record> written;
  // The second condition reaps a launcher that has ended and sets pid_ to -1, so that its number
  // is not signalled later, when another process may have it.
  wait_until([&] { return (written = read_record(record)).has_value(); },
             [&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_ && (pid_ = -1, true); });
  if (!written) fail_setup("the runtime did not start");
  record_ = std::make_unique<Record>(std::move(*written));
}

namespace {

std::vector<std::string> waiting_env(const PackedLauncher& launcher, const fs::path& home,
                                     const std::vector<std::string>& extra_env, const fs::path& record) {
  auto env = launcher.env(record);
  env[0] = "HOME=" + home.string();
  env.push_back("STANDIN_WAIT=1");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return env;
}

// The program comes last, as the wrapper's argument. With a wrapper the first entry must be a full
// path, since execve does not search PATH.
std::vector<std::string> wrapped(std::vector<std::string> wrapper, const fs::path& program) {
  wrapper.push_back(program.string());
  return wrapper;
}

} // namespace

// Two of these alive for one launcher need separate RECORD files, because each removes its file at
// the start and then waits for it.
Running::Running(const PackedLauncher& launcher, const fs::path& home, std::vector<std::string> extra_env,
                 std::vector<std::string> wrapper, std::optional<fs::path> record,
                 const std::function<void(pid_t)>& started)
    : Running(wrapped(std::move(wrapper), launcher.exe()),
              waiting_env(launcher, home, extra_env, record.value_or(launcher.record_file())),
              record.value_or(launcher.record_file()), started) {}

Running::~Running() {
  // Killed even after stop() has been called, since ending the launcher need not end this process.
  if (record_ && record_->child > 0) kill_child();
  if (pid_ > 0) {
    if (record_ && record_->pid != pid_) ::kill(record_->pid, SIGKILL); // the runtime, under a wrapper
    stop(SIGKILL);
  }
}

const Record& Running::record() const { return *record_; }

bool Running::running() const {
  // waitpid with WNOHANG gives 0 while the started process lives, and signal 0 only asks whether
  // the recorded runtime exists. Both must hold, as under a wrapper they can be different
  // processes.
  return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0 && ::kill(record_->pid, 0) == 0;
}

// Blocks until the process has ended, so SIGNAL must be one that ends it.
void Running::stop(int signal) {
  ::kill(pid_, signal);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Call it only while the recorded child is above 0: kill with 0 would signal the test's own
// process group.
void Running::kill_child() {
  ::kill(record_->child, SIGKILL);
  // Keeps the destructor from signalling the same number again.
  record_->child = 0;
}

bool wait_until(const std::function<bool()>& done, const std::function<bool()>& hopeless) {
  const char* setting = std::getenv("MENDRO_TEST_PATIENCE");
  // Patience is in seconds, 300 unless the variable says otherwise; text that is no number counts
  // as 0 and leaves little more than the first checks.
  const auto patience = std::chrono::seconds(setting != nullptr ? std::atoi(setting) : 300);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (done()) return true;
    // Asks DONE once more before giving up: a launcher may write its record and end between the
    // check above and HOPELESS, and that still counts as success.
    if ((hopeless && hopeless()) || std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace mendro::e2e
