// TLS on OpenSSL 3: the process-wide context, the temporary Diffie-Hellman
// parameters, and the TLS steps of ovix_tcp_socket (handshake, verification of
// the server, reads and writes).
//
// OpenSSL 3 notes: the general method (TLS_method, formerly SSLv23_method)
// negotiates up to TLS 1.3; SSL 3.0 is no longer built, and TLS 1.0 and 1.1
// only work at security level 0, so with the library's default security level
// TLS 1.2 is the oldest version reached. The temporary DH callback is
// deprecated but still consulted by server-side DHE handshakes.

// The DH callback and DH object calls are deprecated in OpenSSL 3 but are the
// interface this layer offers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "dh_params.h"
#include "openssl_owners.h"
#include "ovix/log.h"
#include "ovix/tcp_socket.h"
#include "ovix/tls.h"
#include "tls_trust.h"

namespace {

const char* const cipher_list = "HIGH:@STRENGTH:!aNULL";

struct dh_deleter {
  void operator()(DH* dh) const { DH_free(dh); }
};
using dh_owner = std::unique_ptr<DH, dh_deleter>;

// The context and the Diffie-Hellman parameters live until the process ends
// and are never freed at exit: the TLS library's own clean-up runs at exit
// before any destructor of a global here would, and would leave it freeing
// into a library that is gone. A later init_ssl frees the context it replaces.
ovix_ssl_context_owner& process_context() {
  static ovix_ssl_context_owner* const context = new ovix_ssl_context_owner;
  return *context;
}

dh_owner* dh_cache() {
  static dh_owner* const cache = new dh_owner[ovix_builtin_dh_parameter_count];
  return cache;
}

// The platform's trust anchors join the context at its first connection, not
// at start-up: a program that starts TLS and never connects (the updater on
// plain HTTP) should not read the whole Windows ROOT store on every run.
// Transfer threads connect at once: the lock guards both flags and the one
// addition of the platform's anchors.
bool g_platform_trust_added = false;
int g_ca_files_named = 0;  // the start-up configuration named CA files
std::mutex g_platform_trust_lock;

void log_formatted(uint32_t class_bits, int module, const char* format, ...) {
  char text[768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ovix_log_message(text, class_bits, module);
}

void log_connection(const char* text, uint32_t class_bits) {
  ovix_log_message(text, class_bits, ovix_module_socket);
}

// A start-up failure: its message, then the library's text for the oldest
// pending error.
int startup_failed(const char* text) {
  ovix_log_message(text, ovix_log_startup, ovix_module_tls_setup);
  char reason[256];
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  ovix_log_message(reason, ovix_log_startup, ovix_module_tls_setup);
  return 0;
}

int load_files(const std::vector<std::string>& paths, const char* failure_format,
               int (*load)(SSL_CTX*, const char*)) {
  for (const std::string& path : paths) {
    if (load(process_context().get(), path.c_str()) != 1) {
      char text[768];
      std::snprintf(text, sizeof text, failure_format, path.c_str());
      return startup_failed(text);
    }
  }
  return 1;
}

int load_trusted_file(SSL_CTX* context, const char* path) {
  return SSL_CTX_load_verify_locations(context, path, nullptr);
}

// Every certificate of a PEM text joins the context's trusted store. 1 when
// the text held at least one and each one read.
int add_trusted_certificates(SSL_CTX* context, const std::string& pem) {
  ovix_bio_owner source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (source == nullptr) return 0;
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  int added = 0;
  for (;;) {
    ovix_x509_owner certificate(PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr));
    if (certificate == nullptr) break;
    if (X509_STORE_add_cert(trusted, certificate.get()) != 1) return 0;  // the store takes a reference of its own
    ++added;
  }
  // The read past the last certificate fails with "no start line": the end, not
  // an error. A damaged certificate fails otherwise.
  const unsigned long last = ERR_peek_last_error();
  if (added == 0 || ERR_GET_REASON(last) != PEM_R_NO_START_LINE) return 0;
  ERR_clear_error();
  return 1;
}

int load_private_key_file(SSL_CTX* context, const char* path) {
  return SSL_CTX_use_PrivateKey_file(context, path, SSL_FILETYPE_PEM);
}

// A BIO over the connection's ovix_network_socket, so that TLS traffic takes
// the same send and receive as plain traffic (no SIGPIPE, the same error codes).
int socket_bio_write(BIO* bio, const char* data, int length) {
  auto* socket = static_cast<ovix_network_socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const int sent = socket->send(data, length);
  if (sent >= 0) return sent;
  if (ovix_socket_error_is_transient(sent)) BIO_set_retry_write(bio);
  return -1;
}

int socket_bio_read(BIO* bio, char* buffer, int size) {
  auto* socket = static_cast<ovix_network_socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const int received = socket->receive(buffer, size);
  if (received > 0) return received;
  if (received == 0) {
    BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return 0;
  }
  if (ovix_socket_error_is_transient(received)) BIO_set_retry_read(bio);
  return -1;
}

int socket_bio_puts(BIO* bio, const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  return socket_bio_write(bio, text, length);
}

long socket_bio_ctrl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
      return 0;
  }
}

