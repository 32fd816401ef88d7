// Installing on real packed launchers: the first run, the warm run, damaged payloads, interrupted
// and concurrent first runs, what may stand at the loader path, and older and newer installations
// side by side.
#include <lzma.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/harness.hpp"

// POSIX leaves it to the program to declare environ. current_environment reads the test process's
// own variables through it.
extern char** environ;

namespace mendro::e2e {
namespace {

// Copies the test process's environment as NAME=value strings for the packer's inspect runs;
// launchers get the short environment of PackedLauncher::env() instead. The block ends with a null
// pointer, which ends the loop, so an empty block gives an empty vector.
std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// Goes through the directories of PATH in order and returns the first match this process may
// execute; empty entries are skipped, and an unset PATH falls back to /usr/bin:/bin. Tests
// dereference the result for strace without a check, so they have to ask has_strace() first.
std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
  return std::nullopt;
}

// Uses lstat, so a symbolic link is described itself and not what it points to; the loader path
// test needs that to see whether its link was replaced. A path that cannot be read gives mode 0,
// for which neither S_ISREG nor S_ISDIR holds.
struct stat status_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// Every path under root with its type and permission bits, e.g. {"lib", 040755}.
std::map<std::string, mode_t> tree(const fs::path& root) {
  std::map<std::string, mode_t> out;
  // A missing root gives an empty map where the iterator would throw, so a test may ask about a
  // directory that a failed or killed run did not create.
  if (!fs::exists(root)) return out;
  // The root itself is not listed: the map's size is the number of entries below it, which the
  // count in SixteenFirstRunsAtOnceAllLaunch builds on.
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = status_of(e.path()).st_mode;
  return out;
}

// The installed file holds what the release holds; executables only differ in their program
// interpreter, which the packer rewrites.
bool same_content(const fs::path& installed, const fs::path& released) {
  const std::string a = read_file(installed), b = read_file(released);
  // Rewriting the interpreter may change an ELF file's bytes and length, so equality cannot be
  // asked of it. It has to keep the ELF magic and at least half the released size: for a released
  // 10000 bytes, 5000 pass and 4999 do not.
  if (b.starts_with("\177ELF")) return a.starts_with("\177ELF") && a.size() >= b.size() / 2;
  return a == b;
}

// Gives the root and everything below it to uid, which also serves as the group id. The root needs
// its own call because the iterator leaves it out, and lchown changes a link itself, not its
// target. Giving files away needs privilege; without it this throws and the test fails.
void give_tree(const fs::path& root, uid_t uid) {
  if (::lchown(root.c_str(), uid, uid) != 0) throw std::runtime_error("lchown " + root.string());
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (::lchown(e.path().c_str(), uid, uid) != 0) throw std::runtime_error("lchown " + e.path().string());
}

// What the packer says about a launcher's payload: where the XZ stream lies in the file.
struct PayloadLocation {
  // xz_size counts the compressed bytes as they lie in the file from offset on, payload_size the
  // archive's bytes once decoded. Both sizes stay 0 until their lines have been read.
  std::uint64_t offset = 0, xz_size = 0, payload_size = 0;
};

PayloadLocation locate_payload(const fs::path& exe) {
  auto result = run(packer_path(), RunOptions{.args = {"inspect", exe.string()}, .env = current_environment()});
  if (result.exit_status != 0) throw std::runtime_error("inspect failed: " + result.err);
  PayloadLocation where;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "payload_size:") {
      words >> where.payload_size;
    } else if (key == "payload_xz:") {
      // The line reads "payload_xz: N bytes at file offset X": the four words between the two
      // numbers go into strings that are not used again.
      std::string bytes, at, file, offset;
      words >> where.xz_size >> bytes >> at >> file >> offset >> where.offset;
    }
  }
  // A size still at 0 means that its line was absent or did not parse. Throwing here keeps a
  // caller from patching the launcher at a made-up place.
  if (where.xz_size == 0 || where.payload_size == 0) throw std::runtime_error("no payload in: " + result.out);
  return where;
}

// Overwrites bytes in place. Opening for both reading and writing keeps the content, where writing
// alone would truncate the file, and it does not create a missing one. A failed open or seek
// leaves the stream in a failed state, so the one check at the end covers them too.
void patch_file(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot patch " + path.string());
}

// Decodes the whole stream in one call into a buffer of size bytes, which must be the payload_size
// that inspect reports: a smaller buffer makes the decoder fail and this throw, a larger one would
// keep zeros at its end. The memory limit of UINT64_MAX means none.
std::string decode_xz(std::string_view stream, std::uint64_t size) {
  std::string out(size, '\0');
  std::uint64_t memlimit = UINT64_MAX;
  std::size_t in_pos = 0, out_pos = 0;
  if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, reinterpret_cast<const std::uint8_t*>(stream.data()), &in_pos,
                                stream.size(), reinterpret_cast<std::uint8_t*>(out.data()), &out_pos,
                                out.size()) != LZMA_OK)
    throw std::runtime_error("cannot decode the payload");
  return out;
}

