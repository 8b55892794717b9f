/*
 * Defines the process-wide settings object with its starting field values.
 */
#include "talvex/run_settings.h"

tvu_run_settings tvu_settings = {0, 0, 0, "", 1, "", 0, "", 1};
