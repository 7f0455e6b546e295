// What others leave beside the archive, and the save's last moment, with real processes and
// real users: a journal planted by another user, things in the way at the journal's name, a
// group member's save killed in its copy, a disk with no room or inode left, and a record that
// another program appends while the save syncs. Every test names the promise it checks.
#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

const std::string kGames =
    game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "7", "Doom");
const std::string kPrevs = prev_record("5", "1992", "Quake");
const std::string kMyst = game_record("8", "1993", "6", "Myst");
const std::string kAddMyst = input({"1", "1", "8", "1993", "1", "Myst", "6", "0", "0"});

// The name of the journal of `path`, written out here: its name, the mark, its device and inode.
std::string journal_of(const std::string& directory, const std::string& name) {
  struct stat info {};
  EXPECT_EQ(::stat((directory + "/" + name).c_str(), &info), 0);
  char binding[64];
  std::snprintf(binding, sizeof binding, ".vekjournal.%llx-%llx",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  return "." + name + binding;
}

// The line's end about a file at a journal's name that the archive carries no mark for, and
// that is not the run's own to remove.
const std::string kUnmarked =
    ", left by an earlier run, was not used: the file carries no mark of a save in progress; it "
    "is left as it is";

// The names in the directory that start with `start`.
std::vector<std::string> named(const TempDir& dir, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& name : list_directory(dir.path))
    if (name.rfind(start, 0) == 0) found.push_back(name);
  return found;
}

// Does `action` as the user and groups given, in a child process; true when it succeeded.
bool as_user(unsigned user, const std::vector<gid_t>& groups, const std::function<bool()>& action) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(groups.front()) != 0 ||
        ::setuid(user) != 0)
      ::_exit(126);
    ::_exit(action() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Options that run the fault build (or the program) as `user`, from a copy in `bin`.
RunOptions as(unsigned user, unsigned group, std::vector<unsigned> groups, const TempDir& bin,
              const std::string& executable = kFaultsExecutable) {
  RunOptions options;
  options.executable = copy_executable(bin, executable);
  options.unprivileged = true;
  options.user = user;
  options.group = group;
  options.groups = std::move(groups);
  return options;
}

// 6000 games (1.5 MB, two blocks of the copy) and the same without the first: a session that
// deletes it makes every record move.
const std::string kOldGames = numbered_games(6000);
const std::string kNewGames = kOldGames.substr(kGameRecord);
const std::string kDeleteFirst = input({"5", "1", "t0", "s", "0", "0"});

// Kills the session's save, step after step, in fresh copies made by `lay_out`, until a kill
// falls in the copy from the journal: games.dat is then part old, part new, and its whole
// journal stands beside it. False when no step did.
bool kill_in_the_copy(const TempDir& dir, const std::function<void()>& lay_out,
                      RunOptions options) {
  const std::vector<std::string> environment = options.environment;
  for (int k = 1; k < 80; ++k) {
    lay_out();
    options.environment = environment;
    options.environment.push_back("VEKARCHIVE_KILL_AT=" + std::to_string(k));
    RunResult r = run(dir.path, kDeleteFirst, options);
    if (r.status == 0) return false;
    std::string now = read_file(dir / "games.dat");
    if (now != kOldGames && now != kNewGames && !named(dir, ".games.dat.vekjournal.").empty())
      return true;
  }
  return false;
}

void lay_out_games(const TempDir& dir, const std::string& games) {
  for (const std::string& name : list_directory(dir.path))
    if (name != ".vekarchive-under-test") std::filesystem::remove_all(dir / name);
  write_file(dir / "games.dat", games);
  write_file(dir / "prev.dat", kPrevs);
}

// ---------------------------------------------------------------------------------------------
// A journal that another user leaves.

// Promise: a genuine journal, copied from another user's own killed save and planted beside the
// owner's archive under its journal's name, is never copied in (the owner's archive carries no
// mark that names it): the owner's run says once that it was not used, loads, works and saves its
// own list (through a fresh journal where the archive has a second name), and the planted file
// stays as it was.
TEST(SharedDirectory, AJournalPlantedByAnotherUserIsNotUsedAndDoesNotBlockTheOwner) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "the rewrite in place through a journal, vouched for by an extended attribute");
  if (!running_as_root()) GTEST_SKIP() << "needs root and two users";
  // The other user's own archive, whose save is killed in the copy.
  TempDir theirs;
  ASSERT_EQ(::chown(theirs.path.c_str(), kOtherUser, kOtherUser), 0);
  RunOptions other = as(kOtherUser, kOtherUser, {kOtherUser}, theirs);
  auto lay_out_theirs = [&] {
    lay_out_games(theirs, kOldGames);
    ASSERT_EQ(::link((theirs / "games.dat").c_str(), (theirs / "copia").c_str()), 0);
    for (const char* name : {"games.dat", "prev.dat"})
      ASSERT_EQ(::chown((theirs / name).c_str(), kOtherUser, kOtherUser), 0);
  };
  ASSERT_TRUE(kill_in_the_copy(theirs, lay_out_theirs, other));
  const std::string genuine = read_file(theirs / named(theirs, ".games.dat.vekjournal.")[0]);

  for (bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "the archive with a second name" : "the archive alone");
    TempDir shared;
    ASSERT_EQ(::chmod(shared.path.c_str(), 01777), 0);
    RunOptions owner = as(kNobody, kNobody, {kNobody}, shared, kExecutable);
    write_file(shared / "games.dat", kGames);
    write_file(shared / "prev.dat", kPrevs);
    if (second_name) {
      ASSERT_EQ(::link((shared / "games.dat").c_str(), (shared / "copia").c_str()), 0);
    }
    for (const char* name : {"games.dat", "prev.dat"})
      ASSERT_EQ(::chown((shared / name).c_str(), kNobody, kNobody), 0);
    const std::string planted = journal_of(shared.path, "games.dat");
    ASSERT_TRUE(as_user(kOtherUser, {kOtherUser}, [&] {
      int fd = ::open((shared / planted).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      bool written = fd >= 0 && ::write(fd, genuine.data(), genuine.size()) ==
                                    static_cast<ssize_t>(genuine.size());
      return ::close(fd) == 0 && written;
    }));

    RunResult r = run(shared.path, kAddMyst, owner);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vekarchive: games.dat: ./" + planted + kUnmarked + "\r\n");
    EXPECT_EQ(read_file(shared / "games.dat"), kGames + kMyst);
    if (second_name) {
      EXPECT_EQ(read_file(shared / "copia"), kGames + kMyst);
    }
    EXPECT_TRUE(read_file(shared / planted) == genuine);
    EXPECT_EQ(status_of(shared / planted).st_uid, kOtherUser);
    EXPECT_EQ(named(shared, ".games.dat.vekjournal."), std::vector<std::string>{planted});
  }
}

