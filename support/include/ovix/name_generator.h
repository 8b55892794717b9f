// Random characters for probe file names: a lag-8 multiply-with-carry
// generator, one process-wide instance seeded from the clocks before main.
#pragma once

#include <cstdint>

class ovix_fixed_string;

class ovix_name_generator {
 public:
  static constexpr int lag_count = 8;

  // The unseeded state: lag 0 is 123456789, each further lag the previous one
  // times 1664525 plus 1013904223; carry 362436; index 0.
  constexpr ovix_name_generator() : index_(0), lags_{}, carry_(362436u) {
    uint32_t lag = 123456789u;
    for (int k = 0; k < lag_count; ++k) {
      lags_[k] = lag;
      lag = lag * 1664525u + 1013904223u;
    }
  }

  // One step; returns the new value of the lag it replaced.
  uint32_t step();
  // Appends n characters of 0-9 and a-v, each from the top 5 bits of a step.
  void append_random_chars(ovix_fixed_string& text, int n);
  // Stirs a seed value into the lags, then discards 8 steps.
  void mix_seed_value(int32_t value);

 private:
  uint32_t index_;
  uint32_t lags_[lag_count];
  uint32_t carry_;
};

// The process-wide generator, seeded before main from the microsecond clock,
// the millisecond tick count and the process id.
ovix_name_generator& ovix_process_name_generator();

// Both act on the process-wide generator.
void append_random_chars(ovix_fixed_string& text, int n);
void mix_seed_value(int32_t value);
