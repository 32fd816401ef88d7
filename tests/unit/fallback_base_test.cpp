/*
 * Checks where an installation goes when no home serves: first the plain list of bases drawn from
 * the environment and a user id, then the whole choice, made as the unprivileged user against real
 * directories. For the second, directories get chosen owners and modes, place_installation runs
 * under the lesser id, and its outcome comes back through a file as one line to compare. Giving
 * directories to other users takes root's rights. The cases share those directories, so what one
 * placed is removed before the next.
 */
#include "install/fallback_base.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "install/location.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

namespace fs = std::filesystem;
using testutil::EnvBlock;
using testutil::ScratchDir;

const std::string kUser = std::to_string(testutil::kUnprivilegedId);

TEST(FallbackBases, TheRuntimeDirectoryThenOneOfTheUsersOwnUnderTheTemporaryOne) {
  struct Case {
    const char* name;
    EnvBlock env;
    std::vector<std::string> bases;
  } cases[] = {
      {"nothing set", {"PATH=/bin"}, {"/tmp/mendro-" + kUser + "/.mendro"}},
      {"a runtime directory",
       {"XDG_RUNTIME_DIR=/run/user/7"},
       {"/run/user/7/.mendro", "/tmp/mendro-" + kUser + "/.mendro"}},
      {"TMPDIR", {"TMPDIR=/var/tmp/"}, {"/var/tmp/mendro-" + kUser + "/.mendro"}},
      // Only a directory named from the root is a place: a relative one would follow the working
      // directory about.
      {"relative values", {"XDG_RUNTIME_DIR=run", "TMPDIR=tmp"}, {"/tmp/mendro-" + kUser + "/.mendro"}},
      {"empty values", {"XDG_RUNTIME_DIR=", "TMPDIR="}, {"/tmp/mendro-" + kUser + "/.mendro"}},
  };
  // The vectors are compared whole, so the order counts too: the runtime directory has to come
  // before the temporary one.
  for (auto& c : cases) EXPECT_EQ(fallback_bases(c.env.env(), testutil::kUnprivilegedId), c.bases) << c.name;
}

// What place_installation chose, as the unprivileged user, in one line: the lead of a failure, or
// "placed"; the base; the cause of the fallback or the failure's first problem; the refused path.
std::string place_as_the_user(const ScratchDir& scratch, const std::vector<std::string>& env_entries) {
  // The outcome travels by file, in a directory given to the unprivileged user so that the
  // callback can create it.
  const std::string out_dir = scratch / "out", result = out_dir + "/result";
  fs::create_directories(out_dir);
  EXPECT_EQ(::chown(out_dir.c_str(), testutil::kUnprivilegedId, testutil::kUnprivilegedId), 0);
  // An earlier case's line must not be read as this one's if the callback writes nothing.
  fs::remove(result);
  const int code = testutil::run_unprivileged([&] {
    EnvBlock env(env_entries);
    const TrustRule rule = trust_rule(env.env(), "quarn_cli");
    ReleaseMetadata metadata;
    metadata.erts_version = "16.1.2";
    metadata.app_version = "0.1.0";
    InstallBase base = *resolve_install_base(env.env(), "QUARN_CLI_INSTALL_DIR");
    // The base is passed in and read again afterwards: with HOME=/ it starts under /.local/share
    // and reads as the temporary place once a fallback is taken.
    auto placed = place_installation(base, env.env(), "quarn_cli", metadata, rule);
    std::ofstream out(result);
    if (placed) {
      // A fallback carries the problem that ruled out the first choice. With HOME not set that is
      // the cause's number, a colon and an empty path; "-" means the first choice held.
      out << "placed " << base.path << " "
          << (placed->instead_of ? std::to_string(int(placed->instead_of->cause)) + ":" + placed->instead_of->path
                                 : "-");
    } else {
      const Failure& f = placed.error();
      out << (f.lead == Failure::Lead::Guidance    ? "guidance"
              : f.lead == Failure::Lead::Untrusted ? "refused"
                                                   : "error")
          << " " << base.path << " " << (f.distrust ? f.distrust->path : "-");
      // Each problem is appended in order, so the "nowhere" case ends with two: no variable names
      // a base, then the temporary place cannot be written.
      for (const auto& p : f.problems) out << " " << int(p.cause) << ":" << p.path;
    }
    return out ? 0 : 99;
  });
  EXPECT_EQ(code, 0);
  return testutil::read_file(result);
}

