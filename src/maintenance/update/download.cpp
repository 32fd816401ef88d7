/*
 * Writes each arriving piece to the descriptor and feeds the same bytes to a running SHA-256, so
 * the digest needs no second read of the file. The total from expect drives the percentage, take
 * runs once per piece, and finish comes last, since it closes the hash.
 */
#include "maintenance/update/download.hpp"

#include "core/fs.hpp"
#include "core/hex.hpp"
#include "report/update_messages.hpp"

namespace mendro::update {

DownloadSink::DownloadSink(int fd, bool show_progress) : fd_(fd), show_progress_(show_progress) {
  mbedtls_sha256_init(&sha_);
  (void)mbedtls_sha256_starts(&sha_, 0);
}

DownloadSink::~DownloadSink() { mbedtls_sha256_free(&sha_); }

void DownloadSink::expect(std::optional<std::uint64_t> size) {
  total_ = size;
  if (show_progress_ && total_) msg::download_progress(0, *total_), shown_percent_ = 0;
}

FetchResult<> DownloadSink::take(std::string_view bytes) {
  if (auto ok = write_all(fd_, bytes); !ok) {
    write_error_ = ok.error();
    return fetch_fail(ok.error());
  }
  (void)mbedtls_sha256_update(&sha_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  written_ += bytes.size();
  if (show_progress_ && total_ && *total_ > 0) {
    const std::uint64_t percent = written_ * 100 / *total_;
    // Redraws only when the whole percent moves: of 1000 bytes, 119 gives 11 and 121 gives 12.
    if (percent != shown_percent_) {
      shown_percent_ = percent;
      msg::download_progress(written_, *total_);
    }
  }
  return {};
}

std::string DownloadSink::finish() {
  if (show_progress_ && total_) msg::download_progress_end();
  unsigned char digest[32];
  (void)mbedtls_sha256_finish(&sha_, digest);
  std::string hex;
  for (unsigned char byte : digest) append_hex(hex, byte, 2);
  return hex;
}

} // namespace mendro::update
