// Node allocation without exceptions: a failure is the run-time error, at the caller's place.
#include "archive/nodes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kChunkSize = kHugePage;

// A chunk is mapped on a huge-page boundary and offered to the kernel for huge pages: loading
// millions of records then costs one page fault per 2 MiB of nodes instead of one per 4 KiB.
// A small archive costs at most a chunk per list. Null when the system has no memory to map.
char* take_chunk(std::size_t size) {
  std::size_t mapped = size + kHugePage;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(map);
  std::uintptr_t aligned = start + (kHugePage - start % kHugePage) % kHugePage;
  if (aligned > start) ::munmap(map, aligned - start);
  std::uintptr_t tail = aligned + size;
  if (start + mapped > tail) ::munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(aligned);
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Fresh pages cost the kernel their clearing, which is most of a large load. Helper threads
// fault in the pages of a reserved chunk ahead of the load, each taking every n-th huge page
// from the front, so that the load mostly finds its pages ready; where it overtakes them, it
// faults the page in itself, as it would without them. The list of helpers is never destroyed:
// a run stopped in the middle of a load must not wait for them, nor fail for leaving them be.
std::vector<std::thread>& helpers() {
  static auto* running = new std::vector<std::thread>;
  return *running;
}

void fault_in(char* begin, std::size_t size, std::size_t first, std::size_t step) {
  for (std::size_t at = first * kHugePage; at < size; at += step * kHugePage) {
    std::size_t length = std::min(kHugePage, size - at);
    if (::madvise(begin + at, length, MADV_POPULATE_WRITE) != 0) return;  // an older kernel
  }
}

void fault_in_ahead(char* begin, std::size_t size) {
  constexpr std::size_t kMostHelpers = 4;
  std::size_t count = std::min(
      {kMostHelpers, size / kHugePage / 4, std::size_t{std::thread::hardware_concurrency()}});
  try {
    for (std::size_t i = 0; i < count; ++i)
      helpers().emplace_back(fault_in, begin, size, i, count);
  } catch (const std::system_error&) {
    // No more threads to be had: the load faults in what the helpers started cannot.
  }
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

#ifndef VEKARCHIVE_NODE_BY_NODE
template <typename Node>
void start_chunk(Pool<Node>& pool, char* chunk, std::size_t size) {
  *reinterpret_cast<void**>(chunk) = pool.chunks;
  pool.chunks = chunk;
  pool.next = chunk + alignof(std::max_align_t);
  pool.end = chunk + size;
}
#endif

// Makes the next `count` allocations come from one chunk whose pages are faulted in ahead.
// Without the memory for it, nothing changes: the allocations themselves find out.
template <typename Node>
void reserve(Pool<Node>& pool, std::size_t count) {
#ifdef VEKARCHIVE_NODE_BY_NODE
  (void)pool;
  (void)count;
#else
  std::size_t free = static_cast<std::size_t>(pool.end - pool.next) / sizeof(Node);
  if (count <= free || count > (SIZE_MAX - kHugePage) / sizeof(Node) / 2) return;
  std::size_t size = alignof(std::max_align_t) + count * sizeof(Node);
  size = (size + kHugePage - 1) & ~(kHugePage - 1);
  char* chunk = take_chunk(size);
  if (chunk == nullptr) return;
  start_chunk(pool, chunk, size);
  fault_in_ahead(chunk, size);
#endif
}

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
    char* chunk = take_chunk(kChunkSize);
    if (chunk == nullptr) stop_on_exhausted_memory(place);
    start_chunk(pool, chunk, kChunkSize);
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

void reserve_game_nodes(std::size_t count) {
  reserve(game_pool, count);
}
void reserve_prev_nodes(std::size_t count) {
  reserve(prev_pool, count);
}

void settle_reserved_nodes() {
#ifndef VEKARCHIVE_NODE_BY_NODE
  for (std::thread& helper : helpers())
    helper.join();
  helpers().clear();
#endif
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
