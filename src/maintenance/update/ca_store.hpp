// The CA certificates a server's chain is verified against, as OpenSSL finds them: the system's
// bundle (the usual file of the distribution, or the one SSL_CERT_FILE names) and the directories
// SSL_CERT_DIR names on top. The files are read through core and handed to mbedTLS as bytes.
#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "core/environment.hpp"
#include "report/fetch_error.hpp"

struct mbedtls_x509_crt;

namespace mendro::update {

// Where the system keeps its CA certificates: bundle files (the first one there is the bundle)
// and the directory of single certificates read when there is none.
struct CaPlaces {
  std::span<const char* const> bundles;
  const char* directory;
};
const CaPlaces& system_ca_places();

class CaStore {
public:
  // NoCaStore when no certificate could be loaded; the detail names where they were looked for.
  static FetchResult<CaStore> load(const Environment& env, const CaPlaces& places = system_ca_places());
  // How many certificates it holds.
  std::size_t size() const;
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