int socket_bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socket_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ovix network socket");
    if (m) {
      BIO_meth_set_write(m, socket_bio_write);
      BIO_meth_set_read(m, socket_bio_read);
      BIO_meth_set_puts(m, socket_bio_puts);
      BIO_meth_set_ctrl(m, socket_bio_ctrl);
      BIO_meth_set_create(m, socket_bio_create);
    }
    return m;
  }();
  return method;
}

// Attaches the socket to the TLS handle and names the server to verify.
bool attach_socket(SSL* ssl, ovix_network_socket* socket) {
  const BIO_METHOD* method = socket_bio_method();
  if (method == nullptr) return false;
  ovix_bio_owner bio(BIO_new(method));
  if (bio == nullptr) return false;
  BIO_set_data(bio.get(), socket);
  SSL_set_bio(ssl, bio.get(), bio.get());  // the TLS handle owns it from here
  bio.release();
  return true;
}

bool set_server_to_verify(SSL* ssl, const char* host_name) {
  if (host_name == nullptr || host_name[0] == '\0') return false;
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  if (ovix_is_dotted_quad(host_name)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_name) == 1;
  }
  return SSL_set1_host(ssl, host_name) == 1 && SSL_set_tlsext_host_name(ssl, host_name) == 1;
}

}  // namespace

ovix_ssl_startup_configuration& ovix_ssl_startup_config() {
  static ovix_ssl_startup_configuration configuration;
  return configuration;
}

ssl_ctx_st* ovix_ssl_context() { return process_context().get(); }

