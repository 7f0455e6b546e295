// The archive files on disk: their names, the slots that lay a record out, the coding of a
// record into its bytes and back, and the rule for a slot as the save writes it. The load, the
// save and vekarchive-csv's import, export and check all take the format from here.
#pragma once

#include <array>
#include <cstddef>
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
// the file holds there. Returns the slot's irregularities, 0 for a regular slot.
inline unsigned decode_slot(const unsigned char* slot, NOMI& nomi) {
  std::size_t length = slot[0] <= kNomiCapacity ? slot[0] : kNomiCapacity;
  nomi.length = static_cast<unsigned char>(length);
  const unsigned char* __restrict keep = kKeepMask.data() + kNomiCapacity - length;
  const unsigned char* __restrict from = slot + 1;
  auto* __restrict to = reinterpret_cast<unsigned char*>(nomi.text);
  unsigned char after = slot[kSlotSize - 1];
  for (std::size_t i = 0; i < kNomiCapacity; ++i) {
    to[i] = from[i] & keep[i];
    after |= static_cast<unsigned char>(from[i] & ~keep[i]);
  }
  return (after != 0 ? kBytesAfterText : 0u) |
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
