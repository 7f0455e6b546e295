// Node allocation without exceptions: a failure is the run-time error, at the caller's place.
#include "archive/nodes.h"

#include <new>

#include "console/run_time_error.h"
#include "platform/faults.h"

PGAME LGIOCHI = nullptr;
PPREV LPREV = nullptr;

namespace {

template <typename Node>
[[gnu::always_inline]] inline Node* allocate(const void* place) {
#ifdef VEKARCHIVE_FAULTS
  if (platform::faults::strikes(platform::faults::allocation)) stop_on_exhausted_memory(place);
#endif
  Node* node = new (std::nothrow) Node;
  if (node == nullptr) stop_on_exhausted_memory(place);
  return node;
}

}  // namespace

// Not inlined, so that the return address names the place in the caller that ran out.
[[gnu::noinline]] PGAME new_game_node() {
  return allocate<GameNode>(__builtin_return_address(0));
}

[[gnu::noinline]] PPREV new_prev_node() {
  return allocate<PrevNode>(__builtin_return_address(0));
}

void release(PGAME node) { delete node; }
void release(PPREV node) { delete node; }

namespace {
template <typename Node>
void release_chain(Node*& head) {
  while (head != nullptr) {
    Node* next = head->NEXT;
    delete head;
    head = next;
  }
}
}  // namespace

void release_list(PGAME& head) { release_chain(head); }
void release_list(PPREV& head) { release_chain(head); }
