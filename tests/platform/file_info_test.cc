// The platform layer's own types against what the system itself says: a file's info and
// identity, the open options, the poll entries, signal sets and a child's end, checked on real
// files, pipes and processes that the test makes with the system's calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_info.h"
#include "platform/io.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "support/harness.h"

namespace {

using harness::TempDir;
using platform::File;
using platform::FileInfo;
using platform::FileType;
using platform::Links;
using platform::OpenOptions;

// Compares the fields that `FileInfo` shares with `struct stat`, and leaves the type to the
// callers. It uses expectations rather than assertions, so one run reports every field that
// differs, each labelled with `what`.
void expect_as_stat(const FileInfo& info, const struct stat& system, const std::string& what) {
  EXPECT_EQ(info.id, (platform::FileId{system.st_dev, system.st_ino})) << what;
  // `st_mode` also carries the file type, which 07777 cuts off: a regular file's 0102751 becomes
  // 02751, with the set-group-ID bit kept.
  EXPECT_EQ(info.permissions, system.st_mode & 07777u) << what;
  EXPECT_EQ(info.owner, system.st_uid) << what;
  EXPECT_EQ(info.group, system.st_gid) << what;
  EXPECT_EQ(info.links, system.st_nlink) << what;
  EXPECT_EQ(info.size, system.st_size) << what;
  EXPECT_EQ(info.modified.seconds, system.st_mtim.tv_sec) << what;
  EXPECT_EQ(info.modified.nanoseconds, system.st_mtim.tv_nsec) << what;
  EXPECT_EQ(info.changed.seconds, system.st_ctim.tv_sec) << what;
  EXPECT_EQ(info.changed.nanoseconds, system.st_ctim.tv_nsec) << what;
}

TEST(FileInfo, TellsWhatTheSystemsStatusTellsOfAFileItsNameAndALinkToIt) {
  TempDir dir;
  harness::write_file(dir / "f", "twelve bytes");
  // The set-group-ID bit shows that more than the lower nine bits are reported. The mode is set
  // after the write, since a write by an ordinary user may clear that bit.
  ASSERT_EQ(::chmod((dir / "f").c_str(), 02751), 0);
  // A second name makes the link count 2, which a fixed answer of 1 would miss. Both this and the
  // chmod move the change time, so they must come before the status is taken.
  ASSERT_EQ(::link((dir / "f").c_str(), (dir / "second").c_str()), 0);
  ASSERT_EQ(::symlink("f", (dir / "link").c_str()), 0);
  struct stat file_stat, link_stat;
  ASSERT_EQ(::stat((dir / "f").c_str(), &file_stat), 0);
  ASSERT_EQ(::lstat((dir / "link").c_str(), &link_stat), 0);

  File file;
  ASSERT_TRUE(platform::open(dir / "f", OpenOptions::kRead, 0, file).ok());
  FileInfo by_file, by_name, through_link, of_link;
  ASSERT_TRUE(platform::file_info(file, by_file).ok());
  ASSERT_TRUE(platform::name_info(dir / "f", Links::kDoNotFollow, by_name).ok());
  ASSERT_TRUE(platform::name_info(dir / "link", Links::kFollow, through_link).ok());
  ASSERT_TRUE(platform::name_info(dir / "link", Links::kDoNotFollow, of_link).ok());
  for (const auto& [info, what] :
       {std::pair{by_file, "the open file"}, std::pair{by_name, "its name"},
        std::pair{through_link, "a link followed"}}) {
    expect_as_stat(info, file_stat, what);
    EXPECT_EQ(info.type, FileType::kRegular) << what;
    EXPECT_EQ(info.size, 12) << what;
    EXPECT_EQ(info.links, 2u) << what;
  }
  expect_as_stat(of_link, link_stat, "the link itself");
  EXPECT_EQ(of_link.type, FileType::kLink);
  // A symbolic link has an inode of its own, so its identity differs from its target's even on the
  // same device.
  EXPECT_NE(of_link.id, by_file.id);
}

TEST(FileInfo, TellsEachTypeOfFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    FileType type;
  } kCases[] = {
      {dir.path, FileType::kDirectory},
      {dir / "fifo", FileType::kFifo},
      {"/dev/null", FileType::kCharacterDevice},
  };
  for (const auto& c : kCases) {
    FileInfo info;
    // Asking by name never opens the FIFO, and opening it for reading would block until a writer
    // came.
    ASSERT_TRUE(platform::name_info(c.path, Links::kFollow, info).ok()) << c.path;
    EXPECT_EQ(info.type, c.type) << c.path;
  }
}