enum class InTheWay { kFifo, kDirectory, kOtherUsersFile };

struct InTheWayCase {
  const char* what;
  InTheWay thing;
};

const InTheWayCase kInTheWayCases[] = {
    {"a FIFO", InTheWay::kFifo},
    {"a directory", InTheWay::kDirectory},
    {"another user's file", InTheWay::kOtherUsersFile},
};

// Promise: a FIFO, a directory or another user's file at the journal's name of an archive with
// a second name is never waited on, read or removed: the run says so once, and its save goes
// through a journal of a fresh name, so that both names of the archive hold the new list.
TEST(SharedDirectory, WhatStandsAtTheJournalsNameIsLeftAndTheSaveGoesOn) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "the rewrite in place through a journal, vouched for by an extended attribute");
  for (const InTheWayCase& c : kInTheWayCases) {
    SCOPED_TRACE(c.what);
    if (c.thing == InTheWay::kOtherUsersFile && !running_as_root()) continue;
    ArchiveDir a(kGames, kPrevs);
    ASSERT_EQ(::link((a.dir / "games.dat").c_str(), (a.dir / "copia").c_str()), 0);
    const std::string journal = journal_of(a.dir.path, "games.dat");
    const std::string path = a.dir / journal;
    if (c.thing == InTheWay::kFifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    }
    if (c.thing == InTheWay::kDirectory) {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    if (c.thing == InTheWay::kOtherUsersFile) {
      write_file(path, "someone else's");
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    RunOptions options;
    options.timeout_seconds = 20;
    RunResult r = run(a.dir.path, kAddMyst, options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vekarchive: games.dat: ./" + journal + kUnmarked + "\r\n");
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);
    EXPECT_EQ(read_file(a.dir / "copia"), kGames + kMyst);
    EXPECT_EQ(status_of(a.dir / "games.dat").st_ino, status_of(a.dir / "copia").st_ino);
    EXPECT_EQ(named(a.dir, ".games.dat.vekjournal."), std::vector<std::string>{journal});
    if (c.thing == InTheWay::kOtherUsersFile) {
      EXPECT_EQ(read_file(path), "someone else's");
    }
  }
}

// Runs a tool of the system (setfacl, cp) with its arguments; true when it ended with 0.
bool tool(std::vector<std::string> arguments) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes `content` at `path` as `user`, exclusively; true when it could.
bool plant_as(unsigned user, const std::vector<gid_t>& groups, const std::string& path,
              const std::string& content) {
  return as_user(user, groups, [&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0664);
    bool written = fd >= 0 && ::write(fd, content.data(), content.size()) ==
                                  static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && written;
  });
}

struct Outsider {
  const char* what;
  mode_t directory_mode;
  const char* directory_acl;  // given to setfacl -m, or ""
  const char* archive_acl;
  unsigned planter;  // who makes the file at the journal's name
};

