// The walk that search, modification and deletion share: from a link, along NEXT, to the first
// node whose title is the one sought.
#pragma once

#include "archive/nomi.h"
#include "archive/records.h"

// The link (the head, or the NEXT of the node before) that leads to the first node titled
// `title`, or the empty link that ends the list. `steps` grows by one per link looked at, as
// many as a walk from the link would look at one after the other.
//
// A long list that a load laid down is walked in parts on several threads, each from one of
// the list's waypoints (archive/nodes.h) towards the next; the answer is the same as the walk
// of one thread's, and each part is a loop, so the walk finishes on any list memory can hold.
PGAME* find_title(PGAME& link, const NOMI& title, unsigned long long& steps);
PPREV* find_title(PPREV& link, const NOMI& title, unsigned long long& steps);

template <typename Node>
Node** find_title(Node*& link, const NOMI& title) {
  unsigned long long steps = 0;
  return find_title(link, title, steps);
}