// Appends the value with its lowest byte first, the order in which XZ stores a CRC32: 0x11223344
// becomes 44 33 22 11.
void put_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// One XZ stream (CRC32, LZMA2, one block) holding data and exactly `target` bytes long: the
// difference is taken up by zeros in the block header. Absent when it cannot be made that long.
std::optional<std::string> xz_of_size(std::string_view data, std::size_t target) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 9);
  // Preset 9 brings a dictionary of 64 MiB; this cuts it to 1 MiB. The size is written into the
  // block header, and a decoder has to set aside that much. The filter list below points at
  // options, so the change must come before encoding.
  options.dict_size = 1 << 20;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Leaves room for data that does not compress: half as much again and 4096 bytes, so 5596 for
  // 1000 bytes of input. If even that is too little, the encoder reports an error and the result
  // is absent.
  std::string raw(data.size() + data.size() / 2 + 4096, '\0');
  std::size_t raw_size = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<std::uint8_t*>(raw.data()), &raw_size, raw.size()) != LZMA_OK)
    return std::nullopt;
  raw.resize(raw_size);
  // The data is compressed once, and each round only lengthens the block header. XZ counts that
  // header in steps of four bytes up to 1024, so a smallest header of 20 bytes can take up at most
  // 1004 bytes of difference; anything beyond that needs other data, which replace_magic supplies.
  for (std::uint32_t padding = 0; padding <= LZMA_BLOCK_HEADER_SIZE_MAX; padding += 4) {
    lzma_block block{};
    block.version = 0;
    block.check = LZMA_CHECK_CRC32;
    block.filters = filters;
    block.compressed_size = raw.size();
    block.uncompressed_size = data.size();
    // Sets header_size to the smallest header that holds the filters and the two sizes given
    // above. The padding is added after it because this call would overwrite it, and the header
    // encoder then fills the extra bytes with zeros.
    if (lzma_block_header_size(&block) != LZMA_OK) return std::nullopt;
    block.header_size += padding;
    if (block.header_size > LZMA_BLOCK_HEADER_SIZE_MAX) return std::nullopt;
    std::string header(block.header_size, '\0');
    if (lzma_block_header_encode(&block, reinterpret_cast<std::uint8_t*>(header.data())) != LZMA_OK)
      return std::nullopt;

    // The index records the block's unpadded size, which includes the header, so it has to be
    // built again for every padding. Its own length can change with the numbers it holds, which is
    // why the finished stream is measured each time and not calculated.
    lzma_index* index = lzma_index_init(nullptr);
    if (!index || lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block), data.size()) != LZMA_OK)
      return std::nullopt;
    std::string index_bytes(lzma_index_size(index), '\0');
    std::size_t index_pos = 0;
    lzma_ret encoded = lzma_index_buffer_encode(index, reinterpret_cast<std::uint8_t*>(index_bytes.data()), &index_pos,
                                                index_bytes.size());
    lzma_stream_flags flags{};
    flags.version = 0;
    flags.check = LZMA_CHECK_CRC32;
    // The footer stores the index's size so that a reader can find the index from the end of the
    // stream. It has to be read before the index is freed on the next line.
    flags.backward_size = lzma_index_size(index);
    lzma_index_end(index, nullptr);
    std::string head(LZMA_STREAM_HEADER_SIZE, '\0'), foot(LZMA_STREAM_HEADER_SIZE, '\0');
    if (encoded != LZMA_OK ||
        lzma_stream_header_encode(&flags, reinterpret_cast<std::uint8_t*>(head.data())) != LZMA_OK ||
        lzma_stream_footer_encode(&flags, reinterpret_cast<std::uint8_t*>(foot.data())) != LZMA_OK)
      return std::nullopt;

    // A block's compressed data is filled up with zeros to a multiple of four before its check.
    // The stream header is 12 bytes and the block header a multiple of four, so the whole string's
    // length can be tested: 12 + 20 + 1001 = 1033 bytes get three zeros and become 1036.
    std::string stream = head + header + raw;
    while (stream.size() % 4) stream.push_back('\0');
    // The check covers the uncompressed data, not the bytes just appended.
    put_le32(stream, lzma_crc32(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), 0));
    stream += index_bytes + foot;
    if (stream.size() == target) return stream;
    // The stream gets longer with each round, so once it is past the target no later padding can
    // meet it.
    if (stream.size() > target) return std::nullopt;
  }
  return std::nullopt;
}

// Replaces the launcher's payload by a valid stream of the same length whose archive starts
// with other bytes than the magic. Zeroing part of the archive makes the stream short enough.
void replace_magic(const fs::path& exe) {
  const auto where = locate_payload(exe);
  const std::string launcher = read_file(exe);
  // The original archive is the starting point, so that everything but the first byte and the
  // zeroed stretch stays as the packer wrote it.
  std::string archive = decode_xz(std::string_view(launcher).substr(where.offset, where.xz_size), where.payload_size);
  archive[0] = 'X';
  // Each round zeroes 64 bytes more, which tends to shorten the compressed stream until the header
  // padding can make up the exact difference. The first round zeroes nothing. Bytes 1 to 4 and at
  // least the last six bytes of the archive are left alone.
  for (std::size_t zeroed = 0; zeroed + 10 < archive.size(); zeroed += 64) {
    std::string attempt = archive;
    std::fill_n(attempt.begin() + 5, zeroed, '\0');
    if (auto stream = xz_of_size(attempt, where.xz_size)) {
      // The length must be the same because the stream is written over the old one: the place and
      // sizes the launcher holds for its payload then still fit.
      patch_file(exe, where.offset, *stream);
      return;
    }
  }
  throw std::runtime_error("no stream of the payload's length");
}

bool has_strace() { return find_program("strace").has_value(); }

// ---- first and warm runs ----

