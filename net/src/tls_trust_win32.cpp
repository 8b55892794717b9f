// Trust anchors on Windows: the certificates of the system ROOT store, always,
// besides any CA files the configuration names.
//
// OpenSSL's default certificate paths are never used here: they are folders
// compiled into the library, which exist on no player's machine (OpenSSL
// does not read the Windows store), and a folder that does not exist can be
// created by someone else, who would then choose what this program trusts.
#include <windows.h>
#include <wincrypt.h>

// After wincrypt.h: OpenSSL's headers drop its clashing X509_NAME macros.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "openssl_owners.h"
#include "ovix/log.h"
#include "tls_trust.h"

namespace {

// The system store, closed when the owner goes.
class system_certificate_store {
 public:
  explicit system_certificate_store(const wchar_t* name) : store_(CertOpenSystemStoreW(0, name)) {}
  ~system_certificate_store() {
    if (store_) CertCloseStore(store_, 0);
  }
  system_certificate_store(const system_certificate_store&) = delete;
  system_certificate_store& operator=(const system_certificate_store&) = delete;
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_;
};

}  // namespace

int ovix_add_platform_trust(ssl_ctx_st* context, int) {
  system_certificate_store root(L"ROOT");
  if (!root.get()) {
    ovix_log_message("Error in ovix_tcp_socket::ssl_try_connect(), unable to open the system ROOT certificate store.",
                     ovix_log_operation, ovix_module_socket);
    return 0;
  }
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  PCCERT_CONTEXT entry = nullptr;
  while ((entry = CertEnumCertificatesInStore(root.get(), entry)) != nullptr) {
    if ((entry->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
    const unsigned char* der = entry->pbCertEncoded;
    const ovix_x509_owner certificate(d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded)));
    if (certificate == nullptr) continue;  // one OpenSSL cannot read trusts nothing
    X509_STORE_add_cert(trusted, certificate.get());  // the store takes a reference of its own
  }
  // Unreadable entries leave errors behind that no later call should report.
  ERR_clear_error();
  return 1;
}
