// Code page 437 as the system's own conversion has it: the character of each of its 256 bytes
// (the C library's iconv on POSIX systems, Windows' own code page 437 on Windows).
#pragma once

#include <array>

#include "platform/result.h"

namespace platform {

// The Unicode code point of each byte of code page 437; fails where the system has no such
// conversion, or none for a byte.
[[nodiscard]] Result code_page_437(std::array<char32_t, 256>& characters);

}  // namespace platform
