// Process-wide TLS set-up on OpenSSL: the one context every connection's TLS
// handle is made from, its start-up configuration, the temporary
// Diffie-Hellman parameters of server-side handshakes and the error report.
// The per-connection TLS steps are operations of ovix_tcp_socket.
#pragma once

#include <string>
#include <vector>

struct ssl_st;     // SSL
struct ssl_ctx_st; // SSL_CTX
struct dh_st;      // DH

// What init_ssl loads besides its fixed settings; empty by default.
struct ovix_ssl_startup_configuration {
  // Called after the cipher list is set.
  void (*hook)() = nullptr;
  // Trusted certificates for verifying servers (PEM files, in order). On
  // Windows the system ROOT store is trusted as well, always; elsewhere, when
  // both lists are empty, the TLS library's default trusted certificates serve.
  std::vector<std::string> server_certificate_chain_files;
  std::vector<std::string> server_extra_certificate_chain_files;
  // CA certificates held in memory (PEM text, one or more), trusted beside
  // the files and the platform's own anchors: what a program carries for a
  // server whose certificate comes from a private CA. Unlike the files, they
  // leave the TLS library's default trusted certificates in use elsewhere.
  std::string trusted_certificates;
  // Own certificate chains and private keys (PEM files), for the server side.
  std::vector<std::string> server_certificate_files;
  std::vector<std::string> server_private_key_files;
  // An own certificate and private key held in memory (PEM texts); none is
  // built into the program.
  std::string static_certificate;
  std::string static_private_key;
};

// The configuration the next init_ssl reads.
ovix_ssl_startup_configuration& ovix_ssl_startup_config();

// Creates the TLS context from the start-up configuration: 1 ready, 0 after
// logging what failed. Run once before the first TLS connection; a later run
// replaces the context (connections made before keep theirs).
int init_ssl();

// The TLS context, or null before init_ssl created one.
ssl_ctx_st* ovix_ssl_context();

// Temporary Diffie-Hellman parameters for key_length bits (512, 768, 1024,
// 1536, 2048, 3072 or 4096: built-in safe primes, generator 2, made once and
// kept for the life of the process); null for other lengths. Lengths below
// 1024 are served with a warning. Installed with SSL_CTX_set_tmp_dh_callback.
dh_st* get_tmp_dh_callback(ssl_st* ssl, int is_export, int key_length);

// Logs the text of the oldest pending TLS library error with code:
// "<text> - err code <code>.".
void report_ssl_error(int code);
