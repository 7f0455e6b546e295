// NOMI, the counted text of every field: a length of 0 to 60 and the characters, one byte each.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

inline constexpr std::size_t kNomiCapacity = 60;

// Invariant: the bytes of `text` beyond `length` are zero, so that a record written from a
// node has defined spare bytes and two texts compare with one memcmp.
struct NOMI {
  unsigned char length = 0;
  char text[kNomiCapacity] = {};
};
static_assert(sizeof(NOMI) == 61);

// Stores a text, keeping its first 60 characters when it is longer.
inline void store(NOMI& nomi, std::string_view value) {
  std::size_t n = value.size() < kNomiCapacity ? value.size() : kNomiCapacity;
  nomi.length = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(nomi.text, value.data(), n);
  std::memset(nomi.text + n, 0, kNomiCapacity - n);
}

inline std::string_view view(const NOMI& nomi) {
  return {nomi.text, nomi.length};
}

// The same length and the same bytes: case, blanks and everything else count.
inline bool operator==(const NOMI& a, const NOMI& b) {
  return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
}
