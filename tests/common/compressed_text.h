// Lists as a server serves them: text compressed whole with zlib, in the
// gzip wrapper (window_bits 15 + 16) or the zlib one (15).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

inline std::string compressed_text(const std::string& text, int window_bits) {
  z_stream s{};
  EXPECT_EQ(Z_OK, deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&s, text.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&s, Z_FINISH));
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline std::string gzip_text(const std::string& text) { return compressed_text(text, 15 + 16); }
inline std::string zlib_text(const std::string& text) { return compressed_text(text, 15); }
