// The walk that search, modification and deletion share: from a link, along NEXT, to the first
// node whose title is the one sought. A loop, so that it finishes on any list memory can hold.
#pragma once

#include "archive/nomi.h"
#include "archive/records.h"

// The link (the head, or the NEXT of the node before) that leads to the first node titled
// `title`, or the empty link that ends the list. `steps` grows by one per link looked at.
template <typename Node>
Node** find_title(Node*& link, const NOMI& title, unsigned long long& steps) {
  Node** at = &link;
  for (;;) {
    ++steps;
    if (*at == nullptr || (*at)->NOME == title) return at;
    fetch_ahead(&(*at)->NOME);
    fetch_ahead(&(*at)->NEXT);
    at = &(*at)->NEXT;
  }
}

template <typename Node>
Node** find_title(Node*& link, const NOMI& title) {
  unsigned long long steps = 0;
  return find_title(link, title, steps);
}
