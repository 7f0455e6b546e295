// The I/O layer on real files: owned descriptors, failures told with their call, file and
// reason, directory listings, link targets of any length, and the fault countdowns.
#include "platform/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/faults.h"
#include "support/harness.h"

namespace {

using harness::TempDir;
using platform::File;
using platform::Result;

// Whether the descriptor number is open in this process.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

File open_null() {
  File file;
  if (!platform::open("/dev/null", platform::OpenOptions::kRead, 0, file).ok())
    ADD_FAILURE() << "no /dev/null";
  return file;
}

TEST(OwnedFile, ClosesItsDescriptorWhenDestroyed) {
  int fd = -1;
  {
    File file = open_null();
    fd = file.fd();
    ASSERT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));
}

TEST(OwnedFile, MoveAssignmentClosesTheDescriptorItHeldAndTakesTheOther) {
  File held = open_null();
  File other = open_null();
  int held_fd = held.fd(), other_fd = other.fd();
  held = std::move(other);
  EXPECT_FALSE(is_open(held_fd));
  EXPECT_EQ(held.fd(), other_fd);
  EXPECT_TRUE(is_open(other_fd));
  // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is what is checked
  EXPECT_FALSE(other.is_open());

  // Assigned to itself, a file keeps its descriptor open.
  File& same = held;
  held = std::move(same);
  EXPECT_EQ(held.fd(), other_fd);
  EXPECT_TRUE(is_open(other_fd));
}

TEST(OwnedFile, AMoveOrAReleaseHandsTheDescriptorOnWithoutClosingIt) {
  int fd = -1;
  {
    File first = open_null();
    fd = first.fd();
    File second(std::move(first));
    // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is what is checked
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(second.fd(), fd);
    EXPECT_EQ(second.release(), fd);
    EXPECT_FALSE(second.is_open());
  }
  EXPECT_TRUE(is_open(fd));
  ::close(fd);
}

