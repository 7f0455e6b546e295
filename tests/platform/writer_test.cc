// The buffered writer: the bytes reach the file whole and in order across every buffer edge, and
// a failing write is kept and stops everything after it.
#include "platform/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/io.h"
#include "support/harness.h"

namespace {

constexpr std::size_t kCapacity = 64 << 10;

struct Target {
  harness::TempDir dir;
  std::string path = dir / "out.txt";
  platform::File file;
  std::vector<char> buffer = std::vector<char>(kCapacity);
  platform::Writer writer;

  Target() {
    EXPECT_TRUE(platform::open(path,
                               platform::OpenOptions::kWrite | platform::OpenOptions::kCreate |
                                   platform::OpenOptions::kTruncate,
                               0644, file)
                    .ok());
    platform::begin_writing(writer, file, buffer.data(), buffer.size());
  }
};

TEST(Writer, TextsLinesAndLargeBlocksArriveWholeAndInOrder) {
  Target t;
  std::string expected;
  char field[60];
  for (std::size_t i = 0; i < sizeof field; ++i)
    field[i] = static_cast<char>('a' + i % 26);
  // Enough short pieces to cross the buffer's edge many times, at every offset.
  for (std::size_t i = 0; i < 20000; ++i) {
    std::size_t length = i % 61;
    platform::append_text(t.writer, field, length);
    platform::append(t.writer, "\r\n", 2);
    expected.append(field, length).append("\r\n");
    if (i % 5000 == 17) {
      std::string large(kCapacity + 123 + i, static_cast<char>('0' + i % 10));
      platform::append(t.writer, large.data(), large.size());
      expected += large;
    }
  }
  EXPECT_TRUE(platform::flush(t.writer).ok());
  EXPECT_TRUE(harness::read_file(t.path) == expected);
}

TEST(Writer, AFailedWriteIsKeptAndNothingAfterItIsWritten) {
  Target t;
  std::string block(kCapacity - 10, 'x');
  platform::append(t.writer, block.data(), block.size());
  platform::faults::write = {2, ENOSPC};
  platform::append(t.writer, block.data(), block.size());  // the first block goes
  platform::append(t.writer, block.data(), block.size());  // the second fails
  platform::faults::write = {};
  platform::append(t.writer, "tail", 4);
  platform::Result result = platform::flush(t.writer);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.error, ENOSPC);
  EXPECT_EQ(harness::read_file(t.path), block);
}

// A piece of `direct` bytes or more goes out at once, after what waited before it, and what
// follows waits again: the file holds both pieces before any flush.
TEST(Writer, APieceFromTheDirectSizeOnGoesOutAsItIs) {
  Target t;
  t.writer.direct = 100;
  std::string large(100, 'L');
  platform::append(t.writer, "ab", 2);
  platform::append(t.writer, large.data(), large.size());
  platform::append(t.writer, "cd", 2);
  EXPECT_EQ(harness::read_file(t.path), "ab" + large);
  EXPECT_TRUE(platform::flush(t.writer).ok());
  EXPECT_EQ(harness::read_file(t.path), "ab" + large + "cd");
}

}  // namespace