const Outsider kOutsiders[] = {
    {"a setgid group directory that an ACL opens to an outsider", 02775, "u:65533:rwx", "",
     kOtherUser},
    {"a setgid sticky directory open to all", 03777, "", "", kOtherUser},
    {"an ACL mask on the archive: a group member who may only read it", 02770, "", "g::r--,m::rw-",
     kOtherUser},
};

// Promise: in the shared directories people make (setgid, sticky, with ACLs, with a mask on the
// archive), a file that an outsider or a reader puts at the archive's journal's name, its group
// the archive's, is never copied in: the owner's records stay and the run's are saved.
TEST(SharedDirectory, AJournalThatTheArchiveDoesNotVouchForIsNeverUsed) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "the rewrite in place through a journal, vouched for by an extended attribute");
  if (!running_as_root()) GTEST_SKIP() << "needs root and two users";
  for (const Outsider& c : kOutsiders) {
    SCOPED_TRACE(c.what);
    TempDir bin, shared;
    hand_to_nobody(bin);
    ASSERT_EQ(::chown(shared.path.c_str(), kNobody, kSharedGroup), 0);
    ASSERT_EQ(::chmod(shared.path.c_str(), c.directory_mode), 0);
    if (*c.directory_acl != '\0') {
      ASSERT_TRUE(tool({"setfacl", "-m", c.directory_acl, shared.path}));
    }
    write_file(shared / "games.dat", kGames);
    write_file(shared / "prev.dat", kPrevs);
    ASSERT_EQ(::link((shared / "games.dat").c_str(), (shared / "copia").c_str()), 0);
    for (const char* name : {"games.dat", "prev.dat"}) {
      ASSERT_EQ(::chown((shared / name).c_str(), kNobody, kSharedGroup), 0);
      ASSERT_EQ(::chmod((shared / name).c_str(), 0664), 0);
    }
    if (*c.archive_acl != '\0') {
      ASSERT_TRUE(tool({"setfacl", "-m", c.archive_acl, shared / "games.dat"}));
    }
    const std::string planted = journal_of(shared.path, "games.dat");
    const std::string theirs = game_record("6", "2006", "1", "Theirs");
    ASSERT_TRUE(plant_as(c.planter, {kOtherUser, kSharedGroup}, shared / planted, theirs));
    EXPECT_EQ(status_of(shared / planted).st_gid, kSharedGroup);

    RunOptions owner = as(kNobody, kNobody, {kNobody, kSharedGroup}, bin, kExecutable);
    RunResult r = run(shared.path, kAddMyst, owner);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vekarchive: games.dat: ./" + planted + kUnmarked + "\r\n");
    EXPECT_EQ(read_file(shared / "games.dat"), kGames + kMyst);
    EXPECT_EQ(read_file(shared / "copia"), kGames + kMyst);
    EXPECT_EQ(read_file(shared / planted), theirs);
  }
}

// Lays out the old games with a second name and kills a deletion's save, as root, in the copy
// from the journal: games.dat is part old, part new, marked, and its journal stands beside it.
bool killed_in_the_copy(const TempDir& dir) {
  auto lay_out = [&] {
    lay_out_games(dir, kOldGames);
    ASSERT_EQ(::link((dir / "games.dat").c_str(), (dir / "copia").c_str()), 0);
  };
  RunOptions options;
  options.executable = kFaultsExecutable;
  return kill_in_the_copy(dir, lay_out, options);
}

// Promise: after `rm games.dat` and a new archive, whatever inode the new file gets, a journal
// that an earlier killed save left (even at the new file's own journal's name) is never copied
// in: the new file carries no mark. The run says it, removes it (the run's own) and saves.
TEST(SharedDirectory, AJournalOfARemovedArchiveNeverReachesTheNewOne) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "the rewrite in place through a journal, vouched for by an extended attribute");
  TempDir dir;
  ASSERT_TRUE(killed_in_the_copy(dir));
  const std::string old_journal = named(dir, ".games.dat.vekjournal.")[0];
  ASSERT_EQ(::unlink((dir / "games.dat").c_str()), 0);
  ASSERT_EQ(::unlink((dir / "copia").c_str()), 0);
  write_file(dir / "games.dat", kGames);
  const std::string journal = journal_of(dir.path, "games.dat");
  ASSERT_EQ(::rename((dir / old_journal).c_str(), (dir / journal).c_str()), 0);
  RunResult r = run(dir.path, kAddMyst);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vekarchive: games.dat: ./" + journal +
                       ", left by an earlier run, was not used: the file carries no mark of a "
                       "save in progress; it was removed\r\n");
  EXPECT_EQ(read_file(dir / "games.dat"), kGames + kMyst);
  EXPECT_EQ(list_directory(dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

// Promise: an archive put back by `cp -p` over the file after a killed save (the same inode,
// its mark still on it) keeps what was put back: its modification time is older than the mark,
// so the journal is not copied in; the mark goes, and the journal with it.
TEST(SharedDirectory, ARestoreByCpPAfterAKilledSaveIsKept) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "the rewrite in place through a journal, vouched for by an extended attribute");
  TempDir dir, backup;
  write_file(backup / "games.dat", kGames);
  timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (backup / "games.dat").c_str(), old_times, 0), 0);
  ASSERT_TRUE(killed_in_the_copy(dir));
  const std::string journal = named(dir, ".games.dat.vekjournal.")[0];
  ASSERT_TRUE(tool({"cp", "-p", backup / "games.dat", dir / "games.dat"}));
  RunResult r = run(dir.path, "0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vekarchive: games.dat: ./" + journal +
                       ", left by an earlier run, was not used: the file was put back from a "
                       "copy after that save; it was removed\r\n");
  EXPECT_EQ(read_file(dir / "games.dat"), kGames);
  EXPECT_EQ(read_file(dir / "copia"), kGames);
  EXPECT_LT(::getxattr((dir / "games.dat").c_str(), "user.vekarchive.rewrite", nullptr, 0), 0);
  RunResult again = run(dir.path, "0\n");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(read_file(dir / "games.dat"), kGames);
}

