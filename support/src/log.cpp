#include "ovix/log.h"

#include <cstdio>

namespace {
uint32_t g_mask = 0;
ovix_log_sink g_sink = nullptr;
void* g_sink_user_data = nullptr;
}  // namespace

void ovix_log_message(const char* text, uint32_t class_bits, int module) {
  if ((g_mask | class_bits) == g_mask) return;
  if (g_sink) {
    g_sink(text ? text : "(null)", class_bits, module, g_sink_user_data);
    return;
  }
  std::fputs(text ? text : "(null)", stdout);
  std::fputc('\n', stdout);
  std::fflush(nullptr);
}

void ovix_set_log_mask(uint32_t mask) { g_mask = mask; }

uint32_t ovix_get_log_mask() { return g_mask; }

void ovix_set_log_sink(ovix_log_sink sink, void* user_data) {
  g_sink = sink;
  g_sink_user_data = user_data;
}