int init_ssl() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  const ovix_ssl_startup_configuration& config = ovix_ssl_startup_config();

  const SSL_METHOD* method = TLS_method();
  if (method == nullptr) return startup_failed("Error in init_ssl(), unable to allocate method?");
  ovix_ssl_context_owner created(SSL_CTX_new(method));
  if (created == nullptr) return startup_failed("Error in init_ssl(), unable to allocate context?");
  // Connections made from an earlier context keep a reference of their own.
  process_context() = std::move(created);
  SSL_CTX* const context = process_context().get();

  if (SSL_CTX_set_options(context, SSL_OP_NO_SSLv2) == 0) {
    return startup_failed("Error in init_ssl(), unable to set SSL options to disable SSLv2.");
  }
  if (SSL_CTX_set_options(context, SSL_OP_NO_SSLv3) == 0) {
    return startup_failed("Error in init_ssl(), unable to set SSL options to disable SSLv3.");
  }
  // A peer that drops TCP without a close notice ends the read like a close notice.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Writes may accept part of the data, and a retried write may come from a
  // moved buffer, as the socket data queue hands them over.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_set_cipher_list(context, cipher_list) != 1) {
    return startup_failed("Error in init_ssl(), unable to set cipher suite?");
  }
  if (config.hook) config.hook();
  SSL_CTX_set_tmp_dh_callback(context, get_tmp_dh_callback);

  if (!load_files(config.server_certificate_chain_files,
                  "Error in init_ssl(), unable to load server certificate chain from file '%s'.", load_trusted_file) ||
      !load_files(config.server_extra_certificate_chain_files,
                  "Error in init_ssl(), unable to load server extra certificate chain from file '%s'.",
                  load_trusted_file) ||
      !load_files(config.server_certificate_files,
                  "Error in init_ssl(), unable to load server certificate from file '%s'.",
                  SSL_CTX_use_certificate_chain_file) ||
      !load_files(config.server_private_key_files,
                  "Error in init_ssl(), unable to load server private key from file '%s'.", load_private_key_file)) {
    return 0;
  }
  std::lock_guard<std::mutex> trust_held(g_platform_trust_lock);
  g_ca_files_named =
      !config.server_certificate_chain_files.empty() || !config.server_extra_certificate_chain_files.empty();
  if (!config.trusted_certificates.empty() && !add_trusted_certificates(context, config.trusted_certificates)) {
    return startup_failed("Error in init_ssl(), unable to read the built-in trusted certificates.");
  }
  g_platform_trust_added = false;

  if (!config.static_certificate.empty()) {
    ovix_bio_owner source(
        BIO_new_mem_buf(config.static_certificate.data(), static_cast<int>(config.static_certificate.size())));
    ovix_x509_owner certificate(source ? PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr) : nullptr);
    source.reset();
    if (certificate == nullptr) return startup_failed("Unable to read static certificate.");
    const int used = SSL_CTX_use_certificate(context, certificate.get());  // takes a reference of its own
    certificate.reset();
    if (used != 1) return startup_failed("Unable to load static certificate.");
  }
  if (!config.static_private_key.empty()) {
    ovix_bio_owner source(
        BIO_new_mem_buf(config.static_private_key.data(), static_cast<int>(config.static_private_key.size())));
    ovix_private_key_owner key(source ? PEM_read_bio_PrivateKey(source.get(), nullptr, nullptr, nullptr) : nullptr);
    source.reset();
    if (key == nullptr) return startup_failed("Unable to read static private key.");
    const int used = SSL_CTX_use_PrivateKey(context, key.get());  // takes a reference of its own
    key.reset();
    if (used != 1) return startup_failed("Unable to load static private key.");
  }
  return 1;
}

dh_st* get_tmp_dh_callback(ssl_st*, int is_export, int key_length) {
  if (key_length < 1024) {
    log_formatted(ovix_log_connection, ovix_module_tls_setup,
                  "Warning in get_tmp_dh_callback(), requested short key length %4d, export %d.", key_length,
                  is_export);
  }
  for (int i = 0; i < ovix_builtin_dh_parameter_count; ++i) {
    const ovix_dh_parameters& builtin = ovix_builtin_dh_parameters[i];
    if (builtin.key_length != key_length) continue;
    dh_owner& cached = dh_cache()[i];
    if (cached) return cached.get();
    dh_owner dh(DH_new());
    ovix_bignum_owner prime(BN_bin2bn(builtin.prime, builtin.prime_size, nullptr));
    ovix_bignum_owner generator(BN_bin2bn(&builtin.generator, 1, nullptr));
    if (dh == nullptr || prime == nullptr || generator == nullptr ||
        DH_set0_pqg(dh.get(), prime.get(), nullptr, generator.get()) != 1) {
      return nullptr;  // the cache stays empty; a later call tries again
    }
    // The DH object owns the numbers now.
    prime.release();
    generator.release();
    cached = std::move(dh);
    return cached.get();
  }
  log_formatted(ovix_log_protocol, ovix_module_tls_setup,
                "Warning in get_tmp_dh_callback(), unsupported key length %4d, export %d.", key_length, is_export);
  return nullptr;
}

void report_ssl_error(int code) {
  char reason[256];
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  log_formatted(ovix_log_information, ovix_module_socket, "%s - err code %d.", reason, code);
}

namespace {

// The subject of the server's own certificate, as RFC 2253 writes it. The
// chain the server sent is kept even when it failed verification (the
// verified peer certificate is not).
void describe_subject(SSL* ssl, char* text, size_t size) {
  text[0] = 0;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  X509* certificate = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  if (!certificate) return;
  ovix_bio_owner out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0) return;
  const int length = BIO_read(out.get(), text, static_cast<int>(size) - 1);
  text[length > 0 ? length : 0] = 0;
  for (char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) == 0x7F) *p = '?';
  }
}

