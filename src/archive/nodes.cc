// Node allocation from chunks of the pool's own, never through operator new: a failure is the
// run-time error, at the caller's place, and stops the run.
#include "archive/nodes.h"

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
// A compiler without the sanitizer (mingw-w64's) has no poisoning to ask for.
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

#include <algorithm>
#include <cstddef>
#include <new>

#include "console/run_time_error.h"
#include "platform/faults.h"
#include "platform/io.h"
#include "platform/threads.h"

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
// New nodes one after another, a batch of thousands, take chunks twice as large each time, up
// to kLargestChunk, and a large chunk has its memory faulted in on several threads at once
// before its first node goes out. Fresh memory costs its clearing by the system, which one
// thread does slowly, and on a virtual machine that has handed its free memory back to the host
// slower still: the nodes of a batch of a million games would otherwise wait most of its time.
// What a run leaves unused is at most the rest of its last chunk.
//
// Under the address sanitizer the memory that holds no live node (the rest of a chunk, a
// released node) is poisoned, so that a use of a node after its release is caught.
constexpr std::size_t kChunkSize = std::size_t{2} << 20;
constexpr std::size_t kLargestChunk = std::size_t{32} << 20;
constexpr std::size_t kPopulatedChunk = std::size_t{8} << 20;  // and larger: on several threads

template <typename Node>
struct Pool {
  Node* released = nullptr;  // linked through NEXT
  char* next = nullptr;      // the first free byte of the current chunk
  char* end = nullptr;       // where the current chunk's nodes must end
  void* chunks = nullptr;    // the last chunk taken
  std::size_t grown = 0;     // the size of the last chunk that new nodes took, 0 before the first
  Node* waypoints[kMaxWaypoints] = {};  // in list order; a released one is taken out
  std::size_t waypoint_count = 0;
};

Pool<GameNode> game_pool;
Pool<PrevNode> prev_pool;

// A chunk of `size` bytes, a multiple of kChunkSize, becomes the current one.
template <typename Node>
bool take_chunk(Pool<Node>& pool, std::size_t size) {
  char* chunk = static_cast<char*>(platform::map_aligned(size, kChunkSize));
  if (chunk == nullptr) return false;
  *reinterpret_cast<void**>(chunk) = pool.chunks;
  pool.chunks = chunk;
  pool.next = chunk + alignof(std::max_align_t);
  pool.end = chunk + size;
  ASAN_POISON_MEMORY_REGION(pool.next, static_cast<std::size_t>(pool.end - pool.next));
  return true;
}

template <typename Node>
void populate_chunk(Pool<Node>& pool, std::size_t size) {
  char* chunk = static_cast<char*>(pool.chunks);
  std::size_t pieces = size / kChunkSize;
  std::size_t threads = std::min(platform::usable_cores(), pieces);
  platform::in_parallel(threads, [&](std::size_t t) {
    std::size_t first = pieces * t / threads;
    std::size_t end = pieces * (t + 1) / threads;
    platform::populate(chunk + first * kChunkSize, (end - first) * kChunkSize);
  });
}

// The next chunk for new nodes. One that cannot be had at its size is taken at the smallest,
// so that only memory that does not hold even that stops the run.
template <typename Node>
bool grow(Pool<Node>& pool) {
  std::size_t size = pool.grown == 0 ? kChunkSize : std::min(pool.grown * 2, kLargestChunk);
  if (size > kChunkSize && take_chunk(pool, size)) {
    pool.grown = size;
    if (size >= kPopulatedChunk) populate_chunk(pool, size);
    return true;
  }
  pool.grown = kChunkSize;
  return take_chunk(pool, kChunkSize);
}

