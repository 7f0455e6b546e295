// Allocation and release of list nodes. A node is the only dynamic memory of the program's
// own; when none can be had, the program stops with the run-time error report.
#pragma once

#include <cstddef>

#include "archive/records.h"

// A new node with empty fields and an empty NEXT. Never returns on exhausted memory.
PGAME new_game_node();
PPREV new_prev_node();

// Room for `count` nodes side by side, fresh from the system, for a load that fills them on
// several threads; nullptr where that memory cannot be had. The room begins at a boundary of
// kRoomPage bytes and has kRoomPage bytes to spare after its last node, which a load may use
// while it fills the room. Until `settle` the pool hands out no node; the load constructs the
// nodes it fills.
inline constexpr std::size_t kRoomPage = 4096;
PGAME reserve_game_nodes(std::size_t count);
PPREV reserve_prev_nodes(std::size_t count);
// Whether the pool holds memory that new nodes can take: released nodes, the rest of a chunk.
bool has_spare_game_nodes();
bool has_spare_prev_nodes();
// The first `kept` nodes of the room that `room` begins hold records; the pool's next nodes
// come from the memory after them.
void settle(PGAME room, std::size_t kept);
void settle(PPREV room, std::size_t kept);

void release(PGAME node);
void release(PPREV node);

// Releases a whole list and empties its head. The program itself never does this (the end of
// the process frees everything); tests and in-process drivers do.
void release_list(PGAME& head);
void release_list(PPREV& head);