// Promise: on a file system that keeps no user attribute (ramfs), no journal is ever made: an
// archive with a second name is left whole under both names, the run's list goes to a side
// file, named, and the status is 1.
TEST(SharedDirectory, WithoutAMarkThereIsNoJournalAndTheListGoesBeside) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to mount a file system";
  TempDir dir;
  if (::mount("ramfs", dir.path.c_str(), "ramfs", 0, "mode=0755") != 0)
    GTEST_SKIP() << "cannot mount ramfs: " << std::strerror(errno);
  write_file(dir / "games.dat", kGames);
  write_file(dir / "prev.dat", kPrevs);
  ASSERT_EQ(::link((dir / "games.dat").c_str(), (dir / "copia").c_str()), 0);
  RunResult r = run(dir.path, kAddMyst);
  std::vector<std::string> side = named(dir, "games.dat.unsaved-");
  std::string side_content = side.size() == 1 ? read_file(dir / side[0]) : "";
  std::string games = read_file(dir / "games.dat"), copia = read_file(dir / "copia");
  std::vector<std::string> journals = named(dir, ".games.dat.vekjournal.");
  ::umount2(dir.path.c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(games, kGames);
  EXPECT_EQ(copia, kGames);
  ASSERT_EQ(side.size(), 1u) << r.err;
  EXPECT_EQ(side_content, kGames + kMyst);
  EXPECT_TRUE(journals.empty());
  EXPECT_EQ(r.err,
            "vekarchive: games.dat was left as it is (no journal can vouch for a rewrite in place "
            "on its file system: Operation not supported); this run's list is in " +
                side[0] + "\r\n");
}

// Promise: another user's archive that the run may write, in a directory that takes no new
// file (no journal, no side file), is said at start: no save of it can succeed.
TEST(SharedDirectory, AnotherUsersFileWithNothingBesideItIsSaidAtStart) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX owners and permission bits");
  if (!running_as_root()) GTEST_SKIP() << "needs root and two users";
  TempDir bin, dir;
  hand_to_nobody(bin);
  write_file(dir / "games.dat", kGames);
  write_file(dir / "prev.dat", kPrevs);
  for (const char* name : {"games.dat", "prev.dat"}) {
    ASSERT_EQ(::chown((dir / name).c_str(), kOtherUser, kSharedGroup), 0);
    ASSERT_EQ(::chmod((dir / name).c_str(), 0664), 0);
  }
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  RunOptions owner = as(kNobody, kNobody, {kNobody, kSharedGroup}, bin, kExecutable);
  RunResult r = run(dir.path, "0\n", owner);
  EXPECT_EQ(r.err.substr(0, r.err.find("\r\n") + 2),
            "vekarchive: games.dat belongs to another user, and no file can be created beside it "
            "(Permission denied): changes to it cannot be saved\r\n");
  EXPECT_EQ(read_file(dir / "games.dat"), kGames);
}

// ---------------------------------------------------------------------------------------------
// A group's archive.

