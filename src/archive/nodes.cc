// Node allocation from chunks of the pool's own, never through operator new: a failure is the
// run-time error, at the caller's place, and stops the run.
#include "archive/nodes.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <new>

#include "console/run_time_error.h"
#include "platform/faults.h"
#include "platform/io.h"

PGAME LGIOCHI = nullptr;
PPREV LPREV = nullptr;
bool games_changed = false;
bool previews_changed = false;

namespace {

// Nodes come from chunks of 2 MiB, carved one after the other, so that a node costs its own size
// and no allocator bookkeeping; released nodes wait in a free list for the next allocation.
// Each chunk's first bytes link it to the chunk before, so every chunk stays reachable.
//
// A chunk is one huge page where the system has them: fresh memory costs a page fault and the
// clearing of the page, and a load of millions of records then takes one fault per 2 MiB of
// nodes instead of one per 4 KiB.
//
// Under the address sanitizer the memory that holds no live node (the rest of a chunk, a
// released node) is poisoned, so that a use of a node after its release is caught.
constexpr std::size_t kChunkSize = std::size_t{2} << 20;

template <typename Node>
struct Pool {
  Node* released = nullptr;  // linked through NEXT
  char* next = nullptr;      // the first free byte of the current chunk
  char* end = nullptr;       // where the current chunk's nodes must end
  void* chunks = nullptr;    // the last chunk taken
};

Pool<GameNode> game_pool;
Pool<PrevNode> prev_pool;

template <typename Node>
[[gnu::always_inline]] inline Node* allocate(Pool<Node>& pool, const void* place) {
  if (platform::faults::strikes(platform::faults::allocation)) stop_on_exhausted_memory(place);
  if (pool.released != nullptr) {
    Node* node = pool.released;
    ASAN_UNPOISON_MEMORY_REGION(node, sizeof(Node));
    pool.released = node->NEXT;
    return new (node) Node;
  }
  if (static_cast<std::size_t>(pool.end - pool.next) < sizeof(Node)) {
    char* chunk = static_cast<char*>(platform::map_aligned(kChunkSize));
    if (chunk == nullptr) stop_on_exhausted_memory(place);
    *reinterpret_cast<void**>(chunk) = pool.chunks;
    pool.chunks = chunk;
    pool.next = chunk + alignof(std::max_align_t);
    pool.end = chunk + kChunkSize;
    ASAN_POISON_MEMORY_REGION(pool.next, static_cast<std::size_t>(pool.end - pool.next));
  }
  ASAN_UNPOISON_MEMORY_REGION(pool.next, sizeof(Node));
  Node* node = new (pool.next) Node;
  pool.next += sizeof(Node);
  return node;
}

template <typename Node>
void give_back(Pool<Node>& pool, Node* node) {
  node->NEXT = pool.released;
  pool.released = node;
  ASAN_POISON_MEMORY_REGION(node, sizeof(Node));
}

}  // namespace

// Not inlined, so that the return address names the place in the caller that ran out.
[[gnu::noinline]] PGAME new_game_node() {
  return allocate(game_pool, __builtin_return_address(0));
}

[[gnu::noinline]] PPREV new_prev_node() {
  return allocate(prev_pool, __builtin_return_address(0));
}

void release(PGAME node) {
  give_back(game_pool, node);
}
void release(PPREV node) {
  give_back(prev_pool, node);
}

namespace {
template <typename Node>
void release_chain(Node*& head) {
  while (head != nullptr) {
    Node* next = head->NEXT;
    release(head);
    head = next;
  }
}
}  // namespace

void release_list(PGAME& head) {
  release_chain(head);
}
void release_list(PPREV& head) {
  release_chain(head);
}