// The room of a load is one chunk of its own, as large as its nodes need, and the pool goes on
// in what the load leaves of it. What was left of the chunk before stays unused: the load is
// the first thing a run does, so that is nothing, or a chunk's tail in a test that loads again.
// The room's first node sits a page into the chunk, after the link to the chunk before.
template <typename Node>
Node* reserve(Pool<Node>& pool, std::size_t count) {
  if (count > (std::size_t{1} << 40) / sizeof(Node)) return nullptr;  // more than any memory
  std::size_t size = kRoomPage + count * sizeof(Node) + kRoomPage;
  size = (size + kChunkSize - 1) / kChunkSize * kChunkSize;
  if (!take_chunk(pool, size)) return nullptr;
  pool.next = static_cast<char*>(pool.chunks) + kRoomPage;
  ASAN_UNPOISON_MEMORY_REGION(pool.next, count * sizeof(Node) + kRoomPage);
  return reinterpret_cast<Node*>(pool.next);
}

template <typename Node>
bool has_spare(const Pool<Node>& pool) {
  return pool.released != nullptr || static_cast<std::size_t>(pool.end - pool.next) >= sizeof(Node);
}

template <typename Node>
void settle_room(Pool<Node>& pool, Node* room, std::size_t kept) {
  pool.next = reinterpret_cast<char*>(room + kept);
  ASAN_POISON_MEMORY_REGION(pool.next, static_cast<std::size_t>(pool.end - pool.next));
}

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
    if (!grow(pool)) stop_on_exhausted_memory(place);
  }
  ASAN_UNPOISON_MEMORY_REGION(pool.next, sizeof(Node));
  Node* node = new (pool.next) Node;
  pool.next += sizeof(Node);
  return node;
}

template <typename Node>
void give_back(Pool<Node>& pool, Node* node) {
  Node** end = pool.waypoints + pool.waypoint_count;
  if (Node** at = std::find(pool.waypoints, end, node); at != end) {
    std::copy(at + 1, end, at);
    --pool.waypoint_count;
  }
  node->NEXT = pool.released;
  pool.released = node;
  ASAN_POISON_MEMORY_REGION(node, sizeof(Node));
}

template <typename Node>
void mark(Pool<Node>& pool, Node* first, std::size_t count, std::size_t parts) {
  parts = std::min(parts, kMaxWaypoints + 1);
  pool.waypoint_count = 0;
  for (std::size_t i = 1; i < parts && count / parts > 0; ++i)
    pool.waypoints[pool.waypoint_count++] = first + count * i / parts;
}

template <typename Node>
std::size_t copy_waypoints(const Pool<Node>& pool, Node* (&into)[kMaxWaypoints]) {
  std::copy(pool.waypoints, pool.waypoints + pool.waypoint_count, into);
  return pool.waypoint_count;
}

}  // namespace

// Not inlined, so that the return address names the place in the caller that ran out.
[[gnu::noinline]] PGAME new_game_node() {
  return allocate(game_pool, __builtin_return_address(0));
}

[[gnu::noinline]] PPREV new_prev_node() {
  return allocate(prev_pool, __builtin_return_address(0));
}

bool has_spare_game_nodes() {
  return has_spare(game_pool);
}
bool has_spare_prev_nodes() {
  return has_spare(prev_pool);
}
PGAME reserve_game_nodes(std::size_t count) {
  return reserve(game_pool, count);
}
PPREV reserve_prev_nodes(std::size_t count) {
  return reserve(prev_pool, count);
}
void settle(PGAME room, std::size_t kept) {
  settle_room(game_pool, room, kept);
}
void settle(PPREV room, std::size_t kept) {
  settle_room(prev_pool, room, kept);
}

void mark_waypoints(PGAME first, std::size_t count, std::size_t parts) {
  mark(game_pool, first, count, parts);
}
void mark_waypoints(PPREV first, std::size_t count, std::size_t parts) {
  mark(prev_pool, first, count, parts);
}
std::size_t waypoints(PGAME (&into)[kMaxWaypoints]) {
  return copy_waypoints(game_pool, into);
}
std::size_t waypoints(PPREV (&into)[kMaxWaypoints]) {
  return copy_waypoints(prev_pool, into);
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
