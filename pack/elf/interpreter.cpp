#include "pack/elf/interpreter.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "format/interpreter_slot.hpp"
#include "pack/elf/elf.hpp"
#include "pack/elf/needed_libraries.hpp"
#include "pack/file_io.hpp"

namespace mendro::pack {

namespace {

// Only the last path component counts: "/lib64/ld-linux-x86-64.so.2" matches through
// "ld-linux-x86-64.so.2", whatever directory it is in.
bool names_glibc_loader(const std::string& interpreter) {
  auto slash = interpreter.rfind('/');
  auto base = slash == std::string::npos ? interpreter : interpreter.substr(slash + 1);
  return base.starts_with("ld-linux");
}

constexpr const char* kMuslBuild =
    "build the release on the musl OTP: run tools/musl-otp/build.sh OUT_DIR, then `. OUT_DIR/env` and `mix release`";

// A release of the GNU C library's runtime may keep its interpreters; a shared object that the
// musl runtime loads cannot be helped that way, only rebuilt.
std::string glibc_advice(const std::vector<const InterpreterRule::Refused*>& files) {
  const bool libraries = std::ranges::any_of(files, &InterpreterRule::Refused::library);
  const bool programs = !std::ranges::all_of(files, &InterpreterRule::Refused::library);
  if (!libraries) return std::string(kMuslBuild) + " (or pass --keep-interpreter to pack it anyway)";
  if (!programs) return kGnuLibraryAdvice;
  return std::string(kMuslBuild) + "; for a NIF or library, " + kGnuLibraryAdvice;
}

} // namespace

namespace {

std::string glibc_refusal(const std::vector<const InterpreterRule::Refused*>& files) {
  if (files.size() == 1)
    return files.front()->source + ": linked against the GNU C library (" + files.front()->reason +
           "), which cannot run on the musl loader; " + glibc_advice(files);
  std::string message = std::to_string(files.size()) +
                        " ELF files are linked against the GNU C library, which cannot run on the musl loader:";
  for (const auto* file : files) message += "\n  " + file->source + " (" + file->reason + ")";
  return message + "\n" + glibc_advice(files);
}

std::string machine_refusal(const std::vector<const InterpreterRule::Refused*>& files, const TargetBuild& target) {
  const std::string advice = "build the release for " + std::string(target.name) +
                             " (its runtime and native code), or pack it for the machine it is built for with --target";
  if (files.size() == 1)
    return files.front()->source + ": built for " + files.front()->reason + ", not for the launcher's target " +
           std::string(target.name) + "; " + advice;
  std::string message = std::to_string(files.size()) +
                        " ELF files are built for another machine than the launcher's target " +
                        std::string(target.name) + ":";
  for (const auto* file : files) message += "\n  " + file->source + " (" + file->reason + ")";
  return message + "\n" + advice;
}

} // namespace

PackError InterpreterRule::refusal() const {
  std::vector<const Refused*> glibc, machine;
  // Splits the list by cause, since each group has its own advice; a release with both kinds gets
  // the two messages joined by a newline. With nothing refused the message is empty.
  for (const Refused& file : refused_) (file.other_machine ? machine : glibc).push_back(&file);
  std::string message;
  if (!machine.empty()) message = machine_refusal(machine, target_);
  if (!glibc.empty()) message += (message.empty() ? "" : "\n") + glibc_refusal(glibc);
  return {message};
}

PackResult<std::string> InterpreterRule::apply(const std::string& source, std::string content) {
  if (!is_elf(content)) return content;
  auto read = read_elf_dynamic_info(content);
  if (!read) return file_fail(source, read.error().message);
  if (!*read) return content;
  const ElfDynamicInfo& info = **read;
  // No interpreter and no kept flag makes another machine's code run on this one.
  if (info.machine != target_.elf_machine) {
    refused_.push_back({source, std::string(target_of_machine(info.machine)->machine_text), true});
    return content;
  }

  const bool needs_glibc = std::ranges::find(info.needed, "libc.so.6") != info.needed.end();
  const bool glibc_loader = info.interpreter && names_glibc_loader(*info.interpreter);
  if (keep_) {
    if (info.interpreter || needs_glibc) ++host_dependent_;
    return content;
  }
  if (needs_glibc || glibc_loader) {
    refused_.push_back({.source = source,
                        .reason = needs_glibc ? "needs libc.so.6" : "interpreter " + *info.interpreter,
                        .library = !info.interpreter});
    return content;
  }
  if (!info.interpreter) return content;
  if (*info.interpreter == loader_path_ && info.interpreter_slot->size == kInterpreterSlotSize) return content;
  if (loader_path_.size() >= kInterpreterSlotSize) return file_fail(source, "the loader path is too long");

  const std::string copy = work_dir_ + "/interpreter-" + std::to_string(patched_);
  MENDRO_TRYV(write_file(copy, content));
  // patchelf makes room for a placeholder as long as the slot; the slot then gets the path and NULs.
  const std::string placeholder = loader_path_ + std::string(kInterpreterSlotSize - 1 - loader_path_.size(), '/');
  if (auto ok = run_program({"patchelf", "--set-interpreter", placeholder, copy}); !ok)
    return file_fail(source, "cannot set the program interpreter: " + ok.error().message);
  auto patched = MENDRO_TRY(read_file(copy));
  // Each copy goes once read, so that the work directory holds one at a time however many there are.
  if (auto removed = remove_file(copy); !removed) return file_fail(copy, "cannot remove", removed.error());
  auto check = read_elf_dynamic_info(patched);
  if (!check || !*check || (*check)->interpreter != placeholder)
    return file_fail(source, "patchelf did not set the program interpreter");
  if (!fill_interpreter_slot(patched, *(*check)->interpreter_slot, loader_path_))
    return file_fail(source, "patchelf did not give the program interpreter its full slot");
  ++patched_;
  return patched;
}

} // namespace mendro::pack
