#include "install/entry_writers.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "core/threads.hpp"
#include "core/try.hpp"
#include "install/entry_file.hpp"

namespace mendro {

namespace {

// Beyond a few writers the file system's own locks and the copying into the page cache set the
// pace; a writer is worth starting for every few dozen files.
constexpr unsigned kMaxWriters = 8;
constexpr std::size_t kFilesPerWriter = 16;
// What one file costs a writer besides its bytes (creating, opening and closing it), in bytes
// written in the same time.
constexpr std::uint64_t kFileCost = 64u << 10;

std::uint64_t cost(const ArchiveEntry& entry) { return entry.data.size() + kFileCost; }

// Where each writer's run of entries starts, so that the runs cost about the same: a function of
// the entries and the writer count alone, so that each writer makes the same calls on every run.
std::vector<std::size_t> run_starts(const std::vector<ArchiveEntry>& entries, unsigned writers) {
  std::uint64_t total = 0;
  for (const auto& entry : entries) total += cost(entry);
  std::vector<std::size_t> starts{0};
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < entries.size() && starts.size() < writers; ++i) {
    done += cost(entries[i]);
    if (done * writers >= total * starts.size()) starts.push_back(i + 1);
  }
  while (starts.size() < writers) starts.push_back(entries.size());
  starts.push_back(entries.size());
  return starts;
}

} // namespace

Result<UnpackPlan> plan_unpacking(std::string_view archive) {
  UnpackPlan plan;
  std::unordered_set<std::string_view> directories;
  auto reader = MENDRO_TRY(open_archive(archive));
  for (;;) {
    auto entry = MENDRO_TRY(reader.next_entry());
    if (!entry) break;
    plan.entries.push_back(*entry);
    const std::string_view path = entry->path;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      if (directories.insert(path.substr(0, slash)).second) plan.directories.push_back(path.substr(0, slash));
  }
  for (const auto& entry : plan.entries)
    if (directories.contains(entry.path)) return fail(Error::NotDir);
  return plan;
}

Result<> write_entries(std::string_view install_path, const UnpackPlan& plan) {
  for (std::string_view directory : plan.directories) MENDRO_TRYV(make_entry_directory(install_path, directory));

  const auto& entries = plan.entries;
  const unsigned writers = unsigned(std::clamp<std::size_t>((entries.size() + kFilesPerWriter - 1) / kFilesPerWriter, 1,
                                                            std::min(usable_processors(), kMaxWriters)));
  const std::vector<std::size_t> starts = run_starts(entries, writers);
  // A failure stops the writing of later entries only: every entry before the first failed one is
  // still written, as a single writer would have, and the error is that entry's whatever the timing.
  std::atomic<std::size_t> first_failed{entries.size()};
  std::vector<Error> errors(writers, Error::Unexpected);
  std::vector<std::size_t> failed_at(writers, entries.size());
  run_shares(writers, [&](unsigned writer) {
    for (std::size_t i = starts[writer]; i < starts[writer + 1]; ++i) {
      if (i > first_failed.load(std::memory_order_relaxed)) return;
      if (auto written = write_entry(install_path, entries[i]); !written) {
        errors[writer] = written.error();
        failed_at[writer] = i;
        std::size_t failed = first_failed.load();
        while (i < failed && !first_failed.compare_exchange_weak(failed, i)) {}
        return;
      }
    }
  });
  const auto earliest = std::ranges::min_element(failed_at);
  if (*earliest == entries.size()) return {};
  return fail(errors[std::size_t(earliest - failed_at.begin())]);
}

} // namespace mendro