TEST(InstallE2E, FirstRunUnpacksEveryFileThenLaunches) {
  // Three files at the edges of what unpacking handles: one without content, one that is read-only
  // and one that is executable.
  PackedLauncher launcher({}, [](const fs::path& release) {
    write_file(release / "lib/empty.txt", "");
    write_file(release / "releases/read_only", "ro", fs::perms(0444));
    write_file(release / "bin/tool", "#!/bin/sh\n", fs::perms(0755));
  });
  // Set after the release tree was made, so that it acts on what the launcher creates and not on
  // the files compared against. Of the modes above, 0444 becomes 0440 and 0755 becomes 0750.
  ScopedUmask umask(027);
  auto result = launcher.run();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_record(launcher.record_file())) << "the runtime started";

  // Every file of the release, with its content and its mode less the umask; the metadata file last.
  auto installed = tree(launcher.install_dir());
  auto released = tree(launcher.release_dir());
  for (const auto& [path, mode] : released) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(installed.count(path));
    if (S_ISDIR(mode)) {
      // Directories are held to 0777 less the umask, whatever mode they have in the release.
      EXPECT_EQ(installed[path], mode_t(040750));
    } else {
      EXPECT_EQ(installed[path], mode & ~mode_t(027));
      EXPECT_TRUE(same_content(launcher.install_dir() / path, launcher.release_dir() / path));
    }
    // Each path found is struck off, so what is left after the loop is exactly what the launcher
    // added to the release.
    installed.erase(path);
  }
  // Beside the release: the metadata file and the empty marker of the build it came from.
  EXPECT_EQ(installed, (std::map<std::string, mode_t>{{"_metadata.json", 0100640}, {launcher.build_marker(), 0100640}}))
      << "nothing else in it";
  EXPECT_EQ(read_file(launcher.install_dir() / launcher.build_marker()), "");
  auto meta = launcher.run(RunOptions{.args = {"maintenance", "meta"}});
  EXPECT_EQ(read_file(launcher.install_dir() / "_metadata.json"), meta.out);

  // The base holds the installation and its lock file only.
  EXPECT_EQ(tree(launcher.base()).count(launcher.release_shape().install_dir_name() + ".lock"), 1u);
  EXPECT_TRUE(S_ISREG(status_of(launcher.base() / (launcher.release_shape().install_dir_name() + ".lock")).st_mode));

  // The loader: complete, executable by everyone whatever the umask, writable by its owner only.
  auto loader = status_of(launcher.loader().deployed_path());
  // 0100000 is a regular file, 01000 the sticky bit and 0755 the permissions; the umask of 027
  // still in force here would have left 0750.
  EXPECT_EQ(loader.st_mode, mode_t(0101755)) << "sticky, so that a cleaner of /tmp passes over it";
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries.
  EXPECT_TRUE(read_file(launcher.loader().deployed_path()) == read_file(launcher.loader().image()));
}

// System calls of the launcher itself, one per line, up to its exec of the runtime.
std::vector<std::string> traced_launch(const PackedLauncher& launcher, const std::string& calls) {
  const fs::path log = launcher.root() / "strace.log";
  RunOptions options;
  // Without -s strace cuts strings off at 32 characters, which would lose the ends of long paths.
  // There is no -f, so the calls of child processes are not in the log. The execve calls are
  // traced in addition to those asked for, because the loop below finds the launcher's beginning
  // and end by them.
  options.args = {"-o", log.string(), "-s", "4096", "-e", "trace=execve," + calls, launcher.exe().string()};
  options.env = launcher.env(launcher.record_file());
  auto result = run(*find_program("strace"), options);
  if (result.exit_status != 0) throw std::runtime_error("traced run failed: " + result.err);
  std::vector<std::string> lines;
  std::istringstream in(read_file(log));
  int execs = 0;
  for (std::string line; std::getline(in, line);) {
    // The first execve is strace starting the launcher, the second the launcher starting the
    // runtime. A log of execve, openat, flock, execve, openat thus gives the openat and the flock
    // between the two.
    if (line.starts_with("execve(") && ++execs == 2) break;
    if (execs == 1 && !line.starts_with("execve(")) lines.push_back(line);
  }
  return lines;
}

