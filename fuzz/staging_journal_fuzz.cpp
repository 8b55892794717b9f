// Fuzz target of the staging journal's parser: any bytes are either refused
// whole (nothing kept) or read into a journal that writes back to exactly the
// same bytes, whose names all pass the rules the install phase relies on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "talvex/staging_journal.h"
#include "talvex/unsafe_file_name.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvu_staging_journal journal;
  const char* text = reinterpret_cast<const char*>(data);
  const tvu_journal_read_result result = tvu_parse_staging_journal(text, size, &journal);
  if (result != tvu_journal_read_result::read) {
    require(result == tvu_journal_read_result::malformed);
    require(journal.entries.empty());
    return 0;
  }
  for (const auto& entry : journal.entries) {
    require(tvu_is_valid_staged_name(entry.staged_name.c_str()));
    require(!tvu_is_unsafe_file_name(entry.installed_name.c_str()));
    require(entry.listed_size >= 0);
  }
  // One spelling per journal: what was read writes back byte for byte.
  std::string written;
  require(tvu_format_staging_journal(journal, &written));
  require(written == std::string(text, size));
  return 0;
}