// A birth time, where the file system keeps one, comes before any change the file had since.
TEST(FileInfo, ABirthTimeWhereTheFileSystemKeepsOneIsNoLaterThanTheLastChange) {
  TempDir dir;
  harness::write_file(dir / "f", "x");
  FileInfo info;
  ASSERT_TRUE(platform::name_info(dir / "f", Links::kFollow, info).ok());
  if (!info.born_known) GTEST_SKIP() << "the file system of " << dir.path << " keeps no birth";
  // Equal times are allowed, since a file can be created and written within one tick of the file
  // system's clock.
  EXPECT_FALSE(info.changed < info.born);
  // A birth time that was never filled in could pass the comparison above, so it must also differ
  // from the default.
  EXPECT_NE(info.born, platform::FileTime{});
}

TEST(FileInfo, AMissingNameFailsAsItsStatusWould) {
  TempDir dir;
  FileInfo info;
  for (Links links : {Links::kFollow, Links::kDoNotFollow}) {
    platform::Result r = platform::name_info(dir / "missing", links, info);
    // The result names the system call that was made, and that depends on whether links are
    // followed.
    EXPECT_EQ(r.what, links == Links::kFollow ? "stat" : "lstat");
    EXPECT_EQ(r.file, dir / "missing");
    EXPECT_EQ(r.error, ENOENT);
  }
}

// Each option does to the open what its POSIX flag does.
TEST(OpenOptions, EachOptionActsOnTheOpen) {
  const struct {
    const char* what;
    const char* name;
    OpenOptions options;
    int error;         // 0 for an open that succeeds
    bool may_write;    // where it succeeds
    std::size_t size;  // of the file once it is open
  } kCases[] = {
      {"reading", "file", OpenOptions::kRead, 0, false, 3},
      {"writing", "file", OpenOptions::kWrite, 0, true, 3},
      {"reading and writing", "file", OpenOptions::kReadWrite, 0, true, 3},
      {"emptied", "file", OpenOptions::kWrite | OpenOptions::kTruncate, 0, true, 0},
      {"created", "new", OpenOptions::kWrite | OpenOptions::kCreate, 0, true, 0},
      {"a missing file not created", "new", OpenOptions::kRead, ENOENT, false, 0},
      {"created exclusively where a file stands", "file",
       OpenOptions::kWrite | OpenOptions::kCreate | OpenOptions::kExclusive, EEXIST, false, 0},
      {"created exclusively where a dangling link stands", "dangling",
       OpenOptions::kWrite | OpenOptions::kCreate | OpenOptions::kExclusive, EEXIST, false, 0},
      {"a link not followed", "link", OpenOptions::kRead | OpenOptions::kNoFollow, ELOOP, false, 0},
      {"a file as a directory", "file", OpenOptions::kRead | OpenOptions::kDirectory, ENOTDIR,
       false, 0},
      {"a FIFO that nobody reads, without waiting", "fifo",
       OpenOptions::kWrite | OpenOptions::kNonBlocking, ENXIO, false, 0},
  };
  // Every case gets a fresh directory, because some change it: "new" is created in one case and
  // must be missing in the next, and "file" is emptied in another.
  for (const auto& c : kCases) {
    TempDir dir;
    harness::write_file(dir / "file", "abc");
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    // The target never exists, so following the link would find nothing in the way; exclusive
    // creation must still fail with EEXIST because the link itself holds the name.
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    // Nobody opens this FIFO for reading, so a non-blocking open for writing fails with ENXIO
    // where a plain one would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    File file;
    platform::Result r = platform::open(dir / c.name, c.options, 0640, file);
    EXPECT_EQ(r.error, c.error) << c.what << ": " << std::strerror(r.error);
    if (c.error != 0) {
      EXPECT_FALSE(file.is_open()) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what;
    // A write of no bytes probes the access mode without changing the size checked below: it
    // returns 0 on a writable descriptor and -1 on a read-only one.
    EXPECT_EQ(::write(file.fd(), "", 0) == 0, c.may_write) << c.what;
    struct stat info;
    ASSERT_EQ(::fstat(file.fd(), &info), 0) << c.what;
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), c.size) << c.what;
    // No case asks for close-on-exec; the open has to set it by itself.
    EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0) << c.what;
  }
}

