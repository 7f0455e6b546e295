// Node allocation: fresh chunks and released nodes never hand out the same memory twice.
#include "archive/nodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace {

// Every node live at once must be a piece of memory of its own, empty when handed out.
TEST(Nodes, ChunkedAndReleasedNodesNeverOverlap) {
  std::vector<PGAME> live;
  for (std::size_t i = 0; i < 30000; ++i)
    live.push_back(new_game_node());  // several chunks
  for (std::size_t i = 0; i < 30000; i += 3)
    release(live[i]);
  std::vector<PGAME> kept;
  for (std::size_t i = 0; i < 30000; ++i)
    if (i % 3 != 0) kept.push_back(live[i]);
  for (int i = 0; i < 20000; ++i)
    kept.push_back(new_game_node());  // the released ones first

  std::set<std::uintptr_t> starts;
  for (PGAME node : kept) {
    EXPECT_EQ(node->NEXT, nullptr);
    EXPECT_EQ(node->NOME.length, 0u);
    starts.insert(reinterpret_cast<std::uintptr_t>(node));
  }
  ASSERT_EQ(starts.size(), kept.size());
  std::uintptr_t previous_end = 0;
  for (std::uintptr_t start : starts) {
    EXPECT_GE(start, previous_end);
    previous_end = start + sizeof(GameNode);
  }
  for (PGAME node : kept)
    std::memset(node->NOME.text, 'x', sizeof node->NOME.text);
  for (PGAME node : kept)
    release(node);
}

// The nodes after a load's room come from what the load left of it, after the nodes it kept,
// and never from the nodes it kept.
TEST(Nodes, ARoomGoesOnAfterTheNodesItKept) {
  constexpr std::size_t kRoom = 20000;  // more than one chunk
  PPREV room = reserve_prev_nodes(kRoom);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room) % alignof(PrevNode), 0u);
  for (std::size_t i = 0; i < kRoom; ++i)
    new (room + i) PrevNode;  // every node of the room can be filled
  room[999].NOME.length = 7;
  room[1000].NOME.length = 9;
  settle(room, 1000);
  PPREV next = new_prev_node();
  EXPECT_EQ(next, room + 1000);
  EXPECT_EQ(next->NOME.length, 0u);
  EXPECT_EQ(room[999].NOME.length, 7u);
  release(next);
}

}  // namespace
