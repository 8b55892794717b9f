/*
 * A byte FIFO for socket traffic, kept as a singly linked chain of fixed-capacity buffers from
 * head (the read end) to tail (the write end). Writers append through write_buffer, which is the
 * tail while it still has room. Readers drain from head. A buffer that has been filled and then
 * fully read goes back to a process-wide spare list rather than being freed, so other queues can
 * reuse it. A queue may cap its buffer count; once the cap is reached, writes store only what fits
 * and full is set.
 */
#include "ovix/socket_data_queue.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ovix/log.h"

namespace {

// Idle buffers of every queue of the process, most recently released first.
// Connections on several threads take from and give back to it at once.
private_socket_queue_buffer* spare_buffer_list = nullptr;
std::mutex spare_buffer_lock;

}  // namespace

// Takes the most recently released spare under the lock. Only when the list is empty does it
// allocate, outside the lock, and it returns null rather than throwing when that fails. A reused
// buffer keeps its old positions and link, so the caller resets them.
private_socket_queue_buffer* private_socket_queue_buffer::get_buffer() {
  {
    std::lock_guard<std::mutex> held(spare_buffer_lock);
    if (spare_buffer_list) {
      private_socket_queue_buffer* buffer = spare_buffer_list;
      spare_buffer_list = buffer->next;
      return buffer;
    }
  }
  return new (std::nothrow) private_socket_queue_buffer;
}

// Pushes the buffer onto the front of the list. Nothing here deletes a buffer; released ones wait
// on the list for get_buffer.
void private_socket_queue_buffer::release_buffer(private_socket_queue_buffer* buffer) {
  std::lock_guard<std::mutex> held(spare_buffer_lock);
  buffer->next = spare_buffer_list;
  spare_buffer_list = buffer;
}

// Walks the whole list under the lock, so the cost grows with the number of spares.
int private_socket_queue_buffer::spare_buffer_count() {
  std::lock_guard<std::mutex> held(spare_buffer_lock);
  int count = 0;
  for (const private_socket_queue_buffer* b = spare_buffer_list; b; b = b->next) ++count;
  return count;
}

ovix_socket_data_queue::ovix_socket_data_queue(int maximum) : maximum_buffer_count(maximum) {}

ovix_socket_data_queue::~ovix_socket_data_queue() { clear(); }

// A maximum of zero or less means no cap. Returns 1 when a fresh empty buffer is linked at the
// tail and made the write buffer. Returns 0 when the cap is reached (full is set) or no memory
// could be had.
int ovix_socket_data_queue::try_create_new_buffer() {
  if (maximum_buffer_count > 0 && buffer_count >= maximum_buffer_count) {
    full = 1;
    return 0;
  }
  private_socket_queue_buffer* buffer = private_socket_queue_buffer::get_buffer();
  if (!buffer) {
    write_buffer = nullptr;
    ovix_log_message(
        "Error in ovix_socket_data_queue::try_create_new_buffer(), memory allocation fail in "
        "private_socket_queue_buffer::get_buffer().",
        ovix_log_startup, ovix_module_socket);
    return 0;
  }
  buffer->write_position = 0;
  buffer->read_position = 0;
  buffer->next = nullptr;
  buffer->data[0] = 0;

  if (head) {
    tail->next = buffer;
  } else {
    head = buffer;
  }
  tail = buffer;
  write_buffer = buffer;
  full = 0;
  ++buffer_count;
  return 1;
}

// Returns how many bytes were stored, which is less than length when the cap or an allocation
// stops it; the caller keeps the rest. Example with capacity C and a cap of 1: writing C+5 bytes
// into an empty queue fills one buffer and clears write_buffer. The next pass cannot make a second
// buffer, so the call returns C.
int ovix_socket_data_queue::write_block(const void* data, int length) {
  const char* bytes = static_cast<const char*>(data);
  int stored = 0;
  while (stored < length) {
    if (!write_buffer && !try_create_new_buffer()) break;
    private_socket_queue_buffer* b = write_buffer;
    int n = private_socket_queue_buffer::capacity - b->write_position;
    if (n > length - stored) n = length - stored;
    std::memcpy(b->data + b->write_position, bytes + stored, static_cast<size_t>(n));
    b->write_position += n;
    stored += n;
    // A full buffer takes nothing more; the next byte starts a new one.
    if (b->write_position == private_socket_queue_buffer::capacity) write_buffer = nullptr;
  }
  return stored;
}

int ovix_socket_data_queue::write_string(const char* text) {
  if (!text) return 0;
  return write_block(text, static_cast<int>(std::strlen(text)));
}

// Returns the number of bytes copied, at most maximum, or 0 when nothing is readable.
int ovix_socket_data_queue::read_block(void* destination, int maximum) {
  if (!head) return 0;
  if (head->read_position == head->write_position) {
    if (head->next) {
      ovix_log_message(
          "Warning in ovix_socket_data_queue::read_block(), top buffer empty in list of other buffers.",
          ovix_log_misuse, ovix_module_socket);
    }
    return 0;
  }
  char* out = static_cast<char*>(destination);
  int copied = 0;
  // Each pass drains the head. Only a full buffer that has been drained is unlinked and released,
  // and that clears full so writes can resume.
  while (head && copied < maximum) {
    private_socket_queue_buffer* b = head;
    int n = b->write_position - b->read_position;
    if (n > maximum - copied) n = maximum - copied;
    std::memcpy(out + copied, b->data + b->read_position, static_cast<size_t>(n));
    b->read_position += n;
    copied += n;
    if (b->read_position != b->write_position) break;  // maximum reached inside the buffer

    if (b->write_position < private_socket_queue_buffer::capacity) {
      // The buffer still being written stays as head and receives later writes;
      // a read never crosses from it into a later buffer.
      if (b->next) {
        ovix_log_message(
            "Warning in ovix_socket_data_queue::read_block(), more buffers in list than expected.",
            ovix_log_misuse, ovix_module_socket);
      }
      break;
    }
    head = b->next;
    // Removing the last buffer also clears tail, so the next write rebuilds the chain from head.
    if (!head) tail = nullptr;
    if (write_buffer == b) write_buffer = nullptr;
    private_socket_queue_buffer::release_buffer(b);
    --buffer_count;
    full = 0;
  }
  return copied;
}

// A drained head that is kept for later writes counts as empty.
int ovix_socket_data_queue::is_empty() const {
  if (!head) return 1;
  return (!head->next && head->read_position == head->write_position) ? 1 : 0;
}

// Returns every buffer to the spare list and resets the counts; the cap stays.
void ovix_socket_data_queue::clear() {
  while (head) {
    private_socket_queue_buffer* b = head;
    head = b->next;
    private_socket_queue_buffer::release_buffer(b);
  }
  tail = nullptr;
  write_buffer = nullptr;
  buffer_count = 0;
  full = 0;
}
