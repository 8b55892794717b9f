// First-in, first-out byte queue for data waiting to go out on a connection.
// The queue is a singly linked list of fixed-size buffers; buffers that are no
// longer needed go to one process-wide spare list and are reused by every queue
// instead of being freed. A queue belongs to one thread; the spare list is
// shared by every thread's queues and locked.
#pragma once

#include <cstdint>

struct private_socket_queue_buffer {
  static constexpr int capacity = 4072;

  int write_position;  // bytes stored so far, 0 to capacity
  int read_position;   // bytes already taken, 0 to write_position
  private_socket_queue_buffer* next;
  char data[capacity];

  // Pops the process-wide spare list, or allocates; null when memory is out.
  static private_socket_queue_buffer* get_buffer();
  // Pushes a buffer on the spare list; it is never returned to the heap.
  static void release_buffer(private_socket_queue_buffer* buffer);
  // Number of buffers on the spare list (walks it, under the lock).
  static int spare_buffer_count();
};

class ovix_socket_data_queue {
 public:
  // A maximum of 0 or less means no limit on the number of buffers.
  explicit ovix_socket_data_queue(int maximum_buffer_count = -1);
  ~ovix_socket_data_queue();
  ovix_socket_data_queue(const ovix_socket_data_queue&) = delete;
  ovix_socket_data_queue& operator=(const ovix_socket_data_queue&) = delete;

  // 1 when a fresh buffer was appended and made the write buffer; 0 when the
  // limit is reached (full is then set) or no memory is left.
  int try_create_new_buffer();
  // Number of bytes stored (0 to length); what does not fit is dropped.
  int write_block(const void* data, int length);
  // Stores the text without its terminator; returns the number of bytes stored.
  int write_string(const char* text);
  // Copies out at most maximum bytes; never crosses from a partly filled
  // buffer into a later one. Returns the number copied.
  int read_block(void* destination, int maximum);
  // 1 when nothing is waiting to be read.
  int is_empty() const;
  // Every buffer goes to the spare list; the queue is left without buffers.
  void clear();

  private_socket_queue_buffer* head = nullptr;          // oldest data
  private_socket_queue_buffer* write_buffer = nullptr;  // receives the next byte
  int maximum_buffer_count;
  int buffer_count = 0;
  int full = 0;  // a buffer was refused because of the limit

 private:
  private_socket_queue_buffer* tail = nullptr;  // last buffer of the list
};
