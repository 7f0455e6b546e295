// The tables of code page 437 in UTF-8, made from the system's own code page 437, and a strict
// UTF-8 reader: overlong forms, surrogates and bytes out of place are no UTF-8.
#include "csv/code_page.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/code_page.h"
#include "platform/messages.h"

namespace csv {

namespace {

struct Form {
  unsigned char length = 0;
  char bytes[4] = {};
};

std::array<Form, 256> forms;
// The code page 437 byte of each code point up to the highest one the code page uses; -1: none.
std::vector<std::int16_t> bytes_of;
bool loaded = false;
bool ascii_itself = false;

// Writes the UTF-8 form of `code_point` (at most U+10FFFF) at `to`; its length.
std::size_t put_code_point(char* to, std::uint32_t code_point) {
  if (code_point < 0x80) {
    to[0] = static_cast<char>(code_point);
    return 1;
  }
  std::size_t length = code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (std::size_t i = length - 1; i > 0; --i) {
    to[i] = static_cast<char>(0x80 | (code_point & 0x3F));
    code_point >>= 6;
  }
  to[0] = static_cast<char>(kLead[length] | code_point);
  return length;
}

bool continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Reads one character at `at`; its length, or 0 when the bytes there are no UTF-8.
std::size_t read_character(std::string_view text, std::size_t at, std::uint32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!continuation(byte(i))) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return length;
}

}  // namespace

platform::Result load_code_page() {
  if (loaded) return platform::success();
  std::array<char32_t, 256> code_points{};
  if (platform::Result found = platform::code_page_437(code_points); !found.ok()) return found;
  std::uint32_t highest = 0;
  for (unsigned value = 0; value < 256; ++value) {
    const std::uint32_t code_point = code_points[value];
    // A replacement character stands for a byte that the system's table leaves without one.
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF) ||
        code_point == 0xFFFD) {
      return platform::failure(
          platform::fill(tr("the system's code page 437 has no character for the byte {1}"),
                         {std::to_string(value)}),
          "", 0);
    }
    forms[value].length =
        static_cast<unsigned char>(put_code_point(forms[value].bytes, code_point));
    if (code_point > highest) highest = code_point;
  }
  bytes_of.assign(highest + 1, -1);
  for (unsigned value = 0; value < 256; ++value) {
    if (bytes_of[code_points[value]] >= 0) {
      return platform::failure(tr("the system's code page 437 gives two bytes one character"), "",
                               0);
    }
    bytes_of[code_points[value]] = static_cast<std::int16_t>(value);
  }
  ascii_itself = true;
  for (unsigned value = 0; value < 0x80; ++value)
    ascii_itself = ascii_itself && forms[value].length == 1 &&
                   forms[value].bytes[0] == static_cast<char>(value);
  loaded = true;
  return platform::success();
}

bool ascii_is_itself() {
  return ascii_itself;
}

char* put_utf8(char* to, std::string_view cp437) {
  // Every form is copied whole and only its own bytes counted, which leaves no branch to guess.
  for (char c : cp437) {
    const Form& form = forms[static_cast<unsigned char>(c)];
    std::memcpy(to, form.bytes, sizeof form.bytes);
    to += form.length;
  }
  return to;
}

Converted to_cp437(std::string_view utf8, char* out, std::size_t capacity) {
  Converted result;
  std::size_t at = 0;
  while (at < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80 && ascii_itself) {
      if ((lead < 0x20 || lead == 0x7F) && result.control_at == kNoControl) result.control_at = at;
      if (result.length < capacity) out[result.length++] = static_cast<char>(lead);
      ++result.characters;
      ++at;
      continue;
    }
    std::uint32_t code_point = 0;
    std::size_t length = read_character(utf8, at, code_point);
    if (length == 0) {
      result.fault = Fault::kNotUtf8;
      result.fault_at = at;
      result.value = static_cast<unsigned char>(utf8[at]);
      return result;
    }
    if ((code_point < 0x20 || code_point == 0x7F) && result.control_at == kNoControl)
      result.control_at = at;
    if (code_point >= bytes_of.size() || bytes_of[code_point] < 0) {
      result.fault = Fault::kNoForm;
      result.fault_at = at;
      result.value = code_point;
      return result;
    }
    if (result.length < capacity) out[result.length++] = static_cast<char>(bytes_of[code_point]);
    ++result.characters;
    at += length;
  }
  return result;
}

bool hidden_character(std::uint32_t code_point) {
  // Ranges of first and last code points, in order.
  struct Range {
    std::uint32_t first, last;
  };
  static constexpr Range kHidden[] = {
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x034F, 0x034F},
      {0x061C, 0x061C}, {0x115F, 0x1160}, {0x180E, 0x180E}, {0x200B, 0x200F},
      {0x2028, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164}, {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE0FFF}};
  for (const Range& range : kHidden) {
    if (code_point < range.first) return false;
    if (code_point <= range.last) return true;
  }
  return false;
}

std::string shown_escaped(std::string_view utf8) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint32_t code_point = 0;
    std::size_t length = read_character(utf8, at, code_point);
    if (length == 0 || (code_point < 0x80 && hidden_character(code_point))) {
      auto byte = static_cast<unsigned char>(utf8[at]);
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
      ++at;
    } else if (hidden_character(code_point)) {
      char name[16];
      std::snprintf(name, sizeof name, "\\u{%04X}", static_cast<unsigned>(code_point));
      shown += name;
      at += length;
    } else {
      shown.append(utf8.substr(at, length));
      at += length;
    }
  }
  return shown;
}

std::string shown_escaped_cp437(std::string_view cp437) {
  std::string utf8(4 * cp437.size(), '\0');
  utf8.resize(static_cast<std::size_t>(put_utf8(utf8.data(), cp437) - utf8.data()));
  return shown_escaped(utf8);
}

bool holds_control(std::string_view cp437) {
  return std::any_of(cp437.begin(), cp437.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string describe_character(std::uint32_t code_point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  // Below U+00A0 only the controls can lack a form; they and the formatting characters show
  // nothing of their own, or turn the line around, so only their names are given.
  if (code_point < 0xA0 || hidden_character(code_point)) return name;
  char form[4];
  std::string text = "\"";
  text.append(form, put_code_point(form, code_point));
  return text + "\" (" + name + ")";
}

}  // namespace csv
