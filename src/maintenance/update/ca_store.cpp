#include "maintenance/update/ca_store.hpp"

#include <mbedtls/x509_crt.h>

#include <vector>

#include "core/dir_listing.hpp"
#include "core/directories.hpp"
#include "core/fs.hpp"

namespace mendro::update {

namespace {

// The bundles of Debian and Ubuntu, Fedora and RHEL, openSUSE, older RHEL, Alpine: the first that
// is there is the store.
constexpr const char* kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/pki/tls/cacert.pem", "/etc/ssl/cert.pem"};
constexpr const char* kDirectory = "/etc/ssl/certs";
// A bundle of every CA there is stays far below this.
constexpr std::size_t kMaxCaFile = 8u << 20;

int count(const mbedtls_x509_crt* chain) {
  int n = 0;
  for (auto* c = chain; c && c->raw.p; c = c->next) ++n;
  return n;
}

// Adds the certificates of the file at PATH (PEM, any number, or one in DER) to CHAIN: how many
// were added; 0 when it cannot be read or holds none.
int add_file(mbedtls_x509_crt* chain, std::string_view path) {
  auto fd = open_for_reading(path);
  if (!fd) return 0;
  auto text = read_whole_file(fd->get(), kMaxCaFile);
  if (!text) return 0;
  const int before = count(chain);
  // PEM is parsed with its terminating NUL counted; a certificate that does not parse (an unknown
  // algorithm) is passed over and the rest are kept.
  if (text->find("-----BEGIN ") != std::string::npos) {
    (void)mbedtls_x509_crt_parse(chain, reinterpret_cast<const unsigned char*>(text->c_str()), text->size() + 1);
  } else {
    (void)mbedtls_x509_crt_parse_der(chain, reinterpret_cast<const unsigned char*>(text->data()), text->size());
  }
  return count(chain) - before;
}

int add_directory(mbedtls_x509_crt* chain, std::string_view path) {
  auto sys = SysPath::from(path);
  if (!sys) return 0;
  auto dir = open_directory(*sys);
  if (!dir) return 0;
  alignas(kListingAlignment) char batch[4096];
  DirListing listing(batch, std::move(*dir));
  std::vector<std::string> names;
  for (auto entry = listing.next(); entry && *entry; entry = listing.next()) {
    if (listed_as_directory(**entry)) continue;
    names.emplace_back((*entry)->name);
  }
  int added = 0;
  std::string base(path);
  if (!base.ends_with('/')) base += '/';
  for (const auto& name : names) added += add_file(chain, base + name);
  return added;
}

} // namespace

const CaPlaces& system_ca_places() {
  static constexpr CaPlaces kSystem{kBundles, kDirectory};
  return kSystem;
}

std::size_t CaStore::size() const { return static_cast<std::size_t>(count(chain_.get())); }

void CaStore::Free::operator()(mbedtls_x509_crt* crt) const {
  mbedtls_x509_crt_free(crt);
  delete crt;
}

CaStore::CaStore(CaStore&&) noexcept = default;
CaStore& CaStore::operator=(CaStore&&) noexcept = default;
CaStore::~CaStore() = default;

FetchResult<CaStore> CaStore::load(const Environment& env, const CaPlaces& places) {
  std::unique_ptr<mbedtls_x509_crt, Free> chain(new mbedtls_x509_crt);
  mbedtls_x509_crt_init(chain.get());
  int loaded = 0;
  std::string looked;
  // As OpenSSL reads them: SSL_CERT_FILE, set and not empty, stands for the bundle; the
  // directories of SSL_CERT_DIR come on top of either.
  const auto file = env.lookup("SSL_CERT_FILE");
  const auto dirs = env.lookup("SSL_CERT_DIR");
  const bool own_file = file && !file->empty();
  const bool own_dirs = dirs && !dirs->empty();
  if (own_file) {
    loaded += add_file(chain.get(), *file);
    looked = "SSL_CERT_FILE=" + std::string(*file);
  } else {
    for (const char* bundle : places.bundles) {
      if (int n = add_file(chain.get(), bundle); n > 0) {
        loaded += n;
        break;
      }
    }
    looked = "the bundles of the usual places (" + std::string(places.bundles[0]) + " and others)";
  }
  if (own_dirs) {
    // A list of directories, as OpenSSL takes it.
    std::string_view rest = *dirs;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      loaded += add_directory(chain.get(), rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    looked += " and SSL_CERT_DIR=" + std::string(*dirs);
  } else if (loaded == 0 && !own_file) {
    // No bundle: the system's certificates one per file. A file the environment names that
    // holds none is its own failure, not a reason to trust what the user set aside.
    loaded += add_directory(chain.get(), places.directory);
    looked += std::string(" and ") + places.directory;
  }
  if (loaded == 0) return fetch_fail(FetchError::Kind::NoCaStore, looked);
  return CaStore(std::move(chain));
}

} // namespace mendro::update
