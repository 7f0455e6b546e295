// The archive files on disk: their names, the slots that lay a record out, the coding of a
// record into its bytes and back, and the rule for a slot as the save writes it. The load, the
// save and vekarchive-csv's import, export and check all take the format from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/nomi.h"
#include "archive/records.h"

// games.dat, then prev.dat: the program's two files in the archive's directory.
inline constexpr const char* kArchiveNames[] = {"games.dat", "prev.dat"};
inline constexpr int kArchiveCount = sizeof kArchiveNames / sizeof kArchiveNames[0];

// On disk a record is its fields' text slots one after the other, with nothing between or
// around them: a slot is the length byte, 60 characters and one spare byte.
inline constexpr std::size_t kSlotSize = 62;

template <typename Record>
struct Slot {
  const char* name;
  std::size_t offset;  // in the record on disk
  NOMI Record::*field;
};

inline constexpr Slot<GAME> kGameSlots[] = {
    {"MESE", 0, &GAME::MESE},
    {"ANNO", kSlotSize, &GAME::ANNO},
    {"VOTO", 2 * kSlotSize, &GAME::VOTO},
    {"NOME", 3 * kSlotSize, &GAME::NOME},
};
inline constexpr Slot<PREV> kPrevSlots[] = {
    {"MESE", 0, &PREV::MESE},
    {"ANNO", kSlotSize, &PREV::ANNO},
    {"NOME", 2 * kSlotSize, &PREV::NOME},
};

inline constexpr std::size_t kGameSlotCount = sizeof kGameSlots / sizeof kGameSlots[0];
inline constexpr std::size_t kPrevSlotCount = sizeof kPrevSlots / sizeof kPrevSlots[0];
inline constexpr std::size_t kGameRecordSize = kGameSlotCount * kSlotSize;
inline constexpr std::size_t kPrevRecordSize = kPrevSlotCount * kSlotSize;
static_assert(kGameRecordSize == 248 && kPrevRecordSize == 186);

// The slots of a record kind, found from the record, so that one template serves both twins.
inline const auto& slots_of(const GAME& /*record*/) {
  return kGameSlots;
}
inline const auto& slots_of(const PREV& /*record*/) {
  return kPrevSlots;
}

// A regular slot is one that the save writes: a length of at most 60, and every byte after the
// text (the characters past the length, the spare byte) zero. The load takes any slot all the
// same, but a file with an irregular one is not left as it is by the save, and the check names
// each one. The bits that decode_slot returns:
inline constexpr unsigned kLengthAboveCapacity = 1;  // the load keeps the first 60 characters
inline constexpr unsigned kBytesAfterText = 2;       // the load and the save make them zero

