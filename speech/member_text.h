// Member texts of late-bound automation calls, such as "SayString(%s, %i)":
// the member name runs up to the first '(', blank or '='; in the rest each '%'
// followed by a letter takes the next argument of the call ("%s" a narrow text,
// "%i" an integer); every other character is ignored.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvalin {

class member_text {
 public:
  // More markers than any member of the readers takes make the text invalid.
  static constexpr size_t max_markers = 8;

  explicit member_text(const char* text);

  bool valid() const { return valid_; }
  std::string_view name() const { return name_; }
  // The marker letters in argument order, e.g. "si".
  std::string_view markers() const { return {markers_, marker_count_}; }

 private:
  std::string_view name_;
  char markers_[max_markers] = {};
  size_t marker_count_ = 0;
  bool valid_ = false;
};

}  // namespace orvalin
