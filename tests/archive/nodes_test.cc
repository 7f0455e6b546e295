// Node allocation: fresh chunks and released nodes never hand out the same memory twice.
#include "archive/nodes.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <vector>

#include "console/dialogue.h"

namespace {

// Every node live at once must be a piece of memory of its own, empty when handed out.
TEST(Nodes, ChunkedAndReleasedNodesNeverOverlap) {
  constexpr std::size_t kNodes = 400000;  // chunks growing to the largest, and several of those
  std::vector<PGAME> live;
  for (std::size_t i = 0; i < kNodes; ++i)
    live.push_back(new_game_node());
  for (std::size_t i = 0; i < kNodes; i += 3)
    release(live[i]);
  std::vector<PGAME> kept;
  for (std::size_t i = 0; i < kNodes; ++i)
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

// Chunks grow while nodes are taken one after another, but memory that cannot hold the next
// size still gives nodes at the smallest: the run stops only where memory is really gone. The
// child runs on one core, so that no thread takes address space of its own, and counts its
// nodes where the parent can see them after the stop.
TEST(Nodes, MemoryTooSmallForALargerChunkStillGivesNodes) {
#ifdef VEKARCHIVE_UNDER_ASAN
  GTEST_SKIP() << "address space limits do not mix with the address sanitizer";
#endif
  constexpr std::size_t kRoom = std::size_t{40} << 20;
  auto* taken = static_cast<std::size_t*>(::mmap(
      nullptr, sizeof(std::size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(taken, MAP_FAILED);
  *taken = 0;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<unsigned>(sched_getcpu()), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    auto in_use = static_cast<rlim_t>(pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    rlimit limit{in_use + kRoom, in_use + kRoom};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    try {
      for (;;) {
        new_game_node();
        ++*taken;
      }
    } catch (const Stop& stop) {  // the run-time error, once memory is gone
      ::_exit(stop.status);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 203);
  // Chunks of 2, 4, 8 and 16 MiB fill 30 of the 40 MiB; the smallest go on to within a chunk
  // and the mapping's alignment of the end.
  EXPECT_GT(*taken * sizeof(GameNode), kRoom - (std::size_t{6} << 20)) << *taken << " nodes";
  ::munmap(taken, sizeof(std::size_t));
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
