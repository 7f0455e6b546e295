// One archive on a network folder that two machines mount: the views of network_folder.h, whose
// file system forwards record locks to the shared files as a file server does. A run on one
// machine keeps a run on the other out, and what one machine saves is what the other loads.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/live_run.h"
#include "support/network_folder.h"

namespace {

using namespace harness;

const std::string kGames =
    game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "7", "Doom");
const std::string kPrevs = prev_record("5", "1992", "Quake");
const std::string kMyst = game_record("8", "1993", "6", "Myst");
// Enters the game Myst from the main menu and comes back to it.
const std::string kAddMyst = input({"1", "1", "8", "1993", "1", "Myst", "6", "0"});

#define SKIP_WITHOUT_VIEWS()                                        \
  do {                                                              \
    std::string why = views_unavailable();                          \
    if (!why.empty()) GTEST_SKIP() << "no network folder: " << why; \
  } while (false)

// The kinds of lock: the fcntl commands, and an flock.
constexpr int kFlock = -1;

// Takes an exclusive lock of `kind` on the whole file, without waiting.
bool take(int fd, int kind) {
  if (kind == kFlock) return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, kind, &lock) == 0;
}

const char* name_of(int kind) {
  return kind == F_OFD_SETLK ? "F_OFD_SETLK" : kind == F_SETLK ? "F_SETLK" : "flock";
}

// A child process on `machine` (0: here, on the server) that tries a lock of `kind` on `path`;
// its status: 0 granted, 1 refused, 2 the file could not be opened there.
int try_lock_on(pid_t machine, const std::string& path, int kind) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (machine != 0 && !enter_namespaces_of(machine)) ::_exit(3);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) ::_exit(2);
    ::_exit(take(fd, kind) ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks the fixture itself, so that a failure below is the program's: a lock taken on one
// machine, of either kind, keeps out a lock of either kind on the other machine and on the
// server's own file; an flock stays on its machine, as network file systems keep it.
TEST(NetworkFolder, TheViewsForwardRecordLocksToTheSharedFiles) {
  SKIP_WITHOUT_VIEWS();
  NetworkFolder folder;
  write_file(folder.shared / "games.dat", kGames);
  std::string through = folder.mountpoint + "/games.dat";
  for (int held : {F_OFD_SETLK, F_SETLK, kFlock}) {
    SCOPED_TRACE(std::string("held on machine A: ") + name_of(held));
    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      // Holds the lock on machine A until the test closes `release`.
      ::close(release[1]);
      ::close(ready[0]);
      char answer = 'n';
      int fd = -1;
      if (enter_namespaces_of(folder.a.machine()) &&
          (fd = ::open(through.c_str(), O_RDWR | O_CLOEXEC)) >= 0 && take(fd, held))
        answer = 'y';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      char end;
      while (::read(release[0], &end, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char answer = 'n';
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y') << "the lock was not granted on machine A";
    if (held == kFlock) {
      EXPECT_EQ(try_lock_on(folder.a.machine(), through, kFlock), 1) << "on machine A";
      EXPECT_EQ(try_lock_on(folder.b.machine(), through, kFlock), 0) << "on machine B";
    } else {
      for (int tried : {F_OFD_SETLK, F_SETLK}) {
        SCOPED_TRACE(std::string("tried: ") + name_of(tried));
        EXPECT_EQ(try_lock_on(folder.b.machine(), through, tried), 1) << "on machine B";
        EXPECT_EQ(try_lock_on(0, folder.shared / "games.dat", tried), 1) << "on the server";
      }
    }
    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    while (::waitpid(holder, &status, 0) < 0 && errno == EINTR) {
    }
    // The lock went with its holder.
    if (held != kFlock) {
      EXPECT_TRUE(unlocked_on_server(folder.shared / "games.dat"));
    }
    EXPECT_EQ(try_lock_on(folder.b.machine(), through, held == kFlock ? kFlock : F_OFD_SETLK), 0)
        << "after the holder";
  }
}

// Promise: while a run on one machine waits at the main menu, a run on the other machine says at
// once that the archive is in use, shows nothing, changes nothing and ends 1; the first run
// goes on and saves.
TEST(NetworkFolder, ARunOnTheOtherMachineRefusesAcrossViews) {
  SKIP_WITHOUT_VIEWS();
  NetworkFolder folder;
  write_file(folder.shared / "games.dat", kGames);
  write_file(folder.shared / "prev.dat", kPrevs);
  LiveOptions on_a;
  on_a.namespaces_of = folder.a.machine();
  LiveRun first(folder.mountpoint, on_a);
  ASSERT_TRUE(first.shows(banner() + main_menu()));

  // Only a lock that reaches the shared files keeps the other machine out: an flock, on the
  // directory or on a file, stays on the machine that took it.
  RunOptions on_b = folder.b.options();
  on_b.timeout_seconds = 20;
  RunResult refused = run(folder.mountpoint, "0\n", on_b);
  EXPECT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.out, "");
  // The holder is a run on another machine, which the system may not name.
  const std::string said = "vekarchive: the archive in this directory is in use by another run";
  const std::string nothing = "; nothing was changed\r\n";
  EXPECT_EQ(refused.err.substr(0, said.size()), said) << refused.err;
  EXPECT_TRUE(refused.err.size() >= nothing.size() &&
              refused.err.compare(refused.err.size() - nothing.size(), nothing.size(), nothing) ==
                  0)
      << refused.err;
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(read_file(folder.shared / "games.dat"), kGames);
  EXPECT_EQ(read_file(folder.shared / "prev.dat"), kPrevs);

  first.type(kAddMyst + "0\n");
  RunResult r = first.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(folder.shared / "games.dat"), kGames + kMyst);
}

// Promise: a save on one machine arrives on the server byte for byte, with nothing left beside
// it, and once that run has ended a run on the other machine goes ahead and finds its records.
TEST(NetworkFolder, WhatOneMachineSavesTheOtherLoadsOnceTheRunHasEnded) {
  SKIP_WITHOUT_VIEWS();
  NetworkFolder folder;
  write_file(folder.shared / "games.dat", kGames);
  write_file(folder.shared / "prev.dat", kPrevs);
  LiveOptions on_a;
  on_a.namespaces_of = folder.a.machine();
  LiveRun first(folder.mountpoint, on_a);
  ASSERT_TRUE(first.shows(banner() + main_menu()));
  first.type(kAddMyst + "0\n");
  RunResult saved = first.finish();
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.err, "");
  EXPECT_EQ(read_file(folder.shared / "games.dat"), kGames + kMyst);
  EXPECT_EQ(read_file(folder.shared / "prev.dat"), kPrevs);
  EXPECT_EQ(list_directory(folder.shared.path),
            (std::vector<std::string>{"games.dat", "prev.dat"}));

  for (const char* name : {"games.dat", "prev.dat"})
    EXPECT_TRUE(unlocked_on_server(folder.shared / name)) << name << " stays locked";
  RunResult next = run(folder.mountpoint, input({"2", "1", "Myst", "0", "0"}), folder.b.options());
  EXPECT_EQ(next.out,
            banner() + main_menu() + search_menu() + "\r\n" +
                "Inserire il nome del gioco da cercare: " + game_shown("8", "1993", "6", "Myst") +
                search_menu() + "\r\n" + main_menu() + saves());
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(read_file(folder.shared / "games.dat"), kGames + kMyst);
  EXPECT_EQ(list_directory(folder.shared.path),
            (std::vector<std::string>{"games.dat", "prev.dat"}));
}

}  // namespace
