// The archive's lock between real processes: an import or a check --fix refuses while another
// run holds the archive's files, and holds them itself until it ends; reading commands never
// wait for it, and a lock that a mere reader can take keeps nothing out.
#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "companion.h"

namespace {

using namespace harness;
using companion::run_csv;

const std::string kOld = game_record("3", "1990", "9", "Zelda");
// The refusal, naming the process that holds the lock by its number and command, and its user:
// a line of the program's, which ends as its dialogue's do, or a plain line of the companion's.
std::string refused_by(const std::string& prefix, pid_t pid, const std::string& command,
                       const char* line_end = "\n") {
  const passwd* user = ::getpwuid(::geteuid());
  return prefix + "the archive in this directory is in use by another run (process " +
         std::to_string(pid) + " " + command + ", user " + (user != nullptr ? user->pw_name : "?") +
         "); nothing was changed" + line_end;
}
std::string refused_by(pid_t pid, const std::string& command) {
  return refused_by("vekarchive-csv: ", pid, command);
}
// A forked copy of this test process holds it: the system keeps 15 bytes of a command's name.
std::string this_command() {
  return std::string(program_invocation_short_name).substr(0, 15);
}

// A started process with its standard input on a pipe of ours, and its standard output and
// error on another.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Child start(const std::string& directory, const std::vector<std::string>& words,
            const std::string& setting = "") {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  Child child;
  child.pid = ::fork();
  if (child.pid < 0) throw std::runtime_error("fork");
  if (child.pid == 0) {
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0 ||
        ::chdir(directory.c_str()) != 0)
      ::_exit(126);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& word : words)
      argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    std::string variable = setting;
    char* envp[] = {path, setting.empty() ? nullptr : variable.data(), nullptr};
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  child.in = in[1];
  child.out = out[0];
  return child;
}

