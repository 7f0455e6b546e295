// The two records, their list nodes and links, the global list heads, and the marks of a list
// changed since its load.
#pragma once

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
