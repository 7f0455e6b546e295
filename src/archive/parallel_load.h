// The bulk of the load on several threads: each reads its range of the file straight into node
// memory of its own and decodes it there, and the ranges are linked in file order.
#pragma once

#include <cstddef>

#include "archive/records.h"
#include "platform/file.h"
#include "platform/result.h"

// Where the load splits a file. The program keeps the defaults; tests set them to put the
// boundaries of the ranges where they want them.
struct LoadSplit {
  std::size_t threads = 0;              // 0: as many as pay, never more than the cores
  std::size_t records_per_read = 4096;  // each read of a thread, the one-thread load's block
};
extern LoadSplit load_split;

struct LoadedPart {
  std::size_t records = 0;   // loaded and linked in file order, from the first record on
  bool irregular = false;    // one of them is not as the save would write it
  platform::Result failure;  // a read failed: nothing from its range on is loaded
};

// Loads up to `records` whole records from the start of the file into new nodes, chained from
// `tail` in file order; `tail` is left at the last node's link. Loads fewer, for the caller to
// go on with one record after another from there: up to the node at which the allocation fault
// switch strikes and to the read at which the read switch does, so that the caller meets them
// at the same record as ever; up to where the file comes up short, when another process cut it
// during the load; and none where one thread would load them as fast (a small file) or the node
// memory cannot be had in one piece. Memory that runs out is never reported here: the caller's
// own allocation stops the run at its place.
LoadedPart load_in_parallel(const platform::File& file, std::size_t records, PGAME*& tail);
LoadedPart load_in_parallel(const platform::File& file, std::size_t records, PPREV*& tail);
