// The CA certificates a server's chain is verified against: the system's store, as the usual
// bundle files of the distributions hold it, or the file and directories that SSL_CERT_FILE and
// SSL_CERT_DIR name (as OpenSSL reads them). The files are read through core and handed to mbedTLS
// as bytes.
#pragma once
#include <memory>
#include <string>

#include "core/environment.hpp"
#include "report/fetch_error.hpp"

struct mbedtls_x509_crt;

namespace mendro::update {

class CaStore {
public:
  // NoCaStore when no certificate could be loaded; the detail names where they were looked for.
  static FetchResult<CaStore> load(const Environment& env);
  CaStore(CaStore&&) noexcept;
  CaStore& operator=(CaStore&&) noexcept;
  ~CaStore();
  mbedtls_x509_crt* chain() const { return chain_.get(); }

private:
  struct Free {
    void operator()(mbedtls_x509_crt* crt) const;
  };
  explicit CaStore(std::unique_ptr<mbedtls_x509_crt, Free> chain) : chain_(std::move(chain)) {}
  std::unique_ptr<mbedtls_x509_crt, Free> chain_;
};

} // namespace mendro::update