// Closes its input, reads what it writes to the end, and waits for its exit status.
int finish(Child& child, std::string& output) {
  if (child.in >= 0) ::close(child.in);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(child.out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.out);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An import that holds the lock, stopped at its first change to the disk (its save's new file),
// until `release` lets it go on. It has read its CSV before it took the lock.
struct HoldingImport {
  Child child;
  bool holding = false;
  HoldingImport(const TempDir& dir, const std::string& csv) {
    write_file(dir / "slow.csv", csv);
    child = start(dir.path, {companion::kCsvFaults, "import", "games", "slow.csv"},
                  "VEKARCHIVE_STOP_AT=1");
    int status = 0;
    while (::waitpid(child.pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    holding = WIFSTOPPED(status);
    if (!holding) child.pid = -1;
  }
  std::string output;
  int release() {
    ::kill(child.pid, SIGCONT);
    int status = finish(child, output);
    child.pid = -1;
    return status;
  }
  ~HoldingImport() {
    if (child.pid > 0) release();
  }
};

// What another process holds while it lives: a lock over the whole of a file as the program
// takes it (a write lock of its open file description), a read lock that anyone who can read
// the file may take, or an flock on a directory, which anyone who can read it may take.
enum class Held { kWriteLock, kReadLock, kDirectoryFlock };

struct LockHolder {
  pid_t pid = -1;
  int go = -1;
  LockHolder(const std::string& path, Held held) {
    int ready[2], wait[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      ::close(wait[1]);  // so that the test's close of its end is seen here
      struct flock lock {};
      lock.l_type = held == Held::kReadLock ? F_RDLCK : F_WRLCK;
      lock.l_whence = SEEK_SET;
      int fd = held == Held::kDirectoryFlock ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY)
               : held == Held::kReadLock     ? ::open(path.c_str(), O_RDONLY)
                                             : ::open(path.c_str(), O_RDWR);
      bool locked =
          fd >= 0 && (held == Held::kDirectoryFlock ? ::flock(fd, LOCK_EX)
                                                    : ::fcntl(fd, F_OFD_SETLK, &lock)) == 0;
      char c = 'x';
      if (!locked || ::write(ready[1], &c, 1) != 1) ::_exit(1);
      while (::read(wait[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(wait[0]);
    go = wait[1];
    char c;
    if (::read(ready[0], &c, 1) != 1) throw std::runtime_error("the lock holder did not lock");
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(go);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
};

TEST(CsvLock, AnImportRefusesWhileAnotherImportHoldsTheArchive) {
  ArchiveDir archive(kOld, "");
  write_file(archive.dir / "fast.csv", "mese,anno,voto,titolo\n5,1991,6,Myst\n");
  HoldingImport first(archive.dir, "mese,anno,voto,titolo\n4,1991,8,Doom\n");
  ASSERT_TRUE(first.holding) << "the first import never stopped under the lock";

  RunResult second = run_csv(archive.dir.path, {"import", "games", "fast.csv"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, refused_by(first.child.pid, "vekarchive-csv-"));
  RunResult fix = run_csv(archive.dir.path, {"check", "--fix"});
  EXPECT_EQ(fix.status, 1);
  EXPECT_EQ(fix.err, refused_by(first.child.pid, "vekarchive-csv-"));
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld);

  EXPECT_EQ(first.release(), 0) << first.output;
  EXPECT_EQ(first.output, "games.dat: 1 game added, 2 in all\n");
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld + game_record("4", "1991", "8", "Doom"));
  // The lock went with the first import.
  RunResult after = run_csv(archive.dir.path, {"import", "games", "fast.csv"});
  EXPECT_EQ(after.status, 0) << after.err;
}

TEST(CsvLock, ImportAndFixRefuseWhileAnotherProcessLocksTheArchive) {
  ArchiveDir archive(kOld + "tail", "");
  write_file(archive.dir / "in.csv", "mese,anno,voto,titolo\n4,1991,8,Doom\n");
  LockHolder holder(archive.dir / "games.dat", Held::kWriteLock);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"import", "games", "in.csv"},
        std::vector<std::string>{"import", "games", "in.csv", "--replace"},
        std::vector<std::string>{"check", "--fix"}}) {
    RunResult r = run_csv(archive.dir.path, command);
    EXPECT_EQ(r.status, 1) << command[0];
    EXPECT_EQ(r.out, "") << command[0];
    EXPECT_EQ(r.err, refused_by(holder.pid, this_command())) << command[0];
    EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld + "tail") << command[0];
  }
}

// A read lock on the file, or an flock on the directory, is not the archive's lock: an import
// names the holder of the read lock in one line, goes on and saves.
TEST(CsvLock, AReadLockOrADirectoryFlockKeepsNoImportOut) {
  ArchiveDir archive(kOld, "");
  write_file(archive.dir / "in.csv", "mese,anno,voto,titolo\n4,1991,8,Doom\n");
  LockHolder reader(archive.dir / "games.dat", Held::kReadLock);
  LockHolder directory(archive.dir.path, Held::kDirectoryFlock);
  RunResult r = run_csv(archive.dir.path, {"import", "games", "in.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  const passwd* user = ::getpwuid(::geteuid());
  EXPECT_EQ(r.err, "vekarchive-csv: games.dat: a read lock of another program (process " +
                       std::to_string(reader.pid) + " " + this_command() + ", user " +
                       (user != nullptr ? user->pw_name : "?") +
                       ") is held on it, which keeps no run out (no run takes one): this run "
                       "goes on without a lock on the file\n");
  EXPECT_EQ(r.out, "games.dat: 1 game added, 2 in all\n");
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld + game_record("4", "1991", "8", "Doom"));
}

TEST(CsvLock, ExportAndCheckDoNotWaitForTheLock) {
  ArchiveDir archive(kOld, "");
  LockHolder holder(archive.dir / "games.dat", Held::kWriteLock);
  RunResult exported = run_csv(archive.dir.path, {"export", "games"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "mese,anno,voto,titolo\r\n3,1990,9,Zelda\r\n");
  RunResult checked = run_csv(archive.dir.path, {"check"});
  EXPECT_EQ(checked.status, 0) << checked.err;
}

// The program takes the same lock on the archive's directory.
TEST(CsvLock, TheProgramRefusesToStartWhileAnImportHoldsTheArchive) {
  ArchiveDir archive(kOld, "");
  HoldingImport import(archive.dir, "mese,anno,voto,titolo\n4,1991,8,Doom\n");
  ASSERT_TRUE(import.holding) << "the import never stopped under the lock";
  RunResult program = run(archive.dir.path, "0\n");
  EXPECT_EQ(program.status, 1);
  EXPECT_EQ(program.out, "");
  EXPECT_EQ(program.err, refused_by("vekarchive: ", import.child.pid, "vekarchive-csv-", "\r\n"));
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld);
  EXPECT_EQ(import.release(), 0) << import.output;
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld + game_record("4", "1991", "8", "Doom"));
}

TEST(CsvLock, AnImportRefusesWhileTheProgramRuns) {
  ArchiveDir archive(kOld, "");
  write_file(archive.dir / "in.csv", "mese,anno,voto,titolo\n4,1991,8,Doom\n");
  Child program = start(archive.dir.path, {kExecutable});
  // The main menu's prompt stands once the program has loaded the archive under its lock.
  std::string screen;
  char buffer[4096];
  while (screen.find("0 = Esci. \r\n\r\n# ") == std::string::npos) {
    ssize_t n = ::read(program.out, buffer, sizeof buffer);
    ASSERT_GT(n, 0) << "the program ended before its main menu: " << screen;
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  RunResult r = run_csv(archive.dir.path, {"import", "games", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refused_by(program.pid, "vekarchive"));
  ASSERT_EQ(::write(program.in, "0\n", 2), 2);
  EXPECT_EQ(finish(program, screen), 0) << screen;
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld);
}

// Promise: an export takes no lock, but one that a save changed while it read (here a rewrite
// in place of an archive with a second name, while the export waits for a reader of its
// standard output) is never passed off as whole: it says that the archive changed, drops
// what it still held, and ends 1.
TEST(CsvLock, AnExportDuringARewriteInPlaceSaysItIsTorn) {
  // Three blocks of the export's reads, on one processor: the third is read only once the rows
  // of the first have gone out, which the full pipe holds back while the program saves.
  const std::string old_games = numbered_games(40000);
  const std::string new_games = old_games.substr(kGameRecord);
  ArchiveDir archive(old_games, "");
  ASSERT_EQ(::link((archive.dir / "games.dat").c_str(), (archive.dir / "copia").c_str()), 0);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  TempDir scratch;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    cpu_set_t mine;
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) ::_exit(126);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &set);
        break;
      }
    int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT, 0644);
    if (::sched_setaffinity(0, sizeof set, &set) != 0 || err < 0 || ::dup2(out[1], 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(archive.dir.path.c_str()) != 0)
      ::_exit(126);
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};
    std::string executable = companion::kCsv;
    char command[] = "export", list[] = "games";
    char* argv[] = {executable.data(), command, list, nullptr};
    ::execve(executable.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  // The export waits once the pipe holds all it takes: its pages are full, or nearly.
  int waiting = 0;
  for (int i = 0; i < 6000 && waiting < 60000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::ioctl(out[0], FIONREAD, &waiting), 0);
  }
  ASSERT_GE(waiting, 60000) << "the export never filled its pipe";

  RunResult saved = run(archive.dir.path, input({"5", "1", "t0", "s", "0", "0"}));
  ASSERT_EQ(saved.status, 0) << saved.err;
  ASSERT_TRUE(read_file(archive.dir / "copia") == new_games) << "no rewrite in place";

  std::string exported;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    exported.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(read_file(scratch / "err"),
            "vekarchive-csv: games.dat: changed while it was read; what standard output took "
            "is torn: run the export again\n");
  RunResult old_export = run_csv(archive.dir.path, {"export", "games"});
  ASSERT_EQ(old_export.status, 0) << old_export.err;
  EXPECT_LT(exported.size(), old_export.out.size()) << "the torn export looks whole";
}

