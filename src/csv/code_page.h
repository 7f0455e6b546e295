// Code page 437 and UTF-8 one character at a time, over the companion's conversion: the UTF-8
// form of every code page 437 byte, and the byte of every character that has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace csv {

// Builds the two tables once from the C library's code page 437. Fails when it has none or does
// not give every byte a character of its own, since then an export could not come back byte
// for byte.
platform::Result load_code_page();

// Whether every ASCII byte stands for itself, as in every code page 437 known.
bool ascii_is_itself();

// Writes the UTF-8 form of code page 437 bytes at `to`, which has room for 4 bytes a
// character; returns the end of what it wrote.
char* put_utf8(char* to, std::string_view cp437);

enum class Fault { kNone, kNotUtf8, kNoForm };

inline constexpr std::size_t kNoControl = static_cast<std::size_t>(-1);

struct Converted {
  Fault fault = Fault::kNone;
  std::size_t fault_at = 0;    // byte offset of the sequence at fault
  std::uint32_t value = 0;     // the character without a form, or the byte that is no UTF-8
  std::size_t characters = 0;  // characters converted before the fault, or all of them
  std::size_t length = 0;      // bytes written to `out`
  // Where the first control character (below U+0020, or U+007F) stands, as a byte offset;
  // kNoControl when there is none. It stops nothing.
  std::size_t control_at = kNoControl;
};

// Converts UTF-8 to code page 437, writing at most `capacity` bytes to `out` but counting every
// character, so that a text too long to store is known by its whole length.
Converted to_cp437(std::string_view utf8, char* out, std::size_t capacity);

// The character as a reader knows it: U+20AC, with the character itself when it shows.
std::string describe_character(std::uint32_t code_point);

// Whether a character shows nothing of its own but works on the text or on the terminal: the
// controls (C0, DEL, C1) and the invisible and bidirectional formatting characters (U+00AD,
// U+200B-U+200F, U+202A-U+202E, U+2060-U+2064, U+2066-U+2069, U+FEFF and their kin).
bool hidden_character(std::uint32_t code_point);

// UTF-8 text as a line of a report or a terminal shows it: a control byte below 0x80 and a byte
// that is no UTF-8 as \xNN, every other hidden character as \u{XXXX} (\u{202E}), so that none
// can break the line, act on the terminal or turn the text around. The rest as it is.
std::string shown_escaped(std::string_view utf8);

// The same for code page 437 bytes, through their UTF-8 forms.
std::string shown_escaped_cp437(std::string_view cp437);

// Whether code page 437 bytes hold a control byte (below 0x20, or 0x7F).
bool holds_control(std::string_view cp437);

}  // namespace csv
