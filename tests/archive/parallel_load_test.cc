// The load on several threads against what the one-thread load makes, on archives built around
// the boundaries of its ranges and reads, and its faults: memory, reads, threads, a cut file.
#include "archive/parallel_load.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_file.h"
#include "archive/nodes.h"
#include "console/dialogue.h"
#include "platform/faults.h"
#include "support/console_session.h"
#include "support/harness.h"

namespace {

namespace faults = platform::faults;

// Record i of a test archive: texts of lengths that vary from record to record, the record's
// number at the start of its last slot. An irregular record has a length byte above 60 in its
// first slot and spare bytes set in the others, which the load mends.
void make_record(std::size_t i, std::size_t size, bool irregular, unsigned char* in_file,
                 unsigned char* normal) {
  std::memset(in_file, 0, size);
  std::size_t slots = size / kSlotSize;
  for (std::size_t s = 0; s < slots; ++s) {
    unsigned char* slot = in_file + s * kSlotSize;
    std::size_t length = s + 1 == slots ? 8 + (i * 7 + s) % 53 : (i * 31 + s * 17) % 61;
    slot[0] = static_cast<unsigned char>(length);
    for (std::size_t k = 0; k < length; ++k)
      slot[1 + k] = static_cast<unsigned char>('A' + (i + k * 3 + s) % 26);
    if (s + 1 == slots) {
      char number[16];
      std::snprintf(number, sizeof number, "%08zu", i % 100000000);
      std::memcpy(slot + 1, number, 8);
    }
  }
  std::memcpy(normal, in_file, size);
  if (!irregular) return;
  // What the save writes back: 60 characters for the long length, zeros for the spare bytes.
  in_file[0] = static_cast<unsigned char>(61 + i % 195);
  normal[0] = static_cast<unsigned char>(kNomiCapacity);
  for (std::size_t k = 1; k <= kNomiCapacity; ++k)
    in_file[k] = normal[k] = static_cast<unsigned char>('a' + k % 26);
  for (std::size_t s = 1; s < slots; ++s) {
    unsigned char* slot = in_file + s * kSlotSize;
    slot[kSlotSize - 1] = 0xA5;
    if (slot[0] < kNomiCapacity) slot[1 + slot[0]] = 0xFF;
  }
}

// A test archive of one kind, and the bytes that the load's list must encode to.
struct TestFile {
  std::string in_file;
  std::string normal;
};

// Irregular records at the first and last record of every read of `per_read` records.
TestFile make_file(std::size_t records, std::size_t size, std::size_t per_read,
                   std::size_t trailing = 0) {
  TestFile file;
  file.in_file.resize(records * size);
  file.normal.resize(records * size);
  for (std::size_t i = 0; i < records; ++i) {
    bool edge = i % per_read == 0 || i % per_read == per_read - 1;
    make_record(i, size, edge, reinterpret_cast<unsigned char*>(&file.in_file[i * size]),
                reinterpret_cast<unsigned char*>(&file.normal[i * size]));
  }
  file.in_file.append(trailing, '\x7F');
  return file;
}

// The split is set for one test and put back, with every switch disarmed, after it.
class ParallelLoad : public testing::Test {
 protected:
  void TearDown() override {
    load_split = LoadSplit{};
    faults::allocation = {};
    faults::read = {};
    faults::thread = {};
    faults::read_covering = {};
  }
  harness::TempDir dir;
  harness::ConsoleSession session{""};
};

void load(ArchiveFile& file, PGAME& head) {
  CARICAGIOCHI(file, head);
}
void load(ArchiveFile& file, PPREV& head) {
  CARICAPREV(file, head);
}

std::size_t record_size(const GameNode* /*list*/) {
  return kGameRecordSize;
}
std::size_t record_size(const PrevNode* /*list*/) {
  return kPrevRecordSize;
}

// The list as the save would write it.
template <typename Node>
std::string encoded(const Node* head) {
  std::string bytes;
  unsigned char record[kGameRecordSize];
  for (const Node* node = head; node != nullptr; node = node->NEXT) {
    encode(*node, record);
    bytes.append(reinterpret_cast<const char*>(record), record_size(head));
  }
  return bytes;
}

// Loads `content` from a file of this test's directory with the split that is set.
template <typename Node>
struct Load {
  ArchiveFile file;
  Node* head = nullptr;

