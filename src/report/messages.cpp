/*
 * Words the program's messages. Small helpers turn a Cause, a Remedy, a Distrust or a list of lock
 * holders into a phrase, and the message functions join these with paths and variable names and
 * hand the pieces to the console's writers. The phrases are fragments without a capital or a full
 * stop, so that they fit behind a colon or before a semicolon. Stream::Out gets the confirmation
 * question, the progress of an uninstall and the two results a caller may pipe on; the rest are
 * notices and errors. Only the two result functions hand the outcome of the write back to their
 * caller.
 */
#include "report/messages.hpp"

#include "core/console.hpp"
#include "core/decimal.hpp"

namespace mendro {

// Meant for the error of an attempt to create something, which is why FileNotFound reads as a
// missing directory: the new entry itself was not expected to exist. An error without a case of
// its own becomes CannotWrite, whose words name no particular reason.
Cause creation_cause(Error error) {
  switch (error) {
    case Error::FileNotFound: return Cause::DirectoryMissing;
    case Error::ReadOnlyFileSystem: return Cause::ReadOnly;
    case Error::AccessDenied:
    case Error::PermissionDenied: return Cause::NotWritable;
    case Error::NotDir: return Cause::NotADirectory;
    // A used-up quota is told as a lack of space, though the disk itself may still have room for
    // other users.
    case Error::NoSpaceLeft:
    case Error::DiskQuota: return Cause::NoSpace;
    default: return Cause::CannotWrite;
  }
}

} // namespace mendro

