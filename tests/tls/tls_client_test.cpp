// TLS connections of ovix_tcp_socket against real peers: openssl s_server
// instances started by run_tls_client_test.sh (ports and certificate files come
// in the environment), and an in-process OpenSSL server for a peer that drops
// TCP without a close notice.
#define OPENSSL_SUPPRESS_DEPRECATED  // the in-process server installs the DH callback

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "log_capture.h"
#include "loopback_peer.h"
#include "ovix/tcp_socket.h"
#include "ovix/tls.h"

namespace {

// A bound on each wait, not an expected duration: every case ends as soon as
// its answer arrives. Under the 32-bit emulation a DHE handshake with both
// ends in this process (key generation in emulated code) took over 5 s while
// the other suites ran beside it.
const int wait_ms = 30000;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') {
    ADD_FAILURE() << name << " is not set; run this program through run_tls_client_test.sh";
    return std::string();
  }
  return value;
}

int port(const char* name) { return std::atoi(environment(name).c_str()); }

// Trusts the throw-away CA and makes the context once for the whole program.
class tls_startup : public ::testing::Environment {
 public:
  void SetUp() override {
    ovix_ssl_startup_config().server_certificate_chain_files = {environment("TALVEX_TLS_CA")};
    ASSERT_EQ(init_ssl(), 1);
  }
};
const ::testing::Environment* const startup = ::testing::AddGlobalTestEnvironment(new tls_startup);

// Reads until the connection ends, waiting again after a read that gave 0 (a
// wait can end on TLS records that carry no data, such as session tickets), as
// the downloader does; gives up after wait_ms in all.
std::string read_all(ovix_tcp_socket& socket) {
  std::string text;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const int n = socket.blocking_read(buffer, sizeof buffer, 500);
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

void write_all(ovix_tcp_socket& socket, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const int n = socket.blocking_write(text.data() + sent, static_cast<int>(text.size() - sent), wait_ms);
    ASSERT_GT(n, 0) << "last_write_error " << socket.last_write_error;
    sent += static_cast<size_t>(n);
  }
}

TEST(TlsClient, ReachesTls12AndTls13ServersAndExchangesData) {
  const struct {
    const char* port_variable;
    const char* host_name;
    int version;
    const char* version_name;
  } cases[] = {
      {"TALVEX_TLS12_PORT", "localhost", TLS1_2_VERSION, "TLSv1.2"},
      {"TALVEX_TLS13_PORT", "localhost", TLS1_3_VERSION, "TLSv1.3"},
      {"TALVEX_TLS13_PORT", "127.0.0.1", TLS1_3_VERSION, "TLSv1.3"},  // certificate names the address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version_name) + " as " + c.host_name);
    ovix_tcp_socket socket;
    ASSERT_EQ(socket.enable_ssl(), 1);
    socket.set_expected_host_name(c.host_name);
    ASSERT_EQ(socket.blocking_connect(loopback::address(), port(c.port_variable), wait_ms), 1)
        << "last_write_error " << socket.last_write_error;
    EXPECT_EQ(socket.state, state_connected);
    ASSERT_NE(socket.ssl, nullptr);
    EXPECT_EQ(SSL_version(socket.ssl.get()), c.version);

    // s_server -www answers with a page that describes the session it saw.
    write_all(socket, "GET / HTTP/1.0\r\n\r\n");
    const std::string page = read_all(socket);
    EXPECT_EQ(page.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find(std::string("Protocol  : ") + c.version_name), std::string::npos);
    EXPECT_NE(page.find("</HTML>"), std::string::npos) << "the page arrived whole";
    EXPECT_EQ(socket.state, state_unconnected) << "the server closed after the page";
    EXPECT_EQ(socket.last_read_error, 0);
    EXPECT_FALSE(socket.network_socket.is_open());
  }
}

