// Fuzz target of the resume record's parser: any bytes are either refused
// (nothing kept) or read into a record that writes back to exactly the same
// bytes, whose validator can travel in a request header.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "talvex/resume_record.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvu_resume_record record;
  const char* text = reinterpret_cast<const char*>(data);
  if (!tvu_parse_resume_record(text, size, &record)) {
    require(record.validator.kind == tvu_validator_kind::none && record.installed_name.empty());
    return 0;
  }
  require(record.validator.kind != tvu_validator_kind::none);
  require(record.validator.value.find_first_of("\r\n") == std::string::npos);
  require(record.listed_size >= 0 && record.flushed_bytes >= 0);
  std::string written;
  require(tvu_format_resume_record(record, &written));
  require(written == std::string(text, size));
  return 0;
}
