/*
 * Prints a failed run's Failure as lines in a fixed order: the decoder's code, the line that lead
 * chooses, the failed system call, the memory shortage, and last one line per problem.
 */
#include "report/failure.hpp"

namespace mendro {

void print_failure(const Failure& failure, std::string_view own_path, std::string_view application,
                   std::string_view variable) {
  if (failure.decode_code != DecodeCode::Ok) msg::decode_failed(static_cast<std::uint64_t>(failure.decode_code));
  switch (failure.lead) {
    case Failure::Lead::ErrorName: msg::error_exit_line(failure.error); break;
    case Failure::Lead::DestinationCheck: msg::destination_check_failed(failure.error); break;
    case Failure::Lead::MetadataParse: msg::metadata_parse_failed(failure.error); break;
    case Failure::Lead::Guidance:
      // Its cause line says what stood in the way; what to do, the guidance itself.
      msg::install_guidance(application, variable, failure.problems);
      // The guidance has already joined the problems into its own cause line; going on would print
      // them again below.
      return;
    case Failure::Lead::Untrusted:
      if (failure.distrust) msg::untrusted(*failure.distrust, variable);
      break;
  }
  // unexpected_system_failure casts the code to unsigned, so only a positive one may reach it.
  if (failure.error == Error::Unexpected && failure.error.code > 0)
    msg::unexpected_system_failure(failure.path.empty() ? own_path : std::string_view(failure.path), failure.error);
  if (failure.memory_needed != 0) msg::unpacking_memory_short(own_path, failure.memory_needed, failure.memory_room);
  for (const auto& p : failure.problems)
    msg::problem(p.path.empty() ? own_path : std::string_view(p.path), p.cause, p.remedy, variable);
}

} // namespace mendro
