// Program entry of both updater editions; the edition target supplies tvu_this_edition.
#include "talvex/entry.h"

int main(int argc, char** argv) { return tvu_updater_main(argc, argv, tvu_this_edition); }
