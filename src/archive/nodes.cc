// Node allocation without exceptions: a failure is the run-time error, at the caller's place.
#include "archive/nodes.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "console/run_time_error.h"
#include "platform/faults.h"

PGAME LGIOCHI = nullptr;
PPREV LPREV = nullptr;

namespace {

// Nodes come from chunks of 2 MiB, carved one after the other, so that a node costs its own size
// and no allocator bookkeeping; released nodes wait in a free list for the next allocation.
// Each chunk's first bytes link it to the chunk before, so every chunk stays reachable. A build
// with a sanitizer gives each node an allocation of its own, so that it sees each one.
#if defined(__SANITIZE_ADDRESS__)
#define VEKARCHIVE_NODE_BY_NODE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VEKARCHIVE_NODE_BY_NODE 1
#endif
#endif

#ifndef VEKARCHIVE_NODE_BY_NODE
constexpr std::size_t kChunkSize = std::size_t{2} << 20;

// A chunk is one huge page, mapped on its boundary and offered to the kernel as such: fresh
// memory costs a page fault and the clearing of the page, and a load of millions of records
// then takes one fault per 2 MiB of nodes instead of one per 4 KiB. Where the kernel gives no
// huge pages, the chunk is ordinary memory. Null when the system has no memory to map.
char* take_chunk() {
  std::size_t mapped = 2 * kChunkSize;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(map);
  std::uintptr_t chunk = start + (kChunkSize - start % kChunkSize) % kChunkSize;
  if (chunk > start) ::munmap(map, chunk - start);
  std::uintptr_t tail = chunk + kChunkSize;
  if (start + mapped > tail) ::munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  ::madvise(reinterpret_cast<void*>(chunk), kChunkSize, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(chunk);
}
#endif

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
#ifdef VEKARCHIVE_FAULTS
  if (platform::faults::strikes(platform::faults::allocation)) stop_on_exhausted_memory(place);
#endif
#ifdef VEKARCHIVE_NODE_BY_NODE
  (void)pool;
  Node* node = new (std::nothrow) Node;
  if (node == nullptr) stop_on_exhausted_memory(place);
  return node;
#else
  if (pool.released != nullptr) {
    Node* node = pool.released;
    pool.released = node->NEXT;
    return new (node) Node;
  }
  if (static_cast<std::size_t>(pool.end - pool.next) < sizeof(Node)) {
    char* chunk = take_chunk();
    if (chunk == nullptr) stop_on_exhausted_memory(place);
    *reinterpret_cast<void**>(chunk) = pool.chunks;
    pool.chunks = chunk;
    pool.next = chunk + alignof(std::max_align_t);
    pool.end = chunk + kChunkSize;
  }
  Node* node = new (pool.next) Node;
  pool.next += sizeof(Node);
  return node;
#endif
}

template <typename Node>
void give_back(Pool<Node>& pool, Node* node) {
#ifdef VEKARCHIVE_NODE_BY_NODE
  (void)pool;
  delete node;
#else
  node->NEXT = pool.released;
  pool.released = node;
#endif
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
