// The two records, their list nodes and links, the walks' look ahead along them, the global
// list heads, and the marks of a list changed since its load.
#pragma once

#include <cstdint>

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

// A walk along a list asks the memory in advance for a field of the node that lies kWalkAhead
// bytes after the one it is at. The nodes of a list lie mostly one after another in memory, as
// the load and a batch lay them down, so that is the field it will look at a little later; a
// walk that waited for each node in turn would wait on the memory for most of its time. The
// address is only a hint: where it holds no node, the fetch costs a little and changes nothing.
inline constexpr std::uintptr_t kWalkAhead = std::uintptr_t{32} << 10;

inline void fetch_ahead(const void* field) {
  __builtin_prefetch(
      reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(field) + kWalkAhead));
}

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
