// A TLS connect in a process that never ran init_ssl: the handshake cannot
// start, the connect reports 0 and the TCP connection is left as it is.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "loopback_peer.h"
#include "ovix/tcp_socket.h"
#include "ovix/tls.h"

namespace {

TEST(TlsWithoutStartup, ConnectAsksWhetherTheStartUpRan) {
  ASSERT_EQ(ovix_ssl_context(), nullptr);
  loopback::listener listener;
  ovix_tcp_socket socket;
  socket.set_expected_host_name("localhost");
  ASSERT_EQ(socket.enable_ssl(), 1);
  log_capture log;
  EXPECT_EQ(socket.blocking_connect(loopback::address(), listener.port(), 5000), 0);
  EXPECT_EQ(socket.state, state_connecting);
  EXPECT_TRUE(socket.network_socket.is_open());
  EXPECT_EQ(socket.ssl, nullptr);
  ASSERT_GE(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[0].text,
            "Unable to allocate SSL struct in ovix_tcp_socket::ssl_try_connect(), did you run ovix_ssl_startup()?");
  EXPECT_EQ(log.messages()[0].module, 2);
  EXPECT_NE(log.messages()[1].text.find(" - err code 0."), std::string::npos) << log.messages()[1].text;
  socket.close();
}

}  // namespace