TEST(TlsClient, ServersThatFailVerificationOrTheProtocolAreRefused) {
  const struct {
    const char* what;
    const char* port_variable;
    const char* host_name;
    int reported_code;  // in the "- err code N." line
    const char* failure;  // what the socket tells its caller
  } cases[] = {
      {"certificate for another host", "TALVEX_OTHER_HOST_PORT", "localhost", X509_V_ERR_HOSTNAME_MISMATCH,
       "the server's certificate (CN=localhost) did not verify: hostname mismatch"},
      {"certificate from an untrusted CA", "TALVEX_UNTRUSTED_PORT", "localhost",
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       "the server's certificate (CN=localhost) did not verify: unable to get local issuer certificate"},
      {"expected name not in the certificate", "TALVEX_TLS12_PORT", "other.example", X509_V_ERR_HOSTNAME_MISMATCH,
       "the server's certificate (CN=localhost) did not verify: hostname mismatch"},
      {"expected address not in the certificate", "TALVEX_TLS13_PORT", "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH,
       "the server's certificate (CN=localhost) did not verify: IP address mismatch"},
      // OpenSSL 3 allows TLS 1.1 only at security level 0.
      {"TLS 1.1 only", "TALVEX_TLS11_PORT", "localhost", SSL_ERROR_SSL, "the TLS handshake failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ovix_tcp_socket socket;
    ASSERT_EQ(socket.enable_ssl(), 1);
    socket.set_expected_host_name(c.host_name);
    log_capture log;
    EXPECT_EQ(socket.blocking_connect(loopback::address(), port(c.port_variable), wait_ms), -1);
    EXPECT_EQ(socket.last_write_error, net_err_connection_lost);
    EXPECT_EQ(socket.state, state_unconnected);
    EXPECT_FALSE(socket.network_socket.is_open());
    EXPECT_TRUE(log.logged("SSL connect failed in ovix_tcp_socket::ssl_retry_connect()."));
    const std::string code = " - err code " + std::to_string(c.reported_code) + ".";
    bool reported = false;
    for (const std::string& text : log.texts()) {
      if (text.size() > code.size() && text.compare(text.size() - code.size(), code.size(), code) == 0) {
        reported = true;
      }
    }
    EXPECT_TRUE(reported) << "no line ending in \"" << code << "\"";
    EXPECT_STREQ(socket.tls_failure_text, c.failure);
    // The next connection of the same socket fails for its own reason.
    EXPECT_EQ(socket.blocking_connect(loopback::address(), loopback::unused_port(), wait_ms), -1);
    EXPECT_STREQ(socket.tls_failure_text, "");
  }
}

TEST(TlsClient, HandshakeNeedsAServerNameToVerify) {
  ovix_tcp_socket socket;
  ASSERT_EQ(socket.enable_ssl(), 1);
  log_capture log;
  EXPECT_EQ(socket.blocking_connect(loopback::address(), port("TALVEX_TLS12_PORT"), wait_ms), -1);
  EXPECT_EQ(socket.last_write_error, net_err_connection_lost);
  EXPECT_EQ(socket.state, state_unconnected);
  EXPECT_TRUE(log.logged("Error in ovix_tcp_socket::ssl_try_connect(), no valid server host name to verify."));
}

// A TLS server in this process that sends a greeting and then closes its TCP
// socket without a close notice.
class dropping_server {
 public:
  dropping_server(int version, const char* cipher_list) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(context_, version);
    SSL_CTX_set_max_proto_version(context_, version);
    if (cipher_list) SSL_CTX_set_cipher_list(context_, cipher_list);
    // DHE suites take their parameters from the library's callback. OpenSSL 3
    // always asks it for 1024 bits, which Debian's default security level
    // refuses; ask for 2048 instead.
    SSL_CTX_set_tmp_dh_callback(context_, [](SSL* ssl, int is_export, int) {
      return get_tmp_dh_callback(ssl, is_export, 2048);
    });
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context_, environment("TALVEX_TLS_SERVER_CERTIFICATE").c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context_, environment("TALVEX_TLS_SERVER_KEY").c_str(), SSL_FILETYPE_PEM),
              1);
    thread_ = std::thread([this] { serve(); });
  }
  ~dropping_server() {
    thread_.join();
    SSL_CTX_free(context_);
  }
  int port() const { return listener_.port(); }
  bool handshake_done() const { return handshake_done_; }

 private:
  void serve() {
    loopback::peer peer = listener_.accept(wait_ms);
    if (!peer.valid()) return;
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, static_cast<int>(peer.handle()));
    if (SSL_accept(ssl) == 1) {
      handshake_done_ = true;
      SSL_write(ssl, "bye", 3);
    }
    peer.close();  // no SSL_shutdown: no close notice
    SSL_free(ssl);
  }

  SSL_CTX* context_ = nullptr;
  loopback::listener listener_;
  std::thread thread_;
  bool handshake_done_ = false;
};

