/*
 * Tests the queue that keeps socket bytes in a chain of fixed-size buffers, reading from head and
 * writing into write_buffer. A fully read buffer goes back to a spare list shared by every queue;
 * the tests watch that list through spare_buffer_count() and by comparing buffer pointers. A limit
 * passed to the constructor caps buffer_count and sets full once it is reached, and releasing a
 * buffer clears full again. Other tests cover empty and negative sizes, clear(), a chain built out
 * of order, threads sharing the spare list, and random traffic checked against a deque of bytes.
 */
#include "ovix/socket_data_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace {

// Sizes below are built from this capacity, so the tests keep their meaning if it changes.
constexpr int buffer_size = private_socket_queue_buffer::capacity;

// Bytes that differ from position to position, so order mistakes show.
std::string pattern(int length, int seed = 0) {
  std::string bytes(static_cast<size_t>(length), 0);
  // The values repeat only every 251 bytes, and the seed shifts them, so bytes out of order or
  // taken from another write fail the comparison.
  for (int i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

std::string read_string(ovix_socket_data_queue& queue, int maximum) {
  // out is sized for the most that read_block may return, then cut down to the count it actually
  // returned.
  std::string out(static_cast<size_t>(maximum > 0 ? maximum : 0), 0);
  const int n = queue.read_block(out.data(), maximum);
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(SocketDataQueue, ExactlyOneBufferIsReleasedToTheSpareListWhenRead) {
  ovix_socket_data_queue queue;
  const std::string data = pattern(buffer_size);
  ASSERT_EQ(queue.write_block(data.data(), buffer_size), buffer_size);
  EXPECT_EQ(queue.buffer_count, 1);
  EXPECT_EQ(queue.write_buffer, nullptr) << "a full buffer takes no more bytes";
  // This pointer is compared below with the buffer that the next queue receives.
  private_socket_queue_buffer* const first = queue.head;

  // The spare count is taken after the write, so the read below is the only thing that can change
  // it.
  const int spares = private_socket_queue_buffer::spare_buffer_count();
  EXPECT_EQ(read_string(queue, 8192), data);
  EXPECT_EQ(queue.head, nullptr);
  EXPECT_EQ(queue.buffer_count, 0);
  EXPECT_EQ(queue.is_empty(), 1);
  EXPECT_EQ(private_socket_queue_buffer::spare_buffer_count(), spares + 1);

  // The next buffer any queue needs is the one just released.
  ovix_socket_data_queue other;
  ASSERT_EQ(other.write_string("x"), 1);
  EXPECT_EQ(other.head, first);
  EXPECT_EQ(private_socket_queue_buffer::spare_buffer_count(), spares);
}

TEST(SocketDataQueue, PartlyReadBufferKeepsReceivingWrites) {
  ovix_socket_data_queue queue;
  const std::string data = pattern(110);
  // The sequence is: write 100 bytes, read 60, then write 10 more into the same buffer. The next
  // read returns bytes 60 to 109, which is 50 bytes.
  queue.write_block(data.data(), 100);
  EXPECT_EQ(read_string(queue, 60), data.substr(0, 60));
  queue.write_block(data.data() + 100, 10);
  EXPECT_EQ(read_string(queue, 100000), data.substr(60, 50));
  EXPECT_EQ(queue.buffer_count, 1) << "the buffer being written stays";
  EXPECT_EQ(queue.is_empty(), 1) << "every stored byte was read";
}

TEST(SocketDataQueue, ReadCrossesFullBuffersAndStopsAtThePartlyFilledOne) {
  ovix_socket_data_queue queue;
  const std::string data = pattern(5000);
  // 5000 bytes take two buffers: the head is filled to buffer_size, and the write buffer holds the
  // remaining 5000 - buffer_size bytes.
  ASSERT_EQ(queue.write_block(data.data(), 5000), 5000);
  EXPECT_EQ(queue.buffer_count, 2);
  EXPECT_EQ(queue.head->write_position, buffer_size);
  EXPECT_EQ(queue.write_buffer->write_position, 5000 - buffer_size);

  EXPECT_EQ(read_string(queue, 8192), data);
  // Only the full head buffer is released. The partly filled write buffer stays even though all
  // its bytes have been read.
  EXPECT_EQ(queue.buffer_count, 1);
  EXPECT_EQ(queue.is_empty(), 1);
  // Reading a drained queue returns 0 bytes, not an error.
  EXPECT_EQ(read_string(queue, 8192), "");
}

TEST(SocketDataQueue, LimitOfOneBufferStoresWhatFitsAndSetsFull) {
  ovix_socket_data_queue queue(1);
  const std::string data = pattern(5000);
  // With a limit of 1, write_block stores only the first buffer_size bytes of the 5000 and returns
  // that count.
  EXPECT_EQ(queue.write_block(data.data(), 5000), buffer_size);
  EXPECT_EQ(queue.full, 1);
  // While full, a write stores nothing and returns 0.
  EXPECT_EQ(queue.write_string("more"), 0);
  EXPECT_EQ(read_string(queue, buffer_size), data.substr(0, buffer_size));
  EXPECT_EQ(queue.full, 0) << "releasing a buffer clears full";
  EXPECT_EQ(queue.write_string("more"), 4);
  EXPECT_EQ(read_string(queue, 100), "more");
}

TEST(SocketDataQueue, NothingToReadAndNothingToWrite) {
  ovix_socket_data_queue queue;
  char byte = 0;
  EXPECT_EQ(queue.read_block(&byte, 1), 0);
  EXPECT_EQ(queue.is_empty(), 1);
  EXPECT_EQ(queue.write_block("abc", 0), 0);
  // A negative length is treated the same as zero.
  EXPECT_EQ(queue.write_block("abc", -3), 0);
  EXPECT_EQ(queue.write_string(""), 0);
  EXPECT_EQ(queue.head, nullptr) << "storing nothing takes no buffer";
  EXPECT_EQ(queue.write_string("abc"), 3);
  EXPECT_EQ(queue.is_empty(), 0);
  // A read of 0 bytes consumes nothing, so the 3 stored bytes are still pending.
  EXPECT_EQ(queue.read_block(&byte, 0), 0);
  EXPECT_EQ(queue.is_empty(), 0);
}

TEST(SocketDataQueue, ClearMovesEveryBufferToTheSpareList) {
  ovix_socket_data_queue queue(3);
  const std::string data = pattern(3 * buffer_size + 5);
  // With a limit of 3, the last 5 bytes do not fit, so the write returns 3 * buffer_size.
  EXPECT_EQ(queue.write_block(data.data(), static_cast<int>(data.size())), 3 * buffer_size);
  EXPECT_EQ(queue.full, 1);
  const int spares = private_socket_queue_buffer::spare_buffer_count();
  // clear() returns all three buffers to the spare list, so the count rises by exactly 3.
  queue.clear();
  EXPECT_EQ(private_socket_queue_buffer::spare_buffer_count(), spares + 3);
  EXPECT_EQ(queue.head, nullptr);
  EXPECT_EQ(queue.write_buffer, nullptr);
  EXPECT_EQ(queue.buffer_count, 0);
  EXPECT_EQ(queue.full, 0);
  EXPECT_EQ(queue.is_empty(), 1);
  EXPECT_EQ(queue.write_string("again"), 5);
  EXPECT_EQ(read_string(queue, 10), "again");
}

// A buffer appended behind a partly filled one is a shape that correct use never
// makes; reads then stop at the partly filled buffer and say so.
TEST(SocketDataQueue, MisshapenListIsReportedAndReadStopsAtPartlyFilledBuffer) {
  log_capture log;
  ovix_socket_data_queue queue;
  queue.write_string("first");
  // This places a second buffer behind the partly filled one that holds "first", so "second" goes
  // into a buffer that the reads below never reach.
  ASSERT_EQ(queue.try_create_new_buffer(), 1);
  queue.write_string("second");
  EXPECT_EQ(read_string(queue, 100), "first");
  EXPECT_TRUE(log.logged("Warning in ovix_socket_data_queue::read_block(), more buffers in list than expected."));
  log.clear();
  // The second read finds the head buffer drained and stops without reaching "second", which is
  // why is_empty() still reports 0.
  EXPECT_EQ(read_string(queue, 100), "");
  EXPECT_EQ(log.texts(), std::vector<std::string>{
                             "Warning in ovix_socket_data_queue::read_block(), top buffer empty in list of other "
                             "buffers."});
  EXPECT_EQ(log.messages()[0].class_bits, 4u);
  EXPECT_EQ(log.messages()[0].module, 2);
  EXPECT_EQ(queue.is_empty(), 0);
}

// Random writes and reads against a plain byte model: every read returns the
// oldest pending bytes, at least one when any is pending, and never more than
// asked for.
// Connections on several threads take buffers from the one spare list and give
// them back at the same time: a buffer handed to two queues at once mixes
// their bytes (and the sanitizer builds see the race itself).
TEST(SocketDataQueue, QueuesOnSeveralThreadsShareTheSpareList) {
  // Each thread owns its queue; only the spare list is shared between them.
  constexpr int thread_count = 4;
  constexpr int rounds = 5000;
  std::vector<int> mismatches(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([t, &mismatches] {
      ovix_socket_data_queue queue;
      for (int round = 0; round < rounds; ++round) {
        // Two full buffers and part of a third, read back whole, then cleared.
        const std::string data = pattern(2 * buffer_size + 100 + round % 50, t * 64 + round);
        queue.write_block(data.data(), static_cast<int>(data.size()));
        std::string out;
        // Reads in 3000-byte pieces until a read returns nothing, crossing the buffer boundaries
        // on the way.
        for (std::string piece; !(piece = read_string(queue, 3000)).empty();) out += piece;
        if (out != data) ++mismatches[t];
        // clear() returns this round's buffers to the shared spare list, so the threads keep
        // taking from it and giving back to it at the same time.
        queue.clear();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Comparing the per-thread counts shows which thread, if any, received mixed bytes.
  EXPECT_EQ(mismatches, std::vector<int>(thread_count, 0));
}

TEST(SocketDataQueue, RandomTrafficMatchesByteModel) {
  // A fixed seed makes every run take the same steps, so the step number in a failure message
  // reproduces the failure.
  std::mt19937 random(12345);
  // Limits -1 and 0 impose no cap, as the exact-store check for limit <= 0 requires. Limits 2 and
  // 5 let writes fall short.
  for (int limit : {-1, 0, 2, 5}) {
    ovix_socket_data_queue queue(limit);
    std::deque<char> model;
    int seed = 0;
    for (int step = 0; step < 4000; ++step) {
      if (random() % 2) {
        const int length = static_cast<int>(random() % 9000);
        const std::string data = pattern(length, ++seed);
        const int stored = queue.write_block(data.data(), length);
        if (limit <= 0) {
          ASSERT_EQ(stored, length);
        }
        ASSERT_LE(stored, length);
        // Only the prefix that was actually stored enters the model; the refused rest is dropped.
        model.insert(model.end(), data.begin(), data.begin() + stored);
        if (limit > 0) {
          ASSERT_LE(queue.buffer_count, limit);
        }
      } else {
        const int maximum = static_cast<int>(random() % 10000);
        const std::string got = read_string(queue, maximum);
        ASSERT_LE(static_cast<int>(got.size()), maximum);
        // A read that asks for at least one byte while bytes are pending must return at least one.
        if (maximum > 0 && !model.empty()) {
          ASSERT_GT(got.size(), 0u);
        }
        ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin())) << "step " << step;
        model.erase(model.begin(), model.begin() + static_cast<long>(got.size()));
      }
      // is_empty() returns 1 or 0, so it is turned into a bool before comparing it with the model.
      ASSERT_EQ(queue.is_empty() == 1, model.empty()) << "step " << step;
    }
  }
}

}  // namespace