// Promise: an export to a named file that the archive changed under (here the export is
// stopped after its first block of rows went out, and another program adds a record) leaves
// no torn file behind: the file is emptied, the message says so, and the status is 1.
TEST(CsvLock, AnExportToAFileThatTheArchiveChangedUnderIsEmptied) {
  const std::string games = numbered_games(60000);
  ArchiveDir archive(games, "");
  TempDir scratch;
  const std::string output = scratch / "giochi.csv";
  bool torn_once = false;
  for (int k = 1; k <= 6 && !torn_once; ++k) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(archive.dir.path.c_str()) != 0) ::_exit(126);
      std::string stop = "VEKARCHIVE_STOP_AT=" + std::to_string(k);
      char path[] = "PATH=/usr/bin:/bin";
      char* envp[] = {path, stop.data(), nullptr};
      std::string executable = companion::kCsvFaults;
      std::string target = output;
      char command[] = "export", list[] = "games";
      char* argv[] = {executable.data(), command, list, target.data(), nullptr};
      ::execve(executable.c_str(), argv, envp);
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSTOPPED(status)) << "k=" << k << ": " << status;
    struct stat written {};
    bool midway = ::stat(output.c_str(), &written) == 0 && written.st_size > 0;
    if (midway)
      write_file(archive.dir / "games.dat", games + game_record("1", "2000", "8", "Nuovo"));
    ::kill(pid, SIGCONT);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!midway) continue;
    torn_once = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_file(scratch / "err"),
              "vekarchive-csv: games.dat: changed while it was read; " + output +
                  " was emptied rather than left torn: run the export again\n");
    EXPECT_EQ(read_file(output), "");
  }
  EXPECT_TRUE(torn_once) << "no stop came after the first rows were written";
}

}  // namespace
