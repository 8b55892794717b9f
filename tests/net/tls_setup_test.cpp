// TLS set-up without a peer: the built-in Diffie-Hellman parameters, init_ssl's
// start-up configuration and failures, and when TLS may be switched.
#define OPENSSL_SUPPRESS_DEPRECATED  // DH_check and friends, to inspect the parameters

#include "ovix/tls.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "loopback_peer.h"
#include "ovix/tcp_socket.h"

namespace {

// Each of the seven built-in lengths must come back with a prime of exactly that many bits and a
// generator of 2. The pointers are kept in parameters so that the DH_check pass below inspects the
// very objects the callback hands out, not fresh copies.
TEST(TmpDhCallback, ServesEveryBuiltInSafePrimeWithGenerator2) {
  const int lengths[] = {512, 768, 1024, 1536, 2048, 3072, 4096};
  DH* parameters[7] = {};
  for (int i = 0; i < 7; ++i) {
    parameters[i] = get_tmp_dh_callback(nullptr, 0, lengths[i]);
    ASSERT_NE(parameters[i], nullptr) << lengths[i];
    const BIGNUM* prime = nullptr;
    const BIGNUM* generator = nullptr;
    DH_get0_pqg(parameters[i], &prime, nullptr, &generator);
    EXPECT_EQ(BN_num_bits(prime), lengths[i]);
    EXPECT_TRUE(BN_is_word(generator, 2)) << lengths[i];
  }
  // DH_check proves p and (p-1)/2 prime; the large ones take seconds, so in parallel.
  int checked[7] = {};
  int problems[7] = {};
  std::vector<std::thread> checkers;
  for (int i = 0; i < 7; ++i) {
    // Each thread writes only its own slots checked[i] and problems[i] and only reads
    // parameters[i], so the threads share nothing writable. All are joined before any result is
    // read.
    checkers.emplace_back([&, i] { checked[i] = DH_check(parameters[i], &problems[i]); });
  }
  for (std::thread& checker : checkers) checker.join();
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(checked[i], 1) << lengths[i];
    EXPECT_EQ(problems[i], 0) << lengths[i] << "-bit parameters fail DH_check";
  }
}

// Three kinds of request are shown. 768 is short but supported, so one warning and a pointer. 1000
// is short and unsupported, so two warnings and null. 8192 is not short but unsupported, so only
// the second warning and null. 1024 is neither, so nothing is logged.
TEST(TmpDhCallback, WarnsAboutShortAndUnsupportedLengths) {
  log_capture log;
  DH* dh768 = get_tmp_dh_callback(nullptr, 0, 768);
  EXPECT_NE(dh768, nullptr);
  ASSERT_EQ(log.messages().size(), 1u);
  // The length is printed in a field of four characters, so 768 gains a leading space ("length
  // 768") while 1000 fills the field. The export argument is echoed as passed, 0 here and 1 below.
  EXPECT_EQ(log.messages()[0].text, "Warning in get_tmp_dh_callback(), requested short key length  768, export 0.");
  EXPECT_EQ(log.messages()[0].class_bits, 128u);
  EXPECT_EQ(log.messages()[0].module, 5);

  // Cleared between calls so that the message counts below belong only to the next call.
  log.clear();
  EXPECT_EQ(get_tmp_dh_callback(nullptr, 1, 1000), nullptr);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[0].text, "Warning in get_tmp_dh_callback(), requested short key length 1000, export 1.");
  EXPECT_EQ(log.messages()[1].text, "Warning in get_tmp_dh_callback(), unsupported key length 1000, export 1.");
  EXPECT_EQ(log.messages()[1].class_bits, 64u);
  EXPECT_EQ(log.messages()[1].module, 5);

  log.clear();
  EXPECT_EQ(get_tmp_dh_callback(nullptr, 0, 8192), nullptr);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Warning in get_tmp_dh_callback(), unsupported key length 8192, export 0."});

  log.clear();
  EXPECT_NE(get_tmp_dh_callback(nullptr, 0, 1024), nullptr);
  EXPECT_TRUE(log.messages().empty()) << "1024 bits is not short";
}

// Two requests for the same length yield the same pointer, so the callback keeps one object per
// length rather than building one per call. Another length yields another object.
TEST(TmpDhCallback, KeepsOneParameterObjectPerLength) {
  DH* first = get_tmp_dh_callback(nullptr, 0, 2048);
  DH* second = get_tmp_dh_callback(nullptr, 0, 2048);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_NE(get_tmp_dh_callback(nullptr, 0, 3072), first);
}

