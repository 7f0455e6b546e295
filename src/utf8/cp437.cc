// iconv between code page 437 and UTF-8, with "?" for what has no form on the other side.
#include "utf8/cp437.h"

#include <cerrno>
#include <cstddef>
#include <utility>

namespace utf8 {

namespace {

// The glyphs of 0x00-0x1F, in the order of the bytes.
constexpr std::string_view kControlGlyphs[32] = {
    " ",      "\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022",
    "\u25D8", "\u25CB", "\u25D9", "\u2642", "\u2640", "\u266A", "\u266B", "\u263C",
    "\u25BA", "\u25C4", "\u2195", "\u203C", "\u00B6", "\u00A7", "\u25AC", "\u21A8",
    "\u2191", "\u2193", "\u2192", "\u2190", "\u221F", "\u2194", "\u25B2", "\u25BC",
};

// The name the C library knows code page 437 by (`iconv -l` lists IBM437 and its aliases).
constexpr const char* kCodePage = "CP437";

platform::Result open_descriptor(Converter& converter, const char* to, const char* from) {
  converter.descriptor = ::iconv_open(to, from);
  converter.pending.clear();
  if (converter.descriptor == reinterpret_cast<iconv_t>(-1))
    return platform::failure("iconv_open", "", errno);
  return platform::success();
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes to step over at a place where iconv stopped with EILSEQ: a whole well-formed
// UTF-8 sequence (a character with no code page 437 form), else the one byte that is no UTF-8.
std::size_t unconvertible_length(const char* at, std::size_t left) {
  unsigned char lead = static_cast<unsigned char>(at[0]);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                                                      : 1;
  if (length > left) return 1;
  for (std::size_t i = 1; i < length; ++i)
    if (!is_continuation(static_cast<unsigned char>(at[i]))) return 1;
  return length;
}

}  // namespace

platform::Result open_to_utf8(Converter& converter) {
  return open_descriptor(converter, "UTF-8", kCodePage);
}

platform::Result open_to_cp437(Converter& converter) {
  return open_descriptor(converter, kCodePage, "UTF-8");
}

void close_converter(Converter& converter) {
  if (converter.descriptor != reinterpret_cast<iconv_t>(-1)) ::iconv_close(converter.descriptor);
  converter.descriptor = reinterpret_cast<iconv_t>(-1);
}

void convert(Converter& converter, std::string_view bytes, std::string& out) {
  std::string input = std::move(converter.pending);
  converter.pending.clear();
  input.append(bytes);
  char* in = input.data();
  std::size_t left = input.size();
  char buffer[4096];
  while (left > 0) {
    char* to = buffer;
    std::size_t room = sizeof buffer;
    std::size_t result = ::iconv(converter.descriptor, &in, &left, &to, &room);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    if (errno == EINVAL) {  // a sequence cut at the end: wait for the rest of it
      converter.pending.assign(in, left);
      break;
    }
    std::size_t skip = unconvertible_length(in, left);
    out += '?';
    in += skip;
    left -= skip;
  }
}

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

std::string_view control_glyph(unsigned char byte) {
  if (byte == 0x7F) return "\u2302";
  return byte < 0x20 ? kControlGlyphs[byte] : std::string_view();
}

void finish(Converter& converter, std::string& out) {
  if (!converter.pending.empty()) out += '?';
  converter.pending.clear();
  ::iconv(converter.descriptor, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace utf8
