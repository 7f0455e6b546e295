// The threaded part of the load. Each thread owns a range of whole reads; a read lands at the
// end of its nodes' memory and is decoded forward into it, so no node ever overwrites bytes not
// yet decoded, and the file's bytes are copied once, by the system.
//
// The system's copy is fastest where its source and its destination lie at the same offset in
// their pages (here over twice as fast as at 16 bytes apart). The room begins at a page and a
// read of whole pages of nodes ends at one, so a full read, which begins at a page of the file,
// lands on one too; the room's last read, short, takes some of the page the room has to spare.
#include "archive/parallel_load.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "archive/disk_format.h"
#include "archive/nodes.h"
#include "console/progress.h"
#include "platform/faults.h"
#include "platform/io.h"
#include "platform/threads.h"

LoadSplit load_split;

namespace {

namespace faults = platform::faults;

// Below this much of the file per thread a thread costs more than it saves.
constexpr std::size_t kBytesPerThread = std::size_t{4} << 20;
// A walk along the list is shared among threads only in parts of at least this many nodes: a
// thread costs about as much as walking ten thousand of them.
constexpr std::size_t kNodesPerWalkPart = std::size_t{1} << 16;

template <typename Node>
constexpr std::size_t kRecordSize =
    std::is_same_v<Node, GameNode> ? kGameRecordSize : kPrevRecordSize;
static_assert(sizeof(GameNode) >= kGameRecordSize && sizeof(PrevNode) >= kPrevRecordSize,
              "a read must fit in the memory of the nodes it fills");

// A thread's share: reads [first_read, end_read) of the load. The ranges of the threads lie side
// by side, so a thread writes to its own only once a read, never once a record: a cache line
// that the threads' cores took from each other at every record cost the load half its time.
struct Range {
  std::size_t first_read = 0;
  std::size_t end_read = 0;
  std::size_t loaded = 0;  // records, from the range's first on
  int error = 0;           // the read that failed
  unsigned irregular = 0;
  bool whole = false;  // every record of the range is loaded
};

struct Shape {
  std::size_t records;
  std::size_t per_read;
};

// One record into its node, with the decoding that the processor allows.
template <bool kWide, typename Node>
[[gnu::always_inline]] inline unsigned decode_one(const unsigned char* from, Node& node) {
#if VEKARCHIVE_WIDE_DECODE
  if constexpr (kWide) return disk_format::decode_record_wide(from, node);
#endif
  return decode(from, node);
}

// The records of one read into their nodes, each linked to the next; returns the records'
// irregularities together.
template <bool kWide, typename Node>
[[gnu::always_inline]] inline unsigned decode_records(const unsigned char* bytes, Node* nodes,
                                                      std::size_t records) {
  constexpr std::size_t size = kRecordSize<Node>;
  unsigned irregular = 0;
  for (std::size_t i = 0; i < records; ++i) {
    const unsigned char* from = bytes + i * size;
    Node* node = nullptr;
    if (reinterpret_cast<unsigned char*>(nodes + i + 1) <= from) {
      node = new (nodes + i) Node;
      irregular |= decode_one<kWide>(from, *node);
    } else {  // the last nodes of a read overlap their own record's bytes
      unsigned char record[size];
      std::memcpy(record, from, size);
      node = new (nodes + i) Node;
      irregular |= decode_one<kWide>(record, *node);
    }
    node->NEXT = node + 1;
  }
  return irregular;
}

template <typename Node>
unsigned decode_narrow(const unsigned char* bytes, Node* nodes, std::size_t records) {
  return decode_records<false>(bytes, nodes, records);
}

#if VEKARCHIVE_WIDE_DECODE
template <typename Node>
[[gnu::target("avx2")]] unsigned decode_wide(const unsigned char* bytes, Node* nodes,
                                             std::size_t records) {
  return decode_records<true>(bytes, nodes, records);
}
// Asked after the processor's model is read, whatever the order of the static initialisers.
const bool has_wide_decode = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

template <typename Node>
unsigned decode_read(const unsigned char* bytes, Node* nodes, std::size_t records) {
#if VEKARCHIVE_WIDE_DECODE
  if (has_wide_decode) return decode_wide(bytes, nodes, records);
#endif
  return decode_narrow(bytes, nodes, records);
}

template <typename Node>
void load_range(const platform::File& file, Node* room, Shape shape, Range& range) {
  constexpr std::size_t size = kRecordSize<Node>;
  for (std::size_t r = range.first_read; r < range.end_read; ++r) {
    std::size_t first = r * shape.per_read;
    std::size_t count = std::min(shape.per_read, shape.records - first);
    Node* nodes = room + first;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(nodes) + count * (sizeof(Node) - size);
    if (first + count == shape.records) {
      // Higher than the end of its nodes, the read is still decoded before any node reaches it.
      auto place = reinterpret_cast<std::uintptr_t>(bytes);
      bytes += (first * size - place) & (kRoomPage - 1);
    }
    std::size_t got = 0;
    platform::Result result = platform::read_fully_at(
        file, bytes, count * size, static_cast<platform::Offset>(first * size), got);
    if (!result.ok()) {
      range.error = result.error;
      return;
    }
    count_progress(got);
    std::size_t records = got / size;
    range.irregular |= decode_read(bytes, nodes, records);
    range.loaded += records;
    if (records < count) return;  // the file was cut during the load
  }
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
  mark_waypoints(room, part.records,
                 std::min(platform::usable_cores(), part.records / kNodesPerWalkPart));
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
