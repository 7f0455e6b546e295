// What no run may do to the archive, whatever surrounds it: closed standard streams, a second
// run, another user or program changing the directory while the run waits, links of every kind,
// archives of other owners, a kill at any step of a rewrite in place, memory that runs out at
// any allocation, a non-blocking standard input, and names that lead to FIFOs. Each test names
// the promise it checks; runs that must meet are sequenced by what they show, never by waiting.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.h"
#include "support/live_run.h"

namespace {

using namespace harness;

constexpr std::size_t kGame = 248;

const std::string kGames =
    game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "7", "Doom");
const std::string kPrevs = prev_record("5", "1992", "Quake");
// The game that kAddMyst enters, from the main menu back to it.
const std::string kMyst = game_record("8", "1993", "6", "Myst");
const std::string kAddMyst = input({"1", "1", "8", "1993", "1", "Myst", "6", "0"});

// The refusal of a second run, naming the run that holds the archive and its user.
std::string in_use_by(pid_t pid) {
  const passwd* user = ::getpwuid(::geteuid());
  return "vekarchive: the archive in this directory is in use by another run (process " +
         std::to_string(pid) + " vekarchive, user " + (user != nullptr ? user->pw_name : "?") +
         "); nothing was changed\r\n";
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The files that a save which could not replace games.dat left beside it.
std::vector<std::string> side_files(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_directory(dir.path))
    if (name.rfind("games.dat.unsaved-", 0) == 0) found.push_back(name);
  return found;
}

// The journals beside games.dat, by the mark their names bear.
std::vector<std::string> journals(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_directory(dir.path))
    if (name.rfind(".games.dat.vekjournal.", 0) == 0) found.push_back(name);
  return found;
}

// Does `action` as the unprivileged user, in a child process of its own; true when it succeeded.
template <typename Action>
bool as_nobody(Action action) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(126);
    ::_exit(action() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------------------------
// Runs that the test talks with while they go (support/live_run.h), and what they create.

// The names that are created in a directory, as the system reports them.
class Creations {
 public:
  explicit Creations(const std::string& directory) : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, directory.c_str(), IN_CREATE) < 0)
      throw std::runtime_error("inotify failed");
  }
  ~Creations() { ::close(fd_); }
  Creations(const Creations&) = delete;
  Creations& operator=(const Creations&) = delete;

  // Waits until `name` is created; false when it did not come for too long.
  bool wait_for(const std::string& name) {
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, kQuietMilliseconds) <= 0) return false;
      char events[4096];
      ssize_t n = ::read(fd_, events, sizeof events);
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        inotify_event event{};
        std::memcpy(&event, events + at, sizeof event);
        const char* created = events + at + sizeof event;
        if (event.len > 0 && name == created) return true;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
  }

 private:
  int fd_;
};

// ---------------------------------------------------------------------------------------------
// Closed standard streams.

struct ClosedCase {
  const char* what;
  std::vector<int> closed;
};

const ClosedCase kClosedCases[] = {
    {"standard output closed", {1}},
    {"standard error closed", {2}},
    {"both closed", {1, 2}},
};

// Promise: a stream that the run was started without lends its number to no file, so nothing
// meant for the screen or for standard error lands in the archive files or in a listing.
TEST(DataSafety, ClosedStandardStreamsLendTheirNumbersToNoFile) {
  for (const ClosedCase& c : kClosedCases) {
    ArchiveDir a(kGames, kPrevs);
    Creations created(a.dir.path);
    LiveOptions options;
    options.closed = c.closed;
    LiveRun session(a.dir.path, options);
    // The month follows once the listing exists: the run then shows its prompt, and reads,
    // while the listing is open.
    session.type(kAddMyst + input({"3", "1", "lista"}));
    ASSERT_TRUE(created.wait_for("lista")) << c.what;
    session.type(input({"8", "0", "0"}));
    RunResult r = session.finish();
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst) << c.what;
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs) << c.what;
    EXPECT_EQ(read_file(a.dir / "lista"), lines({"", "8", "1993", "Myst", "6", ""})) << c.what;
  }
}

// Promise: with standard output closed, the screen shown before a report at the load never
// goes into the archive file that is open at that moment.
TEST(DataSafety, ClosedStandardOutputNeverWritesIntoTheOpenArchive) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "games.dat").c_str(), 0755), 0);  // reported at the load
  write_file(dir / "prev.dat", kPrevs);
  LiveOptions options;
  options.closed = {1};
  LiveRun session(dir.path, options);
  session.type("0\n");
  RunResult r = session.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("games.dat"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "prev.dat"), kPrevs);
}

// ---------------------------------------------------------------------------------------------
// One run per archive.