// The first run installs. The second has to leave each inode and modification time as it was, and
// a third one under strace shows that nothing was even tried. The comparison of files comes before
// the skip, so it counts on machines without strace too.
TEST(InstallE2E, WarmRunDecodesAndWritesNothing) {
  PackedLauncher launcher;
  ASSERT_EQ(launcher.run().exit_status, 0);
  std::map<std::string, std::pair<ino_t, std::int64_t>> before;
  auto stamp = [](const fs::path& p) {
    auto st = status_of(p);
    // The inode shows a file that was replaced, the time one that was rewritten in place. The time
    // is in nanoseconds, so 2 s and 5 ns give 2000000005 and two writes within one second can
    // still be told apart.
    return std::pair(st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  };
  for (const auto& [path, mode] : tree(launcher.install_dir())) before[path] = stamp(launcher.install_dir() / path);
  const auto loader_before = stamp(launcher.loader().deployed_path());

  auto result = launcher.run();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  for (const auto& [path, st] : before) EXPECT_EQ(stamp(launcher.install_dir() / path), st) << path;
  EXPECT_EQ(stamp(launcher.loader().deployed_path()), loader_before);

  if (!has_strace()) GTEST_SKIP() << "strace is not installed";
  // The *at forms too: aarch64 has only those.
  auto calls = traced_launch(launcher, "openat,mkdir,mkdirat,flock,unlink,unlinkat,rename,renameat,renameat2,syncfs");
  int mkdirs = 0;
  for (const auto& line : calls) {
    SCOPED_TRACE(line);
    // The flag shows in the traced arguments whether or not the file existed, so even an open that
    // would have created nothing fails the test.
    EXPECT_EQ(line.find("O_CREAT"), std::string::npos) << "nothing is created";
    // The one lock a warm run takes: its installation's, shared, until the runtime replaces it.
    if (line.starts_with("flock")) {
      EXPECT_NE(line.find("LOCK_SH"), std::string::npos);
    }
    EXPECT_FALSE(line.starts_with("unlink") || line.starts_with("rename") || line.starts_with("syncfs"));
    // A mkdir that fails because the directory exists is in the log as well, so the launcher must
    // look first and not just try.
    if (line.starts_with("mkdir")) ++mkdirs;
  }
  EXPECT_EQ(mkdirs, 0) << "the base and the installation directory are there already";
}

// ---- damaged and incomplete executables ----

std::string damaged_line(const fs::path& exe) {
  // The last line that both damaged payload tests expect; the error lines before it tell the two
  // cases apart.
  return "[!] " + exe.string() +
         ": the executable is damaged: the release it carries does not unpack; replace it with a complete, undamaged "
         "copy\n";
}

// Where the packer says an item lies in the file: "<name>: N bytes at file offset X".
struct ItemPlace {
  std::uint64_t offset = 0, size = 0;
};
ItemPlace item_place(const fs::path& exe, std::string_view item) {
  auto result = run(packer_path(), RunOptions{.args = {"inspect", exe.string()}, .env = current_environment()});
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // The colon belongs to the comparison, so that an item whose name merely begins with the one
    // asked for does not match.
    if (!line.starts_with(std::string(item) + ":")) continue;
    auto at = line.find("file offset ");
    // 12 is the length of "file offset ". std::stoull skips leading blanks and stops at the first
    // character that is no digit, so "loader_xz: 300 bytes at file offset 4096" gives offset 4096
    // and size 300.
    if (at != std::string::npos)
      return {std::stoull(line.substr(at + 12)), std::stoull(line.substr(line.find(':') + 1))};
  }
  throw std::runtime_error("no " + std::string(item) + " in: " + result.out);
}

TEST(InstallE2E, ExecutableCutShortSaysSoBeforeAnything) {
  // qemu maps the segments itself and faults on a page beyond the file's end, where the kernel
  // clears it.
  if (under_emulation()) GTEST_SKIP() << "under emulation: qemu ends a launcher cut short by SIGBUS";
  PackedLauncher launcher;
  const auto size = fs::file_size(launcher.exe());
  // The symbol and section tables come last and are not loaded: the cuts reach into the items.
  const auto [loader, loader_size] = item_place(launcher.exe(), "loader_xz");
  const auto loader_end = loader + loader_size;
  const auto payload = locate_payload(launcher.exe());
  // Each value is the number of bytes left: up to the loader's end, 1000 bytes into the loader,
  // and half way through the payload's stream. The first leaves the loader whole, and the launcher
  // must refuse it all the same.
  for (std::uintmax_t kept : {loader_end, loader + 1000, payload.offset + payload.xz_size / 2}) {
    const auto cut = size - kept;
    SCOPED_TRACE(cut);
    const fs::path copy = launcher.root() / "cut";
    // Every round starts from the whole launcher again; the copy shortened in the round before is
    // overwritten.
    fs::copy_file(launcher.exe(), copy, fs::copy_options::overwrite_existing);
    fs::resize_file(copy, size - cut);
    auto result = e2e::run(copy, RunOptions{.env = launcher.env(launcher.record_file())});
    // The launcher has to notice the short file and exit by itself. Touching a mapped page beyond
    // the file's end would end it by SIGBUS, which would show here.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "error: InvalidExe\n[!] " + copy.string() +
                              ": the executable is incomplete: the file ends before the items it carries; replace it "
                              "with a complete, undamaged copy\n");
    EXPECT_FALSE(fs::exists(launcher.base()));
    EXPECT_FALSE(fs::exists(launcher.loader().deployed_path()));
  }
}

TEST(InstallE2E, DamagedLoaderImageIsWrittenNowhere) {
  PackedLauncher launcher;
  const auto offset = item_place(launcher.exe(), "loader_xz").offset + 5000;
  std::string byte = read_file(launcher.exe()).substr(offset, 1);
  // Flipping one bit gives another byte whatever was there, 0x41 becoming 0x40 for instance, where
  // writing a fixed value might change nothing.
  byte[0] ^= 0x01;
  patch_file(launcher.exe(), offset, byte);
  const std::string line = "error: CorruptedData\n[!] " + launcher.exe().string() +
                           ": the executable is damaged: the loader it carries does not match its digest; replace it "
                           "with a complete, undamaged copy\n";
  auto result = launcher.run();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, line);
  EXPECT_FALSE(fs::exists(launcher.loader().deployed_path()));
  EXPECT_FALSE(fs::exists(launcher.install_dir())) << "nothing unpacked";

  // The good file of the superuser that every user relies on stays as it is.
  fs::copy_file(launcher.loader().image(), launcher.loader().deployed_path());
  // 0775 is not the mode a deployment leaves (01755), so a launcher that replaced the file or
  // corrected its mode would show in the inode or the mode compared below.
  fs::permissions(launcher.loader().deployed_path(), fs::perms(0775));
  const auto before = status_of(launcher.loader().deployed_path());
  result = launcher.run();
  EXPECT_EQ(result.err, line);
  const auto after = status_of(launcher.loader().deployed_path());
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(read_file(launcher.loader().deployed_path()), read_file(launcher.loader().image()));
}