TEST(OpenOptions, ACreatedFileHasThePermissionsLessTheUmask) {
  TempDir dir;
  // The umask belongs to the whole process, so it is put back before the first assertion, which
  // could otherwise leave the test early and pass the mask on to later tests.
  mode_t old_mask = ::umask(027);
  File file;
  platform::Result r =
      platform::open(dir / "new", OpenOptions::kWrite | OpenOptions::kCreate, 0666, file);
  ::umask(old_mask);
  ASSERT_TRUE(r.ok());
  // 0666 less 027 takes write from the group and everything from others, which leaves 0640.
  EXPECT_EQ(harness::mode_of(dir / "new"), 0640u);
}

TEST(SetOwner, TheSameUserAndGroupLeaveTheOwnerAsItIs) {
  if (!harness::running_as_root()) GTEST_SKIP() << "only root gives a file to another group";
  TempDir dir;
  File file;
  ASSERT_TRUE(
      platform::open(dir / "f", OpenOptions::kWrite | OpenOptions::kCreate, 0600, file).ok());
  // Changes the group alone, so that the next call, which asks for no change, has a distinct group
  // to preserve.
  ASSERT_TRUE(platform::set_owner(file, platform::kSameUser, harness::kNobody).ok());
  ASSERT_TRUE(platform::set_owner(file, platform::kSameUser, platform::kSameGroup).ok());
  FileInfo info;
  ASSERT_TRUE(platform::file_info(file, info).ok());
  EXPECT_EQ(info.owner, ::geteuid());
  EXPECT_EQ(info.group, harness::kNobody);
}

TEST(Poll, TellsWhichDescriptorsAreReadyAndPassesOverOnesOfMinusOne) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  File read_end(ends[0]), write_end(ends[1]);
  platform::Waiting entries[] = {
      {read_end.fd(), false, true},  // nothing to read yet: `ready` is set afresh
      {write_end.fd(), true, false},
      {-1, false, true},
  };
  // Starts at a value that no successful count can have, so a count left unwritten shows.
  int ready = -1;
  ASSERT_TRUE(platform::poll(entries, 3, 0, ready).ok());
  // An empty pipe has room for a write but nothing to read, so only the write end counts.
  EXPECT_EQ(ready, 1);
  EXPECT_FALSE(entries[0].ready);
  EXPECT_TRUE(entries[1].ready);
  EXPECT_FALSE(entries[2].ready);

  ASSERT_EQ(::write(write_end.fd(), "x", 1), 1);
  // Assigning an empty `File` closes the write end. The byte written before stays in the pipe, and
  // the next poll takes only the first entry, as the second now holds a closed descriptor number.
  write_end = File();
  ASSERT_TRUE(platform::poll(entries, 1, 0, ready).ok());
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(entries[0].ready);
}

