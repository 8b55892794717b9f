// The built-in Diffie-Hellman parameters of the TLS layer.
#pragma once

struct ovix_dh_parameters {
  int key_length;             // bits of the prime
  const unsigned char* prime; // big-endian, key_length / 8 bytes
  int prime_size;
  unsigned char generator;
};

// One safe prime each for 512, 768, 1024, 1536, 2048, 3072 and 4096 bits.
constexpr int ovix_builtin_dh_parameter_count = 7;
extern const ovix_dh_parameters ovix_builtin_dh_parameters[ovix_builtin_dh_parameter_count];