  Load(const std::string& path, const std::string& content) {
    harness::write_file(path, content);
    bind(file, path.c_str(), record_size(head));
    open_for_load(file);
  }
  std::string run() {
    load(file, head);
    return encoded(head);
  }
  ~Load() { release_list(head); }
};

template <typename Node>
std::string load_with(const std::string& path, const std::string& content, LoadSplit split) {
  load_split = split;
  Load<Node> loaded(path, content);
  return loaded.run();
}

TEST_F(ParallelLoad, ListsAreTheOneThreadListsAroundEveryRangeBoundary) {
  struct Case {
    std::size_t threads, per_read, records, trailing;
  };
  const Case kCases[] = {
      {4, 1, 0, 0},        {4, 1, 1, 0},        {4, 1, 3, 0},        {4, 1, 4, 0},
      {4, 1, 5, 0},        {4, 1, 5, 17},       {3, 5, 14, 0},       {3, 5, 15, 0},
      {3, 5, 16, 100},     {7, 3, 20, 0},       {8, 4096, 4095, 0},  {8, 4096, 4097, 5},
      {5, 1000, 16383, 0}, {5, 1000, 16385, 1}, {0, 4096, 40000, 3},  // the default split: reads of
                                                                      // 4096, nodes across many 2
                                                                      // MiB pieces
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, reads of " << c.per_read << ", "
                                    << c.records << " records, " << c.trailing << " bytes more");
    for (std::size_t size : {kGameRecordSize, kPrevRecordSize}) {
      TestFile file = make_file(c.records, size, c.per_read, c.trailing);
      std::string path = dir / "a.dat";
      LoadSplit split{c.threads, c.per_read};
      LoadSplit one{1, c.per_read};
      std::string threaded = size == kGameRecordSize
                                 ? load_with<GameNode>(path, file.in_file, split)
                                 : load_with<PrevNode>(path, file.in_file, split);
      std::string single = size == kGameRecordSize ? load_with<GameNode>(path, file.in_file, one)
                                                   : load_with<PrevNode>(path, file.in_file, one);
      ASSERT_EQ(threaded.size(), file.normal.size());
      EXPECT_TRUE(threaded == file.normal);
      EXPECT_TRUE(threaded == single);
    }
  }
  EXPECT_EQ(session.errors(), "");
}

TEST_F(ParallelLoad, AnIrregularFileIsStillRewrittenInNormalForm) {
  TestFile file = make_file(1000, kGameRecordSize, 100, 30);
  std::string path = dir / "games.dat";
  load_split = {4, 100};
  Load<GameNode> loaded(path, file.in_file);
  EXPECT_TRUE(loaded.run() == file.normal);
  EXPECT_FALSE(loaded.file.normal_form);
  SALVAGIOCHI(loaded.file, loaded.head);
  EXPECT_TRUE(harness::read_file(path) == file.normal);
  EXPECT_FALSE(failure_reported());
}

// Two million records, checked record by record as they come, without a copy of the list.
TEST_F(ParallelLoad, TwoMillionRecords) {
  constexpr std::size_t kRecords = 2'000'000;
  TestFile file = make_file(kRecords, kPrevRecordSize, 4096);
  Load<PrevNode> loaded(dir / "prev.dat", file.in_file);
  load(loaded.file, loaded.head);
  std::size_t i = 0;
  unsigned char record[kPrevRecordSize];
  for (const PrevNode* node = loaded.head; node != nullptr; node = node->NEXT, ++i) {
    encode(*node, record);
    if (i >= kRecords || std::memcmp(record, &file.normal[i * kPrevRecordSize], sizeof record) != 0)
      break;
  }
  EXPECT_EQ(i, kRecords);
  EXPECT_FALSE(loaded.file.normal_form);
}

// Memory that runs out at the first, a middle and the last node stops the run with the report,
// the list holding exactly the records before that node.
TEST_F(ParallelLoad, ExhaustedMemoryStopsAtTheSameNodeAsTheOneThreadLoad) {
  TestFile file = make_file(1000, kGameRecordSize, 100);
  for (long k : {1L, 2L, 100L, 101L, 555L, 999L, 1000L}) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    harness::ConsoleSession report("");
    load_split = {4, 100};
    Load<GameNode> loaded(dir / "games.dat", file.in_file);
    faults::allocation = {k, ENOMEM};
    int status = 0;
    try {
      load(loaded.file, loaded.head);
    } catch (const Stop& stop) {
      status = stop.status;
    }
    EXPECT_EQ(status, 203);
    EXPECT_EQ(faults::allocation.remaining, 0);
    std::string kept = encoded(loaded.head);
    EXPECT_TRUE(kept == file.normal.substr(0, static_cast<std::size_t>(k - 1) * kGameRecordSize));
    EXPECT_EQ(report.shown().rfind("Run time error  203 at 0x", 0), 0u) << report.shown();
  }
}

