// The signing library's arithmetic: libsodium's rule from a key's opslimit and
// memlimit to scrypt's N, r and p, worked by hand for the limits that
// libsodium names and minisign uses. Keys and signatures themselves are
// checked against the real minisign in the publisher's scenarios.
#include <gtest/gtest.h>

#include "minisign_signer.h"

TEST(ScryptParameters, LibsodiumRule) {
  const struct {
    const char* what;
    uint64_t opslimit, memlimit;
    int n_log2;
    uint32_t r, p;
  } cases[] = {
      // minisign's keys: the "sensitive" limits, 2^25 and 1 GiB.
      {"sensitive", 33554432, 1073741824, 20, 8, 1},
      // The "interactive" limits, 2^19 and 16 MiB.
      {"interactive", 524288, 16777216, 14, 8, 1},
      // Few operations for the memory: N from opslimit / (4 r).
      {"operations bound", 32768, 1073741824, 10, 8, 1},
      // Below 32768 operations counts as 32768.
      {"tiny opslimit", 1, 1073741824, 10, 8, 1},
      // Many operations for the memory: N from memlimit / (128 r), p from the rest.
      {"memory bound", uint64_t{1} << 30, 16777216, 14, 8, 2048},
  };
  for (const auto& c : cases) {
    int n_log2 = 0;
    uint32_t r = 0, p = 0;
    talvex_scrypt_parameters(c.opslimit, c.memlimit, n_log2, r, p);
    EXPECT_EQ(n_log2, c.n_log2) << c.what;
    EXPECT_EQ(r, c.r) << c.what;
    EXPECT_EQ(p, c.p) << c.what;
  }
}