// Promise: while a run holds an archive, a second run on it, from the same directory or through
// links to its files, says so at once, shows nothing and changes nothing; the first run goes on
// and saves, and leaves no lock behind.
TEST(DataSafety, OneRunPerArchive) {
  for (bool through_links : {false, true}) {
    SCOPED_TRACE(through_links ? "the second run through links" : "in the same directory");
    ArchiveDir a(kGames, kPrevs);
    TempDir links;
    std::string second = a.dir.path;
    if (through_links) {
      ASSERT_EQ(::symlink((a.dir / "games.dat").c_str(), (links / "games.dat").c_str()), 0);
      ASSERT_EQ(::symlink((a.dir / "prev.dat").c_str(), (links / "prev.dat").c_str()), 0);
      second = links.path;
    }
    LiveRun first(a.dir.path);
    ASSERT_TRUE(first.shows(banner() + main_menu()));
    RunOptions quick;
    quick.timeout_seconds = 20;
    RunResult refused = run(second, "0\n", quick);
    EXPECT_FALSE(refused.timed_out);
    EXPECT_EQ(refused.out, "");
    if (windows_mode()) {
      // Windows names the holder where its Restart Manager can tell (not under wine), by its
      // own process id.
      EXPECT_TRUE(std::regex_match(
          refused.err,
          std::regex("vekarchive: the archive in this directory is in use by another run"
                     "( \\(process [0-9]+ vekarchive, user [^)]+\\))?; nothing was changed\r\n")))
          << refused.err;
    } else {
      EXPECT_EQ(refused.err, in_use_by(first.pid()));
    }
    EXPECT_EQ(refused.status, 1);

    first.type(kAddMyst + "0\n");
    RunResult r = first.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);

    RunResult next = run(second, "0\n", quick);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
    if (through_links) {
      EXPECT_EQ(list_directory(links.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
      EXPECT_TRUE(S_ISLNK(status_of(links / "games.dat").st_mode));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The save replaces only the file that the run loaded.

// Promise: a link that another user plants at games.dat while the run waits (in a directory
// where anyone may create) is never followed by the save: the file it leads to is untouched,
// the link stays, and the run's list goes to a new file of its own beside it, reported.
TEST(DataSafety, ALinkPlantedByAnotherUserIsNeverFollowedByTheSave) {
  if (!running_as_root()) GTEST_SKIP() << "needs root and a second user who plants the link";
  TempDir shared, elsewhere;
  ASSERT_EQ(::chmod(shared.path.c_str(), 01777), 0);
  const std::string victim = elsewhere / "victim";
  write_file(victim, "root's own bytes");
  const ino_t victim_inode = status_of(victim).st_ino;

  LiveRun session(shared.path);
  ASSERT_TRUE(session.shows(banner() + main_menu()));
  ASSERT_TRUE(
      as_nobody([&] { return ::symlink(victim.c_str(), (shared / "games.dat").c_str()) == 0; }));
  session.type(kAddMyst + "0\n");
  RunResult r = session.finish();

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(victim), "root's own bytes");
  EXPECT_EQ(status_of(victim).st_ino, victim_inode);
  EXPECT_TRUE(S_ISLNK(status_of(shared / "games.dat").st_mode));
  std::vector<std::string> side = side_files(shared);
  ASSERT_EQ(side.size(), 1u) << r.err;
  EXPECT_TRUE(
      std::regex_match(side[0], std::regex(R"(games\.dat\.unsaved-\d{8}-\d{6}-[a-z2-7]{8})")))
      << side[0];
  EXPECT_TRUE(S_ISREG(status_of(shared / side[0]).st_mode));
  EXPECT_EQ(read_file(shared / side[0]), kMyst);
  EXPECT_NE(r.err.find("games.dat "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(side[0]), std::string::npos) << r.err;
}

// Promise: names of side files that another user creates in advance, for every second of the
// next two minutes, cannot keep the run's list from being kept, and the name said is the file
// that holds it. Planted: the names a side file had before it took a random part, and, as a
// link to a file of someone else's, the name that the run's first draw (made zeros by the fault
// switch, as a guess would come out) gives; the run passes over them all and follows no link.
TEST(DataSafety, SideFileNamesTakenInAdvanceCannotKeepTheListFromBeingKept) {
  TempDir dir, elsewhere;
  RunOptions options = unprivileged_options(dir, kFaultsExecutable);
  options.environment = {"TZ=UTC", "VEKARCHIVE_ZERO_RANDOM=1"};
  write_file(dir / "games.dat", kGames);
  write_file(dir / "prev.dat", kPrevs);
  give_to_runner(dir / "games.dat");
  give_to_runner(dir / "prev.dat");
  ASSERT_EQ(::chmod((dir / "games.dat").c_str(), 0444), 0);
  const std::string victim = elsewhere / "victim";
  write_file(victim, "someone's bytes");

  std::vector<std::string> planted;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 120; ++t) {
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string dated = std::string("games.dat.unsaved-") + stamp;
    planted.push_back(dated);
    for (int n = 2; n <= 100; ++n)
      planted.push_back(dated + "-" + std::to_string(n));
    for (const std::string& name : std::vector<std::string>(planted.end() - 100, planted.end()))
      write_file(dir / name, "");
    planted.push_back(dated + "-aaaaaaaa");
    ASSERT_EQ(::symlink(victim.c_str(), (dir / planted.back()).c_str()), 0);
  }

  RunResult r = run(dir.path, kAddMyst + "0\n", options);
  EXPECT_EQ(r.status, 1);
  std::smatch said;
  ASSERT_TRUE(std::regex_match(
      r.err, said,
      std::regex("vekarchive: games\\.dat can be read but not written \\(Permission denied\\): "
                 "changes to it cannot be saved there\r\n"
                 "vekarchive: games\\.dat was left as it is \\(it can be read but not written\\); "
                 "this run's list is in (games\\.dat\\.unsaved-\\d{8}-\\d{6}-[a-z2-7]{8})\r\n")))
      << r.err;
  const std::string side = said[1].str();
  EXPECT_EQ(std::find(planted.begin(), planted.end(), side), planted.end()) << side;
  EXPECT_TRUE(S_ISREG(status_of(dir / side).st_mode));
  EXPECT_EQ(read_file(dir / side), kGames + kMyst);
  EXPECT_EQ(side_files(dir).size(), planted.size() + 1);
  EXPECT_EQ(read_file(victim), "someone's bytes");
  for (const std::string& name : planted) {
    struct stat info = status_of(dir / name);
    EXPECT_TRUE(S_ISLNK(info.st_mode) || info.st_size == 0) << name;
  }
  ::chmod((dir / "games.dat").c_str(), 0644);
  EXPECT_EQ(read_file(dir / "games.dat"), kGames);
}

struct ReplacedCase {
  const char* what;
  std::string answers;
  int status;
  bool side_file;
};

const ReplacedCase kReplacedCases[] = {
    {"a changed list goes beside it", kAddMyst + "0\n", 1, true},
    {"an unchanged list leaves it alone", "0\n", 0, false},
};

// Promise: a file that another program renames over games.dat during the run is left as it
// is: a changed list goes to a new file beside it, an unchanged one is written nowhere.
TEST(DataSafety, AFileRenamedOverTheArchiveDuringTheRunIsLeftAsItIs) {
  const std::string other = game_record("1", "2000", "5", "Other");
  for (const ReplacedCase& c : kReplacedCases) {
    ArchiveDir a(kGames, kPrevs);
    LiveRun session(a.dir.path);
    ASSERT_TRUE(session.shows(banner() + main_menu())) << c.what;
    write_file(a.dir / "other.new", other);
    ASSERT_EQ(::rename((a.dir / "other.new").c_str(), (a.dir / "games.dat").c_str()), 0);
    session.type(c.answers);
    RunResult r = session.finish();
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(read_file(a.dir / "games.dat"), other) << c.what;
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs) << c.what;
    std::vector<std::string> side = side_files(a.dir);
    ASSERT_EQ(side.size(), c.side_file ? 1u : 0u) << c.what;
    if (c.side_file) {
      EXPECT_EQ(read_file(a.dir / side[0]), kGames + kMyst) << c.what;
      EXPECT_NE(r.err.find("games.dat "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(side[0]), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "") << c.what;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Temporary files and names.

// Promise: a temporary file that an interrupted save left goes at the start of the next run,
// also when that run's own save then fails.
TEST(DataSafety, AStrayTemporaryGoesEvenWhenTheSaveThenFails) {
  VEKARCHIVE_SKIP_ON_WINDOWS("a file size limit (RLIMIT_FSIZE) of the run's process");
  ArchiveDir a(kGames, kPrevs);
  write_file(a.dir / ".games.dat.vektmp.AbC123", "half a save");
  RunOptions options;
  options.file_size_limit = kGames.size() + kGame / 2;  // the new file of three games is larger
  RunResult r = run(a.dir.path, kAddMyst + "0\n", options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vekarchive: games.dat was not saved: write failed: File too large\r\n");
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
  EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

// Promise: a link to a file whose name is too long to take the temporary file's marks whole is
// still saved by a rename (a new file beside the target), with nothing to report.
TEST(DataSafety, ALinkToANameOf250BytesIsSavedByARename) {
  VEKARCHIVE_SKIP_ON_WINDOWS("symbolic links, which wine shows as the files they lead to");
  ArchiveDir a(kGames, kPrevs);
  const std::string target(250, 'n');
  ASSERT_EQ(::rename((a.dir / "games.dat").c_str(), (a.dir / target).c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), (a.dir / "games.dat").c_str()), 0);
  const ino_t before = status_of(a.dir / target).st_ino;
  RunResult r = run(a.dir.path, kAddMyst + "0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(a.dir / target), kGames + kMyst);
  EXPECT_NE(status_of(a.dir / target).st_ino, before);
  EXPECT_TRUE(S_ISLNK(status_of(a.dir / "games.dat").st_mode));
  EXPECT_EQ(list_directory(a.dir.path),
            (std::vector<std::string>{"games.dat", target, "prev.dat"}));
}

// ---------------------------------------------------------------------------------------------
// Owner, group and hard links.

// Promise: root's save gives the new file the old one's owner, group and permission bits.
TEST(DataSafety, TheNewFileKeepsTheOwnerGroupAndMode) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "POSIX owners, groups and modes (a save there keeps the security descriptor)");
  if (!running_as_root()) GTEST_SKIP() << "only root can hand the archive to another user";
  ArchiveDir a(kGames, kPrevs);
  ASSERT_EQ(::chown((a.dir / "games.dat").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod((a.dir / "games.dat").c_str(), 0664), 0);
  RunResult r = run(a.dir.path, kAddMyst + "0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);
  struct stat info = status_of(a.dir / "games.dat");
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
}

// Promise: where the run cannot give a new file the old one's owner (a group-shared archive of
// another user), the file is rewritten in place, through a journal that is gone afterwards:
// the same file, the same owner, the new content, nothing to report.
TEST(DataSafety, AnArchiveSharedByGroupIsRewrittenInPlaceThroughTheJournal) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "POSIX groups and the rewrite in place through a journal, vouched for by an extended "
      "attribute");
  if (!running_as_root()) GTEST_SKIP() << "needs root's archive shared with a second user";
  TempDir bin;
  hand_to_nobody(bin);
  RunOptions options;
  options.executable = copy_executable(bin);
  options.unprivileged = true;
  ArchiveDir a(kGames, kPrevs);
  ASSERT_EQ(::chown(a.dir.path.c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(a.dir.path.c_str(), 0775), 0);
  for (const char* name : {"games.dat", "prev.dat"}) {
    ASSERT_EQ(::chown((a.dir / name).c_str(), 0, kNobody), 0);
    ASSERT_EQ(::chmod((a.dir / name).c_str(), 0664), 0);
  }
  const ino_t before = status_of(a.dir / "games.dat").st_ino;
  RunResult r = run(a.dir.path, kAddMyst + "0\n", options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);
  struct stat info = status_of(a.dir / "games.dat");
  EXPECT_EQ(info.st_ino, before);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

// Promise: every hard link of the archive shows the saved content.
TEST(DataSafety, AnotherHardLinkOfTheArchiveSeesTheNewContent) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "the rewrite in place through a journal, vouched for by an extended attribute, which "
      "keeps a second name of the archive");
  ArchiveDir a(kGames, kPrevs);
  ASSERT_EQ(::link((a.dir / "games.dat").c_str(), (a.dir / "copia").c_str()), 0);
  RunResult r = run(a.dir.path, kAddMyst + "0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);
  EXPECT_EQ(read_file(a.dir / "copia"), kGames + kMyst);
  EXPECT_EQ(list_directory(a.dir.path),
            (std::vector<std::string>{"copia", "games.dat", "prev.dat"}));
}

std::string numbered_titles(int count) {
  std::string games;
  for (int i = 0; i < count; ++i)
    games += game_record("m", "1994", "7", "Gioco " + std::to_string(i));
  return games;
}

// Promise: a kill at any step of a rewrite in place (a file with another hard link, of two
// blocks, whose every record moves) leaves, after the next run, the file and its other link
// wholly old or wholly new and no journal or temporary file; the next run finishes a rewrite
// whose journal was complete, and says so.
TEST(DataSafety, AKillAtEveryStepOfARewriteInPlaceLeavesTheFileOldOrNew) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "the rewrite in place through a journal, vouched for by an extended attribute");
  const std::string old_games = numbered_titles(6000);  // 1.5 MB
  const std::string new_games = old_games.substr(kGame);
  const std::string finished =
      "vekarchive: games.dat: the save that an interrupted run had begun was finished\r\n";
  const std::vector<std::string> names = {"copia", "games.dat", "prev.dat"};
  int finished_by_the_next_run = 0;
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE(testing::Message() << "killed at step " << k);
    ArchiveDir a(old_games, kPrevs);
    ASSERT_EQ(::link((a.dir / "games.dat").c_str(), (a.dir / "copia").c_str()), 0);
    RunResult killed = run(a.dir.path, input({"5", "1", "Gioco 0", "s", "0", "0"}),
                           fault_options("VEKARCHIVE_KILL_AT=" + std::to_string(k)));
    if (killed.status == 0) {
      // Past the last step the kill never falls: the rewrite is whole.
      EXPECT_EQ(read_file(a.dir / "games.dat"), new_games);
      EXPECT_EQ(read_file(a.dir / "copia"), new_games);
      EXPECT_EQ(list_directory(a.dir.path), names);
      EXPECT_GT(k, 5);
      break;
    }
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    const bool new_at_the_kill = read_file(a.dir / "games.dat") == new_games;
    const bool journal_left = !journals(a.dir).empty();

    RunResult next = run(a.dir.path, "0\n");
    EXPECT_EQ(next.status, 0) << next.err;
    const std::string after = read_file(a.dir / "games.dat");
    ASSERT_TRUE(after == old_games || after == new_games);
    EXPECT_EQ(read_file(a.dir / "copia"), after);
    EXPECT_EQ(list_directory(a.dir.path), names);
    // A journal left whole is finished, and said; one left in the making goes silently.
    const bool finished_now = after == new_games && !new_at_the_kill;
    finished_by_the_next_run += finished_now ? 1 : 0;
    if (finished_now) {
      EXPECT_EQ(next.err, finished);
    } else if (journal_left) {
      // One that no mark names (the kill fell before the copy, or after its mark was gone)
      // goes, and is said.
      EXPECT_TRUE(next.err.empty() || next.err == finished ||
                  next.err.find(", left by an earlier run, was not used: the file carries no "
                                "mark of a save in progress; it was removed\r\n") !=
                      std::string::npos)
          << next.err;
    } else {
      EXPECT_EQ(next.err, "");
    }
    EXPECT_TRUE(next.err.empty() || after == new_games || journal_left);
  }
  EXPECT_GT(finished_by_the_next_run, 0);
  std::printf(
      "[data safety] a kill at each of %d steps of a rewrite in place: %d finished by the "
      "next run; mixed, or a journal left: none unless reported above\n",
      k - 1, finished_by_the_next_run);
}

// ---------------------------------------------------------------------------------------------
// Standard input left non-blocking.

struct Exchange {
  const char* screen;  // what stands when the run waits
  const char* answer;
};

const Exchange kEntryExchanges[] = {
    {"# ", "1"},
    {"# ", "1"},
    {"Mese:# ", "8"},
    {"Anno:# ", "1993"},
    {"Inserire quanti giochi si vogliono memorizzare: ", "1"},
    {"Inserire il nome del gioco: ", "Myst"},
    {"Inserire il voto del gioco: ", "6"},
    {"# ", "0"},
    {"# ", "0"},
};

// Promise: a standard input that another program left non-blocking is waited on like any
// other: each answer typed only once its prompt stands is read, and the run saves.
TEST(DataSafety, ANonBlockingStandardInputIsWaitedOn) {
  ArchiveDir a(kGames, kPrevs);
  LiveOptions options;
  options.nonblocking_input = true;
  LiveRun session(a.dir.path, options);
  for (const Exchange& e : kEntryExchanges) {
    ASSERT_TRUE(session.shows(e.screen)) << e.screen;
    session.type(std::string(e.answer) + "\n");
  }
  RunResult r = session.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);
}

// ---------------------------------------------------------------------------------------------
// A read-only archive.

// Promise: an archive that can be read but not written is loaded (a search finds its games),
// said once at the start, and a run that changes nothing ends normally and writes nothing.
TEST(DataSafety, AReadOnlyArchiveIsLoadedAndAnUnchangedOneLeftAlone) {
  TempDir dir;
  RunOptions options = unprivileged_options(dir);
  write_file(dir / "games.dat", kGames);
  write_file(dir / "prev.dat", kPrevs);
  give_to_runner(dir / "games.dat");
  give_to_runner(dir / "prev.dat");
  ASSERT_EQ(::chmod((dir / "games.dat").c_str(), 0444), 0);
  RunResult r = run(dir.path, input({"2", "1", "Doom", "0", "0"}), options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "vekarchive: games.dat can be read but not written (Permission denied): changes to it "
            "cannot be saved there\r\n");
  EXPECT_NE(r.out.find(game_shown("4", "1991", "7", "Doom")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Il gioco non \x8A in archivio!!!"), std::string::npos);
  EXPECT_EQ(read_file(dir / "games.dat"), kGames);
  EXPECT_TRUE(side_files(dir).empty());
}

// ---------------------------------------------------------------------------------------------
// Memory that runs out at any allocation of the process.

// A file as the sweep finds it after a run.
enum class Outcome { kOld, kNew, kMixed };

Outcome outcome_of(const std::string& content, const std::string& old_content,
                   const std::string& new_content) {
  if (content == old_content) return Outcome::kOld;
  if (content == new_content) return Outcome::kNew;
  return Outcome::kMixed;
}

void PrintTo(Outcome outcome, std::ostream* out) {
  *out << (outcome == Outcome::kOld ? "old" : outcome == Outcome::kNew ? "new" : "MIXED");
}

struct HeapRun {
  long k = 0;  // the allocation that failed
  RunResult run;
  Outcome games = Outcome::kMixed, prev = Outcome::kMixed;
  std::vector<std::string> left;  // temporary files and side files left beside the archive
};

// A short session that adds a game and deletes the preview, so that both files change.
const std::string kHeapInput = kAddMyst + input({"5", "2", "Quake", "s", "0", "0"});

struct HeapSession {
  bool read_only_previews = false;  // prev.dat can be read but not written: its list goes beside
  // The address sanitizer's leak check, where the build has it, left on in the run. It has a test
  // of its own; elsewhere its report would stand among the run's own lines.
  bool leaks_reported = false;
};

HeapRun heap_run(const std::string& variable, const HeapSession& session) {
  TempDir dir;
  RunOptions options = session.read_only_previews ? unprivileged_options(dir, kFaultsExecutable)
                                                  : fault_options(variable);
  options.environment = {variable};
  if (!session.leaks_reported) options.environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  options.timeout_seconds = 20;
  write_file(dir / "games.dat", kGames);
  write_file(dir / "prev.dat", kPrevs);
  if (session.read_only_previews) {
    give_to_runner(dir / "games.dat");
    give_to_runner(dir / "prev.dat");
    ::chmod((dir / "prev.dat").c_str(), 0444);
  }
  HeapRun result;
  result.run = run(dir.path, kHeapInput, options);
  result.games = outcome_of(read_file(dir / "games.dat"), kGames, kGames + kMyst);
  result.prev = outcome_of(read_file(dir / "prev.dat"), kPrevs, "");
  for (const std::string& name : list_directory(dir.path))
    if (name != "games.dat" && name != "prev.dat" && name != ".vekarchive-under-test")
      result.left.push_back(name);
  return result;
}

// Runs the session once counting its allocations, then once for each allocation failing.
std::vector<HeapRun> sweep_the_heap(const HeapSession& session) {
  HeapRun counted = heap_run("VEKARCHIVE_COUNT_HEAP=1", session);
  std::smatch count;
  const std::regex kCount("heap allocations: (\\d+)\n$");
  EXPECT_TRUE(std::regex_search(counted.run.err, count, kCount)) << counted.run.err;
  std::vector<HeapRun> runs;
  const long allocations = count.empty() ? 0 : std::stol(count[1].str());
  for (long k = 1; k <= allocations; ++k) {
    runs.push_back(heap_run("VEKARCHIVE_FAIL_HEAP=" + std::to_string(k), session));
    runs.back().k = k;
  }
  return runs;
}

// Promise: memory that runs out at any allocation of a session that changes both files ends
// the run with the stop's report and status 203 before any file is replaced, or fails the save
// of one file alone (status 1, that file wholly old and named on standard error), or not at
// all; no file is ever left in between. A run that stops otherwise (a crash) changed nothing.
TEST(DataSafety, ExhaustedMemoryAnywhereNeverCostsARecord) {
  const std::regex kMemoryReports(
      "(vekarchive: (games|prev)\\.dat was not saved: memory ran out\r\n)+");
  int save_failures = 0;
  for (const HeapRun& h : sweep_the_heap({})) {
    SCOPED_TRACE(testing::Message() << "allocation " << h.k << " fails; standard error "
                                    << testing::PrintToString(h.run.err));
    ASSERT_NE(h.games, Outcome::kMixed);
    ASSERT_NE(h.prev, Outcome::kMixed);
    if (h.run.status == 1) {
      ++save_failures;
      EXPECT_TRUE(std::regex_match(h.run.err, kMemoryReports));
      EXPECT_EQ(h.run.err.find("games.dat was not saved") != std::string::npos,
                h.games == Outcome::kOld);
      EXPECT_EQ(h.run.err.find("prev.dat was not saved") != std::string::npos,
                h.prev == Outcome::kOld);
    } else if (h.run.status == 0) {
      EXPECT_EQ(h.games, Outcome::kNew);
      EXPECT_EQ(h.prev, Outcome::kNew);
      EXPECT_EQ(h.run.err, "");
    } else {
      EXPECT_EQ(h.games, Outcome::kOld);
      EXPECT_EQ(h.prev, Outcome::kOld);
      if (h.run.status == 203) {
        EXPECT_NE(h.run.out.find("Run time error  203 at 0x"), std::string::npos);
      }
    }
  }
  EXPECT_GT(save_failures, 0);
}

// Promise: however early memory runs out, the run ends with the stop's report and status 203,
// or fails a save with status 1, or ends normally: it never crashes.
TEST(DataSafety, ExhaustedMemoryBeforeTheBannerStopsWith203) {
  for (const HeapRun& h : sweep_the_heap({})) {
    EXPECT_TRUE(h.run.status == 0 || h.run.status == 1 || h.run.status == 203)
        << "allocation " << h.k << " fails: status " << h.run.status << "\n"
        << h.run.err;
  }
}

// Promise: a save that memory stops on its way removes its temporary file.
TEST(DataSafety, ExhaustedMemoryDuringTheSaveLeavesNoTemporaryFile) {
  for (const HeapRun& h : sweep_the_heap({})) {
    EXPECT_TRUE(h.left.empty()) << "allocation " << h.k << " fails: " << h.left.front();
  }
}

// Promise: where the previews' list goes to a side file (prev.dat read-only), memory that runs
// out after games.dat was replaced fails that save alone; status 203 comes only while both
// files are as at start, with no side file.
TEST(DataSafety, ExhaustedMemoryWhileAListGoesBesideItsFile) {
  for (const HeapRun& h : sweep_the_heap({.read_only_previews = true})) {
    SCOPED_TRACE(testing::Message() << "allocation " << h.k << " fails");
    ASSERT_NE(h.games, Outcome::kMixed);
    EXPECT_EQ(h.prev, Outcome::kOld);
    if (h.run.status == 203) {
      EXPECT_EQ(h.games, Outcome::kOld);
      EXPECT_TRUE(h.left.empty()) << h.left.front();
    }
  }
}

// Promise: a run that memory stops on its way leaves nothing allocated or open behind it, as the
// address sanitizer's leak check sees it.
TEST(DataSafety, ExhaustedMemoryLeavesNothingBehind) {
#ifndef VEKARCHIVE_UNDER_ASAN
  GTEST_SKIP() << "leaks show only under the address sanitizer";
#endif
  for (bool read_only_previews : {false, true}) {
    for (const HeapRun& h : sweep_the_heap({read_only_previews, true})) {
      EXPECT_EQ(h.run.err.find("LeakSanitizer"), std::string::npos)
          << "allocation " << h.k << " fails\n"
          << h.run.err;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Two names of one file, and a listing FIFO.

struct SameFileCase {
  const char* what;
  int (*make)(const char* existing, const char* name);
};

const SameFileCase kSameFileCases[] = {
    {"prev.dat a symbolic link to games.dat", ::symlink},
    {"prev.dat a hard link of games.dat", ::link},
};

// Promise: games.dat and prev.dat reaching one file are refused before anything is shown or
// loaded, and the file stays byte for byte as it was.
TEST(DataSafety, TwoArchiveNamesOfOneFileAreRefused) {
  for (const SameFileCase& c : kSameFileCases) {
    TempDir dir;
    write_file(dir / "games.dat", kGames);
    std::string existing = c.make == ::symlink ? "games.dat" : dir / "games.dat";
    ASSERT_EQ(c.make(existing.c_str(), (dir / "prev.dat").c_str()), 0) << c.what;
    RunResult r = run(dir.path, kAddMyst + "0\n");
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err,
              "vekarchive: games.dat and prev.dat are the same file; nothing was loaded or "
              "changed\r\n")
        << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(read_file(dir / "games.dat"), kGames) << c.what;
    EXPECT_EQ(read_file(dir / "prev.dat"), kGames) << c.what;
    EXPECT_EQ(list_directory(dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}))
        << c.what;
  }
}

// A run that adds a game, exports the games of month 3 to the FIFO "coda" that nobody reads,
// and saves.
RunResult export_to_a_fifo(const ArchiveDir& a) {
  EXPECT_EQ(::mkfifo((a.dir / "coda").c_str(), 0644), 0);
  RunOptions options;
  options.timeout_seconds = 20;
  return run(a.dir.path, kAddMyst + input({"3", "1", "coda", "3", "0", "0"}), options);
}

// Promise: an export to a FIFO that nobody reads fails at once instead of waiting for a
// reader; it is reported, the menus go on and the run saves, with status 1.
TEST(DataSafety, AListingFifoThatNobodyReadsFailsAtOnce) {
  VEKARCHIVE_SKIP_ON_WINDOWS("FIFOs");
  ArchiveDir a(kGames, kPrevs);
  RunResult r = export_to_a_fifo(a);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vekarchive: listing coda ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  const std::string end = print_menu() + "\r\n" + main_menu() + saves();
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);
}

// Promise: the report of such an export says why the listing could not be created.
TEST(DataSafety, TheReportOfAListingFifoSaysWhy) {
  VEKARCHIVE_SKIP_ON_WINDOWS("FIFOs");
  ArchiveDir a(kGames, kPrevs);
  RunResult r = export_to_a_fifo(a);
  EXPECT_EQ(r.err, "vekarchive: listing coda is a FIFO that nobody reads\r\n");
}

// ---------------------------------------------------------------------------------------------
// Which runs rewrite a file.

std::string with_byte(std::string content, std::size_t at, char byte) {
  content[at] = byte;
  return content;
}

struct RewriteCase {
  const char* what;
  std::string games;
  std::string answers;
  bool rewritten;
  std::string games_after;
};

const RewriteCase kRewriteCases[] = {
    {"nothing changed", kGames, "0\n", false, kGames},
    {"a game added", kGames, kAddMyst + "0\n", true, kGames + kMyst},
    {"a spare byte set", with_byte(kGames, 61, '\x01'), "0\n", true, kGames},
    {"a length byte above 60", with_byte(kGames, 0, '\x3D'), "0\n", true,
     game_record(std::string("3") + std::string(59, '\0'), "1990", "9", "Zelda") +
         game_record("4", "1991", "7", "Doom")},
    {"a trailing piece", kGames + "tail", "0\n", true, kGames},
};

// Promise: a run leaves a file that it did not change, and that already holds what the save
// would write, untouched (the same file, the same modification time); a change, or a file not
// yet in the save's form (a spare byte set, a length above 60, a trailing piece), rewrites it.
TEST(DataSafety, OnlyAChangedOrIrregularFileIsRewritten) {
  for (const RewriteCase& c : kRewriteCases) {
    ArchiveDir a(c.games, kPrevs);
    const struct stat games_before = status_of(a.dir / "games.dat");
    const struct stat prev_before = status_of(a.dir / "prev.dat");
    RunResult r = run(a.dir.path, c.answers);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(read_file(a.dir / "games.dat"), c.games_after) << c.what;
    const struct stat games_after = status_of(a.dir / "games.dat");
    const struct stat prev_after = status_of(a.dir / "prev.dat");
    EXPECT_EQ(games_after.st_ino != games_before.st_ino, c.rewritten) << c.what;
    if (!c.rewritten) {
      EXPECT_TRUE(same_time(games_after.st_mtim, games_before.st_mtim)) << c.what;
    }
    EXPECT_EQ(prev_after.st_ino, prev_before.st_ino) << c.what;
    EXPECT_TRUE(same_time(prev_after.st_mtim, prev_before.st_mtim)) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Signals from outside.

// Promise: ^C (SIGINT), SIGTERM and a closed terminal (SIGHUP) at a prompt end the run by that
// signal, with one line on standard error that nothing was saved, and both files as they were.
TEST(DataSafety, ASignalAtAPromptSaysNothingWasSavedAndEndsTheRunByIt) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX signals (^C and ^Break are the console's)");
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    ArchiveDir a(kGames, kPrevs);
    LiveRun session(a.dir.path);
    ASSERT_TRUE(session.shows(banner() + main_menu()));
    session.type(input({"1", "1", "8", "1993", "1", "Myst"}));
    ASSERT_TRUE(session.shows("\r\nInserire il voto del gioco: "));
    ASSERT_EQ(::kill(session.pid(), number), 0);
    RunResult r = session.finish();
    EXPECT_EQ(r.status, 128 + number);  // ended by the signal
    EXPECT_EQ(r.err, "\r\nvekarchive: interrupted; nothing was saved\r\n");
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
    EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
  }
}

// Promise: a signal that comes at any step of the save waits for both files to be saved, then
// ends the run by that signal: each file is wholly new, and one line says the save was finished.
TEST(DataSafety, ASignalAtEveryStepOfTheSaveWaitsForBothFiles) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX signals (^C and ^Break are the console's)");
  for (int k = 1;; ++k) {
    SCOPED_TRACE(testing::Message() << "SIGTERM at step " << k);
    ArchiveDir a(kGames, kPrevs);
    RunResult r = run(a.dir.path, kAddMyst + input({"1", "2", "9", "1993", "1", "Doom", "0", "0"}),
                      fault_options("VEKARCHIVE_SIGNAL_AT=" + std::to_string(k) + ":15"));
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + kMyst);
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs + prev_record("9", "1993", "Doom"));
    EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
    if (r.signal == 0) {
      // Past the save's last step no signal falls.
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_GT(k, 4);
      break;
    }
    EXPECT_EQ(r.err,
              "vekarchive: interrupted during the save, which was finished first: both files "
              "are saved\r\n");
    ASSERT_EQ(r.signal, SIGTERM);
  }
}

}  // namespace
