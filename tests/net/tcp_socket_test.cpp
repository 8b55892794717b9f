// ovix_tcp_socket against real loopback sockets: connect, exchange, the ways a
// connect fails, the ways a connection ends, and the time-limited waits.
#include "ovix/tcp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "loopback_peer.h"

namespace {

// A generous limit for waits that finish long before it on loopback, so hitting it means the step
// failed.
const int wait_ms = 5000;

// A client connected to a fresh listener, with the accepted far end.
struct connected_pair {
  // The listener is declared first, so it exists before the client connects to its port and is
  // destroyed last, after client and far_end.
  loopback::listener listener;
  ovix_tcp_socket client;
  loopback::peer far_end;

  connected_pair() {
    EXPECT_TRUE(listener.valid());
    // The constructor records failures with EXPECT and carries on, so each test checks the pair's
    // state again where it matters.
    EXPECT_EQ(client.blocking_connect(loopback::address(), listener.port(), wait_ms), 1);
    // Move assignment hands the accepted handle to far_end, which started out invalid.
    far_end = listener.accept(wait_ms);
    EXPECT_TRUE(far_end.valid());
  }
  // The client is closed explicitly, because destroying an open ovix_tcp_socket logs an error.
  ~connected_pair() { client.close(); }
};

// Reads until limit_ms passes without data or the connection ends.
std::string read_all(ovix_tcp_socket& socket, int limit_ms) {
  std::string text;
  char buffer[1024];
  for (;;) {
    // The loop stops on 0, meaning the limit passed with no data, and on -1, meaning the
    // connection ended or failed.
    const int n = socket.blocking_read(buffer, sizeof buffer, limit_ms);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

TEST(TcpSocket, NewConnectionIsUnconnectedWithoutErrors) {
  ovix_tcp_socket socket;
  EXPECT_EQ(socket.state, state_unconnected);
  EXPECT_EQ(socket.ssl, nullptr);
  EXPECT_EQ(socket.ssl_enabled, 0);
  EXPECT_FALSE(socket.network_socket.is_open());
  EXPECT_EQ(socket.last_read_error, 0);
  EXPECT_EQ(socket.last_write_error, 0);
  // close() on a socket that was never opened returns -1.
  EXPECT_EQ(socket.close(), -1);  // nothing open
}

TEST(TcpSocket, ConnectsAndExchangesDataBothWays) {
  connected_pair pair;
  ASSERT_EQ(pair.client.state, state_connected);

  const std::string request = "ping from the client";
  EXPECT_EQ(pair.client.blocking_write(request.data(), static_cast<int>(request.size()), wait_ms),
            static_cast<int>(request.size()));
  EXPECT_EQ(pair.far_end.receive(request.size(), wait_ms), request);

  char buffer[64];
  // With nothing waiting, nonblocking_read returns 0 and leaves the connection connected.
  EXPECT_EQ(pair.client.nonblocking_read(buffer, sizeof buffer), 0) << "nothing sent yet";
  ASSERT_TRUE(pair.far_end.send_text("pong"));
  const int n = pair.client.blocking_read(buffer, sizeof buffer, wait_ms);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");
  EXPECT_EQ(pair.client.state, state_connected);
}

TEST(TcpSocket, NullBuffersAndEmptyTransfersMoveNothing) {
  connected_pair pair;
  char buffer[8];
  EXPECT_EQ(pair.client.nonblocking_read(nullptr, 8), 0);
  EXPECT_EQ(pair.client.nonblocking_read(buffer, 0), 0);
  // A negative size moves nothing and returns 0 instead of failing.
  EXPECT_EQ(pair.client.blocking_read(buffer, -1, wait_ms), 0);
  EXPECT_EQ(pair.client.nonblocking_write(nullptr, 8), 0);
  EXPECT_EQ(pair.client.blocking_write("x", 0, wait_ms), 0);
  EXPECT_EQ(pair.client.state, state_connected);
}

TEST(TcpSocket, ConnectToAPortWhereNothingListensFails) {
  ovix_tcp_socket socket;
  // The probe listener that found this port is already closed, so a connect here finds nothing
  // listening.
  const int port = loopback::unused_port();
  EXPECT_EQ(socket.blocking_connect(loopback::address(), port, wait_ms), -1);
  EXPECT_EQ(socket.state, state_unconnected);
  EXPECT_FALSE(socket.network_socket.is_open());
  // A failed connect records its code in last_write_error, and the platforms differ in whether the
  // refusal reads as refused or as connection lost.
  EXPECT_TRUE(socket.last_write_error == net_err_connection_lost || socket.last_write_error == net_err_refused)
      << socket.last_write_error;

  // The same object connects again once there is a listener.
  loopback::listener listener;
  // A failed connect leaves the object unconnected and reusable.
  EXPECT_EQ(socket.blocking_connect(loopback::address(), listener.port(), wait_ms), 1);
  EXPECT_EQ(socket.state, state_connected);
  socket.close();
}

// How a connect to a listener with a full queue ends. Linux (and Wine on it)
// drops the request, so the connect runs out of time; Windows answers with a
// reset, so the connect may also end as refused once its retries are spent.
bool ended_at_full_queue(int last_write_error) {
#ifdef _WIN32
  if (last_write_error == net_err_refused || last_write_error == net_err_connection_lost) return true;
#endif
  return last_write_error == net_err_timed_out;
}

// A listener whose queue is full and who never accepts: further connects stay
// pending, as with a host that does not answer.
class FullBacklog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener.valid());
    // Fill the queue until a connect no longer completes within a short wait.
    for (int i = 0; i < 16; ++i) {
      auto filler = std::make_unique<ovix_tcp_socket>();
      const int result = filler->blocking_connect(loopback::address(), listener.port(), 300);
      if (result != 1) {
        ASSERT_EQ(result, -1);
        ASSERT_TRUE(ended_at_full_queue(filler->last_write_error)) << filler->last_write_error;
        timed_out_ = true;
        return;
      }
      fillers.push_back(std::move(filler));
    }
  }
  void TearDown() override {
    for (auto& filler : fillers) filler->close();
  }

