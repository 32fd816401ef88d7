/*
 * Follows a payload from its compressed stream to the installed directory, one layer at a time.
 * The first tests decode XZ streams, whole and damaged, into a buffer of the recorded size; the
 * next write single archive entries; the rest run install_payload and install_if_missing on an
 * Installation, which keeps archive, stream and loader together in a scratch directory. Failed
 * installations are also checked for what they leave behind. Cases that need a memory limit or a
 * mount run in a forked child that reports by exit status, with 99 for a setup that could not be
 * made.
 */
#include "install/installation.hpp"
#include "install/unpack.hpp"

#include <elf.h>
#include <lzma.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/directories.hpp"
#include "core/sha256.hpp"
#include "format/archive.hpp"
#include "format/interpreter_slot.hpp"
#include "format/loader_path.hpp"
#include "format/xz_stream.hpp"
#include "install/entry_file.hpp"
#include "install/loader_choice.hpp"
#include "support/capture.hpp"
#include "support/elf.hpp"
#include "support/files.hpp"
#include "support/xz.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using namespace testutil::xz_forge;
using testutil::CapturedFd;
using testutil::executable_naming;
using testutil::interpreter_of;
using testutil::read_file;
using testutil::ScratchDir;
using testutil::tree;

// Limits this process's address space to what it has mapped now and EXTRA bytes more.
bool limit_address_space_to_mapped_plus(rlim_t extra) {
  // Zero stands for a size that could not be read; the function then returns false and sets no
  // limit.
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    // The first field of statm is the whole mapped size, counted in pages, hence the
    // multiplication by the page size below.
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = rlim_t(pages) * ::sysconf(_SC_PAGESIZE) + extra;
  // Soft and hard limit are the same, so an unprivileged process cannot raise it again. Call this
  // in a forked child, never in the test process itself.
  const rlimit as{limit, limit};
  return pages != 0 && ::setrlimit(RLIMIT_AS, &as) == 0;
}

// Bytes that compress somewhat but not to nothing.
std::string sample(std::size_t size, std::uint32_t seed = 1) {
  std::string out(size, '\0');
  for (auto& c : out) {
    // The unsigned arithmetic wraps at 32 bits, which is defined, so a seed gives the same text on
    // every run and machine.
    seed = seed * 1103515245u + 12345u;
    // Uses the upper half because the low bits of such a generator repeat after a few steps. With
    // seed 1 the first step gives 1103527590, whose upper half is 16838; modulo 10 that is 8, the
    // newline.
    c = static_cast<char>("abcdefgh\n "[(seed >> 16) % 10]);
  }
  return out;
}

// The buffer's size is the size the decoder is told to expect, so a wrong OUT_SIZE is itself a
// failure case.
XzResult<> decode(std::string_view stream, std::size_t out_size, std::string* out = nullptr) {
  std::string buffer(out_size, '\0');
  auto decoded = decode_payload_into(stream, buffer);
  // Copied out after a failure too, so OUT then holds whatever the buffer held at that point.
  if (out) *out = buffer;
  return decoded;
}

// Whether the reader's fault names the part of the stream that holds byte AT.
bool names_the_part_of(const XzFault& fault, std::uint64_t at) { return fault.at <= at && at < fault.at + fault.size; }

