// The walk to a title gives the link and the count of links that one walk from the head gives,
// however the list was shared among threads and whatever became of it since its load.
#include "operations/walk.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "archive/nodes.h"
#include "platform/faults.h"

namespace {

// The walk of one thread, link after link: what every walk must answer.
struct Answer {
  PGAME* link;
  unsigned long long steps;
};
Answer walked_one_by_one(PGAME& head, const NOMI& title) {
  Answer answer{&head, 1};
  while (*answer.link != nullptr && !((*answer.link)->NOME == title)) {
    answer.link = &(*answer.link)->NEXT;
    ++answer.steps;
  }
  return answer;
}

NOMI title_of(std::size_t i) {
  NOMI title;
  store(title, "Gioco " + std::to_string(i));
  return title;
}

// A list laid down as a load lays it: nodes side by side, linked in order, with waypoints
// that split it into `parts`.
struct LaidList {
  static constexpr std::size_t kNodes = 1000;
  PGAME head = nullptr;
  PGAME room = nullptr;
  explicit LaidList(std::size_t parts) {
    room = reserve_game_nodes(kNodes);
    for (std::size_t i = 0; i < kNodes; ++i) {
      new (room + i) GameNode;
      room[i].NOME = title_of(i);
      room[i].NEXT = i + 1 < kNodes ? room + i + 1 : nullptr;
    }
    head = room;
    settle(room, kNodes);
    mark_waypoints(room, kNodes, parts);
  }
  ~LaidList() { release_list(head); }
  LaidList(const LaidList&) = delete;
  LaidList& operator=(const LaidList&) = delete;

  std::vector<std::size_t> waypoint_places() const {
    PGAME marked[kMaxWaypoints];
    std::size_t count = waypoints(marked);
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < count; ++i)
      places.push_back(static_cast<std::size_t>(marked[i] - room));
    return places;
  }
};

// Takes the node that `link` leads to out of its list, as a deletion does.
void remove(PGAME& link) {
  PGAME node = link;
  link = node->NEXT;
  release(node);
}

void expect_as_one_walk(PGAME& head, const NOMI& title, const std::string& what) {
  Answer expected = walked_one_by_one(head, title);
  unsigned long long steps = 0;
  PGAME* link = find_title(head, title, steps);
  EXPECT_EQ(link, expected.link) << what;
  EXPECT_EQ(steps, expected.steps) << what;
}

// Every place that a part begins or ends at, and the ones on either side of it, the first and
// the last node, a title that is not there, and a title held twice in different parts.
TEST(Walk, AnswersAsOneWalkFromTheHeadForEveryPlaceOfTheTitle) {
  for (std::size_t parts : std::vector<std::size_t>{1, 2, 3, 7, 16}) {
    LaidList list(parts);
    std::vector<std::size_t> seek = {0, 1, LaidList::kNodes - 2, LaidList::kNodes - 1};
    for (std::size_t place : list.waypoint_places()) {
      seek.push_back(place - 1);
      seek.push_back(place);
      seek.push_back(place + 1);
    }
    for (std::size_t i : seek)
      expect_as_one_walk(list.head, title_of(i),
                         std::to_string(parts) + " parts, node " + std::to_string(i));
    expect_as_one_walk(list.head, title_of(LaidList::kNodes), std::to_string(parts) + ", a miss");
    list.room[LaidList::kNodes - 3].NOME = title_of(5);
    expect_as_one_walk(list.head, title_of(5), std::to_string(parts) + " parts, held twice");
  }
}

// Deletions take released nodes out of the waypoints; the nodes after a deleted waypoint, a
// part left empty, and a list cut short before its last waypoints are walked as one walk would.
TEST(Walk, ListsChangedSinceTheirLoadAreWalkedAsOneWalkWould) {
  {
    LaidList list(4);
    std::vector<std::size_t> places = list.waypoint_places();
    ASSERT_EQ(places.size(), 3u);
    remove(list.room[places[1] - 1].NEXT);  // a waypoint itself
    EXPECT_EQ(list.waypoint_places(), (std::vector<std::size_t>{places[0], places[2]}));
    for (std::size_t i : {places[1] - 1, places[1], places[1] + 1, LaidList::kNodes})
      expect_as_one_walk(list.head, title_of(i), "waypoint deleted, node " + std::to_string(i));
  }
  {
    LaidList list(4);
    std::vector<std::size_t> places = list.waypoint_places();
    while (list.room[places[0]].NEXT != list.room + places[1])  // a part with one node left
      remove(list.room[places[0]].NEXT);
    remove(list.head);  // and a new head
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, places[0], places[1], LaidList::kNodes})
      expect_as_one_walk(list.head, title_of(i), "part emptied, node " + std::to_string(i));
  }
  {
    LaidList list(4);
    std::vector<std::size_t> places = list.waypoint_places();
    PGAME cut = list.room[places[1]].NEXT;  // the list ends at the second waypoint
    list.room[places[1]].NEXT = nullptr;
    for (std::size_t i : {places[1], places[2], LaidList::kNodes})
      expect_as_one_walk(list.head, title_of(i), "list cut, node " + std::to_string(i));
    list.room[places[1]].NEXT = cut;
  }
}

// Waypoints out of the list's order, or in another list altogether, are parts that no chain
// reaches: the walk still answers from the list it was given.
TEST(Walk, WaypointsThatTheListNoLongerMeetsChangeNoAnswer) {
  {
    LaidList list(3);
    std::vector<std::size_t> places = list.waypoint_places();
    // The nodes from the second waypoint on come first now, then those before it.
    PGAME old_head = list.head;
    list.room[places[1] - 1].NEXT = nullptr;
    list.room[LaidList::kNodes - 1].NEXT = old_head;
    list.head = list.room + places[1];
    for (std::size_t i : {places[1], places[0] - 1, places[0], LaidList::kNodes - 1, std::size_t{0},
                          LaidList::kNodes})
      expect_as_one_walk(list.head, title_of(i), "reordered, node " + std::to_string(i));
    // Put back in order before the list is released.
    list.room[LaidList::kNodes - 1].NEXT = nullptr;
    list.room[places[1] - 1].NEXT = list.room + places[1];
    list.head = old_head;
  }
  {
    LaidList marked(4);
    PGAME other = nullptr;
    PGAME* tail = &other;
    for (std::size_t i : {std::size_t{600}, std::size_t{3}, std::size_t{999}}) {
      PGAME node = new_game_node();
      node->NOME = title_of(i);
      *tail = node;
      tail = &node->NEXT;
    }
    for (std::size_t i : {std::size_t{600}, std::size_t{3}, std::size_t{999}, std::size_t{500}})
      expect_as_one_walk(other, title_of(i), "another list, node " + std::to_string(i));
    release_list(other);
  }
}

// A part whose thread cannot be had runs on the calling thread after the first.
TEST(Walk, APartWithoutAThreadOfItsOwnGivesTheSameAnswer) {
  LaidList list(4);
  for (std::size_t i : {std::size_t{0}, list.waypoint_places().back(), LaidList::kNodes}) {
    platform::faults::thread = {1, 0};
    expect_as_one_walk(list.head, title_of(i), "no thread, node " + std::to_string(i));
    platform::faults::thread = {};
  }
}

}  // namespace