// A newly opened file gets the lowest free descriptor. With 0 and 1 closed, a file the launcher
// opens could therefore become its standard input or output and take in what is printed there.
// Both runs are tried because they open different files.
TEST(InstallE2E, ClosedStandardDescriptorsBecomeDevNull) {
  PackedLauncher launcher;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "warm run");
    auto result = launcher.run(RunOptions{.input = RunOptions::Input::Closed, .output = RunOptions::Output::Closed});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    auto record = read_record(launcher.record_file());
    ASSERT_TRUE(record);
    EXPECT_NE(std::ranges::find(record->fds, 0), record->fds.end()) << "the runtime has a standard input";
    EXPECT_NE(std::ranges::find(record->fds, 1), record->fds.end()) << "the runtime has a standard output";
  }
  // No installed file took a standard descriptor's number and received a message.
  const std::string marker = launcher.build_marker();
  // The metadata file and the build marker are left out because the release has no counterpart to
  // compare them with.
  for (const auto& [path, mode] : tree(launcher.install_dir()))
    if (S_ISREG(mode) && !path.ends_with("_metadata.json") && path != marker) {
      EXPECT_TRUE(same_content(launcher.install_dir() / path, launcher.release_dir() / path)) << path;
    }
}

// ---- damaged payloads ----

TEST(InstallE2E, CorruptStreamEndsWithTheDecodeLine) {
  PackedLauncher launcher;
  const auto where = locate_payload(launcher.exe());
  std::string byte = read_file(launcher.exe()).substr(where.offset + where.xz_size / 2, 1);
  // The byte lies in the middle of the stream, so the stream's header is intact and the decoder
  // starts before it meets the damage.
  byte[0] ^= 0x20;
  patch_file(launcher.exe(), where.offset + where.xz_size / 2, byte);
  // The second run meets whatever the first one left behind, and has to fail in the same way and
  // not take it for an installation.
  for (int run = 0; run < 2; ++run) {
    auto result = launcher.run();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: XZ/LZMA Decode Failed: 7\nerror: ParseError\n" + damaged_line(launcher.exe()));
    EXPECT_FALSE(fs::exists(launcher.install_dir())) << "no empty directory left";
    EXPECT_FALSE(read_record(launcher.record_file()));
  }
}

TEST(InstallE2E, WrongMagicIsABadHeader) {
  PackedLauncher launcher;
  // The new payload is a valid stream, so decoding succeeds and no decode line is expected, unlike
  // in the test above; it is the archive's first byte that is refused.
  replace_magic(launcher.exe());
  auto result = launcher.run();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: BadHeader\n" + damaged_line(launcher.exe()));
  EXPECT_FALSE(fs::exists(launcher.install_dir()));
  EXPECT_FALSE(read_record(launcher.record_file()));
}

// ---- memory ----

// A memory cgroup of the v1 controller (or of v2 where that is mounted), made for one test and
// removed with it; launchers run inside it through a shell that moves itself in first.
class MemoryCgroup {
public:
  // Tries the v1 hierarchy, then v2. When no group can be made, and without root, path_ stays
  // empty, so a caller must ask made() before run().
  explicit MemoryCgroup(std::uint64_t limit) {
    // The limit is part of the name because one test makes two groups in the same process.
    const std::string name = "mendro-test-" + std::to_string(::getpid()) + "-" + std::to_string(limit);
    if (::geteuid() != 0) return;
    for (auto [mount, file] : {std::pair{"/sys/fs/cgroup/memory", "memory.limit_in_bytes"},
                               std::pair{"/sys/fs/cgroup", "memory.max"}}) {
      // A mounted hierarchy has cgroup.procs in its root. Where v1 is in use, /sys/fs/cgroup may
      // be a plain directory of mounts without that file, and is passed over.
      if (!fs::exists(fs::path(mount) / "cgroup.procs")) continue;
      const fs::path dir = fs::path(mount) / name;
      if (::mkdir(dir.c_str(), 0755) != 0) continue;
      std::ofstream(dir / file) << limit;
      // The group counts as made when the limit reads back unchanged. The kernel rounds limits to
      // whole pages, so the limit given must be a multiple of the page size, as 6 MiB and 48 MiB
      // are.
      if (fs::exists(dir / file) && std::stoull(read_file(dir / file)) == limit) {
        path_ = dir;
        return;
      }
      ::rmdir(dir.c_str());
    }
  }
  // The kernel removes a group once no process is left in it, so whatever was started inside must
  // have ended by now.
  ~MemoryCgroup() {
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  // A copy would remove the same directory a second time.
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;
  bool made() const { return !path_.empty(); }

  RunResult run(const PackedLauncher& launcher) const {
    RunOptions options;
    // After -c and the script, the next argument becomes $0 (the group's process list) and the one
    // after it $1 (the launcher). The shell writes its own pid to the list, and exec keeps that
    // pid, so the launcher is under the limit from its first instruction. If the move fails, &&
    // keeps it from running without a limit.
    options.args = {"-c", "echo $$ >\"$0\" && exec \"$1\"", (path_ / "cgroup.procs").string(), launcher.exe().string()};
    options.env = launcher.env();
    return e2e::run("/bin/sh", options);
  }

private:
  fs::path path_;
};

// Three files of 32 MB that compress to about a third: an archive several times the cgroup's limit.
void large_files(const fs::path& release) {
  // A fixed seed gives the same bytes on every run. It is carried on from file to file, so the
  // three do not start alike.
  std::uint32_t seed = 7;
  for (int i = 0; i < 3; ++i) {
    std::string data(32'000'000, '\0');
    for (auto& c : data) {
      // The arithmetic wraps at 32 bits. From seed 7 the first step gives 3429651764; shifted
      // right by 16 that is 52332, whose remainder by 16 is 12, so the first byte is 'm'.
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>("abcdefghijklmnop"[(seed >> 16) % 16]);
    }
    write_file(release / "lib/quarn_cli-0.1.0/priv" / ("weights" + std::to_string(i) + ".bin"), data);
  }
}

TEST(InstallE2E, FirstRunInsideAMemoryCgroupSmallerThanTheArchive) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a memory cgroup needs root";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized launcher's own shadow memory and quarantine do not fit a small memory limit";
#endif
  if (under_emulation()) GTEST_SKIP() << "under emulation the group counts the emulator's own memory too";
  PackedLauncher launcher({}, large_files);
  const auto where = locate_payload(launcher.exe());
  // The three files alone are 96,000,000 bytes, so a smaller archive would mean that they were not
  // packed and the limits below would prove nothing.
  ASSERT_GT(where.payload_size, 90'000'000u);