// Has to match the number:path form place_as_the_user writes, including the bare colon when there
// is no path.
std::string cause(Cause c, const std::string& path = "") { return std::to_string(int(c)) + ":" + path; }

// Where no home serves, a place of the user's own, and what is never replaced by one: an override
// that fails, a refused base, a name someone else took first.
TEST(PlaceInstallation, AFallbackOnlyWhereNoHomeServes) {
  ScratchDir scratch;
  // The unprivileged user has to be able to walk through the scratch directory to reach what is
  // below it.
  ASSERT_EQ(::chmod(scratch.str().c_str(), 0755), 0);
  // The mode is set by chmod after creation, because the umask would cut one given at creation.
  auto dir = [&](const std::string& name, uid_t owner, mode_t mode) {
    const std::string path = scratch / name;
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  };
  const std::string tmp = dir("tmp", 0, 01777), runtime = dir("runtime", testutil::kUnprivilegedId, 0700);
  // The user owns this home, so it is the missing write bit and not the owner that rules it out.
  const std::string read_only = dir("read-only-home", testutil::kUnprivilegedId, 0555);
  const std::string theirs = dir("their-home", 12345, 0755);
  // Owned by root and closed to others' writes: this gives NotWritable, where a directory of user
  // 12345 gives a refusal.
  const std::string unwritable = dir("unwritable", 0, 0755);
  const std::string in_tmp = tmp + "/mendro-" + kUser;
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string outcome;
    // Runs after the loop's clean-up, so what it sets up is still there when the placement starts.
    std::function<void()> before = [] {};
  } cases[] = {
      {"HOME not set", {"TMPDIR=" + tmp}, "placed " + in_tmp + "/.mendro " + cause(Cause::NoBaseVariable)},
      {"HOME not set, a runtime directory",
       {"TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + runtime},
       "placed " + runtime + "/.mendro " + cause(Cause::NoBaseVariable)},
      {"HOME=/",
       {"HOME=/", "TMPDIR=" + tmp},
       "placed " + in_tmp + "/.mendro " + cause(Cause::NotWritable, "/.local/share/.mendro")},
      {"a home this user may not write",
       {"HOME=" + read_only, "TMPDIR=" + tmp},
       "placed " + in_tmp + "/.mendro " + cause(Cause::NotWritable, read_only + "/.local/share/.mendro")},
      {"a runtime directory of another user's is passed over",
       {"XDG_RUNTIME_DIR=" + theirs, "TMPDIR=" + tmp},
       "placed " + in_tmp + "/.mendro " + cause(Cause::NoBaseVariable)},
      // An explicit choice that fails is said; a refusal stays one.
      {"the override unwritable",
       {"QUARN_CLI_INSTALL_DIR=" + unwritable, "TMPDIR=" + tmp},
       "guidance " + unwritable + "/.mendro - " + cause(Cause::NotWritable, unwritable + "/.mendro")},
      {"another user's home",
       {"HOME=" + theirs, "TMPDIR=" + tmp},
       "refused " + theirs + "/.local/share/.mendro " + theirs},
      {"the name under the temporary directory taken by another user",
       {"TMPDIR=" + tmp},
       "refused " + in_tmp + "/.mendro " + in_tmp,
       [&] {
         fs::remove_all(in_tmp);
         // The same path as in_tmp, spelled relative to the scratch directory because dir() adds
         // that itself.
         dir("tmp/mendro-" + kUser, 12345, 0700);
       }},
      {"nowhere",
       {"TMPDIR=" + unwritable},
       "guidance " + unwritable + "/mendro-" + kUser + "/.mendro - " + cause(Cause::NoBaseVariable) + " " +
           cause(Cause::NotWritable, unwritable + "/mendro-" + kUser + "/.mendro")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(in_tmp);
    fs::remove_all(runtime + "/.mendro");
    c.before();
    EXPECT_EQ(place_as_the_user(scratch, c.env), c.outcome);
    if (c.outcome.starts_with("placed " + in_tmp)) {
      struct stat st {};
      ASSERT_EQ(::lstat(in_tmp.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << "the user's own, for it alone";
      EXPECT_EQ(st.st_uid, testutil::kUnprivilegedId);
    }
    // A refusal of in_tmp itself is left out here, since that case made the directory beforehand.
    if (c.outcome.starts_with("guidance") || c.outcome.starts_with("refused " + theirs))
      EXPECT_FALSE(fs::exists(in_tmp)) << "no fallback was made";
  }
}

} // namespace
} // namespace mendro
