#include "ovix/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<uint32_t> g_mask{0};

// The process-wide sink, and the print to standard output: one thread at a
// time, so that a message's text and its line feed stay together.
std::mutex g_output_lock;
ovix_log_sink g_sink = nullptr;
void* g_sink_user_data = nullptr;

// A thread's own sink comes first: a transfer thread keeps its messages with
// the file it carries.
thread_local ovix_log_sink t_sink = nullptr;
thread_local void* t_sink_user_data = nullptr;

}  // namespace

void ovix_log_message(const char* text, uint32_t class_bits, int module) {
  const uint32_t mask = g_mask.load(std::memory_order_relaxed);
  if ((mask | class_bits) == mask) return;
  if (!text) text = "(null)";
  if (t_sink) {
    t_sink(text, class_bits, module, t_sink_user_data);
    return;
  }
  std::lock_guard<std::mutex> hold(g_output_lock);
  if (g_sink) {
    g_sink(text, class_bits, module, g_sink_user_data);
    return;
  }
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(nullptr);
}

void ovix_set_log_mask(uint32_t mask) { g_mask.store(mask, std::memory_order_relaxed); }

uint32_t ovix_get_log_mask() { return g_mask.load(std::memory_order_relaxed); }

void ovix_set_log_sink(ovix_log_sink sink, void* user_data) {
  std::lock_guard<std::mutex> hold(g_output_lock);
  g_sink = sink;
  g_sink_user_data = user_data;
}

void ovix_set_thread_log_sink(ovix_log_sink sink, void* user_data) {
  t_sink = sink;
  t_sink_user_data = user_data;
}