// Promise: a group member's save killed in the middle of the copy leaves a journal with the
// archive's group and permission bits, which the owner's next run finishes before it loads, and
// says so: the archive is wholly new. Where the directory is sticky and the owner may not
// remove the member's journal, it is emptied, so that it is never copied in again, and the runs
// after it go on without a word.
TEST(SharedDirectory, AGroupMemberKilledInTheCopyThenTheOwnerFinishesIt) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "POSIX groups and the rewrite in place through a journal, vouched for by an extended "
      "attribute");
  if (!running_as_root()) GTEST_SKIP() << "needs root, two users and a group";
  for (bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "a sticky directory of root's" : "the owner's directory");
    TempDir bin, group_dir;
    hand_to_nobody(bin);
    ASSERT_EQ(::chown(group_dir.path.c_str(), sticky ? 0 : kNobody, kSharedGroup), 0);
    ASSERT_EQ(::chmod(group_dir.path.c_str(), sticky ? 01770 : 0770), 0);
    auto lay_out = [&] {
      lay_out_games(group_dir, kOldGames);
      for (const char* name : {"games.dat", "prev.dat"}) {
        ASSERT_EQ(::chown((group_dir / name).c_str(), kNobody, kSharedGroup), 0);
        ASSERT_EQ(::chmod((group_dir / name).c_str(), 0660), 0);
      }
    };
    RunOptions member = as(kOtherUser, kOtherUser, {kOtherUser, kSharedGroup}, bin);
    ASSERT_TRUE(kill_in_the_copy(group_dir, lay_out, member));
    const std::string journal = named(group_dir, ".games.dat.vekjournal.")[0];
    struct stat info = status_of(group_dir / journal);
    EXPECT_EQ(info.st_uid, kOtherUser);
    EXPECT_EQ(info.st_gid, kSharedGroup);
    EXPECT_EQ(info.st_mode & 07777, 0660u);

    RunOptions owner = as(kNobody, kNobody, {kNobody, kSharedGroup}, bin, kExecutable);
    RunResult r = run(group_dir.path, "0\n", owner);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "vekarchive: games.dat: the save that an interrupted run had begun was finished\r\n");
    EXPECT_TRUE(read_file(group_dir / "games.dat") == kNewGames);
    EXPECT_EQ(status_of(group_dir / "games.dat").st_uid, kNobody);
    if (sticky) {
      EXPECT_EQ(read_file(group_dir / journal), "");
      RunResult again = run(group_dir.path, "0\n", owner);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.err, "");
      EXPECT_TRUE(read_file(group_dir / "games.dat") == kNewGames);
    } else {
      EXPECT_EQ(list_directory(group_dir.path),
                (std::vector<std::string>{"games.dat", "prev.dat"}));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A disk with no room and no inode left.

// A small file system of its own, mounted for the test and gone with it.
struct SmallDisk {
  TempDir dir;
  bool mounted = false;
  std::string why;  // why it could not be mounted
  explicit SmallDisk(const char* options) {
    if (::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options) == 0)
      mounted = true;
    else
      why = std::string("cannot mount a small file system: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Takes every inode that is left, with empty files.
  void use_up_inodes() const {
    for (int i = 0;; ++i) {
      int fd = ::open((dir / ("inode" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) break;
      ::close(fd);
    }
  }
  // Takes every block that is left, with one file.
  void use_up_blocks() const {
    int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::string block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    while (fd >= 0 && ::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
  }
};

struct FullCase {
  const char* what;
  int status;
  bool second_name;
  bool inodes_left, blocks_left;
  bool saved;
};

const FullCase kFullCases[] = {
    {"no inode and no block left", 1, false, false, false, false},
    {"no inode and no block left, the archive with a second name", 1, true, false, false, false},
    {"no block left, the archive with a second name", 1, true, true, false, false},
    {"no inode left, but room", 0, false, false, true, true},
};

// Promise: on a disk with no room for the new content, the save never begins to rewrite the
// archive: it stays byte for byte, the run says that its list could not be kept, and the status
// is 1. With no inode left but room enough, the rewrite in place (the last resort) has its room
// reserved first and is whole.
TEST(SharedDirectory, AFullDiskKeepsTheOldFileWhole) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to mount a small file system";
  // 16 games fill one page; the 17th needs another.
  const std::string old_games = numbered_games(16);
  for (const FullCase& c : kFullCases) {
    SCOPED_TRACE(c.what);
    // With neither a block nor an inode, only the room reserved before a rewrite in place keeps
    // the old file whole, and wine reserves none (FileAllocationInfo is not implemented there).
    if (windows_mode() && !c.second_name && !c.inodes_left && !c.blocks_left) continue;
    SmallDisk disk("size=64k,nr_inodes=32,mode=0755");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    write_file(disk.dir / "games.dat", old_games);
    write_file(disk.dir / "prev.dat", kPrevs);
    if (c.second_name) {
      ASSERT_EQ(::link((disk.dir / "games.dat").c_str(), (disk.dir / "copia").c_str()), 0);
    }
    if (!c.blocks_left) disk.use_up_blocks();
    if (!c.inodes_left) disk.use_up_inodes();
    const std::vector<std::string> names = list_directory(disk.dir.path);
    RunResult r = run(disk.dir.path, kAddMyst);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(read_file(disk.dir / "games.dat") == (c.saved ? old_games + kMyst : old_games));
    EXPECT_EQ(read_file(disk.dir / "prev.dat"), kPrevs);
    if (c.second_name) {
      EXPECT_TRUE(read_file(disk.dir / "copia") == read_file(disk.dir / "games.dat"));
    }
    EXPECT_EQ(list_directory(disk.dir.path), names);
    if (c.saved) {
      EXPECT_NE(r.err.find("games.dat was rewritten in place"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("vekarchive: games.dat was left as it is ("), std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("this run's list could not be saved beside it"), std::string::npos)
          << r.err;
    }
  }
  VEKARCHIVE_SKIP_ON_WINDOWS("a full disk's rewrite in place, whose room wine does not reserve");
}

// Promise: where the room for the journal cannot be reserved, an archive with a second name is
// left byte for byte, under both names, and the run's list goes to a side file, named, with
// status 1.
TEST(SharedDirectory, NoRoomForTheJournalKeepsTheListBeside) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "the rewrite in place through a journal, vouched for by an extended attribute");
  ArchiveDir a(kGames, kPrevs);
  ASSERT_EQ(::link((a.dir / "games.dat").c_str(), (a.dir / "copia").c_str()), 0);
  RunResult r = run(a.dir.path, kAddMyst, fault_options("VEKARCHIVE_FAIL_RESERVE=1"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
  EXPECT_EQ(read_file(a.dir / "copia"), kGames);
  std::vector<std::string> side = named(a.dir, "games.dat.unsaved-");
  ASSERT_EQ(side.size(), 1u) << r.err;
  EXPECT_EQ(read_file(a.dir / side[0]), kGames + kMyst);
  EXPECT_EQ(r.err,
            "vekarchive: games.dat was left as it is (no room for the journal of its new content: "
            "No space left on device); this run's list is in " +
                side[0] + "\r\n");
  EXPECT_TRUE(named(a.dir, ".games.dat.vekjournal.").empty());
}

// ---------------------------------------------------------------------------------------------
// The last moment of the save.

struct Stopped {
  RunResult run;
  bool acted = false;  // the stop fell where `act` wanted it, and `act` did its work
};

// Runs the fault build with `input`, stopped just before its k-th change to the disk; there
// `act` looks at the directory and may change it, then the run goes on to its end.
Stopped run_stopped_at(const TempDir& dir, const std::string& input, int k,
                       const std::function<bool()>& act) {
  TempDir scratch;
  write_file(scratch / "in", input);
  Stopped result;
  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    int in = ::open((scratch / "in").c_str(), O_RDONLY);
    int out = ::open((scratch / "out").c_str(), O_WRONLY | O_CREAT, 0644);
    int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(dir.path.c_str()) != 0)
      ::_exit(126);
    std::string stop = "VEKARCHIVE_STOP_AT=" + std::to_string(k);
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, stop.data(), nullptr};
    std::string executable = kFaultsExecutable;
    char* argv[] = {executable.data(), nullptr};
    ::execve(executable.c_str(), argv, envp);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (WIFSTOPPED(status)) {
    result.acted = act();
    ::kill(pid, SIGCONT);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  result.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.run.out = read_file(scratch / "out");
  result.run.err = read_file(scratch / "err");
  return result;
}

// Promise: a record that another program appends to games.dat after the save has written its
// new file (a temporary one, or the journal of an archive with a second name) and before that
// file takes the archive's place is never lost: the archive keeps it, the run's list goes to a
// side file, both are named, and the status is 1.
TEST(SharedDirectory, ARecordAppendedWhileTheSaveSyncsIsKept) {
  VEKARCHIVE_SKIP_ON_WINDOWS("a run stopped (SIGSTOP) at a step of its save");
  const std::string appended = game_record("9", "1999", "8", "Appended");
  for (bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "through the journal" : "through a temporary file");
    bool found = false;
    for (int k = 1; k < 20 && !found; ++k) {
      ArchiveDir a(kGames, kPrevs);
      if (second_name) {
        ASSERT_EQ(::link((a.dir / "games.dat").c_str(), (a.dir / "copia").c_str()), 0);
      }
      const std::string mark = second_name ? ".games.dat.vekjournal." : ".games.dat.vektmp.";
      // The stop that falls once the new file holds the whole new list.
      auto append_when_written = [&] {
        std::vector<std::string> made = named(a.dir, mark);
        if (made.size() != 1 || read_file(a.dir / made[0]).size() < kGames.size() + kMyst.size())
          return false;
        int fd = ::open((a.dir / "games.dat").c_str(), O_WRONLY | O_APPEND);
        bool written = fd >= 0 && ::write(fd, appended.data(), appended.size()) ==
                                      static_cast<ssize_t>(appended.size());
        return ::close(fd) == 0 && written;
      };
      Stopped s = run_stopped_at(a.dir, kAddMyst, k, append_when_written);
      if (!s.acted) continue;
      found = true;
      EXPECT_EQ(s.run.status, 1) << s.run.err;
      EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + appended);
      std::vector<std::string> side = named(a.dir, "games.dat.unsaved-");
      ASSERT_EQ(side.size(), 1u) << s.run.err;
      EXPECT_EQ(read_file(a.dir / side[0]), kGames + kMyst);
      EXPECT_EQ(s.run.err,
                "vekarchive: games.dat was left as it is (it was changed by another "
                "program); this run's list is in " +
                    side[0] + "\r\n");
      EXPECT_TRUE(named(a.dir, mark).empty());
    }
    EXPECT_TRUE(found);
  }
}

// Promise: where the directory's default ACL would let a second user write every new file, the
// journal of a save lets nobody in who may not write the archive: that user, trying it at every
// step of the save, never opens it for writing, and the owner's records are saved whole.
TEST(SharedDirectory, ADefaultAclGivesTheJournalToNobodyElse) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "POSIX ACLs and the rewrite in place through a journal, vouched for by an extended "
      "attribute");
  if (!running_as_root()) GTEST_SKIP() << "needs root and two users";
  int steps_with_a_journal = 0;
  for (int k = 1; k < 40; ++k) {
    SCOPED_TRACE(testing::Message() << "stopped at step " << k);
    ArchiveDir a(kGames, kPrevs);
    ASSERT_EQ(::chmod(a.dir.path.c_str(), 0755), 0);
    ASSERT_TRUE(tool({"setfacl", "-d", "-m", "u:65533:rw", a.dir.path}));
    ASSERT_EQ(::link((a.dir / "games.dat").c_str(), (a.dir / "copia").c_str()), 0);
    bool stopped_with_journal = false;
    auto race = [&] {
      std::vector<std::string> made = named(a.dir, ".games.dat.vekjournal.");
      if (made.empty()) return false;
      stopped_with_journal = true;
      const std::string path = a.dir / made[0];
      const std::string theirs = game_record("6", "2006", "1", "Theirs");
      return !as_user(kOtherUser, {kOtherUser}, [&] {
        int fd = ::open(path.c_str(), O_WRONLY);
        bool written = fd >= 0 && ::write(fd, theirs.data(), theirs.size()) > 0;
        if (fd >= 0) ::close(fd);
        return written;
      });
    };
    Stopped s = run_stopped_at(a.dir, kAddMyst, k, race);
    if (s.run.status == 0 && !stopped_with_journal && k > 10) break;
    if (!stopped_with_journal) continue;
    ++steps_with_a_journal;
    EXPECT_TRUE(s.acted) << "the second user wrote the journal";
    EXPECT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);
    EXPECT_EQ(read_file(a.dir / "copia"), kGames + kMyst);
  }
  EXPECT_GT(steps_with_a_journal, 0);
}

