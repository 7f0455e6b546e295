// A failure told in words, with and without its file, and the first of a run of steps kept.
#include "platform/result.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/io.h"
#include "support/harness.h"

namespace {

using platform::Result;

struct DescribeCase {
  Result result;
  std::string described;
  std::string without_file;
};

TEST(Describe, NamesTheFileWheneverThereIsOne) {
  const std::string no_room = std::strerror(ENOSPC);
  const DescribeCase cases[] = {
      {{"write failed", "games.dat", ENOSPC},
       "games.dat: write failed: " + no_room,
       "write failed: " + no_room},
      {{"is not a regular file", "prev.dat", 0},
       "prev.dat: is not a regular file",
       "is not a regular file"},
      {{"cannot make a pipe", "", ENOSPC},
       "cannot make a pipe: " + no_room,
       "cannot make a pipe: " + no_room},
      {{"it was changed by another program", "", 0},
       "it was changed by another program",
       "it was changed by another program"},
  };
  for (const DescribeCase& c : cases) {
    EXPECT_EQ(describe(c.result), c.described) << c.described;
    EXPECT_EQ(describe_without_file(c.result), c.without_file) << c.described;
  }
}

TEST(KeepFirst, TheFirstFailureStandsAndASuccessNeverHidesIt) {
  Result first;
  platform::keep_first(first, platform::success());
  EXPECT_TRUE(first.ok());
  platform::keep_first(first, platform::failure("write", "games.dat", EIO));
  platform::keep_first(first, platform::failure("fsync", "prev.dat", ENOSPC));
  platform::keep_first(first, platform::success());
  EXPECT_EQ(first.what, "write");
  EXPECT_EQ(first.file, "games.dat");
  EXPECT_EQ(first.error, EIO);
}

// A file keeps the name it was made by, so that the calls on it name it: for a temporary,
// with the random part that the system chose.
TEST(FileName, IsTheNameTheFileWasMadeBy) {
  harness::TempDir dir;
  std::string path = dir / "t.XXXXXX";
  platform::File file;
  ASSERT_TRUE(platform::make_temporary(path, file).ok());
  EXPECT_EQ(file.name(), path);
  platform::File moved = std::move(file);
  EXPECT_EQ(moved.name(), path);
  std::size_t got = 1;
  char byte = 0;
  ASSERT_TRUE(platform::close(moved, path).ok());
  platform::File reopened;
  ASSERT_TRUE(platform::open(path, platform::OpenOptions::kWrite, 0, reopened).ok());
  Result r = platform::read(reopened, &byte, 1, got);
  EXPECT_EQ(describe(r), path + ": read: " + std::strerror(EBADF));
}

}  // namespace