  // 3 MiB blocks: one decoder and one block take 6 MiB and 64 KiB, which a 6 MiB group cannot give.
  {
    MemoryCgroup tiny(6u << 20);
    if (!tiny.made()) GTEST_SKIP() << "no memory cgroup can be made here";
    auto result = tiny.run(launcher);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    // The 6 MiB and 64 KiB are rounded up to 7 MiB in the message. How much the process may still
    // take varies from run to run, so the line is compared up to that number and after it.
    const std::string expected = "error: OutOfMemory\n[!] " + launcher.exe().string() +
                                 ": unpacking needs 7 MiB of memory for one block and its decoder, and this process "
                                 "may take only ";
    EXPECT_TRUE(result.err.starts_with(expected)) << result.err;
    EXPECT_TRUE(result.err.ends_with(" MiB more (its memory cgroup's limit, RLIMIT_AS or MemAvailable); run it again "
                                     "with more memory\n"))
        << result.err;
    EXPECT_FALSE(fs::exists(launcher.install_dir() / "_metadata.json"));
    EXPECT_FALSE(read_record(launcher.record_file()));
  }

  // A limit of 48 MiB, half the archive: the first run installs and launches, as tar would.
  MemoryCgroup small(48u << 20);
  // An assertion and not a skip: the first group could be made, so this machine is known to allow
  // it.
  ASSERT_TRUE(small.made());
  auto result = small.run(launcher);
  ASSERT_EQ(result.exit_status, 0) << result.err << " (signal " << result.signal << ")";
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_record(launcher.record_file()));
  for (int i = 0; i < 3; ++i) {
    const std::string name = "lib/quarn_cli-0.1.0/priv/weights" + std::to_string(i) + ".bin";
    EXPECT_TRUE(read_file(launcher.install_dir() / name) == read_file(launcher.release_dir() / name)) << name;
  }
}

// ---- interrupted and concurrent first runs ----

// Forty more files, every other one read-only, so that an interrupted run leaves read-only files.
void many_files(const fs::path& release) {
  for (int i = 0; i < 40; ++i) {
    char name[16];
    // Two digits keep the names in the order of their numbers, so f30 follows thirty others when
    // they are unpacked by name.
    std::snprintf(name, sizeof name, "f%02d", i);
    // Length and letter depend on the number, so that files swapped or cut short are noticed: f07
    // is 107 times 'h' and read-only, f30 is 130 times 'e' and writable.
    write_file(release / "lib/extra" / name, std::string(100 + i, char('a' + i % 26)), fs::perms(i % 2 ? 0444 : 0644));
  }
}