TEST(Signals, ASetHoldsTheSystemsNumbersAndTheMaskComesBackWhole) {
  const platform::Signal kNamed[] = {
      platform::Signal::kInterrupt, platform::Signal::kTerminate, platform::Signal::kHangUp,
      platform::Signal::kQuit,      platform::Signal::kChild,     platform::Signal::kWindowChange,
      platform::Signal::kSuspend,   platform::Signal::kUser1,     platform::Signal::kUser2,
      platform::Signal::kAlarm,
  };
  const int kNumbers[] = {SIGINT,   SIGTERM, SIGHUP,  SIGQUIT, SIGCHLD,
                          SIGWINCH, SIGTSTP, SIGUSR1, SIGUSR2, SIGALRM};
  for (std::size_t i = 0; i < std::size(kNamed); ++i) {
    EXPECT_EQ(platform::signal_number(kNamed[i]), kNumbers[i]) << i;
    // Signal n is bit n - 1: SIGINT, number 2, gives the value 2.
    EXPECT_EQ(platform::signal_set({kNamed[i]}).members, std::uint64_t{1} << (kNumbers[i] - 1))
        << i;
  }

  // A mask that holds a signal without a name here keeps it through the set.
  sigset_t before, after;
  sigemptyset(&before);
  sigaddset(&before, SIGPROF);
  // `before` is both input and output: the mask becomes SIGPROF alone, and `before` then holds the
  // mask the test started with, for the restore below.
  ASSERT_EQ(::sigprocmask(SIG_SETMASK, &before, &before), 0);
  platform::SignalSet mask, mask_after;
  // `mask` receives what was blocked before the call, so SIGPROF alone and not the window change.
  ASSERT_TRUE(
      platform::block_signals(platform::signal_set({platform::Signal::kWindowChange}), mask).ok());
  // Blocking adds to the mask in force, so handing the old set back leaves the window change
  // blocked too.
  ASSERT_TRUE(platform::block_signals(mask, mask_after).ok());
  // Restores the starting mask and, in the same call, fetches into `after` the one in force until
  // now.
  ASSERT_EQ(::sigprocmask(SIG_SETMASK, &before, &after), 0);
  EXPECT_EQ(mask.members, std::uint64_t{1} << (SIGPROF - 1));
  EXPECT_EQ(mask_after.members & mask.members, mask.members);
  EXPECT_EQ(sigismember(&after, SIGPROF), 1);
  EXPECT_EQ(sigismember(&after, SIGWINCH), 1);
}

TEST(WaitChild, TellsAnExitStatusAndAnEndBySignal) {
  const struct {
    const char* what;
    int exit_status;  // -1: the child is killed by SIGTERM
    int status;
    int signal;
  } kCases[] = {
      {"an exit", 3, 3, 0},
      {"a kill", -1, 128 + SIGTERM, SIGTERM},
  };
  for (const auto& c : kCases) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child waits here for its signal. Both children leave through `_exit`, so neither runs
      // on into the test framework or flushes output buffers copied from the parent.
      if (c.exit_status < 0) ::pause();
      ::_exit(c.exit_status);
    }
    platform::ChildEnd end;
    if (c.exit_status < 0) {
      // Without waiting, a child still running is a success with `ended` false. Only the pausing
      // child is asked, since the other may already have exited.
      ASSERT_TRUE(platform::wait_child(child, false, end).ok()) << c.what;
      EXPECT_FALSE(end.ended) << c.what;
      // SIGTERM's default action ends the child whether or not it has reached `pause` yet, so no
      // handshake is needed.
      ASSERT_TRUE(platform::send_signal(child, SIGTERM).ok()) << c.what;
    }
    ASSERT_TRUE(platform::wait_child(child, true, end).ok()) << c.what;
    EXPECT_TRUE(end.ended) << c.what;
    // An exit gives its own status, 3; a death by signal gives 128 plus the number, so 143 for
    // SIGTERM, which is 15.
    EXPECT_EQ(end.status, c.status) << c.what;
    EXPECT_EQ(end.signal, c.signal) << c.what;
  }
}

}  // namespace
