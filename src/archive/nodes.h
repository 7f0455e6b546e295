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

// Waypoints: nodes that lie along a long list in its order, so that a walk of the list can be
// shared among threads, each part walking from one waypoint towards the next. A load marks
// them in the room it lays down; a node stops being one when it is released, so that each
// waypoint is always a node that some list holds. Taken in order, with their count returned.
inline constexpr std::size_t kMaxWaypoints = 15;
// The nodes first[count * i / parts] for 0 < i < parts, at most kMaxWaypoints of them, replace
// the waypoints of their kind. `count` nodes from `first` on lie side by side, linked in order.
void mark_waypoints(PGAME first, std::size_t count, std::size_t parts);
void mark_waypoints(PPREV first, std::size_t count, std::size_t parts);
std::size_t waypoints(PGAME (&into)[kMaxWaypoints]);
std::size_t waypoints(PPREV (&into)[kMaxWaypoints]);

// Releases a whole list and empties its head. The program itself never does this (the end of
// the process frees everything); tests and in-process drivers do.
void release_list(PGAME& head);
void release_list(PPREV& head);
