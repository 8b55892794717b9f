// The readers in the order they are tried: the first one that runs speaks.
// A reader that is not on this system never runs (its platform entries answer
// "absent"), so the list is the same everywhere.
#include "reader.h"

namespace orvalin {

extern const reader dolphin_reader, nvda_reader, jaws_reader, window_eyes_reader, system_access_reader,
    ui_automation_reader, speech_dispatcher_reader, sapi_reader;

namespace {

const reader* const readers_in_order[] = {
    &dolphin_reader,
    &nvda_reader,
    &jaws_reader,
    &window_eyes_reader,
    &system_access_reader,
    &ui_automation_reader,
    &speech_dispatcher_reader,
    &sapi_reader,
};

}  // namespace

reader_list all_readers() { return {readers_in_order, sizeof readers_in_order / sizeof readers_in_order[0]}; }

}  // namespace orvalin
