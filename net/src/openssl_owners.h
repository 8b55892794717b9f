// Owners of the TLS library's objects that the TLS layer holds: each is freed
// with the library's own free call when its owner goes. The connection's TLS
// handle has its owner in ovix/tcp_socket.h (ovix_tls_handle), where the
// connection holds it; the Diffie-Hellman objects have theirs beside their
// one user in tls_openssl.cpp.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

struct ovix_openssl_deleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(BIGNUM* number) const { BN_free(number); }
};

template <typename T>
using ovix_openssl_owner = std::unique_ptr<T, ovix_openssl_deleter>;

using ovix_ssl_context_owner = ovix_openssl_owner<SSL_CTX>;
using ovix_bio_owner = ovix_openssl_owner<BIO>;
using ovix_x509_owner = ovix_openssl_owner<X509>;
using ovix_private_key_owner = ovix_openssl_owner<EVP_PKEY>;
using ovix_bignum_owner = ovix_openssl_owner<BIGNUM>;