TEST(InstallE2E, RunKilledWhileUnpackingIsCompletedByTheNext) {
  if (!has_strace()) GTEST_SKIP() << "strace is not installed";
  PackedLauncher launcher({}, many_files);
  // The superuser is not held back by permission bits, so the read-only files left behind test the
  // next run only when an ordinary user makes it.
  give_tree(launcher.root(), kUnprivilegedId);
  // The loader first, so that the killed run does nothing but unpack.
  ASSERT_EQ(launcher.run(RunOptions{.args = {"maintenance", "directory"}, .unprivileged = true}).exit_status, 0);

  // Killed at the creation of the 31st extra file, as a power cut or an impatient user would. The
  // release is unpacked beside the installation, into the staging directory.
  const fs::path staging = launcher.base() / (".stage-" + launcher.release_shape().install_dir_name());
  RunOptions killed;
  // -P narrows the trace to calls that name f30, so the first openat it sees is the one that
  // creates the file. -f follows the launcher's threads and children, so it does not matter which
  // of them unpacks that file.
  killed.args = {"-f",
                 "-o",
                 "/dev/null",
                 "-P",
                 (staging / "lib/extra/f30").string(),
                 "-e",
                 "trace=openat",
                 "-e",
                 "inject=openat:signal=SIGKILL:when=1",
                 launcher.exe().string()};
  killed.env = launcher.env(launcher.record_file());
  killed.unprivileged = true;
  auto interrupted = run(*find_program("strace"), killed);
  // strace ends the way the program it traced did: by the same signal, or with 128 + 9 = 137 when
  // the end is passed on as an exit status.
  EXPECT_TRUE(interrupted.signal == SIGKILL || interrupted.exit_status == 128 + SIGKILL) << interrupted.err;
  auto left = tree(staging);
  ASSERT_TRUE(std::any_of(left.begin(), left.end(), [](auto& e) { return e.second == mode_t(0100444); }))
      << "a read-only file was left behind";
  // Of the release, nothing is under the installation directory: at most the build's marker.
  for (const auto& [path, mode] : tree(launcher.install_dir()))
    EXPECT_TRUE(path.starts_with("_payload-")) << path;
  EXPECT_FALSE(read_record(launcher.record_file()));

  // The next run, by the same unprivileged user, unpacks everything again and launches.
  auto result = launcher.run(RunOptions{.unprivileged = true});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_record(launcher.record_file()));
  for (const auto& [path, mode] : tree(launcher.release_dir())) {
    if (S_ISDIR(mode)) continue;
    EXPECT_TRUE(same_content(launcher.install_dir() / path, launcher.release_dir() / path)) << path;
    // The whole mode is compared without taking off a umask, which fits one such as 022 that
    // removes nothing from 0644, 0444 or 0755.
    EXPECT_EQ(status_of(launcher.install_dir() / path).st_mode, mode) << path;
  }
  EXPECT_TRUE(fs::exists(launcher.install_dir() / "_metadata.json"));
  EXPECT_FALSE(fs::exists(staging)) << "the killed run's staging directory is swept";
}

TEST(InstallE2E, SixteenFirstRunsAtOnceAllLaunch) {
  PackedLauncher launcher({}, many_files);
  constexpr int kRuns = 16;
  // Sized before the threads start: each writes its own element, so no lock is needed, and the
  // results are read after all have been joined.
  std::vector<RunResult> results(kRuns);
  std::latch start(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      RunOptions options;
      // A record file for each run, since with a shared one a single started runtime could pass
      // for all sixteen.
      options.env = launcher.env(launcher.root() / ("record-" + std::to_string(i)));
      // Holds every thread until the last has arrived, so that the launchers start as close
      // together as possible and really compete for the lock and the loader path.
      start.arrive_and_wait();
      results[i] = launcher.run(options);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(results[i].exit_status, 0);
    EXPECT_EQ(results[i].out + results[i].err, "");
    EXPECT_TRUE(read_record(launcher.root() / ("record-" + std::to_string(i))));
  }
  for (const auto& [path, mode] : tree(launcher.release_dir())) {
    if (S_ISDIR(mode)) continue;
    EXPECT_TRUE(same_content(launcher.install_dir() / path, launcher.release_dir() / path)) << path;
  }
  // One installation and its lock, no leftovers of the loader's deployment.
  EXPECT_EQ(tree(launcher.base()).size(), tree(launcher.install_dir()).size() + 2);
  // Looks for names that continue the deployed path with a dot. That path is this test's alone, so
  // what other tests have in /tmp is not counted.
  auto tmp_leftovers = 0;
  for (const auto& e : fs::directory_iterator("/tmp"))
    if (e.path().string().starts_with(launcher.loader().deployed_path() + ".")) ++tmp_leftovers;
  EXPECT_EQ(tmp_leftovers, 0);
}

TEST(InstallE2E, InstalledTreeMadeReadOnlyStillLaunches) {
  PackedLauncher launcher;
  // Run as an ordinary user, because write permissions taken away would not stop the superuser.
  give_tree(launcher.root(), kUnprivilegedId);
  ASSERT_EQ(launcher.run(RunOptions{.unprivileged = true}).exit_status, 0);
  for (const auto& e : fs::recursive_directory_iterator(launcher.home()))
    fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove | fs::perm_options::nofollow);
  // The loop above covers what lies below the home directory but not the directory itself.
  fs::permissions(launcher.home(), fs::perms(0555));
  // The first run's record would otherwise pass for the second's. It lies outside the home
  // directory, so it can still be written.
  fs::remove(launcher.record_file());
  auto result = launcher.run(RunOptions{.unprivileged = true});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_TRUE(read_record(launcher.record_file()));
}

// ---- the loader path ----

