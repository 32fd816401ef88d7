// mendro-pack: turns an assembled release into a self-installing launcher.
#include <string_view>
#include <vector>

#include "pack/cli.hpp"
#include "pack/inspect/inspect.hpp"
#include "pack/inspect/verify.hpp"
#include "pack/publish/keygen.hpp"
#include "pack/output/diagnostics.hpp"
#include "pack/pack.hpp"
#include "pack/publish/publish.hpp"

namespace {

constexpr int kPackFailed = 1; // also: inspect failed, verify found problems
constexpr int kUsageError = 2;

} // namespace

int main(int argc, char** argv) {
  using namespace mendro::pack;
  // The program's name is left out, so the parser sees only the arguments.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto action = parse_command_line(args);
  if (!action) {
    print_error(action.error().message + " (see mendro-pack --help)");
    return kUsageError;
  }
  if (std::holds_alternative<ShowHelp>(*action)) {
    print_result(usage_text());
    return 0;
  }
  if (std::holds_alternative<ShowVersion>(*action)) {
    print_result("mendro-pack " MENDRO_VERSION "\n");
    return 0;
  }
  if (const auto* inspect = std::get_if<InspectOptions>(&*action)) {
    if (auto ok = run_inspect(*inspect); !ok) {
      print_error(ok.error().message);
      return kPackFailed;
    }
    return 0;
  }
  // A result other than 0 becomes 1 instead of being passed on: the system keeps only the low
  // eight bits of an exit status, so 256 would read as success.
  if (const auto* verify = std::get_if<VerifyOptions>(&*action)) return run_verify(*verify) == 0 ? 0 : kPackFailed;
  // The earlier branches have returned for help, version, inspect and verify, so only three
  // alternatives are left and the last std::get cannot throw. An alternative added to CliAction
  // needs its own branch before that one, or it ends there in std::bad_variant_access.
  const PackResult<> done =
      std::holds_alternative<KeygenOptions>(*action)    ? run_keygen(std::get<KeygenOptions>(*action))
      : std::holds_alternative<PublishOptions>(*action) ? run_publish(std::get<PublishOptions>(*action))
                                                        : run_pack(std::get<PackOptions>(*action));
  if (!done) {
    print_error(done.error().message);
    return kPackFailed;
  }
  return 0;
}
