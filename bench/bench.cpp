// The launcher's benchmark: runs every measurement in one go and prints one table.
// Each command is started with fork/execve and timed from before the fork to after wait4 on the
// monotonic clock; peak memory is wait4's ru_maxrss. Rows are medians over repetitions, and the
// commands of a group are interleaved repetition by repetition so that drift hits them alike.
//
// bench WORK [--skip-big] [--reps N]
// WORK holds what bench/run prepared: launcher, payload.xz, payload_size, tree/, tree.tar,
// tree.tar.xz, tree-mt.tar.xz, payload-8m.xz, payload-2m.xz, exec-floor, exec-floor-glibc,
// exec-floor-loader-map, exec-floor-loader-read, exec-floor-loader-record, mt-decode, tree.tar.xz9e,
// example/{launcher,payload.xz,payload_size,tree.tar.xz,real/payload.xz,real/tree.tar.xz9e}, quarn_cli,
// quarn_cli_glibc, quarn_cli_debian, bare, bare_debian, memory_at_rest, example_release and packer
// (links), and, unless --skip-big,
// big/launcher and big/payload_size.
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One command of a group. A prepare step may rewrite env and cwd of its own Cmd between
// repetitions, while argv is left as it was built. argv[0] has to be a full path, because execve
// does no PATH search and the child may have changed directory before it.
struct Cmd {
  std::string label;
  std::vector<std::string> argv;
  std::vector<std::string> env;         // the whole environment
  // The number passed in counts from 0 and includes the warm-up runs, so it is not negative and
  // rep % 2 gives 0 or 1. An empty function means that nothing is prepared.
  std::function<void(int rep)> prepare; // before each repetition, not timed
  // A run that ends with another status, or by a signal, stops the whole bench instead of entering
  // the medians.
  int expect_status = 0;
  // Empty leaves the child in the bench's own working directory.
  std::string cwd;
};

struct Stats {
  double seconds = 0;     // median wall time
  double maxrss_mib = 0;  // median peak resident set
  double cpu_seconds = 0; // median user + system time
};

// What one run yields. measure collects these per command and turns them into a Stats, converting
// the peak from KiB to MiB on the way.
struct Sample {
  double seconds;
  long maxrss_kib;
  double cpu_seconds;
};

// Seconds on the monotonic clock, whose zero point is arbitrary: only the difference of two calls
// means anything. Setting the system time during a run does not disturb it.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Ends the bench with status 2 from the parent process. Since the table is printed at the very end
// of main, rows gathered so far are not shown. Being noreturn, it can close a function that
// returns a value, as in installed_erlexec.
[[noreturn]] void die(const std::string& what) {
  std::cerr << "bench: " << what << "\n";
  std::exit(2);
}