  // A backlog of 0 asks for the shortest queue the system allows, so few fillers are needed.
  loopback::listener listener{0};
  std::vector<std::unique_ptr<ovix_tcp_socket>> fillers;
  // This stays false if all 16 connects completed; each test then fails on it instead of waiting
  // on a queue that is not full.
  bool timed_out_ = false;
};

TEST_F(FullBacklog, BlockingConnectTimesOutAndClosesTheHandle) {
  ASSERT_TRUE(timed_out_) << "the listener's queue never filled";
  ovix_tcp_socket socket;
  // The 200 ms limit keeps the test short. On the timeout the connect must also close the handle
  // it opened.
  EXPECT_EQ(socket.blocking_connect(loopback::address(), listener.port(), 200), -1);
  EXPECT_TRUE(ended_at_full_queue(socket.last_write_error)) << socket.last_write_error;
  EXPECT_EQ(socket.state, state_unconnected);
  EXPECT_FALSE(socket.network_socket.is_open());
}

TEST_F(FullBacklog, ConnectWhileConnectingIsRefusedAndLeavesThePendingConnect) {
  ASSERT_TRUE(timed_out_) << "the listener's queue never filled";
  ovix_tcp_socket socket;
  // 0 means the connect has started and is still pending; the full queue keeps it pending.
  ASSERT_EQ(socket.start_nonblocking_connect(loopback::address(), listener.port()), 0);
  ASSERT_EQ(socket.state, state_connecting);
  // The handle is saved to show that the refused second call neither replaced nor closed the
  // pending socket.
  const ovix_socket_handle pending = socket.network_socket.handle;

  EXPECT_EQ(socket.start_nonblocking_connect(loopback::address(), listener.port()), -1);
  EXPECT_EQ(socket.last_write_error, net_err_in_progress);
  EXPECT_EQ(socket.state, state_connecting);
  EXPECT_EQ(socket.network_socket.handle, pending);

  // While the connect is still pending, poll_connect returns 0.
  EXPECT_EQ(socket.poll_connect(), 0);
  EXPECT_EQ(socket.get_state(), state_connecting);
  // Neither TLS setting may change under a pending connect.
  EXPECT_EQ(socket.enable_ssl(), 0);
  EXPECT_EQ(socket.disable_ssl(), 0);
  socket.close();
  EXPECT_EQ(socket.state, state_unconnected);
  EXPECT_FALSE(socket.network_socket.is_open());
}

