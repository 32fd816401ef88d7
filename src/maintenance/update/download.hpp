// Where the new launcher's bytes go as they arrive: the file beside the running one, its SHA-256
// taken on the way, and the progress shown on a terminal.
#pragma once
#include <mbedtls/sha256.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "maintenance/update/transport.hpp"

namespace mendro::update {

class DownloadSink final : public BodySink {
public:
  // SHOW_PROGRESS: a bar on standard error, when the size is known.
  DownloadSink(int fd, bool show_progress);
  ~DownloadSink() override;
  DownloadSink(const DownloadSink&) = delete;
  DownloadSink& operator=(const DownloadSink&) = delete;
  void expect(std::optional<std::uint64_t> size) override;
  FetchResult<> take(std::string_view bytes) override;
  // Ends the bar; the digest of what was taken, 64 lower-case hexadecimal digits.
  std::string finish();
  std::uint64_t written() const { return written_; }
  // The failure to write the file, when taking failed for it.
  const std::optional<Error>& write_error() const { return write_error_; }

private:
  int fd_;
  bool show_progress_;
  std::optional<std::uint64_t> total_;
  std::uint64_t written_ = 0;
  std::uint64_t shown_percent_ = 101;
  mbedtls_sha256_context sha_;
  std::optional<Error> write_error_;
};

} // namespace mendro::update
