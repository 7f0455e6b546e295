// The archive lock taken twice in one process, as an in-process driver does: what the first call
// holds stays held whatever the second meets. Another run is played by a lock the test takes on
// a descriptor of its own, which flock sets against the library's as it would another process's.
#include "archive/archive_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/harness.h"

namespace {

// Holds an flock on a directory, as another run would, while it lives.
struct OtherRun {
  int fd;
  explicit OtherRun(const std::string& directory)
      : fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << directory << ": " << errno;
  }
  ~OtherRun() { ::close(fd); }
  OtherRun(const OtherRun&) = delete;
  OtherRun& operator=(const OtherRun&) = delete;
};

// Whether some run holds the lock on the directory: another descriptor is refused it.
bool locked(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << directory;
  bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return refused;
}

class ArchiveLock : public testing::Test {
 protected:
  void SetUp() override {
    home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::chdir(archive.path.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(::fchdir(home), 0);
    ::close(home);
  }

  harness::TempDir archive, elsewhere, busy;
  int home = -1;
};

TEST_F(ArchiveLock, ARefusedSecondCallKeepsWhatTheFirstHolds) {
  const char* const here[] = {"games.dat", "prev.dat"};
  ASSERT_TRUE(lock_archive(here, 2).ok());
  ASSERT_TRUE(locked(archive.path));

  // The second call reaches the archive's directory again, then one it may lock, then one that
  // another run holds.
  std::string new_lock = elsewhere / "games.dat";
  std::string held_lock = busy / "prev.dat";
  const char* const spread[] = {new_lock.c_str(), held_lock.c_str()};
  {
    OtherRun other(busy.path);
    platform::Result r = lock_archive(spread, 2);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, EWOULDBLOCK);
    EXPECT_TRUE(locked(archive.path)) << "the first call's lock was let go";
    EXPECT_FALSE(locked(elsewhere.path)) << "a refused call keeps a lock it took";
  }

  // Once the other run has gone, the same call takes what it lacked, and the first lock is
  // still a real one, not a record of it.
  ASSERT_TRUE(lock_archive(spread, 2).ok());
  EXPECT_TRUE(locked(archive.path));
  EXPECT_TRUE(locked(elsewhere.path));
  EXPECT_TRUE(locked(busy.path));
  EXPECT_TRUE(lock_archive(here, 2).ok());
}

}  // namespace