TEST(InstallE2E, LoaderPathTakenByALinkOrAnotherUsersFileGivesALoaderOfItsOwn) {
  PackedLauncher launcher;
  const std::string loader = launcher.loader().deployed_path();
  const fs::path target = launcher.root() / "target";
  // Where the launcher puts a loader when it cannot use the shared path: in the installation,
  // under the same file name.
  const fs::path own = launcher.install_dir() / fs::path(loader).filename();
  struct Case {
    const char* name;
    std::function<void()> place;
  } cases[] = {
      {"symbolic link", [&] { fs::create_symlink(target, loader); }},
      {"link to a missing file", [&] { fs::create_symlink(launcher.root() / "missing", loader); }},
      {"another user's file with the right bytes",
       [&] {
         fs::copy_file(launcher.loader().image(), loader);
         fs::permissions(loader, fs::perms(0755));
         if (::chown(loader.c_str(), 12345, 12345) != 0) throw std::runtime_error("chown");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, so that a launcher which wrote through the link would show as
    // changed content below.
    write_file(target, "the target");
    c.place();
    const auto before = status_of(loader);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run == 0 ? "first run" : "warm run");
      auto result = launcher.run();
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.out + result.err, "");
      EXPECT_TRUE(read_record(launcher.record_file())) << "the runtime ran through the installation's own loader";
    }
    const auto after = status_of(loader);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(read_file(target), "the target");
    EXPECT_EQ(read_file(own), read_file(launcher.loader().image()));
    // Three things have to agree: the loader file itself, the path noted in _loader, and the
    // interpreter named in erlexec, which is the one the kernel goes by.
    EXPECT_EQ(read_file(launcher.install_dir() / "_loader"), own.string());
    EXPECT_EQ(interpreter_of(launcher.install_dir() / launcher.release_shape().erlexec_path()), own.string());

    // A warm run puts a removed own loader back where the installation expects it.
    fs::remove(own);
    auto again = launcher.run();
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(read_file(own), read_file(launcher.loader().image()));

    // Uninstalling ends the case, so that the next one begins with a true first run.
    auto removed = launcher.run(
        RunOptions{.args = {"maintenance", "uninstall"}, .input = RunOptions::Input::Bytes, .stdin_bytes = "y\n"});
    EXPECT_EQ(removed.exit_status, 0) << removed.err;
    EXPECT_FALSE(fs::exists(launcher.install_dir())) << "the own loader went with the installation";
    EXPECT_EQ(status_of(loader).st_ino, before.st_ino);
    // Clears the path for the next case, whose link or copy could not be made while something is
    // there.
    fs::remove(loader);
  }
}

TEST(InstallE2E, LoaderDeployedByRootServesAnUnprivilegedUser) {
  PackedLauncher launcher;
  {
    // With a mode that followed this umask the loader would be 0700, and nobody but root could run
    // it.
    ScopedUmask umask(077);
    ASSERT_EQ(launcher.run(RunOptions{.args = {"maintenance", "directory"}}).exit_status, 0);
  }
  const auto deployed = status_of(launcher.loader().deployed_path());
  ASSERT_EQ(deployed.st_uid, 0u);
  ASSERT_EQ(deployed.st_mode, mode_t(0101755));
  // Drops whatever root's run made in the home directory, so that the ordinary user installs from
  // nothing. The loader is in /tmp, outside the tree given away next, and stays root's.
  fs::remove_all(launcher.home() / ".local");
  give_tree(launcher.root(), kUnprivilegedId);

  auto result = launcher.run(RunOptions{.unprivileged = true});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_record(launcher.record_file())) << "the runtime ran through root's loader";
  const auto after = status_of(launcher.loader().deployed_path());
  // The same inode and owner show that root's file was used as it stands and not deployed again.
  EXPECT_EQ(after.st_ino, deployed.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
}

// ---- older and newer installations ----

TEST(InstallE2E, OlderInstallationsGoNewerOnesStay) {
  auto release_shape = [](const char* version) {
    ReleaseShape s;
    s.app_version = version;
    return s;
  };
  PackedLauncher v010(release_shape("0.1.0")), v009(release_shape("0.0.9")), v020(release_shape("0.2.0"));
  ReleaseShape other_shape;
  other_shape.app_name = "other_app";
  other_shape.app_version = "0.0.1";
  PackedLauncher other(other_shape);
  const fs::path home = v010.home(), base = v010.base();
  auto run_in_shared_home = [&](const PackedLauncher& l) {
    auto env = l.env(l.record_file());
    // Relies on HOME being the first entry of the launcher's env(). All launchers then share one
    // base directory, without which none would see another's installation.
    env[0] = "HOME=" + home.string();
    return l.run(RunOptions{.env = env});
  };
  auto installed = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base))
      if (e.is_directory()) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };

  // 0.0.9 runs after 0.1.0, so an older launcher meets a newer installation. The other application
  // has the lowest version of all, which shows that the name is compared and not just the number.
  for (const PackedLauncher* l : {&v010, &v009, &other}) {
    auto r = run_in_shared_home(*l);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "a newer or another application's installation stays, silently";
  }
  EXPECT_EQ(installed(), (std::vector<std::string>{"other_app_erts-16.1.2_0.0.1", "quarn_cli_erts-16.1.2_0.0.9",
                                                   "quarn_cli_erts-16.1.2_0.1.0"}));

  auto newest = run_in_shared_home(v020);
  ASSERT_EQ(newest.exit_status, 0) << newest.err;
  std::vector<std::string> lines;
  std::istringstream err(newest.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // Both removals must be reported, but the test does not fix which comes first.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"[l] Uninstalled older version (v0.0.9)",
                                             "[l] Uninstalled older version (v0.1.0)"}));
  EXPECT_EQ(newest.out, "");
  EXPECT_TRUE(read_record(v020.record_file()));
  EXPECT_EQ(installed(), (std::vector<std::string>{"other_app_erts-16.1.2_0.0.1", "quarn_cli_erts-16.1.2_0.2.0"}));

  // An older launcher started again installs itself beside the newer one and leaves it alone.
  auto again = run_in_shared_home(v010);
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(installed(), (std::vector<std::string>{"other_app_erts-16.1.2_0.0.1", "quarn_cli_erts-16.1.2_0.1.0",
                                                   "quarn_cli_erts-16.1.2_0.2.0"}));
}

} // namespace
} // namespace mendro::e2e
