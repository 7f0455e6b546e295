// The decoding of a slot against its rule, swept over every length byte and every place that a
// stray byte can take after the text.
#include "archive/disk_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The rule, a byte at a time: the first min(length, 60) characters, the rest zero; a length
// above 60 and a byte set after the text (the spare byte included) are told apart.
unsigned by_the_rule(const unsigned char* slot, NOMI& nomi) {
  std::size_t length = slot[0] <= kNomiCapacity ? slot[0] : kNomiCapacity;
  nomi = NOMI{};
  nomi.length = static_cast<unsigned char>(length);
  std::memcpy(nomi.text, slot + 1, length);
  unsigned irregular = slot[0] > kNomiCapacity ? kLengthAboveCapacity : 0u;
  for (std::size_t i = 1 + length; i < kSlotSize; ++i) {
    if (slot[i] != 0) irregular |= kBytesAfterText;
  }
  return irregular;
}

using SlotDecoding = unsigned (*)(const unsigned char*, NOMI&);

void expect_every_slot_by_the_rule(SlotDecoding decode_slot) {
  // Each slot sits among bytes of 0xEE, which no decoding may take in.
  unsigned char bytes[kSlotSize + 32];
  unsigned char* slot = bytes + 16;
  for (unsigned length = 0; length < 256; ++length) {
    // -1: no stray byte; otherwise one at that position of the slot.
    for (int stray = -1; stray < static_cast<int>(kSlotSize); ++stray) {
      std::memset(bytes, 0xEE, sizeof bytes);
      std::memset(slot, 0, kSlotSize);
      slot[0] = static_cast<unsigned char>(length);
      std::size_t kept = length <= kNomiCapacity ? length : kNomiCapacity;
      for (std::size_t i = 1; i <= kept; ++i)
        slot[i] = static_cast<unsigned char>(0x80 + i);
      if (stray > 0) slot[stray] = static_cast<unsigned char>(0x41 + stray);
      NOMI expected;
      NOMI got;
      std::memset(static_cast<void*>(&got), 0x5A, sizeof got);  // what the decoding must replace
      unsigned expected_bits = by_the_rule(slot, expected);
      unsigned bits = decode_slot(slot, got);
      ASSERT_EQ(bits, expected_bits) << "length " << length << ", stray byte at " << stray;
      ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
          << "length " << length << ", stray byte at " << stray;
    }
  }
}

TEST(DiskFormat, EverySlotDecodesByTheRule) {
  expect_every_slot_by_the_rule(disk_format::decode_slot);
}

// The load's decoding in two pieces of thirty-two bytes, where the processor has them.
TEST(DiskFormat, EverySlotDecodesByTheRuleInWidePieces) {
#if VEKARCHIVE_WIDE_DECODE
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
  expect_every_slot_by_the_rule(disk_format::decode_slot_wide);
#else
  GTEST_SKIP() << "no decoding in wide pieces on this system";
#endif
}

}  // namespace
