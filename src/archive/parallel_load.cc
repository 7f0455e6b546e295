// The threaded part of the load. Each thread owns a range of whole reads; a read lands at the
// end of its nodes' memory and is decoded forward into it, so no node ever overwrites bytes not
// yet decoded, and the file's bytes are copied once, by the system.
#include "archive/parallel_load.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "archive/disk_format.h"
#include "archive/nodes.h"
#include "platform/faults.h"
#include "platform/io.h"
#include "platform/threads.h"

LoadSplit load_split;

namespace {

namespace faults = platform::faults;

// Below this much of the file per thread a thread costs more than it saves.
constexpr std::size_t kBytesPerThread = std::size_t{4} << 20;

template <typename Node>
constexpr std::size_t kRecordSize =
    std::is_same_v<Node, GameNode> ? kGameRecordSize : kPrevRecordSize;
static_assert(sizeof(GameNode) >= kGameRecordSize && sizeof(PrevNode) >= kPrevRecordSize,
              "a read must fit in the memory of the nodes it fills");

// A thread's share: reads [first_read, end_read) of the load.
struct Range {
  std::size_t first_read = 0;
  std::size_t end_read = 0;
  off_t forgotten = 0;     // the cached pages before this offset of the file were given back
  std::size_t loaded = 0;  // records, from the range's first on
  int error = 0;           // the read that failed
  unsigned irregular = 0;
  bool last = false;   // it ends where the file's whole records end
  bool whole = false;  // every record of the range is loaded
};

struct Shape {
  std::size_t records;
  std::size_t per_read;
};

// The cached pages of what was read go as the range goes, where none of them is dirty: the
// nodes of this very load can then take memory already in use by the machine, rather than fresh
// memory that the system must first find and clear, which costs most where few threads share
// that work. The system keeps a file's cache in pieces of up to 2 MiB and gives back only whole
// pieces, so the pages go in whole spans of that size, each within the range, since the threads
// of the ranges beside it may not have read theirs yet. Dirty pages stay: giving them back would
// first write them, and a run that finds the files just copied would wait for the disk.
constexpr off_t kForgetSpan = off_t{2} << 20;

void forget_read(const platform::File& file, off_t read_to, off_t& forgotten) {
  off_t upto = read_to / kForgetSpan * kForgetSpan;
  if (upto <= forgotten) return;
  platform::forget_cached_if_clean(file, forgotten, upto - forgotten);
  forgotten = upto;
}

template <typename Node>
void load_range(const platform::File& file, Node* room, Shape shape, Range& range) {
  constexpr std::size_t size = kRecordSize<Node>;
  for (std::size_t r = range.first_read; r < range.end_read; ++r) {
    std::size_t first = r * shape.per_read;
    std::size_t count = std::min(shape.per_read, shape.records - first);
    Node* nodes = room + first;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(nodes) + count * (sizeof(Node) - size);
    std::size_t got = 0;
    platform::Result result =
        platform::read_fully_at(file, bytes, count * size, static_cast<off_t>(first * size), got);
    if (!result.ok()) {
      range.error = result.error;
      return;
    }
    std::size_t records = got / size;
    for (std::size_t i = 0; i < records; ++i) {
      // The last nodes of a read overlap their own record's bytes.
      unsigned char record[size];
      std::memcpy(record, bytes + i * size, size);
      Node* node = new (nodes + i) Node;
      range.irregular |= decode(record, *node);
      node->NEXT = node + 1;
    }
    range.loaded += records;
    if (records < count) return;  // the file was cut during the load
    forget_read(file, static_cast<off_t>((first + count) * size), range.forgotten);
  }
  if (range.last) platform::forget_cached_if_clean(file, range.forgotten, 0);
  range.whole = true;
}

std::size_t threads_for(std::size_t reads, std::size_t bytes) {
  std::size_t threads = load_split.threads;
  if (threads == 0)
    threads = std::min(platform::usable_cores(), (bytes + kBytesPerThread - 1) / kBytesPerThread);
  return std::clamp<std::size_t>(std::min(threads, reads), 1, platform::kMaxThreads);
}

template <typename Node>
LoadedPart load_part(const platform::File& file, std::size_t records, Node**& tail,
                     Node* (*reserve_nodes)(std::size_t), bool (*has_spare)()) {
  Shape shape{records, std::max<std::size_t>(load_split.records_per_read, 1)};
  // The fault switches strike where the caller takes over.
  auto before_strike = [](const faults::Countdown& countdown) {
    return static_cast<std::size_t>(faults::calls_before_strike(countdown));
  };
  shape.records = std::min(shape.records, before_strike(faults::allocation));
  std::size_t reads = before_strike(faults::read);
  if (reads < (shape.records + shape.per_read - 1) / shape.per_read)
    shape.records = reads * shape.per_read;
  LoadedPart part;
  if (shape.records == 0) return part;
  reads = (shape.records + shape.per_read - 1) / shape.per_read;
  std::size_t threads = threads_for(reads, shape.records * kRecordSize<Node>);
  // A file that one thread loads as fast goes to the caller's load where the pool has memory to
  // reuse (released nodes, the rest of a chunk: a process that loads again), so that loads over
  // and over take no new memory each; into a fresh room, the reads need no buffer of their own.
  if (threads == 1 && load_split.threads == 0 && has_spare()) return part;
  Node* room = reserve_nodes(shape.records);
  if (room == nullptr) return part;
  Range ranges[platform::kMaxThreads];
  for (std::size_t t = 0; t < threads; ++t) {
    ranges[t].first_read = reads * t / threads;
    ranges[t].end_read = reads * (t + 1) / threads;
    ranges[t].last = t + 1 == threads && shape.records == records;
    auto start = static_cast<off_t>(ranges[t].first_read * shape.per_read * kRecordSize<Node>);
    ranges[t].forgotten = (start + kForgetSpan - 1) / kForgetSpan * kForgetSpan;
  }
  platform::in_parallel(threads, [&](std::size_t t) { load_range(file, room, shape, ranges[t]); });

  // The list is the records in file order up to the first range that fell short.
  for (std::size_t t = 0; t < threads; ++t) {
    part.records += ranges[t].loaded;
    part.irregular = part.irregular || ranges[t].irregular != 0;
    if (ranges[t].whole) continue;
    if (ranges[t].error != 0)
      part.failure = platform::failure("pread", file.name(), ranges[t].error);
    break;
  }
  faults::pass(faults::allocation, static_cast<long>(part.records));
  faults::pass(faults::read,
               static_cast<long>((part.records + shape.per_read - 1) / shape.per_read));
  if (part.records > 0) {
    *tail = room;
    room[part.records - 1].NEXT = nullptr;
    tail = &room[part.records - 1].NEXT;
  }
  settle(room, part.records);
  return part;
}

}  // namespace

LoadedPart load_in_parallel(const platform::File& file, std::size_t records, PGAME*& tail) {
  return load_part(file, records, tail, reserve_game_nodes, has_spare_game_nodes);
}
LoadedPart load_in_parallel(const platform::File& file, std::size_t records, PPREV*& tail) {
  return load_part(file, records, tail, reserve_prev_nodes, has_spare_prev_nodes);
}