// A verification failure names the certificate and what was wrong with it;
// any other failure only that the handshake failed.
void describe_tls_failure(SSL* ssl, long verified, char* text, size_t size) {
  if (verified == X509_V_OK) {
    std::snprintf(text, size, "the TLS handshake failed");
    return;
  }
  char subject[120];
  describe_subject(ssl, subject, sizeof subject);
  std::snprintf(text, size, "the server's certificate (%s) did not verify: %s", subject[0] ? subject : "no subject",
                X509_verify_cert_error_string(verified));
}

}  // namespace

void ovix_tls_handle_deleter::operator()(ssl_st* ssl) const { SSL_free(ssl); }

int ovix_tcp_socket::enable_ssl() {
  if (state != state_unconnected) {
    log_connection("Error in ovix_tcp_socket::enable_ssl(), socket not in unconnected state.", ovix_log_operation);
    return 0;
  }
  ssl_enabled = 1;
  return 1;
}

int ovix_tcp_socket::disable_ssl() {
  if (state != state_unconnected) {
    log_connection("Error in ovix_tcp_socket::disable_ssl(), socket not in unconnected state.", ovix_log_operation);
    return 0;
  }
  ssl_enabled = 0;
  ssl.reset();
  return 1;
}

int ovix_tcp_socket::ssl_try_connect(int blocking, int time_limit_ms) {
  tls_failure_text[0] = 0;
  if (!ssl_enabled) {
    state = state_connected;
    return 1;
  }
  const char* failure = nullptr;
  if (state != state_connecting) {
    failure = "Error in ovix_tcp_socket::ssl_try_connect(), socket not in connecting state.";
  } else {
    // A store that cannot be read now is tried again at the next connection;
    // meanwhile verification trusts what it has and says what failed.
    SSL_CTX* const context = process_context().get();
    {
      std::lock_guard<std::mutex> held(g_platform_trust_lock);
      if (context && !g_platform_trust_added) {
        g_platform_trust_added = ovix_add_platform_trust(context, g_ca_files_named) == 1;
      }
    }
    ssl.reset();  // the earlier handle goes before the new one is made
    if (context) ssl.reset(SSL_new(context));
    if (ssl == nullptr) {
      log_connection("Unable to allocate SSL struct in ovix_tcp_socket::ssl_try_connect(), did you run "
                     "ovix_ssl_startup()?",
                     ovix_log_operation);
      report_ssl_error(0);
      return 0;
    }
    if (SSL_set_cipher_list(ssl.get(), cipher_list) != 1) {
      failure = "Error in ovix_tcp_socket::ssl_try_connect(), unable to set cipher list?";
    } else if (!attach_socket(ssl.get(), &network_socket)) {
      failure = "Error in ovix_tcp_socket::ssl_try_connect(), set_fd failed?";
    } else if (!set_server_to_verify(ssl.get(), expected_host_name.get())) {
      // Without a name the server's certificate cannot be checked: refuse.
      failure = "Error in ovix_tcp_socket::ssl_try_connect(), no valid server host name to verify.";
    }
  }
  if (failure) {
    log_connection(failure, ovix_log_operation);
    end_connection();
    last_write_error = net_err_connection_lost;
    tls_failure = ovix_tls_handshake_failed;
    return -1;
  }

  state = state_ssl_connecting;
  if (!blocking) return ssl_retry_connect();
  return ssl_wait_connect(time_limit_ms);
}

// The socket stays non-blocking: a blocking socket would hand the wait to
// SSL_connect, which knows no time limit, and a peer that accepts TCP and never
// answers would hold the caller for good.
int ovix_tcp_socket::ssl_wait_connect(int time_limit_ms) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const int result = ssl_retry_connect();
    if (result != 0) return result;
    int left = -1;
    if (time_limit_ms >= 0) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      left = waited >= time_limit_ms ? 0 : static_cast<int>(time_limit_ms - waited);
    }
    int ready = 0;
    const int wanted = SSL_want_write(ssl.get()) ? ovix_wait_write : ovix_wait_read;
    const int waited = left == 0 ? 0 : network_socket.select(wanted | ovix_wait_exception, left, &ready);
    if (waited == 0) {
      log_formatted(ovix_log_connection, ovix_module_socket,
                    "Error in ovix_tcp_socket::ssl_try_connect(), TLS handshake not finished within %d ms.",
                    time_limit_ms);
      last_write_error = net_err_timed_out;
      tls_failure = ovix_tls_handshake_failed;
      return -1;
    }
    if (waited < 0) {
      if (ovix_socket_error_is_transient(waited)) continue;
      last_write_error = waited;
      return -1;
    }
    if (ready & ovix_wait_exception) {
      last_write_error = net_err_connection_lost;
      return -1;
    }
  }
}