// ---------------------------------------------------------------------------------------------
// Locks that only a writer of the archive can take.

// Another user's process that holds what it could take, while it lives: an flock on the
// directory (anyone who can read it may take one) and a read lock on games.dat (anyone who can
// read the file may). `write_lock_refused`: the write lock of a run was not to be had by it.
struct StrangersLocks {
  pid_t pid = -1;
  int go = -1;
  bool write_lock_refused = false;
  StrangersLocks(const TempDir& dir, unsigned user) {
    int ready[2], wait[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(wait[1]);
      gid_t group = user;
      if (::setgroups(1, &group) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
      int directory = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
      int file = ::open((dir / "games.dat").c_str(), O_RDONLY);
      struct flock lock {};
      lock.l_whence = SEEK_SET;
      lock.l_type = F_WRLCK;
      char refused = ::fcntl(file, F_OFD_SETLK, &lock) != 0 ? 'r' : 'w';
      lock.l_type = F_RDLCK;
      if (directory < 0 || ::flock(directory, LOCK_EX | LOCK_NB) != 0 ||
          ::fcntl(file, F_OFD_SETLK, &lock) != 0 || ::write(ready[1], &refused, 1) != 1)
        ::_exit(1);
      char c;
      while (::read(wait[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(wait[0]);
    go = wait[1];
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) pid = -1;
    write_lock_refused = c == 'r';
    ::close(ready[0]);
  }
  ~StrangersLocks() {
    ::close(go);
    if (pid > 0) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

// Promise: another user who can only read the archive cannot take its lock, and keeps no run
// out with the locks that they can take (an flock on the directory, a read lock on the file):
// the owner's run names the read lock in one line, goes on, saves, and ends 0.
TEST(SharedDirectory, ALockThatAReaderCanTakeKeepsNoRunOut) {
  VEKARCHIVE_SKIP_ON_WINDOWS("the POSIX locks of a Linux process, of which wine makes its own");
  if (!running_as_root()) GTEST_SKIP() << "needs root and a second user";
  ArchiveDir a(kGames, kPrevs);
  ASSERT_EQ(::chmod(a.dir.path.c_str(), 0755), 0);
  StrangersLocks stranger(a.dir, kNobody);
  ASSERT_GT(stranger.pid, 0) << "the other user could not take their locks";
  EXPECT_TRUE(stranger.write_lock_refused);
  RunResult r = run(a.dir.path, kAddMyst);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vekarchive: games.dat: a read lock of another program (process " +
                       std::to_string(stranger.pid) + " " +
                       std::string(program_invocation_short_name).substr(0, 15) +
                       ", user nobody) is held on it, which keeps no run out (no "
                       "run takes one): this run goes on without a lock on the file\r\n");
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);
}

// Promise: in a directory that cannot be listed or opened (mode 0333), two runs are kept
// apart all the same: the second, started while the first is stopped in its save, says so,
// shows nothing and changes nothing, and the first ends its save (which cannot sync such a
// directory, and says so).
TEST(SharedDirectory, TwoRunsInADirectoryThatCannotBeReadAreKeptApart) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "a directory's POSIX permission bits, and a run stopped (SIGSTOP) in its save");
  if (!running_as_root()) GTEST_SKIP() << "needs root to run as another user";
  TempDir bin;
  hand_to_nobody(bin);
  RunOptions second = as(kNobody, kNobody, {kNobody}, bin, kExecutable);
  const std::string first = copy_executable(bin, kFaultsExecutable);
  TempDir shared;
  for (const char* name : {"games.dat", "prev.dat"}) {
    write_file(shared / name, name == std::string("games.dat") ? kGames : kPrevs);
    ASSERT_EQ(::chown((shared / name).c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chown(shared.path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(shared.path.c_str(), 0333), 0);
  TempDir scratch;
  write_file(scratch / "in", kAddMyst + "0\n");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int in = ::open((scratch / "in").c_str(), O_RDONLY);
    int out = ::open((scratch / "out").c_str(), O_WRONLY | O_CREAT, 0666);
    gid_t group = kNobody;
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
        ::setgroups(1, &group) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
        ::chdir(shared.path.c_str()) != 0)
      ::_exit(126);
    char stop[] = "VEKARCHIVE_STOP_AT=1";
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, stop, nullptr};
    std::string executable = first;
    char* argv[] = {executable.data(), nullptr};
    ::execve(executable.c_str(), argv, envp);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  RunResult refused = run(shared.path, "0\n", second);
  ::kill(pid, SIGCONT);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(
      refused.err.rfind("vekarchive: the archive in this directory is in use by another run", 0),
      0u)
      << refused.err;
  // The directory cannot be opened to sync it, which the first run says, with status 1.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(read_file(scratch / "out").find("games.dat was saved"), std::string::npos);
  EXPECT_EQ(read_file(shared / "games.dat"), kGames + kMyst);
}

}  // namespace

// Promise: a listing named in a directory that another user may write never reaches the
// archive, however that user swaps the name between a file of theirs and a link to games.dat:
// each export writes the file it opened and checked, or refuses, and games.dat and prev.dat
// stay byte for byte as they were, through thousands of exports in one run.
TEST(SharedDirectory, AListingNameSwappedForALinkToTheArchiveNeverReachesIt) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a second user";
  ArchiveDir a(kGames, kPrevs);
  ASSERT_EQ(::chmod(a.dir.path.c_str(), 0755), 0);
  const std::string shared = a.dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 02775), 0);
  ASSERT_EQ(::chown(shared.c_str(), kOtherUser, kSharedGroup), 0);
  constexpr int kExports = 3000;
  std::string exports = input({"3"});
  for (int i = 0; i < kExports; ++i)
    exports += input({"1", "shared/x", "3"});
  exports += input({"0"});  // the input ends at the main menu: nothing is saved over the archive
  NameFlipper flipper(kOtherUser, shared + "/x", "../games.dat");
  ASSERT_TRUE(flipper.started);
  RunResult r = run(a.dir.path, exports);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
  EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
  const std::string refused =
      "vekarchive: listing shared/x is the archive file games.dat, which a listing may not "
      "overwrite\r\n";
  const std::string end = "\r\nvekarchive: end of input; stopping without saving\r\n";
  ASSERT_TRUE(r.err.size() >= end.size() && r.err.ends_with(end)) << r.err.substr(0, 400);
  std::size_t refusals = 0;
  for (std::size_t at = 0; at < r.err.size() - end.size(); at += refused.size(), ++refusals)
    ASSERT_EQ(r.err.compare(at, refused.size(), refused), 0) << r.err.substr(at, 200);
  // Both sides of the swap were met: some exports found the link, others the file.
  EXPECT_GT(refusals, 0u);
  EXPECT_LT(refusals, static_cast<std::size_t>(kExports));
}