// A descriptor must not outlive the program into the processes it starts.
TEST(Open, DescriptorsAreCloseOnExec) {
  TempDir dir;
  File opened;
  ASSERT_TRUE(platform::open(dir / "f",
                             platform::OpenOptions::kWrite | platform::OpenOptions::kCreate, 0644,
                             opened)
                  .ok());
  EXPECT_NE(::fcntl(opened.fd(), F_GETFD) & FD_CLOEXEC, 0);

  std::string path = dir / "t.XXXXXX";
  File temporary;
  ASSERT_TRUE(platform::make_temporary(path, temporary).ok());
  EXPECT_NE(::fcntl(temporary.fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(path, dir / "t.XXXXXX");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Each failing call comes back as its own name, the file, and the errno that the system left.
struct FailureCase {
  const char* what;
  Result (*call)(const TempDir& dir);
  const char* call_name;
  const char* file;  // within the directory; "" for no file
  int error;
};

const FailureCase kFailures[] = {
    {"opening a missing file",
     [](const TempDir& dir) {
       File file;
       return platform::open(dir / "missing", platform::OpenOptions::kRead, 0, file);
     },
     "open", "missing", ENOENT},
    {"reading a file open only for writing",
     [](const TempDir& dir) {
       File file;
       EXPECT_TRUE(platform::open(dir / "f",
                                  platform::OpenOptions::kWrite | platform::OpenOptions::kCreate,
                                  0644, file)
                       .ok());
       char byte = 0;
       std::size_t got = 1;
       Result r = platform::read(file, &byte, 1, got);
       return got == 0 ? r : Result{"got bytes", "", 0};
     },
     "read", "f", EBADF},
    {"writing a file open only for reading",
     [](const TempDir& dir) {
       harness::write_file(dir / "f", "old");
       File file;
       EXPECT_TRUE(platform::open(dir / "f", platform::OpenOptions::kRead, 0, file).ok());
       return platform::write_all(file, "new", 3);
     },
     "write", "f", EBADF},
    {"renaming a missing file",
     [](const TempDir& dir) { return platform::rename(dir / "missing", dir / "to"); }, "rename",
     "to", ENOENT},
    {"removing a missing file",
     [](const TempDir& dir) { return platform::remove(dir / "missing"); }, "unlink", "missing",
     ENOENT},
    {"the status of a missing file",
     [](const TempDir& dir) {
       platform::FileInfo info;
       return platform::name_info(dir / "missing", platform::Links::kFollow, info);
     },
     "stat", "missing", ENOENT},
    {"the target of a name that is no link",
     [](const TempDir& dir) {
       harness::write_file(dir / "f", "");
       std::string target;
       return platform::read_link(dir / "f", target);
     },
     "readlink", "f", EINVAL},
    {"listing a missing directory",
     [](const TempDir& dir) {
       std::vector<std::string> names;
       return platform::list_directory(dir / "missing", names);
     },
     "opendir", "missing", ENOENT},
    {"listing a file",
     [](const TempDir& dir) {
       harness::write_file(dir / "f", "");
       std::vector<std::string> names;
       return platform::list_directory(dir / "f", names);
     },
     "opendir", "f", ENOTDIR},
    {"standard input that is a directory",
     [](const TempDir& dir) {
       File directory;
       EXPECT_TRUE(platform::open(dir.path,
                                  platform::OpenOptions::kRead | platform::OpenOptions::kDirectory,
                                  0, directory)
                       .ok());
       char byte = 0;
       std::size_t got = 1;
       Result r = platform::read_stream(directory.fd(), &byte, 1, got);
       return got == 0 ? r : Result{"got bytes", "", 0};
     },
     "read", nullptr, EISDIR},
};

TEST(Failure, NamesTheCallTheFileAndTheSystemsReason) {
  for (const FailureCase& c : kFailures) {
    TempDir dir;
    Result r = c.call(dir);
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.what, c.call_name) << c.what;
    std::string file = c.file == nullptr ? "standard input" : *c.file == '\0' ? "" : dir / c.file;
    EXPECT_EQ(r.file, file) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what << ": " << std::strerror(r.error);
    EXPECT_EQ(describe(r),
              (file.empty() ? "" : file + ": ") + c.call_name + ": " + std::strerror(c.error))
        << c.what;
  }
}

TEST(Close, SaysWhetherTheDescriptorClosedAndGivesItUpEitherWay) {
  TempDir dir;
  File written;
  ASSERT_TRUE(platform::open(dir / "f",
                             platform::OpenOptions::kWrite | platform::OpenOptions::kCreate, 0644,
                             written)
                  .ok());
  ASSERT_TRUE(platform::write_all(written, "abc", 3).ok());
  int fd = written.fd();
  EXPECT_TRUE(platform::close(written, "f").ok());
  EXPECT_FALSE(written.is_open());
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(harness::read_file(dir / "f"), "abc");

  File never_opened;
  EXPECT_TRUE(platform::close(never_opened, "none").ok());

  // A descriptor that something else closed already: the close fails and says so.
  File closed_behind = open_null();
  ::close(closed_behind.fd());
  Result r = platform::close(closed_behind, "g");
  EXPECT_EQ(r.what, "close");
  EXPECT_EQ(r.file, "g");
  EXPECT_EQ(r.error, EBADF);
  EXPECT_FALSE(closed_behind.is_open());
}

// Directories of no entry, of one, and of more than one read of the system hands back.
TEST(ListDirectory, GivesEveryNameButDotAndDotDot) {
  const std::size_t kCounts[] = {0, 1, 2000};
  for (std::size_t count : kCounts) {
    TempDir dir;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
      // Files, a hidden one, a directory and a link that leads nowhere are all names.
      std::string name = i == 0 ? ".hidden" : "entry " + std::to_string(i);
      if (i == 1)
        ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
      else if (i == 2)
        ASSERT_EQ(::symlink("nowhere", (dir / name).c_str()), 0);
      else
        harness::write_file(dir / name, "");
      expected.push_back(name);
    }
    std::vector<std::string> names = {"left from before"};
    ASSERT_TRUE(platform::list_directory(dir.path, names).ok()) << count;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << count << " entries";
  }
}

// The target is read into a buffer of 256 bytes that grows until the whole target fits.
TEST(ReadLink, GivesTargetsOfEveryLengthWhole) {
  const std::size_t kLengths[] = {1, 255, 256, 257, 511, 512, 513, 1024, 4095};
  for (std::size_t length : kLengths) {
    TempDir dir;
    std::string target(length, 't');
    for (std::size_t i = 0; i < length; i += 7)
      target[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0) << length;
    std::string got;
    ASSERT_TRUE(platform::read_link(dir / "link", got).ok()) << length;
    EXPECT_EQ(got, target) << length;
  }
}

TEST(CreationMode, IsTheDefaultLessTheUmaskWhichStaysAsItWas) {
  mode_t original = ::umask(022);
  const mode_t kMasks[] = {0000, 0022, 0027, 0077, 0777};
  for (mode_t mask : kMasks) {
    ::umask(mask);
    EXPECT_EQ(platform::creation_mode(), 0666 & ~mask) << std::oct << mask;
    EXPECT_EQ(::umask(mask), mask) << std::oct << mask;
  }
  ::umask(original);
}

// ---------------------------------------------------------------------------------------------
// The fault countdowns: armed with k, the k-th call of their kind fails with the armed errno,
// before the system is asked, and every other call goes through.

// The file's pages in the page cache, and those of them that wait to be written back, as the
// system counts them (cachestat); false where this kernel cannot.
struct CacheCount {
  std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
};
bool count_cache(const File& file, CacheCount& count) {
  std::uint64_t range[2] = {0, 0};  // the whole file
  return ::syscall(451, file.fd(), range, &count, 0) == 0;
}

// Clean pages go; dirty ones stay dirty, never pushed to the disk: a run that finds files just
// copied must not wait for their writeback.
TEST(ForgetCachedIfClean, GivesBackCleanPagesAndLeavesDirtyOnesAlone) {
  TempDir dir;
  constexpr std::size_t kSize = 8 << 20;
  std::string content(kSize, 'c');
  std::string path = dir / "f";
  harness::write_file(path, content);
  File file;
  ASSERT_TRUE(platform::open(path, platform::OpenOptions::kReadWrite, 0, file).ok());
  CacheCount count{};
  if (!count_cache(file, count)) GTEST_SKIP() << "this kernel cannot count dirty pages";
  struct statfs where {};
  ASSERT_EQ(::statfs(dir.path.c_str(), &where), 0);
  if (where.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a file in memory has no cache to give back";

  // Written again just before, so that they are dirty; a sync by another process in between
  // would clean them, so a few tries are allowed.
  bool left_dirty = false;
  for (int attempt = 0; attempt < 3 && !left_dirty; ++attempt) {
    ASSERT_EQ(::pwrite(file.fd(), content.data(), kSize, 0), static_cast<ssize_t>(kSize));
    platform::forget_cached_if_clean(file, 0, kSize);
    ASSERT_TRUE(count_cache(file, count));
    left_dirty = count.dirty > 0 && count.writeback == 0 && count.dirty == count.cached;
  }
  EXPECT_TRUE(left_dirty) << count.cached << " cached, " << count.dirty << " dirty";

  ASSERT_EQ(::fsync(file.fd()), 0);
  platform::forget_cached_if_clean(file, 0, kSize);
  ASSERT_TRUE(count_cache(file, count));
  EXPECT_EQ(count.cached, 0u);
}

namespace faults = platform::faults;

// What one call did: its result, errno right after it, and whether what it does is there to be
// seen (for a sync, which leaves nothing to see, its success).
struct Call {
  Result result;
  int error_after = 0;
  bool done = false;
};

struct CountdownCase {
  const char* kind;
  faults::Countdown* countdown;
  Call (*call)(const TempDir& dir, int n);  // the n-th call of the kind in `dir`
};

std::string numbered(const TempDir& dir, const char* name, int n) {
  return dir / (name + std::to_string(n));
}

const CountdownCase kCountdowns[] = {
    {"write to a file", &faults::write,
     [](const TempDir& dir, int n) {
       std::string path = numbered(dir, "w", n);
       File file;
       EXPECT_TRUE(platform::open(path,
                                  platform::OpenOptions::kWrite | platform::OpenOptions::kCreate,
                                  0644, file)
                       .ok());
       Call c;
       c.result = platform::write_all(file, "abc", 3);
       c.error_after = errno;
       c.done = harness::read_file(path) == "abc";
       return c;
     }},
    {"write to a standard stream", &faults::write,
     [](const TempDir& dir, int n) {
       std::string path = numbered(dir, "s", n);
       File file;
       EXPECT_TRUE(platform::open(path,
                                  platform::OpenOptions::kWrite | platform::OpenOptions::kCreate,
                                  0644, file)
                       .ok());
       Call c;
       c.result = platform::write_stream(file.fd(), "abc", 3);
       c.error_after = errno;
       c.done = harness::read_file(path) == "abc";
       return c;
     }},
    {"sync", &faults::fsync,
     [](const TempDir& dir, int n) {
       File file;
       EXPECT_TRUE(platform::open(numbered(dir, "f", n),
                                  platform::OpenOptions::kWrite | platform::OpenOptions::kCreate,
                                  0644, file)
                       .ok());
       Call c;
       c.result = platform::sync(file);
       c.error_after = errno;
       c.done = c.result.ok();
       return c;
     }},
    {"rename", &faults::rename,
     [](const TempDir& dir, int n) {
       std::string from = numbered(dir, "from", n), to = numbered(dir, "to", n);
       harness::write_file(from, "x");
       Call c;
       c.result = platform::rename(from, to);
       c.error_after = errno;
       c.done = harness::file_exists(to) && !harness::file_exists(from);
       return c;
     }},
    {"read", &faults::read,
     [](const TempDir& dir, int n) {
       std::string path = numbered(dir, "r", n);
       harness::write_file(path, "abc");
       File file;
       EXPECT_TRUE(platform::open(path, platform::OpenOptions::kRead, 0, file).ok());
       char buffer[4] = {};
       std::size_t got = 0;
       Call c;
       c.result = platform::read(file, buffer, sizeof buffer, got);
       c.error_after = errno;
       c.done = got == 3 && std::string(buffer) == "abc";
       return c;
     }},
    {"open", &faults::open,
     [](const TempDir& dir, int n) {
       std::string path = numbered(dir, "o", n);
       File file;
       Call c;
       c.result = platform::open(
           path, platform::OpenOptions::kWrite | platform::OpenOptions::kCreate, 0644, file);
       c.error_after = errno;
       c.done = file.is_open() && harness::file_exists(path);
       return c;
     }},
    {"temporary file", &faults::open,
     [](const TempDir& dir, int n) {
       std::string pattern = numbered(dir, "t", n) + ".XXXXXX";
       std::string path = pattern;
       File file;
       Call c;
       c.result = platform::make_temporary(path, file);
       c.error_after = errno;
       c.done = file.is_open() && path != pattern && harness::file_exists(path) &&
                harness::list_directory(dir.path).size() == 1;
       if (c.done) {
         EXPECT_TRUE(platform::remove(path).ok());
       }
       return c;
     }},
};

class Countdowns : public testing::Test {
 protected:
  // A test that failed half-way must not leave a countdown armed for the tests after it.
  void SetUp() override { disarm(); }
  void TearDown() override { disarm(); }
  static void disarm() {
    for (faults::Countdown* countdown :
         {&faults::write, &faults::fsync, &faults::rename, &faults::read, &faults::open,
          &faults::allocation, &faults::thread, &faults::kill})
      *countdown = {};
  }
};

TEST_F(Countdowns, StrikesExactlyTheKthCallWithTheArmedErrno) {
  // An armed error of 0 stands for EIO.
  const int kErrors[] = {0, ENOSPC, EROFS, EACCES};
  for (const CountdownCase& c : kCountdowns) {
    for (int k = 1; k <= 4; ++k) {
      const int armed = kErrors[k - 1];
      const int expected = armed != 0 ? armed : EIO;
      TempDir dir;
      *c.countdown = {k, armed};
      for (int n = 1; n <= k + 1; ++n) {
        Call call = c.call(dir, n);
        std::string where =
            std::string(c.kind) + ", armed " + std::to_string(k) + ", call " + std::to_string(n);
        if (n == k) {
          EXPECT_FALSE(call.result.ok()) << where;
          EXPECT_EQ(call.result.error, expected) << where;
          EXPECT_EQ(call.error_after, expected) << where;
          EXPECT_FALSE(call.done) << where << ": the system was asked all the same";
        } else {
          EXPECT_TRUE(call.result.ok()) << where << ": " << describe(call.result);
          EXPECT_TRUE(call.done) << where;
        }
      }
      EXPECT_EQ(c.countdown->remaining, 0) << c.kind << ", armed " << k;
    }
  }
}

}  // namespace