int ovix_tcp_socket::ssl_retry_connect() {
  if (ssl == nullptr) {
    log_connection("Error in ovix_tcp_socket::ssl_retry_connect(), NULL ssl context?", ovix_log_operation);
    last_write_error = net_err_connection_lost;
    return -1;
  }
  ERR_clear_error();  // SSL_get_error reads the queue: nothing stale may be in it
  const int result = SSL_connect(ssl.get());
  if (result > 0) {
    const long verified = SSL_get_verify_result(ssl.get());
    const bool has_certificate = ovix_x509_owner(SSL_get1_peer_certificate(ssl.get())) != nullptr;
    if (verified == X509_V_OK && has_certificate) {
      state = state_connected;
      return 1;
    }
    log_connection("SSL connect failed in ovix_tcp_socket::ssl_retry_connect().", ovix_log_connection);
    describe_tls_failure(ssl.get(), verified, tls_failure_text, sizeof tls_failure_text);
    report_ssl_error(static_cast<int>(verified));
  } else if (result == 0) {
    log_connection("Warning in ovix_tcp_socket::ssl_retry_connect(), SSL connect failed due to protocol issue.",
                   ovix_log_connection);
  } else {
    const int error = SSL_get_error(ssl.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
    if (error == SSL_ERROR_ZERO_RETURN) {
      log_connection("Controlled ssl close in ovix_tcp_socket::ssl_retry_connect(), bailing.", ovix_log_connection);
    } else {
      log_connection("SSL connect failed in ovix_tcp_socket::ssl_retry_connect().", ovix_log_connection);
      // A server that failed verification is reported with the reason.
      const long verified = SSL_get_verify_result(ssl.get());
      describe_tls_failure(ssl.get(), verified, tls_failure_text, sizeof tls_failure_text);
      report_ssl_error(verified != X509_V_OK ? static_cast<int>(verified) : error);
    }
  }
  if (!tls_failure_text[0]) describe_tls_failure(ssl.get(), X509_V_OK, tls_failure_text, sizeof tls_failure_text);
  last_write_error = net_err_connection_lost;
  // A certificate that was refused, or none at all, is the server's identity failing.
  tls_failure = SSL_get_verify_result(ssl.get()) != X509_V_OK ||
                        (result > 0 && ovix_x509_owner(SSL_get1_peer_certificate(ssl.get())) == nullptr)
                    ? ovix_tls_certificate_refused
                    : ovix_tls_handshake_failed;
  return -1;
}

int ovix_tcp_socket::ssl_read(void* buffer, int size) {
  ERR_clear_error();
  const int result = SSL_read(ssl.get(), buffer, size);
  const int socket_error = ovix_last_socket_error();
  if (result > 0) return result;
  const int error = SSL_get_error(ssl.get(), result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
  if ((error == SSL_ERROR_SYSCALL && socket_error == net_err_no_error) || error == SSL_ERROR_ZERO_RETURN) {
    last_read_error = 0;  // closed by the peer, with or without a close notice
  } else {
    log_connection("Unexpected ssl close in ovix_tcp_socket::nonblocking_read().", ovix_log_information);
    last_read_error = net_err_connection_lost;
    report_ssl_error(error);
  }
  return end_connection();
}

int ovix_tcp_socket::ssl_write(const void* data, int length) {
  ERR_clear_error();
  const int result = SSL_write(ssl.get(), data, length);
  if (result > 0) return result;
  const int error = SSL_get_error(ssl.get(), result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
  if (error == SSL_ERROR_ZERO_RETURN) {
    last_write_error = 0;
    log_connection("Clean SSL shutdown in ovix_tcp_socket::nonblocking_write().", ovix_log_information);
  } else {
    last_write_error = net_err_connection_lost;
    log_connection("Unexpected ssl close in ovix_tcp_socket::nonblocking_write().", ovix_log_information);
  }
  return end_connection();
}
