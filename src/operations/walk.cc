// The walk to a title, on one thread or in parts on several.
//
// Part 0 walks from the given link, part i from the list's waypoint i, and each stops at the
// first node titled as sought, at the end of the list, or where it meets the next part's first
// node. The answer is then read off the parts in order: a part that met the next one hands on
// to it, and the first that did not holds the answer. That is exactly the answer of one walk
// from the head, whatever the list has become since its load: deletions and batches leave the
// waypoints in the list's order, and a waypoint that the list does not reach in that order (it
// lies in another list, or the list was linked anew) is a part that no chain of parts reaches,
// while the part before it walks on to its own answer. Every waypoint is a node that some list
// holds, so a part that no chain reaches still walks real nodes to a real end.
#include "operations/walk.h"

#include <atomic>
#include <cstddef>

#include "archive/nodes.h"
#include "platform/threads.h"

namespace {

// A part that walks this many nodes looks whether an earlier part has settled the answer.
constexpr unsigned long long kNodesBetweenLooks = 4096;

template <typename Node>
struct Part {
  Node* first = nullptr;            // the part's first node, for a part after the first
  Node* stop = nullptr;             // the next part's first node, nullptr for the last part
  Node** at = nullptr;              // where the part stopped: the link to its answer or to `stop`
  unsigned long long examined = 0;  // nodes looked at before `at`
  bool met_next = false;            // `at` leads to `stop`
};

// The lowest part that has ended at an answer of its own: no part after it is needed.
struct Settled {
  std::atomic<std::size_t> part;
  void reach(std::size_t index) {
    std::size_t now = part.load(std::memory_order_relaxed);
    while (index < now && !part.compare_exchange_weak(now, index, std::memory_order_relaxed)) {
    }
  }
};

template <typename Node>
void walk_part(Node** at, const NOMI& title, std::size_t index, Settled& settled,
               Part<Node>& part) {
  unsigned long long examined = 0;
  for (;;) {
    Node* node = *at;
    if (node == part.stop && node != nullptr) {
      part.met_next = true;
      break;
    }
    if (node == nullptr || node->NOME == title) {
      settled.reach(index);
      break;
    }
    fetch_ahead(&node->NOME);
    fetch_ahead(&node->NEXT);
    at = &node->NEXT;
    if (++examined % kNodesBetweenLooks == 0 &&
        settled.part.load(std::memory_order_relaxed) < index)
      break;  // never read: an earlier part holds the answer
  }
  part.at = at;
  part.examined = examined;
}

template <typename Node>
Node** walk(Node*& link, const NOMI& title, unsigned long long& steps) {
  Node* firsts[kMaxWaypoints];
  std::size_t marked = waypoints(firsts);
  std::size_t parts = std::min(platform::usable_cores(), marked + 1);
  Part<Node> part[kMaxWaypoints + 1];
  // With fewer threads than waypoints, every part starts at one waypoint of an even share.
  for (std::size_t i = 1; i < parts; ++i)
    part[i].first = firsts[(marked + 1) * i / parts - 1];
  for (std::size_t i = 0; i + 1 < parts; ++i)
    part[i].stop = part[i + 1].first;
  Settled settled{parts};
  platform::in_parallel(parts, [&](std::size_t i) {
    walk_part(i == 0 ? &link : &part[i].first, title, i, settled, part[i]);
  });
  // The last part has no next part to meet, so the chain ends there at the latest.
  std::size_t i = 0;
  for (; part[i].met_next; ++i)
    steps += part[i].examined;
  steps += part[i].examined + 1;
  // A part whose first node is the answer stopped at its own copy of the link to it: the link
  // itself is where the part before stopped.
  return i > 0 && part[i].at == &part[i].first ? part[i - 1].at : part[i].at;
}

}  // namespace

PGAME* find_title(PGAME& link, const NOMI& title, unsigned long long& steps) {
  return walk(link, title, steps);
}
PPREV* find_title(PPREV& link, const NOMI& title, unsigned long long& steps) {
  return walk(link, title, steps);
}
