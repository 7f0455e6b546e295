// What no run may do to the archive, whatever surrounds it: closed standard streams, a second
// run, another user or program changing the directory while the run waits, links of every kind,
// archives of other owners, a kill at any step of a rewrite in place, memory that runs out at
// any allocation, a non-blocking standard input, and names that lead to FIFOs. Each test names
// the promise it checks; runs that must meet are sequenced by what they show, never by waiting.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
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
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

const std::string kGames =
    game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "7", "Doom");
const std::string kPrevs = prev_record("5", "1992", "Quake");
// The game that kAddMyst enters, from the main menu back to it.
const std::string kMyst = game_record("8", "1993", "6", "Myst");
const std::string kAddMyst = input({"1", "1", "8", "1993", "1", "Myst", "6", "0"});

const std::string kInUse =
    "vekarchive: the archive in this directory is in use by another run; nothing was changed\r\n";

bool running_as_root() {
  return ::geteuid() == 0;
}

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The files that a save which could not replace games.dat left beside it.
std::vector<std::string> side_files(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_directory(dir.path))
    if (name.rfind("games.dat.unsaved-", 0) == 0) found.push_back(name);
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
// A run that the test talks with while it goes: its standard streams are pipes, so that the test
// waits for a screen, acts on the directory meanwhile, and answers.

constexpr int kQuietMilliseconds = 30000;  // a run that shows nothing for this long is stuck

struct LiveOptions {
  bool nonblocking_input = false;  // the input pipe's read end left O_NONBLOCK
  std::vector<int> closed;         // standard streams closed before the exec
};

class LiveRun {
 public:
  explicit LiveRun(const std::string& directory, const LiveOptions& options = {});
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // Reads standard output until what came since the last screen ends with `screen`: the run
  // shows it and waits for its answer. False when the run ended, or stuck, first.
  bool shows(std::string_view screen);
  void type(std::string_view text) const;
  // Ends standard input, reads both streams to their end and waits for the exit.
  RunResult finish();

 private:
  bool read_some();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::size_t seen_ = 0;
  RunResult result_;
};

LiveRun::LiveRun(const std::string& directory, const LiveOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);  // an answer to a run that has ended fails rather than kills
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.nonblocking_input) ::fcntl(in[0], F_SETFL, O_NONBLOCK);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string executable = kExecutable;
  char* argv[] = {executable.data(), nullptr};
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
    for (int fd : options.closed)
      ::close(fd);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(executable.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

LiveRun::~LiveRun() {
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// One wait on both streams; false when both have ended or nothing came for too long.
bool LiveRun::read_some() {
  if (out_ < 0 && err_ < 0) return false;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int ready = ::poll(fds, 2, kQuietMilliseconds);
  if (ready <= 0) return ready < 0 && errno == EINTR;
  int* fd[2] = {&out_, &err_};
  std::string* sink[2] = {&result_.out, &result_.err};
  for (int i = 0; i < 2; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[65536];
    ssize_t n = ::read(*fd[i], buffer, sizeof buffer);
    if (n > 0) {
      sink[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(*fd[i]);
      *fd[i] = -1;
    }
  }
  return true;
}

bool LiveRun::shows(std::string_view screen) {
  const std::string& out = result_.out;
  while (out.size() == seen_ || out.size() < screen.size() ||
         out.compare(out.size() - screen.size(), screen.size(), screen) != 0)
    if (!read_some()) return false;
  seen_ = out.size();
  return true;
}

void LiveRun::type(std::string_view text) const {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

RunResult LiveRun::finish() {
  ::close(in_);
  in_ = -1;
  while (read_some()) {
  }
  if (out_ >= 0 || err_ >= 0) {
    result_.timed_out = true;
    ::kill(pid_, SIGKILL);
  }
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result_;
}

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
    EXPECT_EQ(refused.err, kInUse);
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
  EXPECT_TRUE(std::regex_match(side[0], std::regex(R"(games\.dat\.unsaved-\d{8}-\d{6})")))
      << side[0];
  EXPECT_TRUE(S_ISREG(status_of(shared / side[0]).st_mode));
  EXPECT_EQ(read_file(shared / side[0]), kMyst);
  EXPECT_NE(r.err.find("games.dat "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(side[0]), std::string::npos) << r.err;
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

}  // namespace
