// Which certificates a start-up without CA files trusts, through the real
// downloader against openssl s_server peers that run_tls_trust_test.sh starts.
// On Windows: the system ROOT store, never OpenSSL's default paths nor a
// configuration file; elsewhere: OpenSSL's default paths.
//
// The script plants a CA and an openssl.cnf where OpenSSL's compiled-in
// folders once pointed, and runs the Planted* cases each in a process of their
// own to show that those files would take effect if the library read them.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "../support/temp_directory.h"
#include "log_capture.h"
#include "ovix/http_downloader.h"
#include "ovix/tls.h"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') {
    ADD_FAILURE() << name << " is not set; run this program through run_tls_trust_test.sh";
    return std::string();
  }
  return value;
}

struct download_result {
  int result;
  std::string body;
  std::vector<std::string> log;
};

// One TLS download of "/" from the s_server whose port is in port_variable.
download_result download_from(const char* port_variable) {
  temp_directory directory("tls-trust");
  const std::string destination = directory / "page.html";
  ovix_http_downloader downloader;
  download_result outcome{0, {}, {}};
  EXPECT_EQ(downloader.set_connection("127.0.0.1", std::atoi(environment(port_variable).c_str()), 1), 1);
  downloader.stall_limit_ms = 10000;
  log_capture log;
  outcome.result = downloader.download("localhost", "/", destination.c_str());
  outcome.log = log.texts();
  std::ifstream file(destination, std::ios::binary);
  outcome.body.assign(std::istreambuf_iterator<char>(file), {});
  return outcome;
}

bool logged_code(const download_result& outcome, int code) {
  const std::string ending = " - err code " + std::to_string(code) + ".";
  for (const std::string& text : outcome.log) {
    if (text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0) {
      return true;
    }
  }
  return false;
}

// s_server -www describes the session it saw.
bool is_session_page(const std::string& body) { return body.find("Protocol  : TLSv1.") != std::string::npos; }

TEST(SystemTrust, ServerOfTheSystemsCaIsReached) {
  ASSERT_EQ(init_ssl(), 1);
  const download_result outcome = download_from("TALVEX_TRUSTED_PORT");
  EXPECT_EQ(outcome.result, 1) << ::testing::PrintToString(outcome.log);
  EXPECT_TRUE(is_session_page(outcome.body)) << outcome.body.substr(0, 200);
}

TEST(SystemTrust, ServerOfAnotherCaIsRefused) {
  ASSERT_EQ(init_ssl(), 1);
  const download_result outcome = download_from("TALVEX_PLANTED_PORT");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(logged_code(outcome, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY))
      << ::testing::PrintToString(outcome.log);
  EXPECT_EQ(outcome.body, "") << "no file is left behind";
}

// Controls, each run alone: the planted files work when they are read.
TEST(PlantedFiles, ConfigurationStopsEveryHandshakeWhenLoaded) {
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  ASSERT_NE(settings, nullptr);
  OPENSSL_INIT_set_config_filename(settings, environment("TALVEX_PLANTED_CONFIG").c_str());
  ASSERT_EQ(OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, settings), 1);
  OPENSSL_INIT_free(settings);
  ASSERT_EQ(init_ssl(), 1);
  const download_result outcome = download_from("TALVEX_TRUSTED_PORT");
  EXPECT_EQ(outcome.result, 0) << "the configuration allows no usable protocol version";
}

TEST(PlantedFiles, PlantedCaVerifiesItsServerWhenNamed) {
  ovix_ssl_startup_config().server_certificate_chain_files = {environment("TALVEX_PLANTED_CA")};
  ASSERT_EQ(init_ssl(), 1);
  const download_result outcome = download_from("TALVEX_PLANTED_PORT");
  EXPECT_EQ(outcome.result, 1) << ::testing::PrintToString(outcome.log);
  EXPECT_TRUE(is_session_page(outcome.body));
}

}  // namespace
