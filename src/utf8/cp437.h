// Conversion between code page 437, which the archive program reads and writes, and UTF-8,
// which today's terminals speak. The C library's iconv does the work; a character that code
// page 437 cannot hold, or bytes that are no UTF-8, become "?".
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

#include "platform/result.h"

namespace utf8 {

// One direction of conversion, open for the whole run. `pending` holds the start of a UTF-8
// sequence that the last piece of input cut in two; it is completed by the next piece.
struct Converter {
  iconv_t descriptor = reinterpret_cast<iconv_t>(-1);
  std::string pending;
};

// Open a direction; fails when the C library has no code page 437.
platform::Result open_to_utf8(Converter& converter);
platform::Result open_to_cp437(Converter& converter);
void close_converter(Converter& converter);

// Appends the conversion of `bytes` to `out`. A sequence cut at the end of `bytes` waits in
// `pending` for the next call.
void convert(Converter& converter, std::string_view bytes, std::string& out);

// The stream has ended: a sequence still pending can no longer be completed and becomes "?".
void finish(Converter& converter, std::string& out);

// Whether a terminal takes `byte` for a control rather than a character: 0x00-0x1F and 0x7F.
bool is_control(unsigned char byte);

// Code page 437's own glyph for a control byte, in UTF-8, as a DOS screen drew it: U+263A for
// 0x01, U+2022 for BEL, U+2190 for ESC, U+2302 for DEL; a blank for 0x00, which it drew blank.
std::string_view control_glyph(unsigned char byte);

}  // namespace utf8
