/*
 * Runs the packer and the launchers it writes as child processes, and reads back what those
 * launchers carry. A packer command line is assembled as an argument vector, run() splits it into
 * program and arguments, and the child's outcome comes back as a RunResult. To read an item,
 * embedded() runs the launcher itself with the item's name and takes its standard output, so the
 * launcher must be executable on this host. Payload and loader are then decoded against the size
 * the launcher records, and the payload is walked as an archive.
 */
#include "pack_harness.hpp"

#include <lzma.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "format/archive.hpp"
#include "pack_test_config.hpp"
#include "support/release.hpp"

namespace mendro::pack::test {

std::string fixture(const std::string& name) { return std::string(test_config::kFixtures) + "/" + name; }

std::string musl_loader() {
  // The fixture is read and its interpreter extracted on the first call; later calls return a copy
  // of the cached string.
  static const std::string loader = interpreter_of(read_file(fixture("musl_exe")));
  return loader;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  // ARGV needs at least one element, because begin() + 1 is formed before argv.at(0) is checked.
  testutil::ChildOptions child{.args = {argv.begin() + 1, argv.end()}, .env = testutil::environment_with(options.env)};
  if (!options.cwd.empty()) child.cwd = options.cwd;
  if (!options.input.empty()) {
    child.input = testutil::ChildOptions::Input::Bytes;
    child.stdin_bytes = options.input;
  }
  return testutil::run_child(argv.at(0), child);
}

RunResult run_packer(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{test_config::kPacker};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

RunResult run_on_terminal(const std::vector<std::string>& argv) {
  return testutil::run_child(argv.at(0), {.args = {argv.begin() + 1, argv.end()},
                                          .env = testutil::environment_with({}),
                                          .input = testutil::ChildOptions::Input::Terminal,
                                          .output = testutil::ChildOptions::Output::Terminal,
                                          .errors = testutil::ChildOptions::Errors::Terminal});
}

void make_release(const fs::path& dir, const std::string& erlexec) {
  testutil::write_release(dir, testutil::demo_release(erlexec));
}

std::vector<std::string> pack_argv(const fs::path& release, const fs::path& output,
                                   const std::vector<std::string>& extra) {
  std::vector<std::string> argv{test_config::kPacker, release.string(), "-o",
                                output.string(),      "--loader",       musl_loader()};
  argv.insert(argv.end(),
              {"--main-object", test_config::kStandInMain, "--launcher-library", test_config::kStandInLibrary});
  // EXTRA goes last: the publishing tests repeat --loader, --main-object and --launcher-library
  // here to replace the values above.
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

RunResult pack(const fs::path& release, const fs::path& output, const std::vector<std::string>& extra,
               const RunOptions& options) {
  return run(pack_argv(release, output, extra), options);
}

std::string embedded(const fs::path& launcher, const std::string& item) {
  auto result = run({launcher.string(), item});
  // Throwing keeps a failed child from passing for an item with empty content.
  if (result.exit_status != 0) throw std::runtime_error("stand-in launcher failed for " + item);
  return result.out;
}

namespace {

// An item's XZ stream decoded, as long as it turns out to be: one byte of room beyond the
// recorded size shows a stream that decodes to more than that.
std::string decoded_item(const fs::path& launcher, const std::string& item, const std::string& size_item) {
  const std::string xz = embedded(launcher, item);
  const std::uint64_t size = std::stoull(embedded(launcher, size_item));
  // With a recorded size of 100 the buffer holds 101 bytes: a stream of 101 bytes decodes and
  // shows as out_pos 101, while one of 102 fails with LZMA_BUF_ERROR.
  std::string out(size + 1, '\0');
  std::uint64_t memlimit = UINT64_MAX;
  std::size_t in_pos = 0, out_pos = 0;
  lzma_ret ret =
      lzma_stream_buffer_decode(&memlimit, 0, nullptr, reinterpret_cast<const std::uint8_t*>(xz.data()), &in_pos,
                                xz.size(), reinterpret_cast<std::uint8_t*>(out.data()), &out_pos, out.size());
  if (ret != LZMA_OK) throw std::runtime_error(item + " does not decode: " + std::to_string(ret));
  out.resize(out_pos);
  return out;
}

} // namespace

std::string carried_loader(const fs::path& launcher) { return decoded_item(launcher, "loader", "loader_size"); }

Payload decode_payload(const fs::path& launcher) {
  const std::string archive = decoded_item(launcher, "payload", "payload_size");
  Payload payload;
  payload.decoded_size = archive.size();
  auto reader = open_archive(archive);
  if (!reader) throw std::runtime_error("payload is not an archive");
  for (;;) {
    auto entry = reader->next_entry();
    // The result has two layers: an empty outer one is a damaged archive, a null entry inside it
    // the regular end.
    if (!entry) throw std::runtime_error("corrupt archive");
    if (!*entry) break;
    payload.order.emplace_back((*entry)->path);
    // Path and data are copied into strings of their own, since the archive is local to this
    // function. A path stored twice would appear twice in order but once in entries.
    payload.entries[std::string((*entry)->path)] = Entry{std::string((*entry)->data), (*entry)->mode};
  }
  return payload;
}

} // namespace mendro::pack::test