// Builds the null-terminated pointer array that execve expects. The pointers lead into the strings
// of V, so V must outlive the result and stay unchanged while it is used.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// One timed run; the child's standard streams go to /dev/null.
Sample run_once(const Cmd& cmd) {
  // Both arrays are built before the clock starts, so their allocation is not part of the measured
  // time and the child has nothing left to build after the fork.
  auto argv = c_strings(cmd.argv), envp = c_strings(cmd.env);
  double start = now();
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    // Statuses 126 and 127 tell a failed chdir or execve apart in the message the parent prints.
    // _exit leaves the child without running the exit handlers or flushing the stream buffers it
    // inherited from the bench.
    if (!cmd.cwd.empty() && chdir(cmd.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // A signal can interrupt the wait, which is then simply taken up again. The usage covers the
  // child and the descendants it has waited for: CPU times are added up, while ru_maxrss is that
  // of the largest single process, so for tar with xz it is the bigger of the two and not their
  // sum.
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) die("wait4");
  double elapsed = now() - start;
  // WEXITSTATUS has meaning only after a normal exit, so a child killed by a signal is reported as
  // -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != cmd.expect_status)
    die(cmd.label + ": unexpected exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  // Linux gives ru_maxrss in KiB, which is the unit of maxrss_kib.
  return {elapsed, usage.ru_maxrss, secs(usage.ru_utime) + secs(usage.ru_stime)};
}

// Takes its argument by value because sorting reorders it. The vector must not be empty. With an
// odd count the middle value is returned, with an even one the mean of the two middle values: 1,
// 2, 4, 9 gives (2 + 4) / 2 = 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the whole group once per repetition and returns the medians in the order of CMDS, which is
// why callers can pick results by index. REPS must be at least 1, or median would get empty
// vectors. The three medians of a command are taken separately and may come from different runs.
std::vector<Stats> measure(const std::vector<Cmd>& cmds, int reps, int warmup = 0) {
  std::vector<std::vector<double>> times(cmds.size()), rss(cmds.size()), cpu(cmds.size());
  // Warm-up runs have negative numbers and are executed like the others, but their samples are
  // dropped. With warmup 20 and reps 280 the loop goes from -20 to 279, and prepare sees 0 to 299.
  for (int rep = -warmup; rep < reps; ++rep)
    for (size_t i = 0; i < cmds.size(); ++i) {
      // The preparation comes directly before its own command, not once for the whole round, so
      // the file system is in the wanted state when the clock starts. It may change the Cmd that
      // run_once reads next.
      if (cmds[i].prepare) cmds[i].prepare(rep + warmup);
      Sample s = run_once(cmds[i]);
      if (rep < 0) continue;
      times[i].push_back(s.seconds);
      rss[i].push_back(double(s.maxrss_kib) / 1024);
      cpu[i].push_back(s.cpu_seconds);
    }
  std::vector<Stats> out;
  for (size_t i = 0; i < cmds.size(); ++i) out.push_back({median(times[i]), median(rss[i]), median(cpu[i])});
  return out;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The search goes on behind the inserted text, so a replacement that contains FROM is not replaced
// again: "a" to "aa" turns "aba" into "aabaa". FROM must not be empty, as an empty string is found
// at every position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// A fresh, empty directory on a clean file system: the previous one goes, then everything dirty
// is written back, so that no run pays for the one before it.
void fresh_dir(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  sync();
}

// The complete environment of a child: nothing of the caller's environment gets through, so
// settings of the user's shell cannot change a measurement. HOME and XDG_DATA_HOME both lead to
// BASE, which is where a launcher's installation then appears.
std::vector<std::string> env_with_base(const fs::path& base) {
  return {"HOME=" + base.string(), "XDG_DATA_HOME=" + base.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
}

// Each repetition of a command that unpacks starts in a fresh directory below ROOT, reached through
// the environment (a launcher) or the working directory (tar), so that its argv stays fixed.
void unpack_in_fresh_dirs(Cmd& c, const fs::path& root) {
  // Two directories take turns: repetition 0 uses ROOT/0 and removes ROOT/1, repetition 1 uses
  // ROOT/1 and removes ROOT/0. The disk thus holds at most one unpacked tree per command, and
  // deleting the old one falls outside the timed part.
  c.prepare = [&c, root](int rep) {
    fs::path d = root / std::to_string(rep % 2);
    fs::remove_all(root / std::to_string((rep + 1) % 2));
    fresh_dir(d);
    // The choice goes by the end of argv[0], so a command that should get its directory through
    // the environment needs a program path ending in "launcher". The others, xz included, are
    // started inside the directory.
    if (c.argv[0].ends_with("launcher")) c.env = env_with_base(d);
    else c.cwd = d.string();
  };
}

// Finds BASE/.mendro/INSTALLATION/erts-VERSION/bin/erlexec and returns the first match. Directory
// order is unspecified, so BASE should hold a single installation when this is called. Only the
// erts- directory is looked for; the path below it is put together without a check.
fs::path installed_erlexec(const fs::path& base) {
  for (auto& e : fs::directory_iterator(base / ".mendro"))
    if (e.is_directory())
      for (auto& erts : fs::directory_iterator(e.path()))
        if (erts.path().filename().string().starts_with("erts-")) return erts.path() / "bin" / "erlexec";
  die("no installation under " + base.string());
}

// ---- the table ----

struct Row {
  std::string what, value, reference, ratio, target, result;
};
// The table in output order. The helpers below append to it and print_table reads it once at the
// end of main, so the order of the calls in main is the order of the printed rows.
std::vector<Row> rows;

// Chooses unit and precision by size: 12.34 becomes "12.3 s", 1.234 "1.23 s", 0.0123 "12.3 ms" and
// 0.0005 "0.500 ms". A negative value, possible where one median is subtracted from another, falls
// into the last case and keeps its sign.
std::string ms(double s) {
  char b[32];
  if (s >= 10) snprintf(b, sizeof b, "%.1f s", s);
  else if (s >= 1) snprintf(b, sizeof b, "%.2f s", s);
  else if (s >= 0.01) snprintf(b, sizeof b, "%.1f ms", s * 1e3);
  else snprintf(b, sizeof b, "%.3f ms", s * 1e3);
  return b;
}
std::string mib(double m) {
  char b[32];
  snprintf(b, sizeof b, "%.1f MiB", m);
  return b;
}
// FMT must take exactly one double. Output beyond 31 characters would be cut off by snprintf.
std::string fixed(double x, const char* fmt = "%.2f") {
  char b[32];
  snprintf(b, sizeof b, fmt, x);
  return b;
}

// Adds one measurement. RATIO is computed by the caller, and REF_NAME is only the label of what it
// was divided by. Without LIMIT the row is informative and its last two cells stay empty.
// LIMIT_TEXT replaces the printed target where the bound is clearer in another unit.
void row(const std::string& what, const std::string& value, const std::string& ref_name, double ratio,
         std::optional<double> limit = {}, const std::string& limit_text = "") {
  Row r{what, value, ref_name, fixed(ratio) + "x", "", ""};
  if (limit) {
    r.target = limit_text.empty() ? "<= " + fixed(*limit) + "x" : limit_text;
    // The unrounded ratio is compared and the bound itself still passes. With a limit of 1.05 a
    // ratio of 1.052 prints as 1.05x and is a FAIL. The verdict goes into the table and does not
    // affect the exit status.
    r.result = ratio <= *limit ? "PASS" : "FAIL";
  }
  rows.push_back(r);
}

// A title is an ordinary row with bold text and empty cells, so the output remains one Markdown
// table.
void section(const std::string& title) { rows.push_back({"**" + title + "**", "", "", "", "", ""}); }

// The two stages of a pair's first set-up, its OTP and its Elixir, as recorded when they were built
// (FILE holds both seconds), each as its share of the two.
void setup_rows(const fs::path& file, const std::string& otp_row, const std::string& elixir_row,
                const std::string& ref_name) {
  // The times are recorded values and not measured here. For a file with 300 and 100 the rows show
  // 0.75x and 0.25x. A total of zero gives a ratio of 0 instead of a division by zero.
  std::istringstream in(read_text(file));
  double otp = 0, elixir = 0;
  in >> otp >> elixir;
  const double total = otp + elixir;
  row(otp_row, ms(otp), ref_name, total > 0 ? otp / total : 0);
  row(elixir_row, ms(elixir), ref_name, total > 0 ? elixir / total : 0);
}

void print_table() {
  std::cout << "| measurement | median | reference | ratio | target | result |\n|---|---|---|---|---|---|\n";
  for (auto& r : rows)
    std::cout << "| " << r.what << " | " << r.value << " | " << r.reference << " | " << r.ratio << " | " << r.target
              << " | " << r.result << " |\n";
}

// The bytes a launcher loads besides its items: every allocated section but the items' own.
double own_size(const fs::path& launcher) {
  const std::string bytes = read_text(launcher);
  // The headers are copied out with memcpy because the string's buffer need not have the alignment
  // that the ELF structures require.
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) die("not an ELF file: " + launcher.string());
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  // The section table must end within the file and the index of the name table must be inside it,
  // since both are used for addressing just below.
  if (header.e_shoff + sections.size() * sizeof(Elf64_Shdr) > bytes.size() || header.e_shstrndx >= sections.size())
    die("no section headers in " + launcher.string());
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  // Section names are offsets into this string table, which is itself one of the sections.
  const char* names = bytes.data() + sections[header.e_shstrndx].sh_offset;
  double total = 0;
  // SHF_ALLOC marks what occupies memory at run time, which leaves out symbol and debug sections.
  // A section such as .bss counts with its full sh_size although it takes no room in the file.
  for (const auto& section : sections)
    if ((section.sh_flags & SHF_ALLOC) != 0 && std::strcmp(names + section.sh_name, ".mendro_items") != 0)
      total += double(section.sh_size);
  return total;
}

// The duration of the one syncfs call of a first run, as strace -T reports it.
double syncfs_seconds(const fs::path& launcher, const fs::path& base, const fs::path& log) {
  fresh_dir(base);
  Cmd cmd{"strace",
          {"/usr/bin/strace", "--seccomp-bpf", "-f", "-T", "-e", "trace=syncfs", "-o", log.string(), launcher.string()},
          env_with_base(base)};
  run_once(cmd);
  std::string text = read_text(log);
  auto at = text.find("syncfs(");
  if (at == std::string::npos) die("no syncfs call in " + log.string());
  // A log line such as "syncfs(5) = 0 <0.012345>" gives 0.012345: the search for the angle bracket
  // starts at the call, so text before it cannot be mistaken for the duration.
  auto open = text.find('<', at), close = text.find('>', open);
  return std::stod(text.substr(open + 1, close - open - 1));
}

// The installation the bench's tree makes.
constexpr const char* kBenchInstallation = "bench_app_erts-13.1.5_1.0.0";

// A warm run records the loader file it compared in full once the file has not changed for a few
// seconds (a first run that has just deployed it leaves the record out): runs until one has.
void record_loader(const fs::path& launcher, const fs::path& base) {
  const fs::path record = base / ".mendro" / kBenchInstallation / "_loader_identity";
  for (int attempt = 0; attempt < 10 && !fs::exists(record); ++attempt) {
    if (attempt > 0) sleep(1);
    run_once({"record", {launcher.string()}, env_with_base(base)});
  }
  if (!fs::exists(record)) die("no record of the loader file in " + record.parent_path().string());
}

long cores_online() { return sysconf(_SC_NPROCESSORS_ONLN); }
// The cores this process may run on, which can be fewer than are online: under taskset with 4 of
// 16 cores this is 4. The limit for the first run is chosen by this number because the children
// inherit the same restriction.
long cores_usable() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : cores_online();
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench WORK [--skip-big] [--reps N]");
  // Made absolute because the paths built from it go to children that start in other directories.
  const fs::path work = fs::absolute(argv[1]);
  bool skip_big = false;
  int reps = 7;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--skip-big") skip_big = true;
    else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else die("unknown option " + a);
  }
  const fs::path runs = work / "runs";
  // Removes what an interrupted earlier bench may have left, so that installations found below are
  // of this run.
  fs::remove_all(runs);
  const fs::path launcher = work / "launcher";
  // stod stops at the first character that is not part of the number, so a newline at the end of
  // the file does no harm.
  const double payload_size = std::stod(read_text(work / "payload_size"));
  const double payload_mib = payload_size / (1 << 20);
  const long cores = cores_usable();
  const std::string xz = "/usr/bin/xz", tar = "/usr/bin/tar";
  const auto plain_env = env_with_base(runs / "none");

  // ---- first run ----
  std::vector<Cmd> first;
  // The results are read back by position as f[0] to f[10]; a new command belongs at the end, or
  // the indices in the rows have to move with it. The launcher entries have an empty environment
  // here, which their prepare step fills in before each run.
  first.push_back({"launcher first run", {launcher.string()}, {}, nullptr});
  first.push_back({"tar -xJf", {tar, "-xJf", (work / "tree.tar.xz").string(), "-C", "."}, plain_env, nullptr});
  first.push_back({"tar -xf, xz -T0",
                   {tar, "-I", "xz -T0", "-xf", (work / "tree-mt.tar.xz").string(), "-C", "."},
                   plain_env,
                   nullptr});
  first.push_back({"xz -d -T1", {xz, "-dc", "-T1", (work / "payload.xz").string()}, plain_env, nullptr});
  first.push_back({"xz -d -T0", {xz, "-dc", "-T0", (work / "payload.xz").string()}, plain_env, nullptr});
  first.push_back({"xz -d -T0 8MiB blocks",
                   {xz, "-dc", "-T0", "--memlimit-mt=96MiB", (work / "payload-8m.xz").string()},
                   plain_env,
                   nullptr});
  first.push_back({"xz -d -T0 2MiB blocks",
                   {xz, "-dc", "-T0", "--memlimit-mt=64MiB", (work / "payload-2m.xz").string()},
                   plain_env,
                   nullptr});
  first.push_back({"launcher first run on tmpfs", {launcher.string()}, {}, nullptr});
  // The size is passed as a whole number without a fraction. The rows for f[8] to f[10] describe
  // the two arguments after it: a budget of 96 or 64 MiB, and input given whole (0) or in pieces
  // of 1048576 bytes.
  const std::string size_text = std::to_string(std::uint64_t(payload_size)), mt = (work / "mt-decode").string();
  first.push_back({"mt whole", {mt, (work / "payload.xz").string(), size_text, "96", "0"}, plain_env, nullptr});
  first.push_back({"mt 1MiB", {mt, (work / "payload.xz").string(), size_text, "96", "1048576"}, plain_env, nullptr});
  first.push_back(
      {"mt 2m 1MiB", {mt, (work / "payload-2m.xz").string(), size_text, "64", "1048576"}, plain_env, nullptr});
  // A fixed argv per command, so the per-repetition directory is reached through the working
  // directory (tar) or the environment (launcher), both set by the prepare step.
  const fs::path tmpfs_runs = "/dev/shm/mendro-bench-" + std::to_string(getpid());
  // This loop stands after the last push_back because the prepare functions refer to the elements
  // of the vector. Each command has a root of its own, so interleaved commands do not delete each
  // other's trees.
  for (size_t i = 0; i < first.size(); ++i) {
    Cmd& c = first[i];
    std::string name = "first" + std::to_string(i);
    bool on_tmpfs = c.label.ends_with("tmpfs");
    fs::path root = on_tmpfs ? tmpfs_runs : runs;
    unpack_in_fresh_dirs(c, root / name);
  }
  auto f = measure(first, reps);
  fs::remove_all(tmpfs_runs);

  std::vector<double> syncs;
  // Traced runs are taken separately from the timed ones so that strace does not distort those.
  // The default of 7 repetitions gives max(3, 3) = 3 runs.
  for (int i = 0; i < std::max(3, reps / 2); ++i)
    syncs.push_back(syncfs_seconds(launcher, runs / "strace", runs / "strace.log"));
  const double sync_s = median(syncs);

  // tar -xJf is the reference of most rows in this section, so its median is the divisor. With tar
  // at 10 s and the launcher at 2.1 s the ratio is 0.21, which passes with 12 cores (limit 0.35)
  // and fails with 15 (limit 0.20).
  const double tar_s = f[1].seconds, first_s = f[0].seconds;
  // Decoding on every core and several writers: on 15 cores a fifth of tar's time.
  const double first_limit = cores >= 15 ? 0.20 : cores >= 8 ? 0.35 : 0.7;
  section("first run: " + read_text(work / "tree_summary") + "; " + std::to_string(cores) + " cores");
  row("launcher first run (install + exec), empty base dir", ms(first_s), "tar -xJf", first_s / tar_s, first_limit);
  row("the same against decoding alone", ms(first_s), "xz -d -T0", first_s / f[4].seconds);
  row("tar -xJf of the tree, xz -9 (one block)", ms(tar_s), "tar -xJf", 1.0);
  row("tar -xf with xz -T0, archive from xz -9 -T0 (192 MiB blocks: one)", ms(f[2].seconds), "tar -xJf",
      f[2].seconds / tar_s);
  row("xz -d -T1 of the payload alone", ms(f[3].seconds), "tar -xJf", f[3].seconds / tar_s);
  row("xz -d -T0 of the payload alone", ms(f[4].seconds), "tar -xJf", f[4].seconds / tar_s);
  // Names the shape and the budget in the row's text together with the file's size in units of
  // 10^6 bytes and the measured peak in MiB. SHAPE, BUDGET and FILE must match the command whose
  // Stats are passed, as nothing here ties them together.
  auto what_if = [&](const char* shape, const char* budget, const char* file, const Stats& st) {
    row(std::string("what-if: payload as ") + shape + ", xz -d -T0 --memlimit-mt=" + budget + " (XZ " +
            fixed(double(fs::file_size(work / file)) / 1e6, "%.1f") + " MB, " + mib(st.maxrss_mib) + " peak)",
        ms(st.seconds), "tar -xJf", st.seconds / tar_s);
  };
  what_if("8 MiB blocks, dictionary kept at 64 MiB", "96MiB", "payload-8m.xz", f[5]);
  what_if("2 MiB blocks, 2 MiB dictionary", "64MiB", "payload-2m.xz", f[6]);
  row("diagnosis: liblzma threaded decoder into one buffer, whole input in one call, 96 MiB budget (" +
          mib(f[8].maxrss_mib) + " peak)",
      ms(f[8].seconds), "tar -xJf", f[8].seconds / tar_s);
  row("diagnosis: the same, input handed over 1 MiB per call (" + mib(f[9].maxrss_mib) + " peak)", ms(f[9].seconds),
      "tar -xJf", f[9].seconds / tar_s);
  row("diagnosis: the same with 2 MiB blocks, 2 MiB dictionary, 64 MiB budget (" + mib(f[10].maxrss_mib) + " peak)",
      ms(f[10].seconds), "tar -xJf", f[10].seconds / tar_s);
  row("syncfs call inside a first run (strace -T)", ms(sync_s), "launcher first run", sync_s / first_s);
  row("launcher first run, base dir on tmpfs", ms(f[7].seconds), "launcher first run", f[7].seconds / first_s);

  section("peak memory of the first run");
  // The target is a sum and row compares ratios, so both sides are divided by the payload's size.
  // For a payload of 50 MiB the limit is 146 / 50 = 2.92, and a peak of 140 MiB gives 2.80 and
  // passes.
  row("launcher first run, ru_maxrss", mib(f[0].maxrss_mib), "payload_size " + mib(payload_mib),
      f[0].maxrss_mib / payload_mib, (payload_mib + 96) / payload_mib, "<= payload_size + 96 MiB");
  row("tar -xJf, ru_maxrss (tar and xz)", mib(f[1].maxrss_mib), "payload_size " + mib(payload_mib),
      f[1].maxrss_mib / payload_mib);

  // ---- the example's first run: its files, with the stand-in for erlexec ----
  const fs::path ex_work = work / "example";
  std::vector<Cmd> ex_first = {
      {"example first run", {(ex_work / "launcher").string()}, {}, nullptr},
      {"example tar -xJf", {tar, "-xJf", (ex_work / "tree.tar.xz").string(), "-C", "."}, plain_env, nullptr},
      {"example xz -d -T0", {xz, "-dc", "-T0", (ex_work / "payload.xz").string()}, plain_env, nullptr},
  };
  // As above, the vector is complete before references to its elements are handed out. The roots
  // have names different from those of the first group.
  for (size_t i = 0; i < ex_first.size(); ++i)
    unpack_in_fresh_dirs(ex_first[i], runs / ("example-first" + std::to_string(i)));
  auto ef = measure(ex_first, reps);
  const double example_size = std::stod(read_text(ex_work / "payload_size"));
  section("first run of the example's files (the stand-in for erlexec): payload_size " +
          std::to_string(std::uint64_t(example_size)) + " B; " + std::to_string(cores) + " cores");
  row("launcher first run (install + exec), empty base dir", ms(ef[0].seconds), "tar -xJf",
      ef[0].seconds / ef[1].seconds);
  row("the same against decoding alone", ms(ef[0].seconds), "xz -d -T0", ef[0].seconds / ef[2].seconds);
  row("tar -xJf of the example's tree, xz -9 (one block)", ms(ef[1].seconds), "tar -xJf", 1.0);
  row("xz -d -T0 of the example's payload alone", ms(ef[2].seconds), "tar -xJf", ef[2].seconds / ef[1].seconds);
  row("its ru_maxrss", mib(ef[0].maxrss_mib), "payload_size " + mib(example_size / (1 << 20)),
      ef[0].maxrss_mib / (example_size / (1 << 20)));

  // ---- sizes: the launcher and its payload against tar and xz -9e of the same tree ----
  auto megabytes = [](double bytes) { return fixed(bytes / 1e6, "%.2f MB"); };
  // file_size follows symbolic links, so a link in WORK gives the size of the file it leads to.
  const double example_file = double(fs::file_size(work / "quarn_cli"));
  const double example_payload = double(fs::file_size(ex_work / "real" / "payload.xz"));
  const double example_tar = double(fs::file_size(ex_work / "real" / "tree.tar.xz9e"));
  const double tree_file = double(fs::file_size(launcher)), tree_payload = double(fs::file_size(work / "payload.xz"));
  const double tree_tar = double(fs::file_size(work / "tree.tar.xz9e"));
  section("size: the launcher and its payload against tar and xz -9e of the same tree");
  row("the example's launcher (quarn_cli), the whole file", megabytes(example_file), "tar + xz -9e",
      example_file / example_tar);
  // The update's code (TLS, signatures, transport) may add 250 KB to the 7.0 MB before it.
  row("the same against 7.25 MB", megabytes(example_file), "7.25 MB", example_file / 7.25e6, 1.0, "<= 7.25 MB");
  row("the example's payload alone", megabytes(example_payload), "tar + xz -9e", example_payload / example_tar, 1.05);
  row("tar + xz -9e of the example's release tree", megabytes(example_tar), "tar + xz -9e", 1.0);
  row("the synthetic tree's launcher, the whole file", megabytes(tree_file), "tar + xz -9e", tree_file / tree_tar);
  row("its payload alone", megabytes(tree_payload), "tar + xz -9e", tree_payload / tree_tar);
  row("tar + xz -9e of the synthetic tree", megabytes(tree_tar), "tar + xz -9e", 1.0);

  // ---- warm run ----
  const fs::path warm_base = runs / "warm";
  fresh_dir(warm_base);
  // This untimed first run makes the installation which the warm runs then find. It has to precede
  // installed_erlexec, which searches for the result.
  run_once({"install", {launcher.string()}, env_with_base(warm_base)});
  const fs::path erlexec = installed_erlexec(warm_base);
  record_loader(launcher, warm_base);
  // The same installation where the loader's record can be neither read nor written (a directory
  // stands in its place): every run compares the loader's bytes.
  const fs::path unrecorded_base = runs / "unrecorded";
  fresh_dir(unrecorded_base);
  run_once({"install", {launcher.string()}, env_with_base(unrecorded_base)});
  const fs::path unusable = unrecorded_base / ".mendro" / kBenchInstallation / "_loader_identity";
  // An install may already have left a file under this name, and a directory cannot be created
  // over it, so it is removed first. remove accepts a missing file.
  fs::remove(unusable);
  fs::create_directories(unusable);
  std::vector<Cmd> warm = {
      {"stand-in", {erlexec.string()}, env_with_base(warm_base)},
      {"exec floor", {(work / "exec-floor").string(), erlexec.string()}, env_with_base(warm_base)},
      {"launcher warm", {launcher.string()}, env_with_base(warm_base)},
      {"glibc floor", {(work / "exec-floor-glibc").string(), erlexec.string()}, env_with_base(warm_base)},
      {"floor + loader check, map",
       {(work / "exec-floor-loader-map").string(), erlexec.string()},
       env_with_base(warm_base)},
      {"floor + loader check, read",
       {(work / "exec-floor-loader-read").string(), erlexec.string()},
       env_with_base(warm_base)},
      {"floor + loader check, populated",
       {(work / "exec-floor-loader-populate").string(), erlexec.string()},
       env_with_base(warm_base)},
  };
  // The floor as a C++ program, where the launcher's toolchain is at hand (last, so that the
  // indices above stay put).
  const bool cxx_floor = fs::exists(work / "exec-floor-cxx");
  // The index of the entry with 0 other installations. It is computed before the C++ floor is
  // added, hence the extra 1. With that floor the three entries start at 8 and record_rows is 11;
  // without it they start at 7 and record_rows is 10.
  const std::size_t first_others = warm.size() + (cxx_floor ? 1 : 0);
  if (cxx_floor)
    warm.push_back({"C++ floor", {(work / "exec-floor-cxx").string(), erlexec.string()}, env_with_base(warm_base)});
  // Installations of other applications and newer versions of this one, which the cleanup looks
  // at and keeps.
  const std::string meta = read_text(warm_base / ".mendro" / kBenchInstallation / "_metadata.json");
  for (int others : {0, 10, 100}) {
    fs::path base = runs / ("others" + std::to_string(others));
    fresh_dir(base);
    run_once({"install", {launcher.string()}, env_with_base(base)});
    // Even numbers make further versions of this application, starting at 2.0.0 so that they do
    // not collide with the installed 1.0.0; odd numbers make other applications. Ten others are
    // five of each kind: 2.0.0, 4.0.0 and so on beside other1, other3 and so on. They consist of a
    // metadata file alone.
    for (int i = 0; i < others; ++i) {
      std::string v = std::to_string(i + 2) + ".0.0", other = "other" + std::to_string(i);
      if (i % 2)
        write_text(base / ".mendro" / (other + "_erts-13.1.5_1.0.0") / "_metadata.json",
                   replace_all(meta, "\"bench_app\"", "\"" + other + "\""));
      else
        write_text(base / ".mendro" / ("bench_app_erts-13.1.5_" + v) / "_metadata.json",
                   replace_all(meta, "\"1.0.0\"", "\"" + v + "\""));
    }
    // Done for each base separately because the record belongs to the installation; otherwise
    // these rows would compare runs with and without it.
    record_loader(launcher, base);
    warm.push_back({"launcher warm, " + std::to_string(others) + " other installations",
                    {launcher.string()},
                    env_with_base(base)});
  }
  // Taken just before the last two entries are added, so that they can be found whether or not the
  // C++ floor is present.
  const std::size_t record_rows = warm.size();
  warm.push_back({"launcher warm, no record", {launcher.string()}, env_with_base(unrecorded_base)});
  warm.push_back({"floor + loader check, record",
                  {(work / "exec-floor-loader-record").string(), erlexec.string()},
                  env_with_base(warm_base)});
  // A warm run is very short, so it gets many more repetitions than a first run: 280 with the
  // default, after 20 that are thrown away.
  auto w = measure(warm, 40 * reps, 20);
  section("warm run (stand-in erlexec that exits at once)");
  row("stand-in erlexec run directly", ms(w[0].seconds), "stand-in", 1.0);
  row("minimal static exec trampoline -> stand-in", ms(w[1].seconds), "stand-in", w[1].seconds / w[0].seconds);
  row("launcher warm run -> stand-in", ms(w[2].seconds), "exec trampoline", w[2].seconds / w[1].seconds, 1.15);
  const Stats& unrecorded = w[record_rows];
  const Stats& record_check = w[record_rows + 1];
  row("the same where the loader's record can be neither read nor written (its bytes compared, and a record "
      "attempted, on every run)",
      ms(unrecorded.seconds), "exec trampoline", unrecorded.seconds / w[1].seconds);
  // The check is not timed alone. Its cost is the median of the trampoline with the check less
  // that of the trampoline without it: 0.30 ms less 0.25 ms is 0.05 ms and 0.20x. Noise can make a
  // very small difference negative.
  row("the loader check's cost with the installation's record (the trampoline plus that check, less the trampoline)",
      ms(record_check.seconds - w[1].seconds), "exec trampoline", (record_check.seconds - w[1].seconds) / w[1].seconds);
  row("the loader check's cost without it (the file mapped and compared, less the trampoline)",
      ms(w[4].seconds - w[1].seconds), "exec trampoline", (w[4].seconds - w[1].seconds) / w[1].seconds);
  row("diagnosis: the trampoline linked statically with the GNU C library", ms(w[3].seconds), "exec trampoline",
      w[3].seconds / w[1].seconds);
  if (cxx_floor)
    row("diagnosis: the trampoline as a C++ program of the launcher's toolchain (its runtime's start-up)",
        ms(w[7].seconds), "exec trampoline", w[7].seconds / w[1].seconds);
  row("diagnosis: the musl trampoline plus the launcher's loader check (file mapped, compared as its pages come in)",
      ms(w[4].seconds), "exec trampoline", w[4].seconds / w[1].seconds);
  row("diagnosis: the same check with the mapping populated at once", ms(w[6].seconds), "exec trampoline",
      w[6].seconds / w[1].seconds);
  row("diagnosis: the same check reading the file in 64 KiB pieces into one buffer", ms(w[5].seconds),
      "exec trampoline", w[5].seconds / w[1].seconds);
  section("how the warm run grows with other installations in the base dir");
  // The base with no others is the divisor, so its own row shows 1.00x. Only the entry with 100
  // installations has a limit: it may take at most 1.3 times as long.
  for (std::size_t i = 0; i < 3; ++i)
    row(warm[first_others + i].label, ms(w[first_others + i].seconds), "0 others",
        w[first_others + i].seconds / w[first_others].seconds, i == 2 ? std::optional<double>(1.3) : std::nullopt);

  // ---- the update ----
  // A launcher packed with update settings runs warm as one without: no update state is read, no
  // connection made.
  const fs::path upd_base = runs / "warm-update";
  fresh_dir(upd_base);
  run_once({"install", {(work / "launcher_update").string()}, env_with_base(upd_base)});
  // The plain launcher is measured again beside the other one instead of reusing w[2], so that
  // both medians come from the same stretch of time. sp[0] is also the reference for the update
  // check below.
  std::vector<Cmd> settings_pair = {
      {"launcher warm", {launcher.string()}, env_with_base(warm_base)},
      {"launcher warm, update settings", {(work / "launcher_update").string()}, env_with_base(upd_base)},
  };
  auto sp = measure(settings_pair, 40 * reps, 20);
  // maintenance update against the loopback HTTPS server: the check (the manifest and its
  // signature fetched and verified), and the update of the example end to end (the file
  // downloaded, its digest and items checked, swapped in).
  const std::string update_url = read_text(work / "update" / "url").substr(0, read_text(work / "update" / "url").find('\n'));
  auto update_env = [&](const fs::path& base) {
    auto env = env_with_base(base);
    // The loopback server's certificate comes from the bench's own CA, which the system's
    // certificates do not include, so the children are pointed to its file.
    env.push_back("SSL_CERT_FILE=" + (work / "update" / "pki" / "ca.pem").string());
    return env;
  };
  const fs::path check_base = runs / "update-check", swap_root = runs / "update-swap";
  fresh_dir(check_base);
  fs::create_directories(swap_root / "bin");
  // The bench works on copies, so the prepared v1 stays as it is and can be copied again for the
  // next repetition.
  fs::copy_file(work / "update" / "v1", check_base / "quarn_cli", fs::copy_options::overwrite_existing);
  std::vector<Cmd> upd = {
      {"update --check",
       {(check_base / "quarn_cli").string(), "maintenance", "update", "--check", "--from", update_url},
       update_env(check_base)},
      {"update, end to end",
       {(swap_root / "bin" / "quarn_cli").string(), "maintenance", "update", "--from", update_url},
       update_env(swap_root / "home")},
  };
  // A finished update has replaced the executable, so the next repetition needs v1 back in place
  // or it would start from the new version. The home directory goes as well, and sync keeps the
  // copy's write-back out of the timed part. The path stays the same, so argv need not change.
  upd[1].prepare = [&](int) {
    fs::remove_all(swap_root);
    fs::create_directories(swap_root / "bin");
    fs::create_directories(swap_root / "home");
    fs::copy_file(work / "update" / "v1", swap_root / "bin" / "quarn_cli");
    sync();
  };
  // Twice the repetitions plus one is an odd number, 15 by default, so each median is a value that
  // was really measured.
  auto u = measure(upd, 2 * reps + 1, 1);
  const double example_mb = double(fs::file_size(work / "update" / "v1")) / 1e6;
  section("the update over loopback HTTPS (TLS 1.2, a CA of the bench's own)");
  row("launcher warm run with update settings embedded", ms(sp[1].seconds), "without", sp[1].seconds / sp[0].seconds,
      1.05);
  row("maintenance update --check: manifest and signature fetched and verified", ms(u[0].seconds), "warm run",
      u[0].seconds / sp[0].seconds);
  row("maintenance update of the example (" + fixed(example_mb, "%.1f") + " MB): fetched, checked, swapped in",
      ms(u[1].seconds), "--check", u[1].seconds / u[0].seconds);

  // ---- the launcher's own size ----
  section("the launcher's own size: code and data loaded, without the items (payload, loader, metadata)");
  // Here a KB is 1000 bytes. The limit of 582.5 is the 332.5 before the update plus the 250
  // allowed for it; the reference label shows it rounded.
  const double musl_kb = own_size(work / "quarn_cli") / 1000.0, glibc_kb = own_size(work / "quarn_cli_glibc") / 1000.0;
  // The update (its TLS, signatures and transport) may add at most 250 KB to the 332.5 KB before it.
  row("launcher linked statically against musl (stripped)", fixed(musl_kb, "%.1f KB"), "583 KB", musl_kb / 582.5, 1.0,
      "<= 582.5 KB");
  row("the same launcher linked statically against the GNU C library", fixed(glibc_kb, "%.1f KB"), "musl",
      glibc_kb / musl_kb);

  // ---- the example ----
  const fs::path ex_base = runs / "example";
  fresh_dir(ex_base);
  const fs::path example = work / "quarn_cli", release = fs::canonical(work / "example_release");
  // Makes the installation in ex_base that several later sections use for their warm and compute
  // runs, so it must come before them and the directory must stay until the end.
  run_once({"install", {example.string(), "greet"}, env_with_base(ex_base)});
  std::vector<Cmd> ex = {
      {"example warm", {example.string(), "greet"}, env_with_base(ex_base)},
      // The start script hands "--no-halt" to the application, which answers with its usage and
      // halts with status 2 from its start callback: the same boot and halt.
      {"start script", {(release / "bin" / "quarn_cli").string(), "start"}, env_with_base(ex_base), nullptr, 2},
  };
  auto e = measure(ex, 2 * reps + 1, 2);
  section("the example: real runtime boots the application and halts");
  row("packed example launcher, warm: quarn_cli greet", ms(e[0].seconds), "start script", e[0].seconds / e[1].seconds,
      0.6);
  row("the release's own start script: bin/quarn_cli start", ms(e[1].seconds), "start script", 1.0);

  // ---- compute-bound work: the musl OTP against Debian's runtime, both through a launcher ----
  const fs::path debian = work / "quarn_cli_debian";
  // A base of its own for the launcher with Debian's runtime. The OTP 27 comparison and the
  // runtime's warm start use it again further down.
  const fs::path cpu_base = runs / "compute";
  fresh_dir(cpu_base);
  run_once({"install", {debian.string(), "greet"}, env_with_base(cpu_base)});
  const std::string rounds = "400";
  std::vector<Cmd> cpu = {
      {"musl OTP", {example.string(), "work", rounds}, env_with_base(ex_base)},
      {"Debian's OTP", {debian.string(), "work", rounds}, env_with_base(cpu_base)},
  };
  // These runs are long and their CPU time is the figure of interest, so a few suffice: 3 after
  // one warm-up with the default repetitions.
  auto c = measure(cpu, std::max(3, reps / 2), 1);
  section("compute-bound work: quarn_cli work " + rounds + " on every scheduler (CPU seconds, user + system)");
  // The limit applies to CPU time, because the work is spread over the schedulers and wall time
  // also depends on how many cores were free. The wall times follow without a target.
  row("the musl OTP (" + read_text(work / "emu_flavor") + ") through the launcher", ms(c[0].cpu_seconds),
      "Debian's runtime", c[0].cpu_seconds / c[1].cpu_seconds, 1.05);
  row("the same release on Debian's runtime and its JIT", ms(c[1].cpu_seconds), "Debian's runtime", 1.0);
  row("wall time, the musl OTP", ms(c[0].seconds), "Debian's runtime", c[0].seconds / c[1].seconds);
  row("wall time, Debian's runtime", ms(c[1].seconds), "Debian's runtime", 1.0);

  // ---- the example on OTP 27 with Elixir 1.18 beside OTP 25 with Elixir 1.14 ----
  if (fs::exists(work / "quarn_cli_27")) {
    const fs::path today = work / "quarn_cli_27";
    const fs::path today_base = runs / "example-27";
    fresh_dir(today_base);
    run_once({"install", {today.string(), "greet"}, env_with_base(today_base)});
    std::vector<Cmd> warm_pairs = {
        {"OTP 25 warm", {example.string(), "greet"}, env_with_base(ex_base)},
        {"OTP 27 warm", {today.string(), "greet"}, env_with_base(today_base)},
    };
    auto wp = measure(warm_pairs, 2 * reps + 1, 2);
    std::vector<Cmd> cpu27 = {
        {"OTP 27", {today.string(), "work", rounds}, env_with_base(today_base)},
        {"Debian's OTP", {debian.string(), "work", rounds}, env_with_base(cpu_base)},
    };
    auto c27 = measure(cpu27, std::max(3, reps / 2), 1);
    section(
        "the example on each pair: OTP 25 with Elixir 1.14 (Debian 12's), OTP 27 with Elixir 1.18 (trixie's sources)");
    row("OTP 25, Elixir 1.14: packed example, warm quarn_cli greet (wall)", ms(wp[0].seconds), "OTP 25 pair", 1.0);
    row("OTP 25, Elixir 1.14: the same, CPU (user + system)", ms(wp[0].cpu_seconds), "OTP 25 pair", 1.0);
    row("OTP 27, Elixir 1.18: packed example, warm quarn_cli greet (wall)", ms(wp[1].seconds), "OTP 25 pair",
        wp[1].seconds / wp[0].seconds);
    row("OTP 27, Elixir 1.18: the same, CPU (user + system)", ms(wp[1].cpu_seconds), "OTP 25 pair",
        wp[1].cpu_seconds / wp[0].cpu_seconds);
    // Debian's own OTP 27 (trixie's erlang-base) needs the GNU C library 2.38 and does not start
    // on Debian 12: the reference is Debian's OTP 25.
    row("OTP 27 (musl, jit): quarn_cli work " + rounds + ", CPU seconds", ms(c27[0].cpu_seconds), "Debian's OTP 25",
        c27[0].cpu_seconds / c27[1].cpu_seconds);
    row("its wall time", ms(c27[0].seconds), "Debian's OTP 25", c27[0].seconds / c27[1].seconds);
    setup_rows(work / "setup_seconds_27", "first set-up: OTP 27.3.4.1 stage (as recorded when built)",
               "first set-up: Elixir 1.18.3 stage, compiled by that OTP", "OTP 27 + Elixir");
  }

  // ---- the example on OTP 29 with Elixir 1.20.3: the musl OTP against the same source for glibc ----
  if (fs::exists(work / "quarn_cli_29") && fs::exists(work / "quarn_cli_29_glibc")) {
    const fs::path musl29 = work / "quarn_cli_29", glibc29 = work / "quarn_cli_29_glibc";
    const fs::path base29 = runs / "example-29", glibc_base29 = runs / "example-29-glibc";
    fresh_dir(base29);
    fresh_dir(glibc_base29);
    run_once({"install", {musl29.string(), "greet"}, env_with_base(base29)});
    run_once({"install", {glibc29.string(), "greet"}, env_with_base(glibc_base29)});
    std::vector<Cmd> warm29 = {
        {"OTP 29 musl warm", {musl29.string(), "greet", "Ada"}, env_with_base(base29)},
        {"OTP 29 glibc warm", {glibc29.string(), "greet", "Ada"}, env_with_base(glibc_base29)},
    };
    auto w29 = measure(warm29, 2 * reps + 1, 2);
    std::vector<Cmd> cpu29 = {
        {"OTP 29 musl", {musl29.string(), "work", rounds}, env_with_base(base29)},
        {"OTP 29 glibc", {glibc29.string(), "work", rounds}, env_with_base(glibc_base29)},
    };
    auto c29 = measure(cpu29, std::max(3, reps / 2), 1);
    section(
        "the example on OTP 29.1.1 with Elixir 1.20.3: the musl OTP against the same OTP source built for the GNU "
        "C library with the host's gcc 12 (Debian's own OTP 29 needs a newer C library), both through a launcher");
    const std::string ref = "OTP 29 on glibc";
    row("OTP 29, musl (jit): warm quarn_cli greet Ada, wall", ms(w29[0].seconds), ref, w29[0].seconds / w29[1].seconds,
        1.05);
    row("OTP 29, glibc (jit): the same, wall", ms(w29[1].seconds), ref, 1.0);
    row("OTP 29, musl: the same, CPU (user + system)", ms(w29[0].cpu_seconds), ref,
        w29[0].cpu_seconds / w29[1].cpu_seconds, 1.05);
    row("OTP 29, glibc: the same, CPU", ms(w29[1].cpu_seconds), ref, 1.0);
    row("OTP 29, musl: quarn_cli work " + rounds + ", CPU seconds", ms(c29[0].cpu_seconds), ref,
        c29[0].cpu_seconds / c29[1].cpu_seconds, 1.05);
    row("OTP 29, glibc: the same", ms(c29[1].cpu_seconds), ref, 1.0);
    row("OTP 29, musl: its wall time", ms(c29[0].seconds), ref, c29[0].seconds / c29[1].seconds);
    row("OTP 29, glibc: its wall time", ms(c29[1].seconds), ref, 1.0);
    setup_rows(work / "setup_seconds_29", "first set-up: OTP 29.1.1 stage (as recorded when built)",
               "first set-up: Elixir 1.20.3 stage, compiled by that OTP", "OTP 29 + Elixir");
  }

  // ---- the runtime's warm start: the musl OTP against Debian's runtime, both through a launcher ----
  const fs::path bare = work / "bare", bare_debian = work / "bare_debian";
  const fs::path bare_base = runs / "bare";
  fresh_dir(bare_base);
  // Both bare launchers install below one base directory, and both do so before the measurement,
  // so that no timed run includes an installation.
  run_once({"install", {bare.string()}, env_with_base(bare_base)});
  run_once({"install", {bare_debian.string()}, env_with_base(bare_base)});
  // The order matters: each program on the musl OTP is followed directly by the same one on
  // Debian's runtime, and the rows find the second through index i + 1.
  std::vector<Cmd> boot = {
      {"example, musl OTP", {example.string(), "greet", "Ada"}, env_with_base(ex_base)},
      {"example, Debian's runtime", {debian.string(), "greet", "Ada"}, env_with_base(cpu_base)},
      {"bare, musl OTP", {bare.string()}, env_with_base(bare_base)},
      {"bare, Debian's runtime", {bare_debian.string()}, env_with_base(bare_base)},
  };
  // 6 times the repetitions plus one, 43 by default: an odd count, and larger than elsewhere for
  // the example because the limit of 1.05 leaves little room for noise.
  const int boot_reps = 6 * reps + 1;
  auto starts_measured = measure(boot, boot_reps, 2);
  section(
      "warm start of the runtime through the launcher: the musl OTP against Debian's runtime (same release, same "
      "launcher, " +
      std::to_string(boot_reps) + " interleaved runs each)");
  // Each number is the index of the musl entry of a pair in boot.
  const std::pair<const char*, std::size_t> starts[] = {
      {"the example: quarn_cli greet Ada", 0},
      {"a release without crypto or ssl (Elixir and logger)", 2},
  };
  for (const auto& [what, i] : starts) {
    const Stats &musl = starts_measured[i], &deb = starts_measured[i + 1];
    row(std::string(what) + ", the musl OTP: wall", ms(musl.seconds), "Debian's runtime", musl.seconds / deb.seconds,
        1.05);
    row("the same on Debian's runtime: wall", ms(deb.seconds), "Debian's runtime", 1.0);
    row(std::string(what) + ", the musl OTP: CPU (user + system)", ms(musl.cpu_seconds), "Debian's runtime",
        musl.cpu_seconds / deb.cpu_seconds, 1.05);
    row("the same on Debian's runtime: CPU", ms(deb.cpu_seconds), "Debian's runtime", 1.0);
    row("its peak resident set (ru_maxrss), the musl OTP", mib(musl.maxrss_mib), "Debian's runtime",
        musl.maxrss_mib / deb.maxrss_mib);
    row("the same on Debian's runtime", mib(deb.maxrss_mib), "Debian's runtime", 1.0);
  }
  {
    // "TOTAL_BYTES RSS_KIB" per line: the example on musl, on Debian's runtime, the bare release on both.
    std::istringstream in(read_text(work / "memory_at_rest"));
    double total[4] = {}, rss[4] = {};
    for (int i = 0; i < 4; ++i) in >> total[i] >> rss[i];
    section("memory at rest after boot (bin/<release> eval in the release tree; median of five)");
    const std::pair<const char*, int> trees[] = {{"the example with ssl started", 0},
                                                 {"the release without crypto or ssl", 2}};
    for (const auto& [what, i] : trees) {
      row(std::string(what) + ", the musl OTP: erlang:memory(total)", mib(total[i] / (1 << 20)), "Debian's runtime",
          total[i] / total[i + 1]);
      row("the same on Debian's runtime", mib(total[i + 1] / (1 << 20)), "Debian's runtime", 1.0);
      row(std::string(what) + ", the musl OTP: VmRSS", mib(rss[i] / 1024), "Debian's runtime", rss[i] / rss[i + 1]);
      row("the same on Debian's runtime", mib(rss[i + 1] / 1024), "Debian's runtime", 1.0);
    }
  }

  // ---- 64-bit ARM: sizes side by side, and that its first run works under emulation ----
  if (fs::exists(work / "aarch64")) {
    // The file holds the exit status of the emulated first run, then the sizes in bytes of the
    // x86-64 and the aarch64 launcher.
    std::istringstream in(read_text(work / "aarch64"));
    int status = -1;
    double x86 = 0, arm = 0;
    in >> status >> x86 >> arm;
    section("64-bit ARM: the example packed for aarch64 (under qemu: not a speed figure)");
    row("the example's x86-64 launcher", mib(x86 / (1 << 20)), "x86-64 launcher", 1.0);
    row("the example's aarch64 launcher (the JIT build)", mib(arm / (1 << 20)), "x86-64 launcher", arm / x86);
    // Appended directly because this row has a verdict in words and no ratio, which row would
    // require.
    rows.push_back({"its first run under qemu 10 (the JIT build): quarn_cli greet",
                    status == 0 ? "runs (exit 0)" : "fails (exit " + std::to_string(status) + ")", "", "", "", ""});
  }

  // ---- first set-up of the musl OTP ----
  {
    // Four recorded durations in seconds, in the order toolchain, OpenSSL, mimalloc and OTP. Each
    // row shows the stage's share of their sum, and a sum of zero gives 0 instead of a division by
    // zero.
    std::istringstream in(read_text(work / "setup_seconds"));
    double toolchain = 0, openssl = 0, mimalloc = 0, otp = 0;
    in >> toolchain >> openssl >> mimalloc >> otp;
    const double all = toolchain + openssl + mimalloc + otp;
    section("first set-up of the musl OTP, each stage built once and cached (as recorded when built)");
    row("C/C++ toolchain for musl (binutils, GCC 12)", ms(toolchain), "all stages", all > 0 ? toolchain / all : 0);
    row("OpenSSL 3, static", ms(openssl), "all stages", all > 0 ? openssl / all : 0);
    row("mimalloc, static (the emulator's malloc)", ms(mimalloc), "all stages", all > 0 ? mimalloc / all : 0);
    row("OTP with the JIT, crypto linked statically", ms(otp), "all stages", all > 0 ? otp / all : 0);
    row("all stages", ms(all), "all stages", 1.0);
  }

  // ---- the big release ----
  if (!skip_big) {
    const fs::path big = work / "big" / "launcher";
    const double big_payload = std::stod(read_text(work / "big" / "payload_size")) / (1 << 20);
    std::vector<Cmd> cmds = {{"big first run", {big.string()}, {}, nullptr}};
    Cmd& c = cmds[0];
    // The same alternation of two directories as in unpack_in_fresh_dirs. It refers to the
    // vector's single element, so cmds must not grow before measure has finished.
    c.prepare = [&c, &runs](int rep) {
      fs::path d = runs / "big" / std::to_string(rep % 2);
      fs::remove_all(runs / "big" / std::to_string((rep + 1) % 2));
      fresh_dir(d);
      c.env = env_with_base(d);
    };
    auto b = measure(cmds, std::max(1, reps / 2));
    // Removed at once and not only at the end, so that the large installation does not take up
    // disk space during the packing that follows.
    fs::remove_all(runs / "big");
    section("first run of a release ten times larger: " + read_text(work / "big" / "tree_summary"));
    // The divisor is the median of the base tree's first run from the beginning of main, so this
    // ratio shows how the time grows with the size of the release.
    row("launcher first run, large release", ms(b[0].seconds), "first run of the base tree", b[0].seconds / first_s);
    row("its ru_maxrss", mib(b[0].maxrss_mib), "payload_size " + mib(big_payload), b[0].maxrss_mib / big_payload,
        (big_payload + 96) / big_payload, "<= payload_size + 96 MiB");
  }

  // ---- packing ----
  const fs::path packer = fs::canonical(work / "packer");
  // The packer writes its result to a file below RUNS, while the two xz commands write to standard
  // output, which run_once sends to /dev/null.
  std::vector<Cmd> pack = {
      {"pack", {packer.string(), (work / "tree").string(), "-o", (runs / "packed").string(), "-q"}, plain_env},
      {"xz -9", {xz, "-9", "-T1", "-c", (work / "tree.tar").string()}, plain_env},
      {"xz -9 -T0", {xz, "-9", "-T0", "-c", (work / "tree.tar").string()}, plain_env},
  };
  // Compression is slow, so a third of the repetitions is used, but at least one. The default
  // gives 2, and the median is then the mean of both runs.
  auto p = measure(pack, std::max(1, reps / 3));
  section("packing the base tree (defaults: level 9, all threads)");
  row("mendro-pack", ms(p[0].seconds), "xz -9 of the tree's tar", p[0].seconds / p[1].seconds);
  row("xz -9 -T1 of the tree's tar", ms(p[1].seconds), "xz -9 of the tree's tar", 1.0);
  row("xz -9 -T0 of the tree's tar", ms(p[2].seconds), "xz -9 of the tree's tar", p[2].seconds / p[1].seconds);

  fs::remove_all(runs);
  // The counts repeat the expressions passed to measure above; whoever changes one there has to
  // change it here too.
  std::cout << "cores: " << cores << " usable (" << cores_online() << " online); repetitions: first runs " << reps
            << ", warm runs " << 40 * reps << ", example " << 2 * reps + 1 << ", runtime start " << 6 * reps + 1
            << "\n\n";
  print_table();
}
