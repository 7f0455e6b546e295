// Reading a number: blanks, tabs and line ends skipped, a sign, a base mark ("$" hexadecimal,
// "%" binary), the digits; the rest of the line dropped.
#include "console/number_reader.h"

#include <cstdint>

#include "console/dialogue.h"

namespace {

int digit_value(int c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

}  // namespace

std::int32_t read_number() {
  int c = input::peek();
  // A CR belongs to the line end only when LF follows; a lone CR is a character like any other,
  // which ends the number (and gives 0).
  for (;;) {
    if (c < 0) input::stop_at_end();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    input::advance();
    int next = input::peek();
    if (c == '\r' && next != '\n') {
      input::drop_line();
      return 0;
    }
    c = next;
  }

  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    input::advance();
    c = input::peek();
  }
  unsigned base = 10;
  if (c == '$' || c == '%') {
    base = c == '$' ? 16 : 2;
    input::advance();
    c = input::peek();
  }

  // Decimal and binary values are signed; hexadecimal ones are the 32 bits of the value in
  // two's complement. A value beyond either range reads as 0, its digits consumed.
  const std::uint64_t limit = base != 16 ? (negative ? 2147483648u : 2147483647u) : 0xFFFFFFFFu;
  std::uint64_t magnitude = 0;
  bool out_of_range = false;
  for (int d = digit_value(c, base); d >= 0; d = digit_value(c, base)) {
    if (!out_of_range) {
      magnitude = magnitude * base + static_cast<unsigned>(d);
      if (magnitude > limit) out_of_range = true;
    }
    input::advance();
    c = input::peek();
  }
  if (c >= 0) input::drop_line();
  if (out_of_range) return 0;

  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}
