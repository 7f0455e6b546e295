// Code page 437 through the C library's iconv (IBM437, as `iconv -l` lists it and its aliases).
#include "platform/code_page.h"

#include <iconv.h>

#include <cstddef>
#include <string>

#include "platform/messages.h"

namespace platform {

// Each byte is converted on its own, so that its value is the index of its character. On failure
// the entries before the failing byte are already overwritten.
Result code_page_437(std::array<char32_t, 256>& characters) {
  // The byte order is named so that iconv writes no byte order mark, which would fill the four
  // bytes of room.
  iconv_t converter = ::iconv_open("UTF-32LE", "IBM437");
  if (converter == reinterpret_cast<iconv_t>(-1))
    return failure(tr("the C library has no conversion for code page 437"), "", 0);
  for (unsigned value = 0; value < 256; ++value) {
    char byte = static_cast<char>(value);
    unsigned char character[4] = {};
    char* in = &byte;
    std::size_t left = 1;
    char* out = reinterpret_cast<char*>(character);
    std::size_t room = sizeof character;
    if (::iconv(converter, &in, &left, &out, &room) == static_cast<std::size_t>(-1) || room != 0) {
      ::iconv_close(converter);
      return failure(fill(tr("the C library's code page 437 has no character for the byte {1}"),
                          {std::to_string(value)}),
                     "", 0);
    }
    // Lowest byte first, whatever the machine's order: 0x82 gives E9 00 00 00, hence U+00E9.
    characters[value] = static_cast<char32_t>(character[0] | character[1] << 8 |
                                              character[2] << 16 | character[3] << 24);
  }
  ::iconv_close(converter);
  return success();
}

}  // namespace platform
