// The driver's own decisions, run in-process on resources that no build would produce.
#include "driver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/files.hpp"

namespace mendro {
namespace {

using testutil::CapturedFd;
using testutil::ScratchDir;

// The exit status and both captured streams of one launcher run.
struct DriverRun {
  int status;
  std::string out, err;
};

// Runs the launcher with a hand-made environment. The pointers in envp refer to the strings in
// env_entries, which is taken by value and so outlives the call. A null pointer ends both lists,
// as in a real process.
DriverRun run_driver(const EmbeddedResources& resources, std::vector<std::string> env_entries) {
  std::vector<char*> envp;
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char program[] = "launcher";
  char* argv[] = {program, nullptr};
  CapturedFd out(1), err(2);
  int status = run_launcher(1, argv, envp.data(), resources);
  return {status, out.finish(), err.finish()};
}

TEST(Driver, EmbeddedMetadataThatDoesNotParseStopsAfterItsLine) {
  ScratchDir dir;
  const std::string loader_path = dir.str() + "/loader.so";
  const EmbeddedResources resources{.metadata_text = R"({"app_name":"quarn_cli"})",
                                    .payload_digest = "",
                                    .payload_xz = "",
                                    .payload_size = 0,
                                    .loader_xz = "not really a loader",
                                    .loader_size = 0,
                                    .loader_path = loader_path,
                                    .application_name = "quarn_cli",
                                    .update_settings = std::nullopt};
  auto result = run_driver(resources, {"HOME=" + dir.str() + "/home"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error: Error when parsing metadata: MissingField\n");
  EXPECT_EQ(result.out, "");
  // Nothing was resolved or created after the failed parse.
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/home"));
}

} // namespace
} // namespace mendro
