// A TLS peer that accepts TCP and never answers the ClientHello: the handshake
// ends at its time limit, in the socket layer and through the downloader,
// instead of holding the caller for good.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../support/temp_directory.h"
#include "log_capture.h"
#include "loopback_peer.h"
#include "ovix/http_downloader.h"
#include "ovix/tcp_socket.h"
#include "ovix/tls.h"

namespace {

const int wait_ms = 5000;

class tls_startup : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(init_ssl(), 1); }
};
const ::testing::Environment* const startup = ::testing::AddGlobalTestEnvironment(new tls_startup);

// Accepts one connection, reads what arrives and answers nothing; notes the
// first bytes and whether the client closed the connection in the end.
class silent_peer {
 public:
  silent_peer() {
    thread_ = std::thread([this] {
      loopback::peer peer = listener_.accept(wait_ms);
      if (!peer.valid()) return;
      // The ClientHello, until the client closes (or long after it should have).
      received_ = peer.receive(1 << 20, 4 * wait_ms);
      closed_by_client_ = peer.sees_close(0);
    });
  }
  ~silent_peer() { finish(); }
  int port() const { return listener_.port(); }
  // Waits until the peer has seen the client give up; the findings below are
  // valid from then on.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& received() const { return received_; }
  bool closed_by_client() const { return closed_by_client_; }

 private:
  loopback::listener listener_;
  std::string received_;
  std::atomic<bool> closed_by_client_{false};
  std::thread thread_;
};

// A TLS record of type 22 (handshake), version 3.x, holding a ClientHello (1).
bool is_client_hello(const std::string& bytes) {
  return bytes.size() > 5 && bytes[0] == 22 && bytes[1] == 3 && bytes[5] == 1;
}

TEST(TlsHandshakeLimit, SocketGivesUpOnASilentPeer) {
  silent_peer peer;
  ovix_tcp_socket socket;
  ASSERT_EQ(socket.enable_ssl(), 1);
  socket.set_expected_host_name("localhost");
  log_capture log;
  EXPECT_EQ(socket.blocking_connect(loopback::address(), peer.port(), wait_ms, 300), -1);
  EXPECT_EQ(socket.last_write_error, net_err_timed_out);
  EXPECT_EQ(socket.state, state_unconnected);
  EXPECT_FALSE(socket.network_socket.is_open());
  EXPECT_TRUE(log.logged("Error in ovix_tcp_socket::ssl_try_connect(), TLS handshake not finished within 300 ms."))
      << ::testing::PrintToString(log.texts());
  peer.finish();
  EXPECT_TRUE(is_client_hello(peer.received())) << "the handshake had started";
  EXPECT_TRUE(peer.closed_by_client());
}

TEST(TlsHandshakeLimit, DownloaderFailsAndLeavesTheFileAlone) {
  temp_directory directory("tls-limit");
  const std::string destination = directory / "kept.txt";
  {
    std::ofstream(destination, std::ios::binary) << "old contents";
  }
  silent_peer peer;
  ovix_http_downloader downloader;
  ASSERT_EQ(downloader.set_connection("127.0.0.1", peer.port(), 1), 1);
  downloader.low_speed_window_ms = 400;
  log_capture log;
  EXPECT_EQ(downloader.download("localhost", "/file", destination.c_str()), 0);
  EXPECT_TRUE(log.logged("Error in ovix_tcp_socket::ssl_try_connect(), TLS handshake not finished within 400 ms."))
      << ::testing::PrintToString(log.texts());
  EXPECT_TRUE(log.logged("Error in ovix_http_downloader::download(), connect failed."));
  EXPECT_EQ(downloader.last_response().failure, ovix_http_failure::connect_timed_out);
  peer.finish();
  EXPECT_TRUE(is_client_hello(peer.received()));
  EXPECT_TRUE(peer.closed_by_client());
  std::ifstream file(destination, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "old contents");
}

}  // namespace
