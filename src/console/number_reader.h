// Reading a number from the console: the one answer that is not a whole line's text.
#pragma once

#include <cstdint>

// A signed 32-bit whole number. Blanks, tabs and line ends before it are skipped; then a sign,
// a base mark ("$" hexadecimal, "%" binary) and the digits; the rest of the line is dropped.
// A value beyond the range reads as 0. When standard input has ended where the number is due,
// the program stops with status 1 and saves nothing.
std::int32_t read_number();