// A TLS server in this process that takes a connection but answers its
// ClientHello only once released; then it sends a greeting and closes in order.
class held_server {
 public:
  held_server() {
    context_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context_, environment("TALVEX_TLS_SERVER_CERTIFICATE").c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context_, environment("TALVEX_TLS_SERVER_KEY").c_str(), SSL_FILETYPE_PEM),
              1);
    thread_ = std::thread([this] { serve(); });
  }
  ~held_server() {
    release();
    thread_.join();
    SSL_CTX_free(context_);
  }
  int port() const { return listener_.port(); }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    released_signal_.notify_all();
  }

 private:
  void serve() {
    loopback::peer peer = listener_.accept(wait_ms);
    if (!peer.valid()) return;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      released_signal_.wait(lock, [this] { return released_; });
    }
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, static_cast<int>(peer.handle()));
    if (SSL_accept(ssl) == 1) {
      SSL_write(ssl, "hello", 5);
      SSL_shutdown(ssl);
    }
    peer.close();
    SSL_free(ssl);
  }

  SSL_CTX* context_ = nullptr;
  loopback::listener listener_;
  std::mutex mutex_;
  std::condition_variable released_signal_;
  bool released_ = false;
  std::thread thread_;
};

TEST(TlsClient, NonblockingHandshakeAdvancesThroughPollConnect) {
  held_server server;
  ovix_tcp_socket socket;
  ASSERT_EQ(socket.enable_ssl(), 1);
  socket.set_expected_host_name("localhost");
  // The server holds its answer, so the handshake cannot end here.
  int result = socket.start_nonblocking_connect(loopback::address(), server.port());
  ASSERT_EQ(result, 0) << "last_write_error " << socket.last_write_error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (socket.state == state_connecting && result == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    result = socket.poll_connect();
  }
  ASSERT_EQ(result, 0);
  ASSERT_EQ(socket.state, state_ssl_connecting) << "TCP is up, the ClientHello is out";
  EXPECT_EQ(socket.poll_connect(), 0) << "nothing from the server yet";
  EXPECT_EQ(socket.get_state(), state_ssl_connecting) << "get_state leaves the handshake alone";

  server.release();
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (result == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    result = socket.poll_connect();
  }
  EXPECT_EQ(result, 1) << "last_write_error " << socket.last_write_error;
  EXPECT_EQ(socket.state, state_connected);
  EXPECT_EQ(read_all(socket), "hello");
  EXPECT_EQ(socket.last_read_error, 0);
}

TEST(TlsClient, PeerDroppingTcpWithoutCloseNoticeEndsTheReadInOrder) {
  const struct {
    int version;
    const char* cipher_list;  // of the server
    const char* cipher_part;  // in the name of the negotiated suite
  } cases[] = {
      {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", "DHE-RSA"},
      {TLS1_3_VERSION, nullptr, "TLS_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher_part);
    dropping_server server(c.version, c.cipher_list);
    ovix_tcp_socket socket;
    ASSERT_EQ(socket.enable_ssl(), 1);
    socket.set_expected_host_name("localhost");
    ASSERT_EQ(socket.blocking_connect(loopback::address(), server.port(), wait_ms), 1)
        << "last_write_error " << socket.last_write_error;
    EXPECT_NE(std::string(SSL_get_cipher_name(socket.ssl.get())).find(c.cipher_part), std::string::npos)
        << SSL_get_cipher_name(socket.ssl.get());
    EXPECT_EQ(read_all(socket), "bye");
    EXPECT_EQ(socket.state, state_unconnected);
    EXPECT_EQ(socket.last_read_error, 0);
    char buffer[8];
    EXPECT_EQ(socket.nonblocking_read(buffer, sizeof buffer), -1);
    EXPECT_EQ(socket.last_read_error, net_err_not_connected);
  }
}

}  // namespace