TEST(DecodePayload, WholeStreamIntoTheWholeBuffer) {
  const std::string data = sample(700'000);
  struct Case {
    const char* name;
    std::string stream;
  } cases[] = {
      {"one block with sizes", xz(data)},
      {"one block without sizes", xz_streamed(data)},
      {"many blocks", xz_blocks(data, 64 * 1024)},
      {"no check", xz(data, LZMA_CHECK_NONE)},
      // Machine code's blocks: the branch converter of x86 or ARM64 in front of LZMA2.
      {"x86 converter", xz_with_filter(data, LZMA_FILTER_X86)},
      {"ARM64 converter", xz_with_filter(data, LZMA_FILTER_ARM64)},
  };
  for (auto& c : cases) {
    std::string out;
    EXPECT_TRUE(decode(c.stream, data.size(), &out)) << c.name;
    EXPECT_TRUE(out == data) << c.name;
  }
  // An empty payload is valid: no bytes decoded fill a buffer of no bytes.
  EXPECT_TRUE(decode(xz(""), 0));
}

// The index of the stream's last four bytes of block check (just before the index).
std::size_t stored_check_end(std::string_view stream) {
  // A stream ends with its last block, the index and a footer as long as the header, 12 bytes. The
  // footer's backward_size is the index's size. For 1000 bytes with an index of 8 the result is
  // 1000 - 12 - 8 = 980, one past the check, whose last byte is at 979. The stream must end
  // exactly with its footer, otherwise this aborts.
  lzma_stream_flags footer;
  if (lzma_stream_footer_decode(&footer, reinterpret_cast<const std::uint8_t*>(stream.data()) + stream.size() -
                                             LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
    std::abort();
  return stream.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
}

// The code of the launcher's decode failure line, and what the reader says is wrong where: the
// packer's words come from it alone.
TEST(DecodePayload, FailureCodesAndWhatIsWrongWhere) {
  const std::string data = sample(200'000);
  const std::string good = xz(data);

  std::string bad_check = good;
  // Only the stored check changes. The data still decodes to the right bytes, so the fault must be
  // BlockCheck and not BlockData.
  bad_check[stored_check_end(good) - 1] ^= 0x55;
  std::string flipped_data = good;
  flipped_data[good.size() / 2] ^= 0x10;
  // A reserved bit in the stream flags, with the header's own CRC32 made to match.
  std::string reserved = good;
  // The header is six magic bytes, two bytes of flags at 6 and 7, and their CRC32 at 8 to 11. With
  // a CRC32 that did not match, the header would count as damaged instead of unsupported.
  reserved[6] = 0x01;
  std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(reserved.data()) + 6, 2, 0);
  // The CRC32 is stored with its lowest byte first, so byte 8 + i takes bits 8 * i and up.
  for (int i = 0; i < 4; ++i) reserved[8 + i] = static_cast<char>(crc >> (8 * i));

  // Two whole streams, one after the other.
  const std::string two = good + xz(data);

  struct Case {
    const char* name;
    std::string stream;
    // Normally the true size. One byte less must give BufferFull and one byte more Corrupt,
    // although the stream itself is good in both. The two joined streams get room for both, so
    // that only the layout is wrong.
    std::size_t out_size;
    DecodeCode expected;
    XzFlaw flaw;
    // Offsets into the stream: 6 is the first flag byte, 12 the first byte of the first block's
    // header, right behind the stream header, and good.size() the first byte after the stream.
    // Empty where the place is not compared.
    std::optional<std::uint64_t> damaged_byte = {}; // which the part named holds
  } cases[] = {
      {"not an XZ stream", "TREVZ is an archive, not a stream", data.size(), DecodeCode::NotXz, XzFlaw::NotXz},
      {"CRC64 check", xz(data, LZMA_CHECK_CRC64), data.size(), DecodeCode::Unsupported, XzFlaw::UnsupportedCheck},
      {"SHA-256 check", xz(data, LZMA_CHECK_SHA256), data.size(), DecodeCode::Unsupported, XzFlaw::UnsupportedCheck},
      {"reserved stream flag", reserved, data.size(), DecodeCode::Unsupported, XzFlaw::UnsupportedFlags, 6},
      {"delta filter before LZMA2", xz_with_filter(data, LZMA_FILTER_DELTA), data.size(), DecodeCode::Unsupported,
       XzFlaw::UnsupportedFilters, 12},
      {"ARM filter before LZMA2", xz_with_filter(data, LZMA_FILTER_ARM), data.size(), DecodeCode::Unsupported,
       XzFlaw::UnsupportedFilters, 12},
      {"CRC32 of the data differs", bad_check, data.size(), DecodeCode::Corrupt, XzFlaw::BlockCheck,
       stored_check_end(good) - 1},
      {"damaged compressed data", flipped_data, data.size(), DecodeCode::Corrupt, XzFlaw::BlockData, good.size() / 2},
      {"input ends in the footer", good.substr(0, good.size() - 3), data.size(), DecodeCode::Corrupt,
       XzFlaw::Truncated},
      {"input ends in the data", good.substr(0, good.size() / 2), data.size(), DecodeCode::Corrupt, XzFlaw::Truncated},
      {"input ends in the header", good.substr(0, 8), data.size(), DecodeCode::Corrupt, XzFlaw::Truncated},
      {"bytes after the stream", good + "tail", data.size(), DecodeCode::Corrupt, XzFlaw::TrailingBytes, good.size()},
      {"a second stream after it", two, 2 * data.size(), DecodeCode::Corrupt, XzFlaw::Layout},
      {"archive longer than the buffer", good, data.size() - 1, DecodeCode::BufferFull, XzFlaw::RecordedSize},
      {"archive longer, streamed block", xz_streamed(data), data.size() - 1000, DecodeCode::BufferFull,
       XzFlaw::RecordedSize},
      {"archive longer, many blocks", xz_blocks(data, 16 * 1024), data.size() - 1, DecodeCode::BufferFull,
       XzFlaw::RecordedSize},
      // Ending before the buffer is full would leave bytes that were never decoded.
      {"stream shorter than the buffer", good, data.size() + 1, DecodeCode::Corrupt, XzFlaw::RecordedSize},
      {"stream shorter, many blocks", xz_blocks(data, 16 * 1024), data.size() + 4096, DecodeCode::Corrupt,
       XzFlaw::RecordedSize},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode(c.stream, c.out_size);
    // Ends the test at the first case that decodes after all, since error() below needs a failed
    // result.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().code, c.expected);
    EXPECT_EQ(decoded.error().flaw, c.flaw);
    if (c.damaged_byte) {
      EXPECT_TRUE(names_the_part_of(decoded.error(), *c.damaged_byte)) << describe_xz_fault(decoded.error());
    }
    EXPECT_FALSE(describe_xz_fault(decoded.error()).empty());
  }
}

TEST(DecodePayload, ADamagedBlockAmongManyFailsTheWhole) {
  const std::string data = sample(2'000'000, 5);
  const std::string good = xz_blocks(data, 64 * 1024);
  // One place near the start, one in the middle and one shortly before the last block's check, so
  // that first, inner and last blocks are all covered.
  for (std::size_t at : {std::size_t(100), good.size() / 3, stored_check_end(good) - 200}) {
    // A fresh copy each time, so that only one block is damaged and the fault can name just that
    // one.
    std::string damaged = good;
    damaged[at] ^= 0x04;
    auto decoded = decode(damaged, data.size());
    ASSERT_FALSE(decoded) << at;
    EXPECT_EQ(decoded.error().code, DecodeCode::Corrupt) << at;
    // The block that holds it, by its number and its bytes.
    EXPECT_GT(decoded.error().block, 0u) << at;
    EXPECT_TRUE(names_the_part_of(decoded.error(), at)) << at << " is not in " << describe_xz_fault(decoded.error());
  }
}

// Small blocks that each name a large dictionary: every decoder reserves the whole of it.
std::string xz_blocks_with_large_dictionary(std::string_view data) {
  lzma_options_lzma lzma2;
  lzma_lzma_preset(&lzma2, 1);
  // Raised after the preset, which sets a size of its own. The size is written into each block's
  // header, and a decoder goes by that figure however small the block is.
  lzma2.dict_size = 16u << 20;
  // liblzma reads the list up to the LZMA_VLI_UNKNOWN entry. It points at lzma2, which therefore
  // has to stay alive until the encoder has been set up.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_mt mt{};
  mt.threads = 4;
  // Blocks of 128 KiB: 4,000,000 bytes make 31 of them, each asking for a dictionary 128 times its
  // own size.
  mt.block_size = 128 * 1024;
  mt.filters = filters;
  mt.check = LZMA_CHECK_CRC32;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&strm, &mt) != LZMA_OK) std::abort();
  return run_encoder(strm, data);
}

TEST(DecodePayload, OneDecoderAtATimeWhenMemoryRunsShort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own address space leaves no room for a limit";
#endif
  const std::string data = sample(4'000'000, 9);
  const std::string stream = xz_blocks_with_large_dictionary(data);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Allocated before the limit is measured, so the 40 MiB granted on top are left for decoding.
    // They hold two dictionaries of 16 MiB but not three.
    std::string out(data.size(), '\0');
    // Room for the buffer and a few dictionaries, not for one on every core.
    if (!limit_address_space_to_mapped_plus(40u << 20)) ::_exit(99);
    // Exit status 0 means the right bytes, 2 wrong ones, 10 and up the decoder's code, and 99 that
    // no limit could be set.
    auto decoded = decode_payload_into(stream, out);
    ::_exit(!decoded ? 10 + int(decoded.error().code) : out == data ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

ArchiveEntry entry(std::string_view path, std::string_view data, std::uint64_t mode) {
  return ArchiveEntry{path, data, mode};
}

// Uses lstat, so a link shows as a link and not as its target. The file type stays in the result,
// which is why the expected values look like 0100755 and 040755. A missing path gives 0.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(WriteEntry, CreatesParentsAndFileWithTheArchiveMode) {
  ScratchDir dir;
  testutil::ScopedUmask umask(022);
  ASSERT_TRUE(write_entry(dir.str(), entry("erts-16.1.2/bin/erlexec", "#!x", 0100755)));
  ASSERT_TRUE(write_entry(dir.str(), entry("lib/.mendro", "", 0100644)));
  // The umask 022 takes the write bits for group and others away: 0666 becomes 0644.
  ASSERT_TRUE(write_entry(dir.str(), entry("top", "t", 0100666)));
  EXPECT_EQ(read_file(dir / "erts-16.1.2/bin/erlexec"), "#!x");
  EXPECT_EQ(mode_of(dir / "erts-16.1.2/bin/erlexec"), 0100755u);
  EXPECT_EQ(mode_of(dir / "erts-16.1.2/bin"), 040755u);
  EXPECT_EQ(read_file(dir / "lib/.mendro"), "");
  EXPECT_EQ(mode_of(dir / "top"), 0100644u) << "the umask applies";
}

TEST(WriteEntry, ReplacesWhatAnEarlierRunLeft) {
  ScratchDir dir;
  testutil::ScopedUmask umask(022);
  testutil::write_file(dir / "outside", "keep");
  // Longer than the content that replaces it, so that a file overwritten without being cut would
  // show its old tail.
  testutil::write_file(dir / "ro", "old, longer content", std::filesystem::perms(0444));
  // Opening an existing file for writing leaves its mode alone, so 0600 would stay if the entry
  // were just written into it.
  testutil::write_file(dir / "private", "old", std::filesystem::perms(0600));
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);

  ASSERT_TRUE(write_entry(dir.str(), entry("ro", "new", 0100444)));
  ASSERT_TRUE(write_entry(dir.str(), entry("private", "exec", 0100755)));
  ASSERT_TRUE(write_entry(dir.str(), entry("link", "data", 0100644)));
  EXPECT_EQ(read_file(dir / "ro"), "new");
  EXPECT_EQ(mode_of(dir / "ro"), 0100444u);
  EXPECT_EQ(mode_of(dir / "private"), 0100755u) << "every file gets the archive's mode";
  EXPECT_EQ(mode_of(dir / "link"), 0100644u) << "the link is replaced by the file";
  EXPECT_EQ(read_file(dir / "outside"), "keep") << "never written through a link";
}

TEST(WriteEntry, ReadOnlyLeftoverDoesNotBlockAnUnprivilegedUser) {
  ScratchDir dir;
  // Removing or creating a name needs write permission on the directory, not on the file. The
  // unprivileged user therefore has to own the directory.
  ASSERT_EQ(::chown(dir.str().c_str(), testutil::kUnprivilegedId, testutil::kUnprivilegedId), 0);
  std::string install = dir.str();
  // Root passes over permission bits, so the test means something only under another user. That
  // user also writes the leftover itself and so owns a file it may not open for writing.
  int code = testutil::run_unprivileged([&] {
    testutil::write_file(install + "/ro", "partial", std::filesystem::perms(0444));
    auto written = write_entry(install, entry("ro", "complete", 0100444));
    if (!written) return testutil::result_code(written);
    // 200 marks a write that claimed success but left other content.
    return read_file(install + "/ro") == "complete" ? 0 : 200;
  });
  EXPECT_EQ(code, 0);
}

TEST(WriteEntry, Failures) {
  ScratchDir dir;
  testutil::write_file(dir / "file", "");
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
  // Keeps the directory from being empty and shows afterwards that nothing in it was removed to
  // make way for the file.
  testutil::write_file(dir / "dir/inside", "");
  struct Case {
    const char* path;
    Error expected;
  } cases[] = {
      {"file/child", Error::NotDir}, // the parent step accepts the file, the create does not
      {"file/deeper/child", Error::NotDir},
      {"dir", Error::IsDir},
  };
  for (auto& c : cases) EXPECT_EQ(write_entry(dir.str(), entry(c.path, "x", 0100644)).error(), c.expected) << c.path;
  EXPECT_EQ(read_file(dir / "dir/inside"), "");
  // 4100 characters are beyond Linux's limits both for a single name, 255, and for a whole path,
  // 4096.
  EXPECT_EQ(write_entry(dir.str(), entry(std::string(4100, 'p'), "x", 0100644)).error(), Error::NameTooLong);
}

constexpr std::string_view kMetadata = R"({"app_name":"quarn_cli","app_version":"0.1.0"})";

// A complete set of build products for one installation. The scratch directory is the first
// member, so it exists before the paths below it are worked out and goes last. Tests may replace
// stream by another encoding, but archive must remain what it decodes to, since the payload size
// is taken from there.
struct Installation {
  ScratchDir scratch;
  InstallDir dir;
  std::string stream;
  std::string archive;
  static constexpr std::string_view kLoaderImage = "a stand-in for the loader";
  std::string loader_path; // beside the base directory, where the default one would be
  std::string loader_xz = xz(kLoaderImage);
  // Reads the members as they stand at the call, so archive, stream and loader path have to be
  // settled first. Tests that need a damaged payload change the returned copy.
  EmbeddedResources resources() const {
    EmbeddedResources r;
    r.metadata_text = kMetadata;
    r.payload_xz = stream;
    r.payload_size = archive.size();
    r.application_name = "quarn_cli";
    r.loader_xz = loader_xz;
    r.loader_size = kLoaderImage.size();
    r.loader_path = loader_path;
    return r;
  }
  explicit Installation(std::string archive_bytes) : archive(std::move(archive_bytes)) {
    // Keeps the file name that for_digest gives for this image and swaps only its directory for
    // the scratch directory. In front of "::" the name means the namespace, not the member being
    // assigned.
    loader_path =
        scratch / std::filesystem::path(loader_path::for_digest(sha256_hex(kLoaderImage))).filename().string();
    dir = install_dir_at(scratch / ".mendro", "quarn_cli_erts-16.1.2_0.1.0");
    if (!make_parents(dir.path)) std::abort();
    // Compresses the member, because the parameter has been moved from by now.
    stream = xz(archive);
  }
  // Replaces archive and stream together. Needed where the archive has to name loader_path, which
  // is known only once the object has been built.
  void set_archive(std::string bytes) {
    archive = std::move(bytes);
    stream = xz(archive);
  }
};

std::string release_archive(const std::string& big) {
  ArchiveWriter writer;
  // Only files are added. Their directories come from the paths, which is why the installed tree
  // lists more names than there are entries here.
  writer.add("erts-16.1.2/bin/erlexec", "#!/bin/sh\n", 0100755);
  writer.add("lib/.mendro", "", 0100644);
  writer.add("releases/COOKIE", "cookie", 0100444);
  writer.add("lib/app-0.1.0/ebin/app.beam", big, 0100644);
  return std::move(writer).finish();
}

TEST(InstallPayload, WritesEveryFileThenTheMetadataFile) {
  const std::string big = sample(300'000, 7);
  Installation inst(release_archive(big));
  testutil::ScopedUmask umask(022);
  ASSERT_TRUE(install_payload(inst.dir, inst.resources(), inst.loader_path));
  EXPECT_EQ(tree(inst.dir.path),
            (std::vector<std::string>{"_metadata.json", "erts-16.1.2", "erts-16.1.2/bin", "erts-16.1.2/bin/erlexec",
                                      "lib", "lib/.mendro", "lib/app-0.1.0", "lib/app-0.1.0/ebin",
                                      "lib/app-0.1.0/ebin/app.beam", "releases", "releases/COOKIE"}));
  EXPECT_EQ(read_file(inst.dir.metadata_path), kMetadata);
  EXPECT_TRUE(read_file(inst.dir.path + "/lib/app-0.1.0/ebin/app.beam") == big);
  EXPECT_EQ(mode_of(inst.dir.path + "/releases/COOKIE"), 0100444u);
  EXPECT_EQ(mode_of(inst.dir.path + "/erts-16.1.2/bin/erlexec"), 0100755u);

  // Over an interrupted run: the marker removed, a file cut short and made read-only.
  ASSERT_EQ(::unlink(inst.dir.metadata_path.c_str()), 0);
  testutil::write_file(inst.dir.path + "/releases/COOKIE", "c", std::filesystem::perms(0400));
  ASSERT_TRUE(install_payload(inst.dir, inst.resources(), inst.loader_path));
  EXPECT_EQ(read_file(inst.dir.path + "/releases/COOKIE"), "cookie");
  EXPECT_EQ(read_file(inst.dir.metadata_path), kMetadata);
}

// The unpacking's failure as the driver is handed it to print: the unpacking itself prints nothing,
// and what it wrote is gone, the staging directory with it.
Failure failed_install(const Installation& inst, const EmbeddedResources& resources) {
  CapturedFd err(2);
  auto result = install_payload(inst.dir, resources, resources.loader_path);
  EXPECT_EQ(err.finish(), "");
  EXPECT_TRUE(tree(inst.dir.path).empty());
  EXPECT_FALSE(testutil::exists_no_follow(staging_dir(inst.dir).path));
  // A result is returned even when the installation wrongly succeeded, since the callers look at
  // its fields; the test has then already been marked as failed.
  if (!result) return result.error();
  ADD_FAILURE() << "installed";
  return Failure(Error::Unexpected);
}

// A payload that cannot come from a consistent build: the executable is damaged.
void expect_damaged(const Failure& failure, Error error, DecodeCode decode_code = DecodeCode::Ok) {
  EXPECT_EQ(failure.error, error);
  EXPECT_EQ(failure.decode_code, decode_code);
  // Guards the access to the first problem. An ASSERT in a helper leaves only the helper, so the
  // calling test goes on.
  ASSERT_EQ(failure.problems.size(), 1u);
  EXPECT_EQ(failure.problems[0].cause, Cause::PayloadDamaged);
}

TEST(InstallPayload, CorruptStreamWritesNothing) {
  Installation inst(release_archive("data"));
  std::string damaged = inst.stream;
  damaged[stored_check_end(damaged) - 2] ^= 1;
  auto resources = inst.resources();
  resources.payload_xz = damaged;
  expect_damaged(failed_install(inst, resources), Error::ParseError, DecodeCode::Corrupt);

  resources.payload_size += 1; // the archive ends before the buffer is full
  // The good stream again, so the size, one more than the archive has, is now the only thing
  // wrong.
  resources.payload_xz = inst.stream;
  expect_damaged(failed_install(inst, resources), Error::ParseError, DecodeCode::Corrupt);
}

TEST(InstallPayload, WrongMagicWritesNothing) {
  std::string archive = release_archive("data");
  // Changed before the compression: the stream decodes without fault and only the archive's own
  // header is bad. That is why the decode code expected is Ok.
  archive[0] = 'X';
  Installation inst(archive);
  expect_damaged(failed_install(inst, inst.resources()), Error::BadHeader);
}

TEST(InstallPayload, StopsAtTheFirstBadEntryWithoutTheMetadataFile) {
  struct Case {
    const char* name;
    std::string second_path;
    Error expected;
  } cases[] = {
      // Found by the walk before anything is written.
      {"unsafe path", "../escape", Error::BadPathName},
      {"parent is a file", "first/child", Error::NotDir},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveWriter writer;
    // A plain file, which the second case then uses as a directory. The third entry is good and
    // must not be installed either.
    writer.add("first", "1", 0100644);
    writer.add(c.second_path, "2", 0100644);
    writer.add("third", "3", 0100644);
    Installation inst(std::move(writer).finish());
    EXPECT_EQ(failed_install(inst, inst.resources()).error, c.expected);
    // This is where "../escape" leads from a directory that lies directly in .mendro.
    EXPECT_FALSE(testutil::exists_no_follow(inst.scratch / ".mendro/escape"));
  }
}

TEST(InstallPayload, TheFirstBadEntryAmongManyBlocksFailsAndNothingStays) {
  // Entries over many blocks, the earlier of them written before the bad ones arrive: entry 40's
  // parent is a file, entry 160's path is unsafe.
  ArchiveWriter writer;
  for (int i = 0; i < 200; ++i) {
    std::string path = "lib/f" + std::to_string(i) + "/file";
    // Entry 39 has just made lib/f39/file a regular file. Counted by data alone, entry 40 begins
    // at byte 200,000, in the fourth block of 64 KiB, and entry 160 at 800,000, in the thirteenth.
    if (i == 40) path = "lib/f39/file/below";
    if (i == 160) path = "../escape";
    writer.add(path, sample(5000, i), 0100644);
  }
  Installation inst(std::move(writer).finish());
  // Replaces the stream the constructor made; the archive, and with it the payload size, stays as
  // it was.
  inst.stream = xz_blocks(inst.archive, 64 * 1024);
  EXPECT_EQ(failed_install(inst, inst.resources()).error, Error::NotDir) << "entry 40's failure, not entry 160's";
}

TEST(InstallPayload, ADamagedLaterBlockWritesNothingUnderTheInstallation) {
  // The first blocks decode and their files are written, into the staging directory only.
  ArchiveWriter writer;
  for (int i = 0; i < 100; ++i) writer.add("lib/f" + std::to_string(i), sample(20'000, i), 0100644);
  Installation inst(std::move(writer).finish());
  std::string stream = xz_blocks(inst.archive, 64 * 1024);
  stream[stored_check_end(stream) - 100] ^= 0x08; // inside the last block
  auto resources = inst.resources();
  resources.payload_xz = stream;
  expect_damaged(failed_install(inst, resources), Error::ParseError, DecodeCode::Corrupt);
}

TEST(InstallPayload, SweepsTheStagingDirectoryAKilledRunLeft) {
  Installation inst(release_archive("data"));
  const std::string staging = staging_dir(inst.dir).path;
  ASSERT_EQ(::mkdir(staging.c_str(), 0755), 0);
  testutil::write_file(staging + "/stale", "of a killed run");
  // Not writable, so its owner could neither add to it nor empty it without changing the mode
  // first. The archive has a directory of the same name.
  ASSERT_EQ(::mkdir((staging + "/releases").c_str(), 0555), 0);
  testutil::write_file(inst.dir.path + "/leftover", "an interrupted run of another layout");
  ASSERT_TRUE(install_payload(inst.dir, inst.resources(), inst.loader_path));
  EXPECT_FALSE(testutil::exists_no_follow(staging));
  // What lay in the old staging directory must not come along into the installation.
  EXPECT_FALSE(testutil::exists_no_follow(inst.dir.path + "/stale"));
  EXPECT_FALSE(testutil::exists_no_follow(inst.dir.path + "/leftover"));
  EXPECT_EQ(read_file(inst.dir.path + "/releases/COOKIE"), "cookie");
  EXPECT_EQ(read_file(inst.dir.metadata_path), kMetadata);
}

TEST(InstallPayload, NoRoomForOneBlockIsSaidWithTheFigure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own address space leaves no room for a limit";
#endif
  // 1 MiB blocks, each naming a 16 MiB dictionary: under RLIMIT_AS one decoder reserves all of it.
  const std::string data = sample(4'000'000, 11);
  ArchiveWriter writer;
  writer.add("lib/data", data, 0100644);
  Installation inst(std::move(writer).finish());
  inst.stream = xz_blocks_with_large_dictionary(inst.archive);
  const auto resources = inst.resources();
  pid_t pid = ::fork();
  if (pid == 0) {
    // 8 MiB are less than the one dictionary of 16 MiB that a single decoder needs, so falling
    // back to one decoder at a time does not help here.
    if (!limit_address_space_to_mapped_plus(8u << 20)) ::_exit(99);
    auto result = install_payload(inst.dir, resources, resources.loader_path);
    if (result) ::_exit(1);
    // The statuses tell the faults apart: 1 for an installation that succeeded, 2 for another
    // error, 3 for figures that do not fit, 4 for files left behind. The figures must say at least
    // 17 MiB needed and at most the 8 MiB granted as room.
    if (result.error().error != Error::OutOfMemory) ::_exit(2);
    // A 16 MiB dictionary, a decoder's state, its thread's stack and one block.
    if (result.error().memory_needed < (17u << 20) || result.error().memory_room > (8u << 20)) ::_exit(3);
    ::_exit(tree(inst.dir.path).empty() && !testutil::exists_no_follow(staging_dir(inst.dir).path) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string many_small_files(int count, std::size_t size) {
  ArchiveWriter writer;
  for (int i = 0; i < count; ++i) writer.add("lib/f" + std::to_string(i), std::string(size, 'x'), 0100644);
  return std::move(writer).finish();
}

TEST(InstallPayload, TooLittleSpaceLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::string archive;
    // Given to tmpfs as they are. Each case runs out of a different thing: 2 MiB of data against 1
    // MiB, 300 blocks against 256, 100 files against 50 inodes.
    const char* mount_options;
  } cases[] = {
      {"bytes", release_archive(std::string(2 << 20, '\0')), "size=1m"}, // 2 MiB that compress to almost nothing
      // 300 bytes of data, but 300 blocks of 4 KiB on a file system of 256.
      {"blocks", many_small_files(300, 1), "size=1m"},
      {"inodes", many_small_files(100, 0), "size=1m,nr_inodes=50"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(c.archive);
    auto resources = inst.resources();
    // A small file system of its own for the base, in a mount namespace of a child process.
    pid_t pid = ::fork();
    if (pid == 0) {
      // The mount hides the directories the Installation made under the base, so the parents have
      // to be made again inside the new file system. Private propagation comes first to keep the
      // mount from spreading outside.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", inst.dir.base.c_str(), "tmpfs", 0, c.mount_options) != 0 || !make_parents(inst.dir.path))
        ::_exit(99);
      // The result has to be examined in the child as well: the parent does not see this mount,
      // and it goes away with the child's namespace.
      auto result = install_payload(inst.dir, resources, resources.loader_path);
      if (result || result.error().error != Error::NoSpaceLeft) ::_exit(1);
      if (testutil::exists_no_follow(staging_dir(inst.dir).path)) ::_exit(3);
      ::_exit(tree(inst.dir.path).empty() ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}


// An executable naming the installation's default loader path, and a script.
std::string archive_naming(const std::string& loader_path) {
  ArchiveWriter writer;
  writer.add("erts-16.1.2/bin/erlexec", executable_naming(loader_path), 0100755);
  writer.add("lib/script", "#!/bin/sh\n", 0100755);
  return std::move(writer).finish();
}

TEST(InstallIfMissing, LoaderOfItsOwnWhenTheSharedPathCannotServe) {
  struct Case {
    const char* name;
    // Makes the shared loader path unusable. It may change loader_path, so it has to run before
    // the archive that names this path is built.
    std::function<void(Installation&)> block;
  } cases[] = {
      {"its directory missing",
       [](Installation& inst) {
         // Keeps the file name and changes only the directory, so that the name of the
         // installation's own loader can still be derived from it.
         inst.loader_path = inst.scratch / "no-such-dir" / std::filesystem::path(inst.loader_path).filename();
       }},
      {"a link there", [](Installation& inst) { ASSERT_EQ(::symlink("/etc/passwd", inst.loader_path.c_str()), 0); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst("");
    c.block(inst);
    inst.set_archive(archive_naming(inst.loader_path));
    ASSERT_TRUE(install_if_missing(inst.dir, inst.resources()));
    // The loader's file name stays the same; only the directory is now the installation's.
    const std::string own = inst.dir.path + "/" + std::filesystem::path(inst.loader_path).filename().string();
    EXPECT_TRUE(read_file(own) == Installation::kLoaderImage);
    EXPECT_EQ(read_file(inst.dir.path + "/_loader"), own);
    // The executable was packed with the shared path, so finding the own one here shows that it
    // was rewritten. The script, which is no ELF file, must keep its bytes.
    EXPECT_EQ(interpreter_of(read_file(inst.dir.path + "/erts-16.1.2/bin/erlexec")), own);
    EXPECT_EQ(read_file(inst.dir.path + "/lib/script"), "#!/bin/sh\n");
    EXPECT_EQ(installed_loader_path(inst.dir, inst.loader_path), own);
  }
}

TEST(InstallIfMissing, SharedLoaderLeavesNoRecord) {
  Installation inst("");
  inst.set_archive(archive_naming(inst.loader_path));
  ASSERT_TRUE(install_if_missing(inst.dir, inst.resources()));
  EXPECT_TRUE(read_file(inst.loader_path) == Installation::kLoaderImage);
  EXPECT_FALSE(testutil::exists_no_follow(inst.dir.path + "/_loader"));
  EXPECT_EQ(interpreter_of(read_file(inst.dir.path + "/erts-16.1.2/bin/erlexec")), inst.loader_path);
  // With no record in the installation the answer is the path passed in; the test above has the
  // record and gets the installation's own loader.
  EXPECT_EQ(installed_loader_path(inst.dir, inst.loader_path), inst.loader_path);
}

TEST(InstallIfMissing, AFailedUnpackingRemovesWhatItWrote) {
  ArchiveWriter writer;
  writer.add("first", "1", 0100644);
  writer.add("first/child", "2", 0100644);
  Installation inst(std::move(writer).finish());
  auto failed = install_if_missing(inst.dir, inst.resources());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error, Error::NotDir);
  // Stricter than failed_install, which accepts an empty directory: here the directory itself must
  // be gone.
  EXPECT_FALSE(testutil::exists_no_follow(inst.dir.path));

  Installation damaged(release_archive("data"));
  auto resources = damaged.resources();
  std::string stream(resources.payload_xz);
  stream[stream.size() / 2] ^= 0x20;
  resources.payload_xz = stream;
  // Keeps anything printed out of the test's output. Its text is not compared here.
  CapturedFd err(2);
  failed = install_if_missing(damaged.dir, resources);
  err.finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error, Error::ParseError);
  ASSERT_EQ(failed.error().problems.size(), 1u);
  EXPECT_EQ(failed.error().problems[0].cause, Cause::PayloadDamaged);
  EXPECT_FALSE(testutil::exists_no_follow(damaged.dir.path)) << "no empty directory left";
}

TEST(InstallIfMissing, TestsAgainUnderTheLock) {
  Installation inst(release_archive("data"));
  // The mere presence of this file marks the installation as done. Its content differs from
  // kMetadata and must not matter.
  testutil::write_file(inst.dir.metadata_path, "{}");
  auto resources = inst.resources();
  // Would fail as soon as anything tried to decode it, so success shows that the payload was left
  // alone.
  resources.payload_xz = "not decoded at all";
  EXPECT_TRUE(install_if_missing(inst.dir, resources));
  EXPECT_EQ(tree(inst.dir.path), std::vector<std::string>{"_metadata.json"});
  struct stat st;
  // The lock lies beside the installation directory, not in it, and is still there after the call.
  ASSERT_EQ(::lstat((inst.dir.path + ".lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "a regular file, which the cleanup passes over";
}

TEST(InstallIfMissing, ConcurrentInstallersAllSucceed) {
  const std::string big = sample(2'000'000, 3);
  Installation inst(release_archive(big));
  auto resources = inst.resources();
  std::vector<pid_t> children;
  // All children are started before the first is waited for, so that they compete for the same
  // directory. Whoever comes late has to report success as well.
  for (int i = 0; i < 8; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(install_if_missing(inst.dir, resources) ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Compared in full, since two installers writing at once could leave a file cut short or mixed.
  EXPECT_TRUE(read_file(inst.dir.path + "/lib/app-0.1.0/ebin/app.beam") == big);
  EXPECT_EQ(read_file(inst.dir.metadata_path), kMetadata);
}

} // namespace
} // namespace mendro
