// The archive lock in one process, as an in-process driver takes it: what a first call holds
// stays held whatever a second meets, a read lock in the way is named and passed, a name with
// no file locks its directory, and a save's new file is locked before it takes the archive's
// name. Another run is played by a lock on a descriptor of the test's own, which an open file
// description lock sets against the library's as it would another process's.
#include "archive/store/archive_lock.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/file.h"
#include "support/harness.h"

namespace {

using harness::write_file;

// This process, as a refusal or a note names it: its number, command and user.
std::string this_process() {
  const passwd* user = ::getpwuid(::geteuid());
  return "(process " + std::to_string(::getpid()) + " " +
         std::string(program_invocation_short_name).substr(0, 15) + ", user " +
         (user != nullptr ? user->pw_name : "?") + ")";
}

// Holds a lock of `type` over a whole file, through a descriptor of its own, while it lives.
struct OtherRun {
  int fd;
  OtherRun(const std::string& path, short type)
      : fd(::open(path.c_str(), (type == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0) << path << ": " << errno;
  }
  ~OtherRun() { ::close(fd); }
  OtherRun(const OtherRun&) = delete;
  OtherRun& operator=(const OtherRun&) = delete;
};

// Whether some descriptor holds a lock on the file: another is refused a write lock.
bool locked(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool refused = ::fcntl(fd, F_OFD_SETLK, &lock) != 0 && errno == EAGAIN;
  ::close(fd);
  return refused;
}

// Whether some descriptor holds an flock on the directory.
bool directory_locked(const std::string& directory) {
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
    for (const harness::TempDir* dir : {&archive, &elsewhere, &busy})
      for (const char* name : {"games.dat", "prev.dat"})
        write_file(*dir / name, "");
    ASSERT_EQ(::chdir(archive.path.c_str()), 0);
  }
  void TearDown() override {
    platform::faults::lock = {};
    EXPECT_EQ(::fchdir(home), 0);
    ::close(home);
  }

  harness::TempDir archive, elsewhere, busy;
  int home = -1;
  std::vector<std::string> notes;
};

const char* const kHere[] = {"games.dat", "prev.dat"};

TEST_F(ArchiveLock, ARefusedSecondCallKeepsWhatTheFirstHolds) {
  ASSERT_TRUE(lock_archive(kHere, 2, notes).ok());
  ASSERT_TRUE(locked(archive / "games.dat"));
  ASSERT_TRUE(locked(archive / "prev.dat"));
  EXPECT_FALSE(directory_locked(archive.path)) << "files that exist need no directory lock";

  // The second call reaches a file it may lock, then one that another run holds.
  std::string new_lock = elsewhere / "games.dat";
  std::string held_lock = busy / "prev.dat";
  const char* const spread[] = {new_lock.c_str(), held_lock.c_str()};
  {
    OtherRun other(held_lock, F_WRLCK);
    platform::Result r = lock_archive(spread, 2, notes);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, EWOULDBLOCK);
    EXPECT_EQ(refusal(r), "the archive in this directory is in use by another run " +
                              this_process() + "; nothing was changed");
    EXPECT_TRUE(locked(archive / "games.dat")) << "the first call's lock was let go";
    EXPECT_FALSE(locked(new_lock)) << "a refused call keeps a lock it took";
  }

  // Once the other run has gone, the same call takes what it lacked, and the first lock is
  // still a real one, not a record of it.
  ASSERT_TRUE(lock_archive(spread, 2, notes).ok());
  EXPECT_TRUE(locked(archive / "games.dat"));
  EXPECT_TRUE(locked(new_lock));
  EXPECT_TRUE(locked(held_lock));
  EXPECT_TRUE(lock_archive(kHere, 2, notes).ok());
  EXPECT_TRUE(notes.empty());
}

// A read lock is anyone's who can read the file: the run names it and goes on without a lock
// on that file, and takes its lock on the other.
TEST_F(ArchiveLock, AReadLockInTheWayIsNamedAndKeepsNoRunOut) {
  OtherRun reader(archive / "games.dat", F_RDLCK);
  ASSERT_TRUE(lock_archive(kHere, 2, notes).ok());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "games.dat: a read lock of another program " + this_process() +
                          " is held on it, which keeps no run out (no run takes one): this run "
                          "goes on without a lock on the file");
  EXPECT_TRUE(locked(archive / "prev.dat"));
}

// A name that reaches no file locks the directory where the save would make it; a file system
// without locks stops nothing.
TEST_F(ArchiveLock, AMissingFileLocksItsDirectoryAndNoLocksStopNothing) {
  ASSERT_EQ(::unlink((busy / "games.dat").c_str()), 0);
  std::string missing = busy / "games.dat";
  std::string present = elsewhere / "prev.dat";
  const char* const names[] = {missing.c_str(), present.c_str()};
  platform::faults::lock = {1, ENOLCK};
  ASSERT_TRUE(lock_archive(names, 2, notes).ok());
  EXPECT_TRUE(directory_locked(busy.path));
  EXPECT_FALSE(locked(present)) << "the file system was said to offer no locks";
  EXPECT_TRUE(notes.empty());
}

// The new file of a save is locked before the rename puts it at the archive's name; the lock
// on the file it replaced goes once that file has no name left.
TEST_F(ArchiveLock, TheNewFileIsLockedBeforeItTakesTheArchivesName) {
  ASSERT_TRUE(lock_archive(kHere, 2, notes).ok());
  int old_file = ::open("games.dat", O_RDWR | O_CLOEXEC);
  write_file(archive / "new", "");
  {
    platform::File made(::open("new", O_RDWR | O_CLOEXEC), "new");
    ASSERT_TRUE(lock_new_file(made).ok());
  }
  EXPECT_TRUE(locked(archive / "new")) << "the lock went with the save's descriptor";
  ASSERT_EQ(::rename("new", "games.dat"), 0);
  EXPECT_TRUE(locked(archive / "games.dat"));
  ASSERT_TRUE(lock_archive(kHere, 2, notes).ok()) << "the new file is this run's own";
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(old_file, F_OFD_SETLK, &lock), 0) << "the replaced file is still held";
  ::close(old_file);
}

}  // namespace
