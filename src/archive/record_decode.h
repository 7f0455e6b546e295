// The decoding of one record of an archive file into its node, shared by the load's threads.
#pragma once

#include <array>
#include <cstddef>

#include "archive/nomi.h"
#include "archive/records.h"

namespace record_decoding {

// kKeepMask + 60 - n starts with n bytes of 0xFF and goes on with zeros.
inline constexpr auto kKeepMask = [] {
  std::array<unsigned char, 2 * kNomiCapacity> mask{};
  for (std::size_t i = 0; i < kNomiCapacity; ++i)
    mask[i] = 0xFF;
  return mask;
}();

// A length above 60, which this program never writes, keeps the first 60 characters, so a
// text never runs past its slot. The characters go through a mask of fixed size rather than
// a copy and a clearing of variable sizes: the bytes beyond the length come out zero whatever
// the file holds there. Returns nonzero when the slot is not as the save would write it (a
// length above 60, a spare byte that is not zero).
inline unsigned decode_slot(const unsigned char* slot, NOMI& nomi) {
  std::size_t length = slot[0] <= kNomiCapacity ? slot[0] : kNomiCapacity;
  nomi.length = static_cast<unsigned char>(length);
  const unsigned char* __restrict keep = kKeepMask.data() + kNomiCapacity - length;
  const unsigned char* __restrict from = slot + 1;
  auto* __restrict to = reinterpret_cast<unsigned char*>(nomi.text);
  unsigned char spare = slot[kSlotSize - 1];
  for (std::size_t i = 0; i < kNomiCapacity; ++i) {
    to[i] = from[i] & keep[i];
    spare |= static_cast<unsigned char>(from[i] & ~keep[i]);
  }
  return spare | (slot[0] > kNomiCapacity ? 1u : 0u);
}

template <typename Record>
unsigned decode_record(const unsigned char* bytes, Record& record) {
  unsigned irregular = 0;
  for (const auto& slot : slots_of(record))
    irregular |= decode_slot(bytes + slot.offset, record.*slot.field);
  return irregular;
}

}  // namespace record_decoding
