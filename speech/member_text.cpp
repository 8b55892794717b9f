/*
 * Splits a member text into its name and the letters after each '%'; it is valid only with a
 * non-empty name and at most max_markers markers.
 */
#include "member_text.h"

namespace orvalin {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

member_text::member_text(const char* text) {
  if (!text) return;
  const char* end_of_name = text;
  while (*end_of_name && *end_of_name != '(' && *end_of_name != ' ' && *end_of_name != '=') ++end_of_name;
  name_ = std::string_view(text, static_cast<size_t>(end_of_name - text));
  for (const char* p = end_of_name; *p; ++p) {
    if (p[0] != '%' || !is_ascii_letter(p[1])) continue;
    if (marker_count_ == max_markers) return;
    markers_[marker_count_++] = p[1];
    ++p;
  }
  valid_ = !name_.empty();
}

}  // namespace orvalin
