// The two records, their list nodes and links, and the global list heads.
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