// A read that fails in a middle range: the list holds the ranges before it, the file is
// reported and left alone.
TEST_F(ParallelLoad, AReadFailingInAMiddleRangeKeepsTheRecordsBeforeIt) {
  TestFile file = make_file(1000, kGameRecordSize, 100);
  std::string path = dir / "games.dat";
  load_split = {4, 100};  // ranges of reads 0-1, 2-4, 5-6, 7-9
  Load<GameNode> loaded(path, file.in_file);
  faults::read_covering = {550 * static_cast<long long>(kGameRecordSize) + 7, EIO};
  EXPECT_TRUE(loaded.run() == file.normal.substr(0, 500 * kGameRecordSize));
  faults::read_covering = {};
  games_changed = true;
  SALVAGIOCHI(loaded.file, loaded.head);
  games_changed = false;
  EXPECT_TRUE(harness::read_file(path) == file.in_file);
  EXPECT_TRUE(failure_reported());
  std::string errors = session.errors();
  EXPECT_NE(errors.find("games.dat: read failed: Input/output error"), std::string::npos) << errors;
  EXPECT_NE(errors.find("was not saved"), std::string::npos) << errors;
}

// The read fault switch strikes at the k-th read as in the one-thread load, in blocks of 4096.
TEST_F(ParallelLoad, TheKthReadFailsAtTheSameRecordAsEver) {
  TestFile file = make_file(20000, kPrevRecordSize, 4096);
  for (long k : {1L, 2L, 4L, 5L, 6L}) {
    SCOPED_TRACE(testing::Message() << "read " << k << " fails");
    load_split = {3, 4096};
    Load<PrevNode> loaded(dir / "prev.dat", file.in_file);
    faults::read = {k, EIO};
    std::string kept = loaded.run();
    EXPECT_EQ(faults::read.remaining, 0);
    std::size_t before = std::min<std::size_t>(static_cast<std::size_t>(k - 1) * 4096, 20000);
    EXPECT_TRUE(kept == file.normal.substr(0, before * kPrevRecordSize));
    EXPECT_FALSE(loaded.file.unread.ok());
  }
}

// The pages of the file in the page cache (mincore), of all its pages.
std::size_t cached_pages(const std::string& path, std::size_t size, std::size_t& pages) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return 0;
  auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  pages = (size + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  std::size_t in = 0;
  if (::mincore(map, size, resident.data()) == 0) {
    for (unsigned char r : resident)
      in += r & 1u;
  }
  ::munmap(map, size);
  return in;
}

// The load leaves the file's pages in the cache, clean ones too (a dirty page is never given
// back, so the file is synced first): the next run, and whoever else reads the file, find it
// there. The split is the program's, threads and the calling thread alike.
TEST_F(ParallelLoad, TheFileStaysInTheCache) {
  for (std::size_t records : {40000U, 3000U}) {
    SCOPED_TRACE(testing::Message() << records << " records");
    TestFile file = make_file(records, kGameRecordSize, 4096);
    std::string path = dir / "games.dat";
    Load<GameNode> loaded(path, file.in_file);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
    EXPECT_TRUE(loaded.run() == file.normal);
    std::size_t pages = 0;
    std::size_t cached = cached_pages(path, file.in_file.size(), pages);
    EXPECT_EQ(cached, pages);
  }
}

// A thread that cannot be had leaves its range to the calling thread.
TEST_F(ParallelLoad, ARefusedThreadLeavesItsRangeToTheCallingThread) {
  TestFile file = make_file(3000, kGameRecordSize, 100);
  for (long k : {1L, 2L, 3L}) {
    SCOPED_TRACE(testing::Message() << "thread " << k << " refused");
    load_split = {4, 100};
    Load<GameNode> loaded(dir / "games.dat", file.in_file);
    faults::thread = {k, EAGAIN};
    EXPECT_TRUE(loaded.run() == file.normal);
    EXPECT_EQ(faults::thread.remaining, 0);
  }
  EXPECT_EQ(session.errors(), "");
}

// Another process cuts the file while it loads: no crash, and the list is a run of the file's
// first records, in order.
TEST_F(ParallelLoad, AFileCutDuringTheLoadGivesTheRecordsBeforeTheCut) {
  constexpr std::size_t kRecords = 200000;
  TestFile file = make_file(kRecords, kGameRecordSize, 4096);
  std::string path = dir / "games.dat";
  for (int delay_us : {0, 50, 200, 500, 1000, 2000, 5000}) {
    SCOPED_TRACE(testing::Message() << "cut after " << delay_us << " us");
    load_split = {8, 4096};
    Load<GameNode> loaded(path, file.in_file);
    int cut = -1;
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      cut = ::truncate(path.c_str(), static_cast<off_t>(kRecords / 3 * kGameRecordSize + 100));
    });
    std::string kept = loaded.run();
    cutter.join();
    ASSERT_EQ(cut, 0) << "the file could not be cut";
    ASSERT_EQ(kept.size() % kGameRecordSize, 0u);
    EXPECT_LE(kept.size(), file.normal.size());
    EXPECT_TRUE(kept == file.normal.substr(0, kept.size()));
  }
}

}  // namespace
