// The one diagnostic print of the updater and of its libraries.
#pragma once

#include <cstdint>

// Class bits of a message; a run without "-v" suppresses 0x002 and 0x100.
enum : uint32_t {
  ovix_log_startup = 0x001,       // resource and start-up failures
  ovix_log_operation = 0x002,     // errors and warnings of operations
  ovix_log_misuse = 0x004,        // misuse and inconsistencies
  ovix_log_hash_chain = 0x008,    // hash table chain length
  ovix_log_manifest = 0x010,      // manifest syntax and save errors
  ovix_log_short_hash = 0x020,    // short hash on save, failed elevated start
  ovix_log_protocol = 0x040,      // protocol warnings
  ovix_log_connection = 0x080,    // connection problems and doubtful input
  ovix_log_information = 0x100,   // information
};

// Module numbers; they do not influence printing.
enum : int {
  ovix_module_support = 1,
  ovix_module_socket = 2,
  ovix_module_http = 3,
  ovix_module_tls_setup = 5,
  ovix_module_downloader = 11,
  ovix_module_manifest = 12,
};

// Prints text and "\n" on standard output and flushes all streams, unless every
// class bit of the message is in the suppression mask (class 0 never prints).
// Safe from any thread: messages of several threads never tear each other.
void ovix_log_message(const char* text, uint32_t class_bits, int module);

// Replaces the suppression mask (it starts at 0).
void ovix_set_log_mask(uint32_t mask);
uint32_t ovix_get_log_mask();

// Receives the messages that pass the mask instead of standard output; for tests.
// The process-wide sink is called under the log's lock: it must not log.
using ovix_log_sink = void (*)(const char* text, uint32_t class_bits, int module, void* user_data);
// A null sink restores printing to standard output.
void ovix_set_log_sink(ovix_log_sink sink, void* user_data);
// A sink for the calling thread only, ahead of the process-wide one: a worker
// thread collects its messages to be printed later by another thread. Null
// removes it.
void ovix_set_thread_log_sink(ovix_log_sink sink, void* user_data);
