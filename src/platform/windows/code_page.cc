// Code page 437 through Windows' own conversion (MultiByteToWideChar), the one that the
// console's code page 437 is.
#include "platform/code_page.h"

#include <windows.h>

#include <string>

namespace platform {

Result code_page_437(std::array<char32_t, 256>& characters) {
  for (unsigned value = 0; value < 256; ++value) {
    char byte = static_cast<char>(value);
    wchar_t character[2] = {};
    // Every character of code page 437 is one UTF-16 unit: none lies beyond U+FFFF.
    if (::MultiByteToWideChar(437, MB_ERR_INVALID_CHARS, &byte, 1, character, 2) != 1)
      return failure(
          "Windows' code page 437 has no character for the byte " + std::to_string(value), "", 0);
    characters[value] = static_cast<char32_t>(character[0]);
  }
  return success();
}

}  // namespace platform
