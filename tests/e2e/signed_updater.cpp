// The full edition with its update list key and maximum age taken from the
// environment (TALVEX_E2E_UPDATE_PUBLIC_KEY, TALVEX_E2E_UPDATE_LIST_MAX_AGE_DAYS),
// so that the signed-list scenarios make their keys when they run and never
// need one built in.
#include <cstdlib>

#include "talvex/entry.h"

extern const unsigned char tvu_e2e_full_block[1024];

int main(int argc, char** argv) {
  const char* key = std::getenv("TALVEX_E2E_UPDATE_PUBLIC_KEY");
  const char* max_age = std::getenv("TALVEX_E2E_UPDATE_LIST_MAX_AGE_DAYS");
  const tvu_edition edition = {"Talvex Updater",
                               "This version of the Talvex updater updates ALL files from the STABLE tree.\n",
                               tvu_e2e_full_block, 1, key ? key : "", max_age ? std::atoi(max_age) : 0, "", 4};
  return tvu_updater_main(argc, argv, edition);
}
