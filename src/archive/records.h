// The two records, their list nodes and links, the global list heads, and the slots that lay
// each record out in its archive file.
#pragma once

#include <cstddef>

#include "archive/nomi.h"

struct GAME {
  NOMI MESE;  // month of the issue that reviewed the game
  NOMI ANNO;  // year of that issue
  NOMI VOTO;  // the review's score
  NOMI NOME;  // the game's title
};

struct PREV {
  NOMI MESE;  // month of the issue that previewed the game
  NOMI ANNO;  // year of that issue
  NOMI NOME;  // the title of the previewed game
};

// A node is its record followed by the link to the next node of its list, or nullptr.
struct GameNode : GAME {
  GameNode* NEXT = nullptr;
};
struct PrevNode : PREV {
  PrevNode* NEXT = nullptr;
};

using PGAME = GameNode*;
using PPREV = PrevNode*;

// The heads of the game list and of the preview list. Each list owns its nodes.
extern PGAME LGIOCHI;
extern PPREV LPREV;

// Whether the run changed each list since its load: an entry, a change or a deletion, even
// one that leaves the same bytes. The save rewrites only a list that changed (or a file that
// is not yet as the save would write it).
extern bool games_changed;
extern bool previews_changed;

// The mark of the list that a record or a link belongs to, so that one template serves both.
inline bool& changed_mark(const GAME* /*list*/) {
  return games_changed;
}
inline bool& changed_mark(const PREV* /*list*/) {
  return previews_changed;
}
inline void mark_changed(const GAME& record) {
  changed_mark(&record) = true;
}
inline void mark_changed(const PREV& record) {
  changed_mark(&record) = true;
}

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

inline constexpr std::size_t kGameRecordSize = sizeof kGameSlots / sizeof kGameSlots[0] * kSlotSize;
inline constexpr std::size_t kPrevRecordSize = sizeof kPrevSlots / sizeof kPrevSlots[0] * kSlotSize;
static_assert(kGameRecordSize == 248 && kPrevRecordSize == 186);

// The slots of a record kind, found from the record, so that one template serves both twins.
inline const auto& slots_of(const GAME& /*record*/) {
  return kGameSlots;
}
inline const auto& slots_of(const PREV& /*record*/) {
  return kPrevSlots;
}
