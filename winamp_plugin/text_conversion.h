// UTF-8 <-> UTF-16 for registry paths and values.
#pragma once

#include <string>

namespace gen_quorbel {

std::wstring wide_of_utf8(const std::string& text);
std::string utf8_of_wide(const std::wstring& text);

}  // namespace gen_quorbel