// Restores an empty start-up configuration and a working context.
class InitSsl : public ::testing::Test {
 protected:
  // The start-up configuration is process-wide state reached by reference. It is reset to a
  // default-built value and init_ssl is run again, so later tests, in this fixture or not, start
  // from an empty configuration and a working context. The EXPECT makes a failing restore visible
  // in the test that caused it.
  void TearDown() override {
    ovix_ssl_startup_config() = ovix_ssl_startup_configuration();
    EXPECT_EQ(init_ssl(), 1);
  }
};

TEST_F(InitSsl, EmptyConfigurationMakesAContext) {
  log_capture log;
  ASSERT_EQ(init_ssl(), 1);
  EXPECT_NE(ovix_ssl_context(), nullptr);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(InitSsl, StartUpHookRuns) {
  // The hook is given a capture-less lambda, so the counter must be static. It is reset on every
  // run because a static keeps its value across repeated runs of the test.
  static int calls;
  calls = 0;
  ovix_ssl_startup_config().hook = [] { ++calls; };
  ASSERT_EQ(init_ssl(), 1);
  EXPECT_EQ(calls, 1);
}

TEST_F(InitSsl, AFileThatCannotBeLoadedStopsTheStartUp) {
  // The path names a file in the build directory that is not expected to exist, so every list
  // below fails on load.
  const std::string missing = std::string(TALVEX_BINARY_DIR) + "/no-such-file.pem";
  const struct {
    // A pointer to one of the configuration's file lists. Each case fills just that list, so one
    // table drives all four load paths through init_ssl.
    std::vector<std::string> ovix_ssl_startup_configuration::*list;
    std::string message;
  } cases[] = {
      {&ovix_ssl_startup_configuration::server_certificate_chain_files,
       "Error in init_ssl(), unable to load server certificate chain from file '" + missing + "'."},
      {&ovix_ssl_startup_configuration::server_extra_certificate_chain_files,
       "Error in init_ssl(), unable to load server extra certificate chain from file '" + missing + "'."},
      {&ovix_ssl_startup_configuration::server_certificate_files,
       "Error in init_ssl(), unable to load server certificate from file '" + missing + "'."},
      {&ovix_ssl_startup_configuration::server_private_key_files,
       "Error in init_ssl(), unable to load server private key from file '" + missing + "'."},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty configuration, so only the one list chosen by c.list holds
    // the missing file.
    ovix_ssl_startup_config() = ovix_ssl_startup_configuration();
    (ovix_ssl_startup_config().*c.list).push_back(missing);
    log_capture log;
    EXPECT_EQ(init_ssl(), 0) << c.message;
    // Exactly two messages: init_ssl's own error, then the library's error text. The class and
    // module checked next belong to the first of them.
    ASSERT_EQ(log.messages().size(), 2u) << c.message;
    EXPECT_EQ(log.messages()[0].text, c.message);
    EXPECT_EQ(log.messages()[0].class_bits, 1u);
    EXPECT_EQ(log.messages()[0].module, 5);
    // Then the TLS library's text of the error.
    EXPECT_EQ(log.messages()[1].text.rfind("error:", 0), 0u) << log.messages()[1].text;
    EXPECT_NE(ovix_ssl_context(), nullptr) << "the context made before the failure stays";
  }
}

// Each case puts a PEM block with a label that is neither certificate nor key into one text field.
// init_ssl must fail and log as its first message which of the two it could not read.
TEST_F(InitSsl, StaticCertificateAndKeyMustBePem) {
  const struct {
    std::string ovix_ssl_startup_configuration::*text;
    const char* message;
  } cases[] = {
      {&ovix_ssl_startup_configuration::static_certificate, "Unable to read static certificate."},
      {&ovix_ssl_startup_configuration::static_private_key, "Unable to read static private key."},
  };
  for (const auto& c : cases) {
    ovix_ssl_startup_config() = ovix_ssl_startup_configuration();
    ovix_ssl_startup_config().*c.text = "-----BEGIN NONSENSE-----\nAAAA\n-----END NONSENSE-----\n";
    log_capture log;
    EXPECT_EQ(init_ssl(), 0);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages()[0].text, c.message);
  }
}