namespace disk_format {

// kUpTo + 63 - n starts with n + 1 bytes of 0xFF and goes on with zeros: over a slot, the mask
// of its length byte and its first n characters.
inline constexpr auto kUpTo = [] {
  std::array<unsigned char, 128> mask{};
  for (std::size_t i = 0; i < 64; ++i)
    mask[i] = 0xFF;
  return mask;
}();

// Sixteen bytes at once: the compilers turn these into the machine's vector operations.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
inline Bytes16 bytes16(const unsigned char* from) {
  Bytes16 v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// A length above 60, which this program never writes, keeps the first 60 characters, so a
// text never runs past its slot. The slot goes through a mask of fixed size, in four pieces
// of sixteen bytes (the last two overlapping), rather than a copy and a clearing of variable
// sizes: the bytes beyond the length come out zero whatever the file holds there, and what the
// mask leaves out of the slot says whether it is regular. A NOMI is the slot's first 61 bytes.
// Returns the slot's irregularities, 0 for a regular slot.
inline unsigned decode_slot(const unsigned char* slot, NOMI& nomi) {
  static_assert(sizeof(NOMI) == kSlotSize - 1 && offsetof(NOMI, text) == 1);
  std::size_t length = slot[0] <= kNomiCapacity ? slot[0] : kNomiCapacity;
  const unsigned char* keep = kUpTo.data() + 63 - length;
  constexpr std::size_t kLast = kSlotSize - 16;  // 46: the fourth piece ends with the slot
  Bytes16 a = bytes16(slot), ka = bytes16(keep);
  Bytes16 b = bytes16(slot + 16), kb = bytes16(keep + 16);
  Bytes16 c = bytes16(slot + 32), kc = bytes16(keep + 32);
  Bytes16 d = bytes16(slot + kLast), kd = bytes16(keep + kLast);
  Bytes16 dropped = (a & ~ka) | (b & ~kb) | (c & ~kc) | (d & ~kd);
  a &= ka;
  b &= kb;
  c &= kc;
  d &= kd;
  auto* to = reinterpret_cast<unsigned char*>(&nomi);
  std::memcpy(to, &a, 16);
  std::memcpy(to + 16, &b, 16);
  std::memcpy(to + 32, &c, 16);
  std::memcpy(to + kLast, &d, sizeof(NOMI) - kLast);
  nomi.length = static_cast<unsigned char>(length);
  std::uint64_t halves[2];
  std::memcpy(halves, &dropped, sizeof halves);
  return ((halves[0] | halves[1]) != 0 ? kBytesAfterText : 0u) |
         (slot[0] > kNomiCapacity ? kLengthAboveCapacity : 0u);
}

inline void encode_slot(const NOMI& nomi, unsigned char* slot) {
  slot[0] = nomi.length;
  std::memcpy(slot + 1, nomi.text, kNomiCapacity);  // beyond the length, zeros
  slot[kSlotSize - 1] = 0;
}

template <typename Record>
unsigned decode_record(const unsigned char* bytes, Record& record) {
  unsigned irregular = 0;
  for (const auto& slot : slots_of(record))
    irregular |= decode_slot(bytes + slot.offset, record.*slot.field);
  return irregular;
}

// Where the processor has AVX2 (asked for once, at the load), a slot goes in two overlapping
// pieces of thirty-two bytes instead of four of sixteen, by the same mask and the same rule:
// the decoding is most of the processor's own work in a load. Only a function compiled for
// AVX2 may call these.
#if defined(__x86_64__) && !defined(_WIN32)
#define VEKARCHIVE_WIDE_DECODE 1
using Bytes32 = unsigned char __attribute__((vector_size(32)));

[[gnu::target("avx2")]] inline unsigned decode_slot_wide(const unsigned char* slot, NOMI& nomi) {
  std::size_t length = slot[0] <= kNomiCapacity ? slot[0] : kNomiCapacity;
  const unsigned char* keep = kUpTo.data() + 63 - length;
  constexpr std::size_t kSecond = sizeof(NOMI) - 32;  // 29: the second piece ends with the NOMI
  Bytes32 a;
  Bytes32 ka;
  Bytes32 b;
  Bytes32 kb;
  std::memcpy(&a, slot, 32);
  std::memcpy(&ka, keep, 32);
  std::memcpy(&b, slot + kSecond, 32);
  std::memcpy(&kb, keep + kSecond, 32);
  Bytes32 dropped = (a & ~ka) | (b & ~kb);
  a &= ka;
  b &= kb;
  auto* to = reinterpret_cast<unsigned char*>(&nomi);
  std::memcpy(to, &a, 32);
  std::memcpy(to + kSecond, &b, 32);
  nomi.length = static_cast<unsigned char>(length);
  std::uint64_t quarters[4];
  std::memcpy(quarters, &dropped, sizeof quarters);
  bool after = (quarters[0] | quarters[1] | quarters[2] | quarters[3]) != 0 ||
               slot[kSlotSize - 1] != 0;  // the spare byte, past both pieces
  return (after ? kBytesAfterText : 0u) | (slot[0] > kNomiCapacity ? kLengthAboveCapacity : 0u);
}

template <typename Record>
[[gnu::target("avx2")]] unsigned decode_record_wide(const unsigned char* bytes, Record& record) {
  unsigned irregular = 0;
  for (const auto& slot : slots_of(record))
    irregular |= decode_slot_wide(bytes + slot.offset, record.*slot.field);
  return irregular;
}
#endif

template <typename Record>
void encode_record(const Record& record, unsigned char* bytes) {
  for (const auto& slot : slots_of(record))
    encode_slot(record.*slot.field, bytes + slot.offset);
}

}  // namespace disk_format

// One record of its file's kind, `kGameRecordSize` or `kPrevRecordSize` bytes. The decoding
// returns the irregularities of its slots together, 0 for a record as the save writes it.
inline void encode(const GAME& record, unsigned char* bytes) {
  disk_format::encode_record(record, bytes);
}
inline void encode(const PREV& record, unsigned char* bytes) {
  disk_format::encode_record(record, bytes);
}
inline unsigned decode(const unsigned char* bytes, GAME& record) {
  return disk_format::decode_record(bytes, record);
}
inline unsigned decode(const unsigned char* bytes, PREV& record) {
  return disk_format::decode_record(bytes, record);
}

// The irregularities of one slot of a file, by the rule of the load.
inline unsigned slot_irregularities(const unsigned char* slot) {
  NOMI text;
  return disk_format::decode_slot(slot, text);
}