namespace mendro::msg {

// On standard error, which the messages share: standard output is the program's, for `app | jq`.
void install_path_overridden(std::string_view variable, std::string_view value) {
  write_message(Stream::Err, {"[i] Install path is being overridden using `", variable, "`\n"});
  write_message(Stream::Err, {"[i] New install path is: ", value, "\n"});
}

namespace {
// Declared ahead because problem_text needs it before its definition. The unnamed namespaces of
// one source file are all the same namespace, so the definition further down is this very
// function.
std::string_view cause_text(Cause cause);

// "{path}: {cause}", or the cause alone for a problem without a path.
std::string problem_text(const Problem& p) {
  std::string text;
  if (!p.path.empty()) text.append(p.path).append(": ");
  return text.append(cause_text(p.cause));
}
} // namespace

// WHY may be empty: the line of causes is then left out and the general advice stands alone.
void install_guidance(std::string_view application, std::string_view variable, const std::vector<Problem>& why) {
  write_message(Stream::Err, {"[!] We could not install this application to the default directory.\n"});
  // What actually stood in the way, in place of a guess.
  if (!why.empty()) {
    std::string causes;
    // The separator goes before each cause but the first. A read-only /opt and a problem without a
    // path give `/opt: the file system is read-only; HOME is not set`.
    for (const auto& p : why) causes.append(causes.empty() ? "" : "; ").append(problem_text(p));
    write_message(Stream::Err, {"[!] ", causes, "\n"});
  }
  write_message(Stream::Err, {"[!] Please override the default ", application, " install directory using the `",
                              variable, "` environment variable.\n"});
  write_message(Stream::Err,
                {"[!] On Linux or MacOS you can run the command: `export ", variable, "=/some/other/path`\n"});
  write_message(Stream::Err, {"[!] On Windows you can use: `SET ", variable, "=D:\\some\\other\\path`\n"});
}

// WHY opens the sentence and its words run straight on into the consequence, so a cause text must
// not end in punctuation. BASE is the place the release went to instead.
void installed_in_fallback(const Problem& why, std::string_view base, std::string_view variable) {
  write_message(Stream::Err, {"[l] ", problem_text(why), ", so this release is installed in ", base,
                              ", which a reboot or a logout may empty; set `", variable,
                              "` to a directory of your own to keep it in a lasting place\n"});
}

void uninstalled_older_version(std::string_view version) {
  write_message(Stream::Err, {"[l] Uninstalled older version (v", version, ")\n"});
}

namespace {

// A process, user or group ID as its digits.
std::string decimal(std::uint64_t id) { return std::string(DecimalText(id).view()); }

// "process 1234 (beam.smp)", "processes 1234 (beam.smp) and 1240 (beam.smp)", or "a running
// process" when /proc does not tell.
std::string users_text(const std::vector<LockHolder>& users) {
  // This return also protects the users.front() further down, which is undefined for an empty
  // vector.
  if (users.empty()) return "a running process";
  std::string text = users.size() == 1 ? "process " : "processes ";
  for (std::size_t i = 0; i < users.size(); ++i) {
    // The last holder is joined by "and", those between by commas: 12, 15 and 20 give `processes
    // 12, 15 and 20`. A single holder gets no separator at all.
    if (i > 0) text += i + 1 == users.size() ? " and " : ", ";
    text += decimal(users[i].pid);
    // A holder with an empty command is shown by its number alone, without a pair of empty
    // brackets.
    if (!users[i].command.empty()) text += " (" + users[i].command + ")";
  }
  // A process the runtime started and left running holds its lock through the inherited descriptor.
  if (users.front().inherited)
    text += ", which the runtime (process " + decimal(users.front().taker) + ") started and left running";
  return text;
}

// How to stop them: "`kill 1234`", which a runtime takes as a graceful stop.
std::string stop_text(const std::vector<LockHolder>& users) {
  // Without a process number there is no `kill` command to offer, so plain words take its place.
  if (users.empty()) return "stop the running application first";
  std::string text = "stop it first (`kill";
  // One command covers all the holders: 1234 and 1240 give `kill 1234 1240`.
  for (const auto& user : users) text += " " + decimal(user.pid);
  return text + "` asks a runtime to stop gracefully)";
}

} // namespace

void kept_older_version(std::string_view version, const std::vector<LockHolder>& users) {
  write_message(Stream::Err, {"[l] Kept older version (v", version, "): in use by ", users_text(users),
                              "; the first run after it ends uninstalls it\n"});
}

void replaced_build(std::string_view version) {
  write_message(Stream::Err,
                {"[l] Replaced the installed build of v", version, " with the one this executable carries\n"});
}

// users_text and stop_text get the same list, so the processes named are the ones in the `kill`
// command. Both accept an empty list, and the sentence still reads whole: "in use by a running
// process", then "stop the running application first and run this executable again".
void other_build_in_use(std::string_view version, const std::vector<LockHolder>& users) {
  write_message(Stream::Err, {"[w] The installed v", version,
                              " is another build than the one this executable carries and is in use by ",
                              users_text(users), ", so this run starts the installed build; ", stop_text(users),
                              " and run this executable again to install its own\n"});
}

void uninstall_in_use(std::string_view path, const std::vector<LockHolder>& users) {
  write_message(Stream::Err, {"[!] ", path, " is in use by ", users_text(users), " and stays installed; ",
                              stop_text(users), ", then uninstall\n"});
}

void no_subcommand() { write_message(Stream::Err, {"[w] No sub-command provided!\n"}); }
void uninstall_warning() {
  write_message(Stream::Err, {"[w] This will uninstall the application runtime for this Mendro binary!\n"});
}
// Ends without a newline, so that the answer is typed on the same line as the question.
void confirm_question() { write_message(Stream::Out, {"[?] Please confirm this action [y/n]: "}); }
void confirm_failed(Error error) { write_message(Stream::Err, {"[!] Failed to confirm: ", error_name(error), "\n"}); }
void uninstall_without_question() {
  write_message(Stream::Err, {"[!] Where nobody can answer, as in a script, `maintenance uninstall --yes` "
                              "uninstalls without the question\n"});
}
void deleting_directory(std::string_view path) { write_message(Stream::Out, {"[i] Deleting directory: ", path, "\n"}); }
void uninstall_complete() { write_message(Stream::Out, {"[i] Uninstall complete!\n"}); }
void uninstall_aborted() { write_message(Stream::Err, {"[w] Uninstall was aborted!\n"}); }
void quitting() { write_message(Stream::Out, {"[i] Quitting.\n"}); }

// Returns the result of the write, so the caller can tell when the path did not get out. The
// newline is added here, whereas metadata_result writes its text exactly as given.
Result<> installation_directory_result(std::string_view path) { return write_result(Stream::Out, {path, "\n"}); }
Result<> metadata_result(std::string_view text) { return write_result(Stream::Out, {text}); }

// Gives the error's name only. For Error::Unexpected with a system code, print_failure follows it
// with unexpected_system_failure, which tells the call and the errno.
void error_exit_line(Error error) { write_error_line("error: ", error_name(error)); }
void destination_check_failed(Error error) {
  write_error_line("error: We failed to open the destination directory with an unexpected error: ", error_name(error));
}
// The DecimalText is a temporary that lives until the end of the full expression, so its view
// stays valid during the call.
void decode_failed(std::uint64_t code) { write_error_line("error: XZ/LZMA Decode Failed: ", DecimalText(code).view()); }
void metadata_parse_failed(Error error) { write_error_line("error: Error when parsing metadata: ", error_name(error)); }
void metadata_file_load_failed(std::string_view path) {
  write_error_line("error: Failed to load the metadata file: ", path);
}
void metadata_file_parse_failed(std::string_view path) {
  write_error_line("error: Failed to parse metadata file: ", path);
}
void app_version_parse_failed(std::string_view path) {
  write_error_line("error: Failed to parse the app version: ", path);
}

namespace {

// The views point at string literals, which last for the whole run, so a caller may keep them.
// "There" in a phrase means the path printed before it. The switch has no default, which lets a
// compiler that checks enum switches point out a Cause added without words.
std::string_view cause_text(Cause cause) {
  switch (cause) {
    case Cause::DirectoryMissing: return "the directory does not exist";
    case Cause::ReadOnly: return "the file system is read-only";
    case Cause::NotWritable: return "this user may not write there";
    case Cause::NoExec: return "the file system is mounted noexec, so no program may run from it";
    case Cause::OtherOwner: return "something there belongs to another user or is not a plain file, so it is not used";
    case Cause::CannotWrite: return "it could not be created or written";
    case Cause::SlotTooShort: return "the path is too long to be named as the runtime's program interpreter";
    case Cause::LoaderDamaged: return "the executable is damaged: the loader it carries does not match its digest";
    case Cause::PayloadDamaged: return "the executable is damaged: the release it carries does not unpack";
    case Cause::Incomplete: return "the executable is incomplete: the file ends before the items it carries";
    case Cause::InterpreterMissing: return "the program interpreter that the runtime names is missing";
    case Cause::OwnInterpreterMissing:
      return "the runtime names a program interpreter of its own, which this machine does not have";
    case Cause::RuntimeMissing: return "the runtime is missing from the installation";
    case Cause::RuntimeNotAllowed: return "the runtime may not be run from there";
    case Cause::NotADirectory: return "a part of the path is not a directory";
    case Cause::NoSpace: return "there is not enough free space or there are not enough free inodes";
    case Cause::NoBaseVariable: return "HOME is not set";
    case Cause::IncompleteInUse:
      return "the installation is incomplete (its metadata file is missing) and a running process uses it, so it "
             "is not unpacked again under it";
    case Cause::NoMemory: return "there is not enough memory to decode what it carries";
    case Cause::NoProc: return "the proc file system is not mounted, and this executable finds itself there";
    case Cause::NoNullDevice:
      return "the null device is missing, and the runtime cannot start without it (it would loop for ever trying to "
             "open it)";
  }
  // Reached only for a value that has no case above; the message then has nothing after its colon.
  return "";
}

} // namespace

namespace {

// Writes the low twelve bits as four octal digits, so the file-type bits of a full st_mode fall
// away: 0100644 gives "0644", and 01777 gives "1777" with the sticky bit in the first digit.
std::string octal_mode(std::uint32_t mode) {
  char digits[5] = {'0', '0', '0', '0', '\0'};
  // Fills from the right, three bits a step: 0775 yields 5, 7, 7 and then 0. The shift changes
  // only this function's own copy of the mode.
  for (int i = 3; i >= 0; --i, mode >>= 3) digits[i] = static_cast<char>('0' + (mode & 7));
  return digits;
}

// "eve (uid 1001)", or "uid 1001" when the database does not name it.
std::string account_text(std::string_view name, std::string_view kind, std::uint32_t id) {
  std::string text;
  // The bracket opened here is closed under the same test below; a change to one condition must be
  // made to the other.
  if (!name.empty()) text.append(name).append(" (");
  text.append(kind).append(" ").append(decimal(id));
  if (!name.empty()) text.append(")");
  return text;
}

std::string distrust_text(const Distrust& d) {
  // The prefix ends in a space because the reason's words follow it directly, as in `a symbolic
  // link owned by eve (uid 1001), neither this user nor root`.
  std::string text = d.link ? "a symbolic link " : "";
  switch (d.reason) {
    case Distrust::Reason::OtherOwner:
      return text + "owned by " + account_text(d.owner_name, "uid", d.owner) + ", neither this user nor root";
    case Distrust::Reason::OthersMayWrite:
      return text + "mode " + octal_mode(d.mode) +
             ": anybody may write it and it is not a sticky directory of root's (as /tmp is)";
    case Distrust::Reason::GroupMayWrite:
      return text + "mode " + octal_mode(d.mode) + ": group " + account_text(d.group_name, "gid", d.group) +
             " may write it and is not this user's private group";
  }
  // Only a reason without a case comes here, and it leaves just the prefix, which is empty when
  // there is no link.
  return text;
}

} // namespace

// Offers two ways out: VARIABLE moves the installation elsewhere, while the variable named in the
// Distrust itself accepts the directory as it is. The last "it" refers to the directory of the
// message.
void untrusted(const Distrust& d, std::string_view variable) {
  write_message(Stream::Err, {"[!] ", d.path, ": ", distrust_text(d),
                              ", so nothing there is run, written or removed; set `", variable,
                              "` to a directory of your own, or, if this one is yours to trust, set `",
                              d.trust_variable, "` to it\n"});
}

namespace {

// What to do, in the words after "; ". A remedy that names the override variable has it between
// the two parts.
struct RemedyWords {
  // A non-empty after_variable doubles as the sign that the remedy names the override variable;
  // problem reads it that way.
  std::string_view text, after_variable = {};
};

RemedyWords remedy_words(Remedy remedy) {
  switch (remedy) {
    case Remedy::SetOverride:
      // The two parts carry the opening and the closing backquote, so a variable X comes out as
      // "set `X` to a directory this user may write" and so on.
      return {"set `", "` to a directory this user may write, on a file system that allows running programs"};
    case Remedy::ReplaceExecutable: return {"replace it with a complete, undamaged copy"};
    case Remedy::Reinstall:
      return {"remove this installation with `maintenance uninstall` and run the executable again"};
    case Remedy::RunAgain: return {"run the executable again, which puts it back"};
    case Remedy::StopAndRunAgain: return {"stop the application's running processes and run the executable again"};
    case Remedy::InstallInterpreter:
      return {"install that interpreter here, or use an executable packed without --keep-interpreter, whose "
              "runtime runs on the loader it carries"};
    case Remedy::MoreMemory: return {"run it again with more memory"};
    case Remedy::MountProc: return {"mount it (`mount -t proc proc /proc` as root; a container needs its /proc)"};
    case Remedy::MakeNullDevice:
      return {"make it as root with `mknod -m 666 /dev/null c 1 3`, or give the container its /dev"};
    case Remedy::FreeSpace: return {"free some space there or set `", "` to a directory on another file system"};
  }
  // Both parts are empty for a value without a case, and problem then ends its line after the
  // semicolon.
  return {};
}

} // namespace

// The remedy in SHARED is not printed, since the switch is already made and the user has nothing
// left to do.
void switched_to_own_loader(const Problem& shared, std::string_view own) {
  write_message(Stream::Err, {"[l] ", shared.path, ": ", cause_text(shared.cause),
                              "; this installation runs on a loader of its own from now on: ", own, "\n"});
}

void problem(std::string_view path, Cause cause, Remedy remedy, std::string_view variable) {
  const RemedyWords words = remedy_words(remedy);
  // Without this test the variable's name would be stuck to the end of each remedy that does not
  // mention it, such as RunAgain's "which puts it back".
  const std::string_view named = words.after_variable.empty() ? std::string_view() : variable;
  write_message(Stream::Err,
                {"[!] ", path, ": ", cause_text(cause), "; ", words.text, named, words.after_variable, "\n"});
}

namespace {

// Whole MiB, rounded up.
DecimalText mebibytes(std::uint64_t bytes) { return DecimalText((bytes + (1u << 20) - 1) >> 20); }

} // namespace

void unpacking_memory_short(std::string_view path, std::uint64_t needed, std::uint64_t room) {
  // Both figures are rounded up to whole MiB: 1 byte and 1048576 bytes each show as 1, 1048577
  // bytes as 2, and 0 stays 0.
  const DecimalText needed_mib = mebibytes(needed), room_mib = mebibytes(room);
  write_message(Stream::Err, {"[!] ", path, ": unpacking needs ", needed_mib.view(),
                              " MiB of memory for one block and its decoder, and this process may take only ",
                              room_mib.view(),
                              " MiB more (its memory cgroup's limit, RLIMIT_AS or MemAvailable); run it again with "
                              "more memory\n"});
}

namespace {

// Each phrase must read well before " failed: ", as in "making a directory failed: ", hence the
// -ing forms.
std::string_view call_words(SysOp op) {
  switch (op) {
    // Leaves the switch for the general words at the end, which also serve a value without a case.
    case SysOp::None: break;
    case SysOp::Open: return "opening a file";
    case SysOp::Read: return "reading";
    case SysOp::Write: return "writing";
    case SysOp::Mkdir: return "making a directory";
    case SysOp::Access: return "looking at a file";
    case SysOp::Readlink: return "reading a symbolic link";
    case SysOp::Exec: return "starting the runtime";
    case SysOp::Unlink: return "removing a file";
    case SysOp::Fchmod: return "setting a file's mode";
    case SysOp::Listing: return "listing a directory";
    case SysOp::Rename: return "renaming a file";
    case SysOp::Sync: return "flushing to the disk";
    case SysOp::Status: return "looking at a path";
    case SysOp::Spawn: return "starting a program";
    case SysOp::Wait: return "waiting for a program";
    case SysOp::Connect: return "connecting";
  }
  return "a system call";
}

} // namespace

// ERROR must carry a positive code: the cast to unsigned would turn a negative one into a huge
// number. print_failure checks this before it calls.
void unexpected_system_failure(std::string_view path, Error error) {
  const DecimalText code(static_cast<std::uint64_t>(error.code));
  write_message(Stream::Err, {"[!] ", path, ": ", call_words(error.op), " failed: ", system_text(error), " (errno ",
                              code.view(), "); run it again, and report this line if it recurs\n"});
}

} // namespace mendro::msg
