// The message catalogue: every line the launcher writes, with its stream and its exact words; the
// complete set of them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/lock_holders.hpp"

namespace mendro {

// Why something the run needs cannot be had, and what the user can do about it: the two halves
// of the line that follows an error line.
enum class Cause : std::uint8_t {
  DirectoryMissing,
  ReadOnly,
  NotWritable,
  NoExec,
  OtherOwner,
  CannotWrite,
  SlotTooShort,
  LoaderDamaged,
  PayloadDamaged,
  Incomplete,
  InterpreterMissing,
  OwnInterpreterMissing,
  RuntimeMissing,
  RuntimeNotAllowed,
  NotADirectory,
  NoSpace,
  NoBaseVariable,
  IncompleteInUse,
  NoMemory,
  NoProc,
  NoNullDevice,
};
enum class Remedy : std::uint8_t {
  SetOverride,
  ReplaceExecutable,
  Reinstall,
  RunAgain,
  FreeSpace,
  StopAndRunAgain,
  InstallInterpreter,
  MoreMemory,
  MountProc,
  MakeNullDevice,
};

// Why a file or directory could not be created, by the creation's error.
Cause creation_cause(Error error);

// One "[!] " line after an error line: where (a path left empty stands for the executable
// itself), why and what to do.
struct Problem {
  Cause cause;
  Remedy remedy;
  std::string path;
};

// Why a directory on the way to an installation, or a file of one, is not trusted: the one line of
// the refusal. The names are empty when the user database does not list the numbers.
struct Distrust {
  enum class Reason : std::uint8_t {
    OtherOwner,     // owned by neither this user nor root
    OthersMayWrite, // writable by others and not a sticky directory of root's
    GroupMayWrite,  // writable by a group that is not this user's private one
  };
  Reason reason = Reason::OtherOwner;
  std::string path;
  bool link = false; // PATH is a symbolic link
  std::uint32_t owner = 0, group = 0, mode = 0;
  std::string owner_name{}, group_name{};
  std::string trust_variable{}; // the variable that names a directory to trust all the same
};

} // namespace mendro

namespace mendro::msg {

void install_path_overridden(std::string_view variable, std::string_view value);
// The guidance; its second line says what stood in the way (WHY), one problem after another.
void install_guidance(std::string_view application, std::string_view variable, const std::vector<Problem>& why);
// The release was installed in the fallback BASE because the base of the variables could not serve,
// as WHY says.
void installed_in_fallback(const Problem& why, std::string_view base, std::string_view variable);
void uninstalled_older_version(std::string_view version);
// An older installation that stays because USERS run it.
void kept_older_version(std::string_view version, const std::vector<LockHolder>& users);
// This run's version was installed from another build, which the carried one has replaced.
void replaced_build(std::string_view version);
// This run's version was installed from another build, which runs it still: that build is started.
void other_build_in_use(std::string_view version, const std::vector<LockHolder>& users);
// The installation has been switched from the shared loader, which could not serve as SHARED says, to
// its own at OWN.
void switched_to_own_loader(const Problem& shared, std::string_view own);
// The uninstall leaves an installation that USERS run.
void uninstall_in_use(std::string_view path, const std::vector<LockHolder>& users);
void no_subcommand();
void uninstall_warning();
void confirm_question();
void confirm_failed(Error error);
// After a question that found standard input at its end: how to uninstall without it.
void uninstall_without_question();
void deleting_directory(std::string_view path);
void uninstall_complete();
void uninstall_aborted();
void quitting();

// The results of `maintenance directory` and `maintenance meta` on standard output, with no tag: a
// write that fails is WriteFailed, for the caller to end with.
Result<> installation_directory_result(std::string_view path);
Result<> metadata_result(std::string_view text);

void error_exit_line(Error error);
void destination_check_failed(Error error);
void decode_failed(std::uint64_t code);
void metadata_parse_failed(Error error);
void metadata_file_load_failed(std::string_view path);
void metadata_file_parse_failed(std::string_view path);
void app_version_parse_failed(std::string_view path);

// The refusal of a directory or file that another user could change; VARIABLE is the override
// variable's name.
void untrusted(const Distrust& distrust, std::string_view variable);

// "[!] {path}: {cause}; {remedy}" after an error line; variable is the override variable's name.
void problem(std::string_view path, Cause cause, Remedy remedy, std::string_view variable);
// "[!] {path}: unpacking needs {needed} MiB ..." when not even one block of the payload and its
// decoder fit in the memory the process may still take.
void unpacking_memory_short(std::string_view path, std::uint64_t needed, std::uint64_t room);
// After "error: Unexpected": which call failed and the system's own words, so the line can be acted
// on and reported.
void unexpected_system_failure(std::string_view path, Error error);

} // namespace mendro::msg
