// Allocation and release of list nodes. A node is the only dynamic memory of the program's
// own; when none can be had, the program stops with the run-time error report.
#pragma once

#include "archive/records.h"

// A new node with empty fields and an empty NEXT. Never returns on exhausted memory.
PGAME new_game_node();
PPREV new_prev_node();

void release(PGAME node);
void release(PPREV node);

// Releases a whole list and empties its head. The program itself never does this (the end of
// the process frees everything); tests and in-process drivers do.
void release_list(PGAME& head);
void release_list(PPREV& head);
