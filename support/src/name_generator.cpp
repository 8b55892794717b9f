#include "ovix/name_generator.h"

#include "file_system_platform.h"
#include "ovix/fixed_string.h"

namespace {

// Constant-initialised, so it is ready before any code runs.
ovix_name_generator g_generator;

void mix_bytes(ovix_name_generator& generator, uint64_t value, int byte_count) {
  for (int i = 0; i < byte_count; ++i) {
    generator.mix_seed_value(static_cast<int8_t>(static_cast<uint8_t>(value >> (8 * i))));
  }
}

// Seeds the process-wide generator during static initialisation.
struct seed_at_start {
  seed_at_start() {
    mix_bytes(g_generator, ovix_platform::microseconds_since_epoch(), 8);
    mix_bytes(g_generator, ovix_platform::tick_count_ms(), 8);  // 32-bit tick count, then four zero bytes
    // Two updaters started in the same microsecond still get different probe names.
    mix_bytes(g_generator, ovix_platform::process_id(), 4);
  }
} g_seed_at_start;

}  // namespace

uint32_t ovix_name_generator::step() {
  const uint64_t t = 809430660ull * lags_[index_] + carry_;
  carry_ = static_cast<uint32_t>(t >> 32);
  lags_[index_] = static_cast<uint32_t>(t);
  const uint32_t output = lags_[index_];
  index_ = (index_ + 1) % lag_count;
  return output;
}

void ovix_name_generator::append_random_chars(ovix_fixed_string& text, int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t v = step() >> 27;
    text.append_char(static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10)));
  }
}

void ovix_name_generator::mix_seed_value(int32_t value) {
  uint32_t x = static_cast<uint32_t>(value);
  for (int k = 0; k < lag_count; ++k) {
    x = x * 1664525u + 1013904223u;
    lags_[k] ^= x;
  }
  for (int k = 0; k < lag_count; ++k) step();
}

ovix_name_generator& ovix_process_name_generator() { return g_generator; }

void append_random_chars(ovix_fixed_string& text, int n) { g_generator.append_random_chars(text, n); }

void mix_seed_value(int32_t value) { g_generator.mix_seed_value(value); }