// A self-signed CA certificate (no key kept): what an edition may carry built in.
const char fixture_ca[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBjTCCATOgAwIBAgIUNfgQDn+tid/UEDsD1K6go2AwwPcwCgYIKoZIzj0EAwIw\n"
    "HDEaMBgGA1UEAwwRVGFsdmV4IGZpeHR1cmUgQ0EwHhcNMjYxMjE3MTA1NzI5WhcN\n"
    "MzYxMjE0MTA1NzI5WjAcMRowGAYDVQQDDBFUYWx2ZXggZml4dHVyZSBDQTBZMBMG\n"
    "ByqGSM49AgEGCCqGSM49AwEHA0IABIIY4IuNJU4mVv27uLwD+4Agz+3t8bBSK1X2\n"
    "krjzWAksBWJrfOE9DAvOhlelXVCTv4nA3wo8kigH/byi0anm6DSjUzBRMB0GA1Ud\n"
    "DgQWBBS/rnuG/OLV5AnapAJVfAO7yGcKxzAfBgNVHSMEGDAWgBS/rnuG/OLV5Ana\n"
    "pAJVfAO7yGcKxzAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIFTY\n"
    "jNZpaiQ4PxQYxHvDq1FDhH3FcJvija+lLcjIVKPeAiEAkLNpdR+O1VMEgBw3jL5k\n"
    "liSFGpwzMQAtXlZ+aeocp3s=\n"
    "-----END CERTIFICATE-----\n";

TEST_F(InitSsl, TrustedCertificatesJoinTheStore) {
  // The same certificate appears twice, separated by a newline, to show that a repeated anchor
  // neither fails the start-up nor adds a second entry.
  ovix_ssl_startup_config().trusted_certificates = std::string(fixture_ca) + "\n" + fixture_ca;
  log_capture log;
  ASSERT_EQ(init_ssl(), 1);
  EXPECT_TRUE(log.messages().empty());
  // The store belongs to the context that init_ssl has just built. Its objects are read in place,
  // without being copied.
  X509_STORE* store = SSL_CTX_get_cert_store(ovix_ssl_context());
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  int certificates = 0;
  // Only entries of certificate type are counted, so any other kind of object the store holds does
  // not change the count.
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++certificates;
  }
  EXPECT_EQ(certificates, 1) << "the same certificate twice is one anchor";
}

// Four texts: no PEM block at all, a block with a wrong label, a certificate block whose body is
// damaged, and a good certificate followed by a damaged one. The last shows that one good block
// does not save the set: every block must be readable.
TEST_F(InitSsl, TrustedCertificatesMustAllBeReadable) {
  const std::string damaged = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  for (const std::string& text : {std::string("no certificate at all\n"),
                                  std::string("-----BEGIN NONSENSE-----\nAAAA\n-----END NONSENSE-----\n"), damaged,
                                  std::string(fixture_ca) + damaged}) {
    SCOPED_TRACE(text);
    ovix_ssl_startup_config() = ovix_ssl_startup_configuration();
    ovix_ssl_startup_config().trusted_certificates = text;
    log_capture log;
    EXPECT_EQ(init_ssl(), 0);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages()[0].text, "Error in init_ssl(), unable to read the built-in trusted certificates.");
  }
}

// Switching TLS on twice in a row succeeds silently. Once the socket is connected, both switches
// are refused, each with its own error, and ssl_enabled keeps its value. After close the switch
// works again.
TEST(SslSwitch, AllowedOnlyWhileUnconnected) {
  ovix_tcp_socket socket;
  {
    log_capture log;
    EXPECT_EQ(socket.enable_ssl(), 1);
    EXPECT_EQ(socket.enable_ssl(), 1);
    EXPECT_EQ(socket.ssl_enabled, 1);
    EXPECT_TRUE(log.messages().empty());
  }
  // The loopback listener speaks no TLS, so the connect that follows must be a plain one to reach
  // the connected state.
  ASSERT_EQ(socket.disable_ssl(), 1);  // a plain connection for the rest
  loopback::listener listener;
  ASSERT_EQ(socket.blocking_connect(loopback::address(), listener.port(), 5000), 1);
  {
    log_capture log;
    // Both calls fail and neither changes ssl_enabled, which stays 0 as set by the disable_ssl
    // above.
    EXPECT_EQ(socket.enable_ssl(), 0);
    EXPECT_EQ(socket.disable_ssl(), 0);
    EXPECT_EQ(socket.ssl_enabled, 0);
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0].text, "Error in ovix_tcp_socket::enable_ssl(), socket not in unconnected state.");
    EXPECT_EQ(log.messages()[0].class_bits, 2u);
    EXPECT_EQ(log.messages()[0].module, 2);
    EXPECT_EQ(log.messages()[1].text, "Error in ovix_tcp_socket::disable_ssl(), socket not in unconnected state.");
  }
  // Closing returns the socket to the unconnected state, which is the only state in which
  // enable_ssl is accepted.
  socket.close();
  EXPECT_EQ(socket.enable_ssl(), 1);
}

}  // namespace
