// The progress line of a long load or save, at a real terminal of the test's own: drawn on
// standard error and cleared, never in a pipe, never a byte of standard output; cleared before
// a report; and through vekarchive-utf8, drawn on its terminal while a stored CR still shows as
// its glyph. The fault executable's VEKARCHIVE_PROGRESS_DELAY=0 shows the line from the start,
// so that a small archive shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

const char* const kDelayFromTheStart = "VEKARCHIVE_PROGRESS_DELAY=0";

struct TerminalRun {
  int status = -1;
  std::string out;       // standard output, where it is not the terminal
  std::string terminal;  // every byte that reached the terminal, as it came
};

// Runs `executable` in `dir` with standard error at a new pseudo-terminal (its controlling
// terminal, which writes the bytes as they come), standard input from `input` through a pipe,
// and standard output to a memory file; with `all_at_terminal` every stream is the terminal, in
// its usual modes, and `input` is typed there once the banner has come.
TerminalRun run_at_terminal(const std::string& dir, const std::string& executable,
                            const std::string& input, std::vector<std::string> environment,
                            bool all_at_terminal = false) {
  TerminalRun run;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  std::string slave = ::ptsname(master);
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
  int out = ::memfd_create("stdout", MFD_CLOEXEC);
  environment.insert(environment.end(), {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TERM=xterm"});
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    if (!all_at_terminal) {
      termios modes;
      ::tcgetattr(fd, &modes);
      modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(fd, TCSANOW, &modes);
    }
    ::dup2(all_at_terminal ? fd : in[0], 0);
    ::dup2(all_at_terminal ? fd : out, 1);
    ::dup2(fd, 2);
    ::execle(executable.c_str(), executable.c_str(), nullptr, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (!all_at_terminal &&
      ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    ADD_FAILURE() << "input not written";
  ::close(in[1]);
  bool typed = !all_at_terminal;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry = {master, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: nobody holds the terminal any more
    run.terminal.append(buffer, static_cast<std::size_t>(got));
    if (!typed && run.terminal.find("WELCOME") != std::string::npos) {
      typed = true;
      if (::write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "input not typed";
    }
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid)
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(out, buffer, sizeof buffer, at);
    if (n <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(out);
  ::close(master);
  return run;
}

// The line of one file's load or save as the terminal gets it: drawn one or more times from the
// first column, with blanks over what a longer text left.
std::string drawn(const std::string& file, const std::string& activity) {
  return "(\\r" + std::regex_replace(file, std::regex("\\."), "\\.") + ": " + activity +
         " (\\d|[1-9]\\d|100)%[ ]*)+";
}
// The line taken off: CR, blanks and CR.
const std::string kCleared = "\\r[ ]+\\r";

// The companion draws the last text that it finds in the pipe: a line whose text and end it
// finds together, as a busy machine may leave them, it never draws, and one whose end it
// finds with the next line's text it draws over. So each line may or may not come; the order
// stays, and the line is cleared at the end.
std::string as_the_companion_draws(const std::vector<std::string>& lines) {
  std::string pattern;
  for (const std::string& line : lines)
    pattern += "(" + line + ")?(" + kCleared + ")?";
  return pattern;
}

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// The session: a game and a preview added, so that both files are saved.
const std::string kSession = input({"1", "1", "Marzo", "1990", "1", "Nuovo gioco", "85%", "2",
                                    "Marzo", "1990", "1", "Nuova preview", "0", "0"});

// Promise: at a terminal, the load and the save of each file are shown and cleared on standard
// error; standard output and the files are byte for byte those of a run whose standard error
// is a pipe, where nothing is shown, and of the program without the switch.
TEST(Progress, AtATerminalEachLoadAndSaveIsShownAndClearedAndNothingElseChanges) {
  const std::string games = numbered_games(300);
  const std::string prevs = prev_record("1", "1990", "Vecchia preview");
  ArchiveDir at_terminal(games, prevs), in_a_pipe(games, prevs), plain(games, prevs);

  TerminalRun shown =
      run_at_terminal(at_terminal.dir.path, kFaultsExecutable, kSession, {kDelayFromTheStart});
  RunOptions options;
  options.executable = kFaultsExecutable;
  options.environment = {kDelayFromTheStart};
  RunResult piped = run(in_a_pipe.dir.path, kSession, options);
  RunResult ordinary = run(plain.dir.path, kSession);

  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(matches(shown.terminal, drawn("games.dat", "loading") + kCleared +
                                          drawn("prev.dat", "loading") + kCleared +
                                          drawn("games.dat", "saving") + kCleared +
                                          drawn("prev.dat", "saving") + kCleared))
      << testing::PrintToString(shown.terminal);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(ordinary.err, "");
  EXPECT_EQ(shown.out, piped.out);
  EXPECT_EQ(shown.out, ordinary.out);
  EXPECT_EQ(piped.status, 0);
  for (const char* name : {"games.dat", "prev.dat"}) {
    EXPECT_EQ(read_file(at_terminal.dir / name), read_file(plain.dir / name)) << name;
    EXPECT_EQ(read_file(in_a_pipe.dir / name), read_file(plain.dir / name)) << name;
  }
  EXPECT_EQ(read_file(plain.dir / "games.dat"),
            games + game_record("Marzo", "1990", "85%", "Nuovo gioco"));
}

// Promise: a load and a save that take less than about a second show nothing at a terminal.
TEST(Progress, AShortLoadOrSaveShowsNothing) {
  ArchiveDir archive(numbered_games(300), "");
  TerminalRun shown = run_at_terminal(archive.dir.path, kExecutable, kSession, {});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.terminal, "");
}

// Promise: what the run says on standard error while the line stands comes after the line is
// cleared, from its first column: the run-time error's chain of calls when memory runs out in
// the middle of the load.
TEST(Progress, TheLineIsClearedBeforeAnythingElseIsSaid) {
  ArchiveDir archive(numbered_games(300), "");
  TerminalRun shown = run_at_terminal(archive.dir.path, kFaultsExecutable, kSession,
                                      {kDelayFromTheStart, "VEKARCHIVE_FAIL_ALLOC=100"});
  EXPECT_EQ(shown.status, 203);
  EXPECT_TRUE(matches(shown.terminal,
                      drawn("games.dat", "loading") + kCleared + "(  0x[0-9A-F]{8}\\r\\n)+"))
      << testing::PrintToString(shown.terminal);
  EXPECT_TRUE(matches(shown.out, "[\\s\\S]*Run time error  203 at 0x[0-9A-F]{8}\\r\\n"))
      << testing::PrintToString(shown.out);
}

// Promise: a run whose input ends keeps its changed list beside the archive file, and the copy
// is shown as a save is, between the lines that tell it, each from the first column.
TEST(Progress, TheCopyOfAListKeptBesideIsShownBetweenItsLines) {
  ArchiveDir archive(numbered_games(300), "");
  TerminalRun shown = run_at_terminal(archive.dir.path, kFaultsExecutable,
                                      input({"1", "1", "Marzo", "1990", "1", "Nuovo gioco", "85%"}),
                                      {kDelayFromTheStart});
  EXPECT_EQ(shown.status, 1);
  std::vector<std::string> kept = side_files(archive.dir.path, "games.dat");
  ASSERT_EQ(kept.size(), 1u);
  std::string kept_text = std::regex_replace(kept_line("games.dat", kept[0]),
                                             std::regex(R"([.()^$|*+?\[\]{}])"), R"(\$&)");
  EXPECT_TRUE(matches(shown.terminal,
                      drawn("games.dat", "loading") + kCleared + drawn("prev.dat", "loading") +
                          kCleared +  // the prompt's line ended first
                          "\\r\\nvekarchive: end of input; stopping without saving\\r\\n" +
                          drawn("games.dat", "saving") + kCleared + kept_text))
      << testing::PrintToString(shown.terminal);
  EXPECT_EQ(read_file(archive.dir / "games.dat"), numbered_games(300));
}

// The companion as installed, with the fault executable as the program beside it.
std::string install_companion(const TempDir& dir) {
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file(VEKARCHIVE_UTF8_EXECUTABLE, dir / "bin/vekarchive-utf8");
  std::filesystem::copy_file(kFaultsExecutable, dir / "bin/vekarchive");
  return dir / "bin/vekarchive-utf8";
}

// Promise: through vekarchive-utf8 with its standard error at a terminal, the program's line is
// drawn there and cleared as the program itself draws it; the program's standard output is the
// same as with standard error in a pipe, where no line comes.
TEST(Progress, ThroughTheCompanionTheLineIsDrawnOnItsTerminal) {
  const std::string games = numbered_games(20000);  // a save long enough that the line comes
  ArchiveDir at_terminal(games, ""), in_a_pipe(games, "");
  std::string companion = install_companion(at_terminal.dir);
  TerminalRun shown =
      run_at_terminal(at_terminal.dir.path, companion, kSession, {kDelayFromTheStart});
  RunOptions options;
  options.executable = companion;
  options.environment = {kDelayFromTheStart};
  RunResult piped = run(in_a_pipe.dir.path, kSession, options);
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(
      matches(shown.terminal,
              as_the_companion_draws({drawn("games.dat", "loading"), drawn("prev.dat", "loading"),
                                      drawn("games.dat", "saving"), drawn("prev.dat", "saving")})))
      << testing::PrintToString(shown.terminal);
  EXPECT_TRUE(matches(shown.terminal, "[\\s\\S]*" + kCleared))
      << testing::PrintToString(shown.terminal);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(shown.out, piped.out);
  EXPECT_EQ(read_file(at_terminal.dir / "games.dat"), read_file(in_a_pipe.dir / "games.dat"));
}

// Promise: at the companion's terminal, the line is drawn and taken off before the screens;
// every other CR is part of a line end, and one that a title holds, even with what looks like a
// progress line after it, still comes as its glyph.
TEST(Progress, ThroughTheCompanionNoStoredByteDrawsALine) {
  const std::string forged = "\rgames.dat: loading 50%";
  ArchiveDir archive(game_record("4", "1990", "9", forged) + numbered_games(300), "");
  std::string companion = install_companion(archive.dir);
  TerminalRun shown =
      run_at_terminal(archive.dir.path, companion, input({"3", "1", "/dev/stdout", "4", "0", "0"}),
                      {kDelayFromTheStart}, true);
  EXPECT_EQ(shown.status, 0);
  const std::string glyph = "\xE2\x99\xAA";  // U+266A, code page 437's glyph for CR
  EXPECT_NE(shown.terminal.find(glyph + forged.substr(1)), std::string::npos)
      << testing::PrintToString(shown.terminal);
  // Without the line's own pieces (drawn from the first column, or cleared), every CR left is
  // part of a line end.
  std::string rest = std::regex_replace(
      shown.terminal,
      std::regex(kCleared + R"(|\r(games|prev)\.dat: loading (\d|[1-9]\d|100)%[ ]*)"), "");
  for (std::size_t at = rest.find('\r'); at != std::string::npos; at = rest.find('\r', at + 1))
    ASSERT_EQ(rest.substr(at, 2), "\r\n")
        << "a CR at " << at << ": " << testing::PrintToString(rest);
}

}  // namespace