TEST(TcpSocket, ConnectWhileConnectedIsRefused) {
  connected_pair pair;
  const ovix_socket_handle open = pair.client.network_socket.handle;
  // A second connect on a connected socket fails with net_err_is_connected and keeps the open
  // handle.
  EXPECT_EQ(pair.client.start_nonblocking_connect(loopback::address(), pair.listener.port()), -1);
  EXPECT_EQ(pair.client.last_write_error, net_err_is_connected);
  EXPECT_EQ(pair.client.state, state_connected);
  EXPECT_EQ(pair.client.network_socket.handle, open);
  // poll_connect on a socket that is already connected is an error with the same code.
  EXPECT_EQ(pair.client.poll_connect(), -1);
  EXPECT_EQ(pair.client.last_write_error, net_err_is_connected);
}

TEST(TcpSocket, NonblockingConnectCompletesThroughPolling) {
  loopback::listener listener;
  ovix_tcp_socket socket;
  // Before any connect, poll_connect fails with net_err_not_connected.
  EXPECT_EQ(socket.poll_connect(), -1);
  EXPECT_EQ(socket.last_write_error, net_err_not_connected);

  const int started = socket.start_nonblocking_connect(loopback::address(), listener.port());
  ASSERT_GE(started, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The loop relies on get_state() to report the pending connect's progress. The 5 s deadline
  // keeps a connect that never finishes from hanging the test.
  while (socket.get_state() == state_connecting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(socket.state, state_connected);
  socket.close();
}

TEST(TcpSocket, OrderlyCloseByThePeerEndsTheConnection) {
  connected_pair pair;
  ASSERT_TRUE(pair.far_end.send_text("last words"));
  pair.far_end.close();

  // The bytes sent before the close arrive first. The read that then sees the close leaves
  // last_read_error at 0 and the socket unconnected and closed.
  EXPECT_EQ(read_all(pair.client, wait_ms), "last words");
  EXPECT_EQ(pair.client.last_read_error, 0);
  EXPECT_EQ(pair.client.state, state_unconnected);
  EXPECT_FALSE(pair.client.network_socket.is_open());

  char buffer[8];
  // After an orderly end every transfer fails with net_err_not_connected, recorded in
  // last_read_error for reads and in last_write_error for writes.
  EXPECT_EQ(pair.client.nonblocking_read(buffer, sizeof buffer), -1);
  EXPECT_EQ(pair.client.last_read_error, net_err_not_connected);
  EXPECT_EQ(pair.client.blocking_write("x", 1, wait_ms), -1);
  EXPECT_EQ(pair.client.last_write_error, net_err_not_connected);
  EXPECT_EQ(pair.client.nonblocking_write("x", 1), -1);
  EXPECT_EQ(pair.client.last_write_error, net_err_not_connected);
}

TEST(TcpSocket, ResetByThePeerEndsReadsAndWritesWithConnectionLost) {
  {
    connected_pair pair;
    // These bytes stay unread at the far end, so its reset() ends the connection with a reset.
    ASSERT_EQ(pair.client.blocking_write("unread", 6, wait_ms), 6);
    pair.far_end.reset();
    char buffer[8];
    // A reset makes the read return -1 instead of waiting for more data.
    EXPECT_EQ(pair.client.blocking_read(buffer, sizeof buffer, wait_ms), -1);
#ifdef _WIN32
    // Wine's receive reports a reset connection as closed in order.
    EXPECT_TRUE(pair.client.last_read_error == net_err_connection_lost || pair.client.last_read_error == 0)
        << pair.client.last_read_error;
#else
    EXPECT_EQ(pair.client.last_read_error, net_err_connection_lost);
#endif
    EXPECT_EQ(pair.client.state, state_unconnected);
  }
  {
    // Writing into a reset connection must end it, not raise a signal.
    connected_pair pair;
    ASSERT_EQ(pair.client.blocking_write("unread", 6, wait_ms), 6);
    pair.far_end.reset();
    // Writes can still land in local buffers after the reset, so 16 KiB blocks are written up to
    // 100 times until one fails.
    const std::string block(16 * 1024, 'x');
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) {
      result = pair.client.blocking_write(block.data(), static_cast<int>(block.size()), wait_ms);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(pair.client.last_write_error, net_err_connection_lost);
    EXPECT_EQ(pair.client.state, state_unconnected);
    EXPECT_FALSE(pair.client.network_socket.is_open());
  }
}

TEST(TcpSocket, DestroyingAnOpenConnectionLogsAndClosesIt) {
  loopback::listener listener;
  log_capture log;
  {
    ovix_tcp_socket socket;
    ASSERT_EQ(socket.blocking_connect(loopback::address(), listener.port(), wait_ms), 1);
  }
  // The destructor logs this one message and closes the handle.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Error in ~ovix_tcp_socket(), socket not closed."});
  // The connection waited in the listener's queue and is accepted only now, after the client is
  // gone; the far end still sees an orderly close.
  loopback::peer far_end = listener.accept(wait_ms);
  ASSERT_TRUE(far_end.valid());
  EXPECT_TRUE(far_end.sees_close(wait_ms));
}

TEST(NetworkSocket, SendingIntoAResetConnectionRaisesNoSignal) {
  connected_pair pair;
  ASSERT_EQ(pair.client.blocking_write("unread", 6, wait_ms), 6);
  pair.far_end.reset();
  // The first send reports the reset; later ones find the connection broken
  // (EPIPE), which would raise SIGPIPE without MSG_NOSIGNAL or SO_NOSIGPIPE.
  int result = 0;
  // Several sends are made so that the later ones meet the already broken connection; the test
  // process must survive them all, and the last result is checked.
  for (int i = 0; i < 5; ++i) result = pair.client.network_socket.send("more", 4);
  EXPECT_EQ(result, net_err_connection_lost);
}

TEST(TcpSocket, BlockingReadWithLimitZeroOnlyPolls) {
  connected_pair pair;
  char buffer[8];
  const auto start = std::chrono::steady_clock::now();
  // With limit 0 the read checks for data once and returns 0 when none is there; the 2 s bound
  // catches a real wait.
  EXPECT_EQ(pair.client.blocking_read(buffer, sizeof buffer, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(pair.client.state, state_connected);
  EXPECT_EQ(pair.client.blocking_write("x", 1, 0), 1) << "an idle connection is writable at once";
}

TEST(TcpSocket, BlockingReadWithNegativeLimitWaitsForDataAndForTheEnd) {
  connected_pair pair;
  // The peer sends after 150 ms and closes 150 ms later, so both reads below must block until
  // then.
  std::thread late_peer([&pair] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pair.far_end.send_text("late");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pair.far_end.close();
  });
  char buffer[8];
  // A limit of -1 waits with no time limit.
  const int n = pair.client.blocking_read(buffer, sizeof buffer, -1);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buffer, 4), "late");
  // The orderly close ends the second read with -1 and leaves last_read_error at 0.
  EXPECT_EQ(pair.client.blocking_read(buffer, sizeof buffer, -1), -1);
  EXPECT_EQ(pair.client.last_read_error, 0);
  late_peer.join();
}

TEST(TcpSocket, WritesMoreThanTheSocketBuffersHoldInPieces) {
  connected_pair pair;
  // This is more data than the socket buffers hold, so writes block until the reader drains them
  // and may move fewer bytes than asked.
  const std::string data(4 * 1024 * 1024, 'd');
  size_t sent = 0;
  std::string received;
  // The far end reads on its own thread; without it the writer would fill the buffers and run out
  // of time.
  std::thread reader([&] { received = pair.far_end.receive(data.size(), wait_ms); });
  while (sent < data.size()) {
    const int n = pair.client.blocking_write(data.data() + sent, static_cast<int>(data.size() - sent), wait_ms);
    // Each blocking_write must move some bytes, and the next write starts from the count returned.
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  reader.join();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_EQ(received, data);
}

}  // namespace
