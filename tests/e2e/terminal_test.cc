// The program as a person uses it at a terminal: started in tmux, every answer typed only once
// its prompt stands on the screen, the screen read back whole. Then the same through
// vekarchive-utf8 at a UTF-8 terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

// A tmux server of the test's own, with its socket and settings in the test's directory.
struct Tmux {
  std::string socket;
  std::string config;
};

// Runs one tmux command and returns what it printed.
std::string tmux(const Tmux& server, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"tmux", "-u", "-S", server.socket, "-f", server.config};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  // The server takes this environment, and the program in the pane with it: a UTF-8 locale,
  // and nothing of a tmux that the tests may themselves run in.
  std::string home = "HOME=" + std::filesystem::path(server.socket).parent_path().string();
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TERM=xterm",
                                          home};
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  ::posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string printed;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
    printed.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
  return printed;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0, end;
  while ((end = text.find(separator, start)) != std::string::npos) {
    parts.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

void drop_trailing_empty_lines(std::vector<std::string>& lines) {
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
}

// Screen columns of a UTF-8 line: one for each character.
std::size_t columns(const std::string& line) {
  std::size_t count = 0;
  for (char c : line)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// A session in tmux at 120 x 50 running `command` in `dir`. The pane stays when the command
// ends, so that its last screen can be read; the exit status goes to a file, since tmux does
// not always learn it (its pane can end on the terminal's close before the process is reaped).
struct Session {
  Tmux server;
  std::string status_file;
  std::string shown;  // what the screen must hold so far: output and echoed answers, CR LF
  std::string last_screen;

  Session(const TempDir& dir, const std::string& command) {
    server = {dir / "tmux.sock", dir / "tmux.conf"};
    status_file = dir / "status";
    // The shell that runs the command is a shell of its own, whatever the login shell of the
    // user who runs the tests (an account that may not log in has none).
    write_file(server.config,
               "set -g remain-on-exit on\nset -g history-limit 50000\nset -g status off\n"
               "set -g default-shell /bin/sh\n");
    if (tmux(server, {"-V"}).rfind("tmux ", 0) != 0)
      ADD_FAILURE() << "tmux does not run here: install it (apt-get install tmux)";
    tmux(server, {"new-session", "-d", "-s", "t", "-x", "120", "-y", "50", "-c", dir.path,
                  command + "; echo $? >" + status_file});
  }
  ~Session() { tmux(server, {"kill-server"}); }

  std::vector<std::string> screen() {
    last_screen = tmux(server, {"capture-pane", "-p", "-N", "-S", "-", "-t", "t"});
    std::vector<std::string> lines = split(last_screen, "\n");
    drop_trailing_empty_lines(lines);
    return lines;
  }

  std::string format(const std::string& text) const {
    std::string value = tmux(server, {"display-message", "-p", "-t", "t", text});
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // Waits until the screen, scrollback included, holds exactly what was shown so far plus
  // `output`, with the cursor right behind it: the prompt stands there, waiting.
  ::testing::AssertionResult expect(const std::string& output) {
    shown += output;
    std::vector<std::string> expected = split(shown, "\r\n");
    std::size_t cursor_line = expected.size() - 1;
    std::size_t cursor_column = columns(expected.back());
    drop_trailing_empty_lines(expected);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      if (screen() == expected) {
        std::istringstream cursor(format("#{history_size} #{cursor_y} #{cursor_x}"));
        std::size_t history = 0, y = 0, x = 0;
        cursor >> history >> y >> x;
        if (history + y == cursor_line && x == cursor_column) return ::testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << "the screen never showed\n"
                                         << joined(expected) << "--- it shows\n"
                                         << last_screen;
  }

  // Waits until `times` lines of the screen are exactly `line`, where the exact screen is not
  // known (a shell's prompts around the program).
  ::testing::AssertionResult expect_line(const std::string& line, int times = 1) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      std::vector<std::string> lines = screen();
      if (std::count(lines.begin(), lines.end(), line) >= times)
        return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure()
           << times << " times no line \"" << line << "\"; the screen shows\n"
           << last_screen;
  }

  // Types an answer and Enter, as the user does; the terminal echoes both.
  void type(const std::string& answer) {
    if (!answer.empty()) tmux(server, {"send-keys", "-t", "t", "-l", "--", answer});
    tmux(server, {"send-keys", "-t", "t", "Enter"});
    shown += answer + "\r\n";
  }

  void resize(int width, int height) const {
    tmux(server,
         {"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
  }

  void keys(const std::vector<std::string>& names) const {
    std::vector<std::string> arguments = {"send-keys", "-t", "t"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    tmux(server, arguments);
  }

  // Types an answer as a person does, mending it on the way, then Enter: each of `typed` is a
  // key by its tmux name (Left, Home, BSpace, DC, Up, C-u...), or text typed as it stands after
  // a "=". The screen then shows `answer`, the line as it was sent, and a blank in each column
  // that the line took back.
  void edit(const std::vector<std::string>& typed, const std::string& answer) {
    for (const std::string& key : typed) {
      if (key.rfind('=', 0) == 0)
        tmux(server, {"send-keys", "-t", "t", "-l", "--", key.substr(1)});
      else
        tmux(server, {"send-keys", "-t", "t", key});
    }
    tmux(server, {"send-keys", "-t", "t", "Enter"});
    shown += answer + "\r\n";
  }

  // Waits for the program to end; its exit status, or -1 if it did not end in time.
  int exit_status() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      std::string written = read_file(status_file);
      if (!written.empty() && written.back() == '\n') return std::stoi(written);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    screen();
    ADD_FAILURE() << "the program never ended; the screen shows\n" << last_screen;
    return -1;
  }

  // The screen after the end, without the line in which tmux tells that the pane is dead.
  std::vector<std::string> final_screen() {
    std::vector<std::string> lines = screen();
    std::vector<std::string> kept;
    for (const std::string& line : lines)
      if (line.rfind("Pane is dead", 0) != 0) kept.push_back(line);
    drop_trailing_empty_lines(kept);
    return kept;
  }

  std::vector<std::string> expected_final_screen() const {
    std::vector<std::string> expected = split(shown, "\r\n");
    drop_trailing_empty_lines(expected);
    return expected;
  }
};

struct Step {
  std::string output;  // what the program shows before it waits
  std::string answer;  // what is typed then
};

void play(Session& session, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    ASSERT_TRUE(session.expect(step.output)) << "before typing \"" << step.answer << "\"";
    session.type(step.answer);
  }
}

const std::string kIssuePrompt = lines({"Inserire il mese e l'anno del giornale: "}) + "Mese:# ";

TEST(Terminal, BatchSearchAndListingAsTypedAtTheTerminal) {
  TempDir dir;
  // A terminal whose locale is not UTF-8, as the program's own terminal is.
  Session session(dir, std::string("env LC_ALL=C ") + kExecutable);
  ASSERT_NO_FATAL_FAILURE(
      play(session,
           {
               {banner() + main_menu(), "1"},
               {entry_menu(), "1"},
               {kIssuePrompt, "3"},
               {"Anno:# ", "1990"},
               {"\r\nInserire quanti giochi si vogliono memorizzare: ", "2"},
               {"Inserire il nome del gioco: ", "Zelda"},
               {"\r\nInserire il voto del gioco: ", "9"},
               {"Inserire il nome del gioco: ", "Tetris"},
               {"\r\nInserire il voto del gioco: ", "8"},
               {entry_menu(), "0"},
               {main_menu(), "2"},
               {search_menu(), "1"},
               {"\r\nInserire il nome del gioco da cercare: ", "Tetris"},
               {game_shown("3", "1990", "8", "Tetris") + search_menu(), "0"},
               {"\r\n" + main_menu(), "3"},
               {print_menu(), "1"},
               {lines({"", "", "", "Inserire nome per file su cui scrivere i dati da stampare"}) +
                    "(max 8 lettere): ",
                "marzo.txt"},
               {"Inserire il mese: ", "3"},
               {print_menu(), "0"},
               {"\r\n" + main_menu(), "0"},
           }));
  session.shown += saves();
  EXPECT_EQ(session.exit_status(), 0);
  EXPECT_EQ(session.final_screen(), session.expected_final_screen()) << session.last_screen;
  EXPECT_EQ(read_file(dir / "games.dat"),
            game_record("3", "1990", "9", "Zelda") + game_record("3", "1990", "8", "Tetris"));
  EXPECT_EQ(read_file(dir / "prev.dat"), "");
  EXPECT_EQ(read_file(dir / "marzo.txt"),
            lines({"", "3", "1990", "Zelda", "9", "", "", "3", "1990", "Tetris", "8", ""}));
}

#ifdef VEKARCHIVE_UTF8_EXECUTABLE
const char* const kCompanion = VEKARCHIVE_UTF8_EXECUTABLE;

// The companion as installed: in a directory of its own with the program beside it.
std::string install_companion(const TempDir& dir, const std::string& program = kExecutable) {
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file(kCompanion, dir / "bin/vekarchive-utf8");
  std::filesystem::copy_file(program, dir / "bin/vekarchive");
  ::chmod((dir / "bin/vekarchive").c_str(), 0755);
  return dir / "bin/vekarchive-utf8";
}

// Promise: the program itself, at a terminal whose locale is UTF-8, says once at start on
// standard error that vekarchive-utf8 is the way there; never through vekarchive-utf8, at a
// terminal that is not UTF-8, or with input that is no terminal. The screens stay as they are.
TEST(Terminal, ThePlainProgramAtAUtf8TerminalPointsToTheCompanion) {
  const std::string kWarning =
      "vekarchive: this terminal is UTF-8, but vekarchive reads and writes code page 437: use "
      "vekarchive-utf8 here\r\n";
  struct Case {
    std::string prefix;  // before the program's path
    std::string suffix;
    const char* what;
    bool companion;
    bool warns;
    bool typed;  // the answer 0 is typed at the terminal, not piped
  };
  const Case cases[] = {
      {"", "", "the program at a UTF-8 terminal", false, true, true},
      {"", "", "through vekarchive-utf8", true, false, true},
      {"env LC_ALL=C ", "", "at a terminal that is not UTF-8", false, false, true},
      {"printf '0\\n' | ", "", "with piped input", false, false, false},
      {"", " >screen.txt", "with output to a file", false, false, true},
      // Over ssh the locale named is often not installed: its name still tells the codeset.
      {"env -u LC_ALL LANG=it_XX.UTF-8 ", "", "LANG names a UTF-8 locale not installed", false,
       true, true},
      {"env LC_ALL= LC_CTYPE=it_XX.utf8@euro LANG=C ", "", "so does LC_CTYPE, LC_ALL empty", false,
       true, true},
      {"env -u LC_ALL LC_CTYPE=it_XX.ISO-8859-1 LANG=it_XX.UTF-8 ", "",
       "LC_CTYPE before LANG names another codeset", false, false, true},
      {"env LC_ALL=it_XX LANG=C.UTF-8 ", "", "LC_ALL names no codeset", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string program = c.companion ? install_companion(dir) : std::string(kExecutable);
    Session session(dir, c.prefix + program + c.suffix);
    std::string start = (c.warns ? kWarning : "") + banner() + main_menu();
    if (c.typed && c.suffix.empty()) {
      ASSERT_TRUE(session.expect(start));
    } else if (c.typed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (c.typed) session.type("0");
    EXPECT_EQ(session.exit_status(), 0);
    if (c.suffix.empty()) {
      session.shown = c.typed ? session.shown + saves() : start + saves();
      EXPECT_EQ(session.final_screen(), session.expected_final_screen()) << session.last_screen;
    } else {
      EXPECT_EQ(read_file(dir / "screen.txt"), banner() + main_menu() + saves());
    }
    EXPECT_EQ(read_file(dir / "games.dat"), "");
  }
}

TEST(Terminal, ThroughTheCompanionAUtf8TerminalShowsAndTypesCodePage437) {
  TempDir dir;
  Session session(dir, install_companion(dir));
  ASSERT_NO_FATAL_FAILURE(
      play(session, {
                        {banner() + main_menu(), "1"},
                        {entry_menu(), "1"},
                        {kIssuePrompt, "3"},
                        {"Anno:# ", "1990"},
                        {"\r\nInserire quanti giochi si vogliono memorizzare: ", "1"},
                    }));
  // A backspace takes back one "è", both of its bytes, and the program gets the code page 437
  // byte of the one left. The erase leaves a blank behind on the screen.
  ASSERT_TRUE(session.expect("Inserire il nome del gioco: "));
  session.keys({"-l", "Caff\xC3\xA8\xC3\xA8"});
  session.keys({"BSpace", "Enter"});
  session.shown += "Caff\xC3\xA8 \r\n";
  ASSERT_NO_FATAL_FAILURE(
      play(session, {
                        {"\r\nInserire il voto del gioco: ", "9"},
                        {entry_menu(), "2"},
                        {lines({"Inserire il mese e l'anno del giornale: ", ""}) + "Mese:# ", "3"},
                        {"Anno:# ", "1990"},
                        {"\r\nInserire quante preview si vogliono memorizzare: ", "1"},
                        {"Inserire il nome della preview n\xC2\xB0 1: ", "Citt\xC3\xA0"},
                        {"\r\n" + entry_menu(), "0"},
                        {main_menu(), "2"},
                        {search_menu(), "1"},
                        {"\r\nInserire il nome del gioco da cercare: ", "T\xC3\xA8"},
                        {lines({"Il gioco non \xC3\xA8 in archivio!!!"}) + search_menu(), "1"},
                        {"\r\nInserire il nome del gioco da cercare: ", "Caff\xC3\xA8"},
                        {game_shown("3", "1990", "9", "Caff\xC3\xA8") + search_menu(), "0"},
                        {"\r\n" + main_menu(), "0"},
                    }));
  session.shown += saves();
  EXPECT_EQ(session.exit_status(), 0);
  EXPECT_EQ(session.final_screen(), session.expected_final_screen()) << session.last_screen;
  EXPECT_EQ(read_file(dir / "games.dat"), game_record("3", "1990", "9", "Caff\x8A"));
  EXPECT_EQ(read_file(dir / "prev.dat"), prev_record("3", "1990", "Citt\x85"));
}

// Promise: through the companion each answer is edited before it is sent, with the keys of a
// shell: the cursor keys, Home, End, Delete, Backspace over a whole character, ^D before a
// character, ^U, and Up and Down through the run's earlier answers. No escape sequence reaches
// the program: the records hold the answers as the screen showed them, and a key that means
// nothing (F5) changes nothing.
TEST(Terminal, ThroughTheCompanionAnswersAreEditedAsInAShell) {
  struct Answer {
    std::string output;  // what the program shows before it waits
    std::vector<std::string> typed;
    std::string shown;  // the answer sent, and the blanks where the line took characters back
  };
  const std::string title = "Inserire il nome del gioco: ";
  const std::string score = "\r\nInserire il voto del gioco: ";
  const Answer answers[] = {
      {banner() + main_menu(), {"=1"}, "1"},
      {entry_menu(), {"=1"}, "1"},
      {kIssuePrompt, {"=43", "Home", "C-d"}, "3 "},
      {"Anno:# ", {"=1909", "BSpace", "BSpace", "=90"}, "1990"},
      {"\r\nInserire quanti giochi si vogliono memorizzare: ", {"=5"}, "5"},
      {title, {"=Abc", "Left", "=X"}, "AbXc"},
      {score, {"=9"}, "9"},
      {title, {"=Caff\xC3\xA8\xC3\xA8", "BSpace"}, "Caff\xC3\xA8 "},
      {score, {"=8"}, "8"},
      {title, {"=xDoom", "Home", "DC", "End", "=!"}, "Doom!"},
      {score, {"=7"}, "7"},
      {title, {"=junk", "C-u", "=Zel", "F5", "=da"}, "Zelda"},
      {score, {"=6"}, "6"},
      {title, {"Up", "Up", "=2"}, "Zelda2"},
      {score, {"Up", "Up", "Up", "Down"}, "6     "},
      {entry_menu(), {"=0"}, "0"},
      {main_menu(), {"=0"}, "0"},
  };
  TempDir dir;
  Session session(dir, install_companion(dir));
  for (const Answer& answer : answers) {
    ASSERT_TRUE(session.expect(answer.output)) << "before typing \"" << answer.shown << "\"";
    session.edit(answer.typed, answer.shown);
  }
  session.shown += saves();
  EXPECT_EQ(session.exit_status(), 0);
  EXPECT_EQ(session.final_screen(), session.expected_final_screen()) << session.last_screen;
  EXPECT_EQ(read_file(dir / "games.dat"),
            game_record("3", "1990", "9", "AbXc") + game_record("3", "1990", "8", "Caff\x8A") +
                game_record("3", "1990", "7", "Doom!") + game_record("3", "1990", "6", "Zelda") +
                game_record("3", "1990", "6", "Zelda2"));
  EXPECT_EQ(read_file(dir / "prev.dat"), "");
}

// Promise: what the program writes while an answer is being typed comes where it would have
// come, and the answer, with what was typed of it, is drawn again after it: keys typed ahead
// of a prompt are kept, shown behind the prompt once it comes, and can still be edited there.
TEST(Terminal, ThroughTheCompanionKeysTypedAheadAreDrawnAgainBehindThePrompt) {
  TempDir dir;
  std::string program = dir / "program.sh";
  // The second prompt comes only once the test has seen the keys typed ahead of it.
  write_file(program,
             "#!/bin/sh\nprintf 'Primo: '\nread a\n"
             "while [ ! -f go ]; do sleep 0.02; done\nprintf 'Secondo: '\nread b\n"
             "printf '%s|%s\\r\\n' \"$a\" \"$b\"\nread c\n");
  Session session(dir, install_companion(dir, program));
  ASSERT_TRUE(session.expect("Primo: "));
  session.type("x");
  session.keys({"-l", "yz"});
  ASSERT_TRUE(session.expect("yz"));
  write_file(dir / "go", "");
  session.shown.resize(session.shown.size() - 2);
  ASSERT_TRUE(session.expect("Secondo: yz"));
  session.shown.resize(session.shown.size() - 2);
  session.edit({"Left", "=Q"}, "yQz");
  ASSERT_TRUE(session.expect("x|yQz\r\n"));
  session.type("");
  EXPECT_EQ(session.exit_status(), 0);
}

// Promise: what was typed of an answer that the program never read, because it ended first, is
// taken off the screen: the screen shows no answer as given that the program did not get.
TEST(Terminal, ThroughTheCompanionKeysTheProgramNeverReadAreTakenOffTheScreen) {
  TempDir dir;
  std::string program = dir / "program.sh";
  write_file(program,
             "#!/bin/sh\nprintf 'Ultima: '\nread a\nprintf 'fine %s\\r\\n' \"$a\"\n"
             "while [ ! -f go ]; do sleep 0.02; done\n");
  Session session(dir, install_companion(dir, program));
  ASSERT_TRUE(session.expect("Ultima: "));
  session.type("a");
  ASSERT_TRUE(session.expect("fine a\r\n"));
  session.keys({"-l", "xyz"});
  ASSERT_TRUE(session.expect("xyz"));
  session.shown.resize(session.shown.size() - 3);
  write_file(dir / "go", "");
  EXPECT_EQ(session.exit_status(), 0);
  EXPECT_EQ(session.final_screen(), session.expected_final_screen()) << session.last_screen;
}

// Promise: in a narrow window an answer longer than its line wraps as the program's text does,
// is edited across the wrap, and is drawn again behind a prompt that comes while it is typed
// ahead, the window's size taken as it changes.
TEST(Terminal, ThroughTheCompanionALongAnswerIsEditedAcrossTheWrapInANarrowWindow) {
  TempDir dir;
  std::string program = dir / "program.sh";
  write_file(program,
             "#!/bin/sh\nwhile [ ! -f start ]; do sleep 0.02; done\n"
             "printf 'Una richiesta piuttosto lunga: '\nread a\n"
             "while [ ! -f go ]; do sleep 0.02; done\nprintf 'Altra richiesta lunga davvero: '\n"
             "read b\nprintf '[%s|%s]\\r\\n' \"$a\" \"$b\"\nread c\n");
  Session session(dir, install_companion(dir, program));
  session.resize(40, 20);
  write_file(dir / "start", "");
  ASSERT_TRUE(session.expect("Una richiesta piuttosto lunga: "));
  // The editor clears the rest of the second row with blanks as it draws the line again.
  session.edit({"=abcdefghijklmnopqrstuvwxyz", "Home", "=X"},
               "Xabcdefgh\r\nijklmnopqrstuvwxyz" + std::string(22, ' '));
  const std::string before = session.shown;
  session.keys({"-l", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh"});
  ASSERT_TRUE(session.expect("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\r\nefgh"));
  session.shown = before;
  write_file(dir / "go", "");
  ASSERT_TRUE(
      session.expect("Altra richiesta lunga davvero: 012345678\r\n"
                     "9ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh"));
  session.keys({"Left", "Left"});
  session.keys({"-l", "!"});
  session.keys({"Enter"});
  session.shown.resize(session.shown.size() - 2);
  ASSERT_TRUE(
      session.expect("!gh\r\n[Xabcdefghijklmnopqrstuvwxyz|0123456789A\r\n"
                     "BCDEFGHIJKLMNOPQRSTUVWXYZabcdef!gh]\r\n"));
  session.type("");
  EXPECT_EQ(session.exit_status(), 0);
}

// Promise: ^C in the middle of an answer ends the run as it does at an empty prompt: the
// answer is never sent, "^C" stands after it, and nothing is saved.
TEST(Terminal, ThroughTheCompanionControlCInAnAnswerEndsTheRunWithoutSendingIt) {
  TempDir dir;
  const std::string games = game_record("1", "1990", "7", "Doom");
  write_file(dir / "games.dat", games);
  Session session(dir, install_companion(dir));
  ASSERT_NO_FATAL_FAILURE(play(session, {{banner() + main_menu(), "1"}, {entry_menu(), "1"}}));
  ASSERT_TRUE(session.expect(kIssuePrompt));
  session.keys({"-l", "12"});
  session.keys({"Left"});
  session.keys({"C-c"});
  EXPECT_TRUE(session.expect_line("Mese:# 12^C"));
  EXPECT_TRUE(session.expect_line("vekarchive: interrupted; nothing was saved"));
  EXPECT_EQ(session.exit_status(), 128 + SIGINT);
  EXPECT_EQ(read_file(dir / "games.dat"), games);
  EXPECT_FALSE(file_exists(dir / "prev.dat"));
}

TEST(Terminal, ThroughTheCompanionControlCEndsTheRunWithoutSaving) {
  TempDir dir;
  const std::string games = game_record("1", "1990", "7", "Doom");
  write_file(dir / "games.dat", games);
  Session session(dir, install_companion(dir));
  ASSERT_NO_FATAL_FAILURE(play(session, {{banner() + main_menu(), "1"}, {entry_menu(), "1"}}));
  ASSERT_TRUE(session.expect(kIssuePrompt));
  session.keys({"C-c"});
  EXPECT_EQ(session.exit_status(), 128 + SIGINT);
  EXPECT_EQ(read_file(dir / "games.dat"), games);
  EXPECT_FALSE(file_exists(dir / "prev.dat"));
}

// A shell learns how its command ended: one that SIGINT ended gets its prompt on a new line
// after the "^C", and the status 130. The companion must end the same way as the program.
TEST(Terminal, ControlCEndsTheRunAsASignalForTheShellWithOrWithoutTheCompanion) {
  for (bool companion : {false, true}) {
    SCOPED_TRACE(companion ? "through vekarchive-utf8" : "vekarchive itself");
    TempDir dir;
    const std::string games = game_record("1", "1990", "7", "Doom");
    write_file(dir / "games.dat", games);
    std::string command = companion ? install_companion(dir) : std::string(kExecutable);
    Session session(dir, "env PS1='shell> ' bash --norc --noprofile -i");
    ASSERT_TRUE(session.expect_line("shell> "));
    session.type("cd " + dir.path + " && " + command);
    ASSERT_TRUE(session.expect_line("0 = Esci. "));
    session.type("1");
    ASSERT_TRUE(session.expect_line("0 = Esci a menu principale."));
    session.type("1");
    ASSERT_TRUE(session.expect_line("Mese:# "));
    session.keys({"C-c"});
    ASSERT_TRUE(session.expect_line("Mese:# ^C"));
    ASSERT_TRUE(session.expect_line("vekarchive: interrupted; nothing was saved"));
    ASSERT_TRUE(session.expect_line("shell> "));
    session.type("echo status=$?");
    ASSERT_TRUE(session.expect_line("status=130"));
    // The user's terminal is back in its own modes.
    session.type("stty -a | grep -q ' icanon ' && echo modes-restored");
    ASSERT_TRUE(session.expect_line("modes-restored"));
    EXPECT_EQ(read_file(dir / "games.dat"), games);
    EXPECT_FALSE(file_exists(dir / "prev.dat"));
    session.type("exit");
    EXPECT_EQ(session.exit_status(), 0);
  }
}

TEST(Terminal, ThroughTheCompanionControlDEndsTheInputAndErrorsGoWhereTheyAreSent) {
  TempDir dir;
  Session session(dir, install_companion(dir) + " 2>" + (dir / "errors.txt"));
  ASSERT_NO_FATAL_FAILURE(play(session, {{banner() + main_menu(), "1"}}));
  ASSERT_TRUE(session.expect(entry_menu()));
  session.keys({"C-d"});
  EXPECT_EQ(session.exit_status(), 1);
  // The prompt stood without its line end: the line starts on a line of its own.
  EXPECT_EQ(read_file(dir / "errors.txt"),
            "\r\nvekarchive: end of input; stopping without saving\r\n");
  EXPECT_EQ(session.final_screen(), session.expected_final_screen()) << session.last_screen;
  EXPECT_FALSE(file_exists(dir / "games.dat"));
}

TEST(Terminal, ThroughTheCompanionControlZSuspendsTheRunAndFgResumesIt) {
  TempDir dir;
  std::string companion = install_companion(dir);
  Session session(dir, "env PS1='shell> ' bash --norc --noprofile -i");
  ASSERT_TRUE(session.expect_line("shell> "));
  session.type("cd " + dir.path + " && " + companion);
  ASSERT_TRUE(session.expect_line("0 = Esci. "));
  // A key typed before ^Z waits in the program's terminal for the run to resume.
  session.keys({"-l", "1"});
  session.keys({"C-z"});
  ASSERT_TRUE(session.expect_line("[1]+  Stopped                 " + companion));
  // The shell has its terminal back, in its own modes rather than raw.
  session.type("stty -a | grep -q ' icanon ' && echo modes-restored");
  ASSERT_TRUE(session.expect_line("modes-restored"));
  session.type("fg");
  ASSERT_TRUE(session.expect_line(companion));
  session.type("");
  ASSERT_TRUE(session.expect_line("#  MENU INSERIMENTO NUOVI DATI  #"));
  session.type("0");
  ASSERT_TRUE(session.expect_line("#  MENU PRINCIPALE  #", 2));
  session.type("0");
  // Keys typed before the program ends are the program's; the shell's come after its prompt.
  ASSERT_TRUE(session.expect_line("shell> "));
  session.type("echo status=$?");
  ASSERT_TRUE(session.expect_line("status=0"));
  EXPECT_EQ(read_file(dir / "games.dat"), "");
  session.type("exit");
  EXPECT_EQ(session.exit_status(), 0);
}

TEST(Terminal, ThroughTheCompanionTheProgramGetsTheWindowSizeAndItsChanges) {
  TempDir dir;
  std::string program = dir / "program.sh";
  // Its lines end in CR LF, as the program's do: a lone LF would be shown as its glyph.
  write_file(program,
             "#!/bin/sh\nprintf '%s\\r\\n' \"$(stty size)\"\nread answer\n"
             "printf '%s\\r\\n' \"$(stty size)\"\nread answer\nexit 203\n");
  Session session(dir, install_companion(dir, program));
  ASSERT_TRUE(session.expect("50 120\r\n"));
  session.resize(100, 30);
  session.type("");
  ASSERT_TRUE(session.expect("30 100\r\n"));
  session.type("");
  EXPECT_EQ(session.exit_status(), 203);
}
// The companion at a pseudo-terminal of the test's own, which plays the user's terminal in its
// usual modes: every byte that reaches it is kept as it came, and it answers the cursor's
// position query ESC [ 6 n as terminals do, by typing ESC [ row ; column R into the input.
struct RawTerminal {
  int master = -1;
  pid_t pid = -1;
  std::string received;
  std::size_t seen = 0;  // what `shows` has matched so far
  int answers = 0;       // the queries answered

  RawTerminal(const TempDir& dir, const std::string& companion) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    std::string slave = ::ptsname(master);
    pid = ::fork();
    if (pid == 0) {
      // Its own session, with the terminal as its controlling terminal, as a login shell's.
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);
      if (fd < 0 || ::chdir(dir.path.c_str()) != 0) ::_exit(126);
      for (int stream = 0; stream < 3; ++stream)
        ::dup2(fd, stream);
      const char* environment[] = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TERM=xterm", nullptr};
      ::execle(companion.c_str(), companion.c_str(), nullptr, environment);
      ::_exit(127);
    }
  }
  ~RawTerminal() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }

  // Reads what comes within `milliseconds`; false at the end of the stream.
  bool read_some(int milliseconds) {
    pollfd entry = {master, POLLIN, 0};
    if (::poll(&entry, 1, milliseconds) <= 0) return true;
    char buffer[4096];
    ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: nobody holds the terminal any more
    std::size_t from = received.size() >= 3 ? received.size() - 3 : 0;
    received.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t at; (at = received.find("\x1B[6n", from)) != std::string::npos;
         from = at + 1) {
      ++answers;
      type_keys("\x1B[12;1R");
    }
    return true;
  }

  // Waits until what came since the last match ends with `text`, the companion waiting.
  ::testing::AssertionResult shows(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      std::string_view fresh = std::string_view(received).substr(seen);
      if (fresh.size() >= text.size() && fresh.substr(fresh.size() - text.size()) == text) {
        seen = received.size();
        return ::testing::AssertionSuccess();
      }
      if (!read_some(50)) break;
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << "never came: " << testing::PrintToString(text)
                                         << "\ncame: " << testing::PrintToString(received);
  }

  void type_keys(std::string_view keys) const {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads to the end; the companion's exit status.
  int exit_status() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_some(50) && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        while (read_some(50)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return -1;
  }
};

// Each answer of `steps` typed, with Enter, once its screen has come; the echo comes back with
// the next screen.
void play(RawTerminal& terminal, const std::vector<Step>& steps) {
  std::string echo;
  for (const Step& step : steps) {
    ASSERT_TRUE(terminal.shows(echo + step.output)) << "before typing \"" << step.answer << "\"";
    terminal.type_keys(step.answer + "\r");
    echo = step.answer + "\r\n";
  }
}

// Promise: whatever a record holds, no byte of it acts on the user's terminal: each control
// byte comes as its code page 437 glyph, so no escape sequence forms there and no query is
// answered into the input; the deletion of a record whose score asks the cursor's place works.
TEST(Terminal, ThroughTheCompanionNoStoredByteActsOnTheTerminal) {
  TempDir dir;
  const std::string hostile =
      game_record("4", "1990", "9", "\x1B]0;pwned\x07") +
      game_record("4", "1990", "8", "\x1B]52;c;ZWNobyBwd25lZA==\x07") +
      game_record("4", "1990", "7", std::string("\x1B[?1049h\0\x1B[?25l\x7F", 16));
  write_file(dir / "games.dat", game_record("3", "1990", "\x1B[6n", "Doom") + hostile);
  RawTerminal terminal(dir, install_companion(dir));
  const std::string listing = lines({"", "4", "1990", "\u2190]0;pwned\u2022", "9", "", "", "4",
                                     "1990", "\u2190]52;c;ZWNobyBwd25lZA==\u2022", "8", "", "", "4",
                                     "1990", "\u2190[?1049h \u2190[?25l\u2302", "7", ""});
  ASSERT_NO_FATAL_FAILURE(
      play(terminal,
           {
               {banner() + main_menu(), "3"},
               {print_menu(), "1"},
               {lines({"", "", "", "Inserire nome per file su cui scrivere i dati da stampare"}) +
                    "(max 8 lettere): ",
                "/dev/stdout"},
               {"Inserire il mese: ", "4"},
               {listing + print_menu(), "0"},
               {"\r\n" + main_menu(), "5"},
               {deletion_menu(), "1"},
               {"\r\nInserire nome gioco da eliminare: ", "Doom"},
               {lines({"Il gioco \xC3\xA8 stato trovato!"}) +
                    game_shown("3", "1990", "\u2190[6n", "Doom") +
                    lines({"Continuare la procedura di eliminazione? (s/n)"}),
                "s"},
               {deletion_menu(), "0"},
               {"\r\n" + main_menu(), "0"},
           }));
  EXPECT_EQ(terminal.exit_status(), 0);
  EXPECT_EQ(terminal.received.find('\x1B'), std::string::npos) << terminal.received;
  EXPECT_EQ(terminal.answers, 0);
  EXPECT_EQ(read_file(dir / "games.dat"), hostile);
}

// The bytes of an ordinary session at the terminal: the program's screens in UTF-8, each answer
// drawn as typed, behind the prompt that the screen already shows, the line editor's own erase
// (back to the line's start, forward to the column, the rest of the line cleared), and CR LF
// ends, as the terminal has always had them.
TEST(Terminal, ThroughTheCompanionAnOrdinarySessionReachesTheTerminalByteForByte) {
  TempDir dir;
  RawTerminal terminal(dir, install_companion(dir));
  ASSERT_NO_FATAL_FAILURE(play(terminal, {
                                             {banner() + main_menu(), "1"},
                                             {entry_menu(), "1"},
                                             {kIssuePrompt, "3"},
                                             {"Anno:# ", "1990"},
                                             {"\r\nInserire quanti giochi si vogliono "
                                              "memorizzare: ",
                                              "1"},
                                         }));
  ASSERT_TRUE(terminal.shows("1\r\nInserire il nome del gioco: "));
  terminal.type_keys("Caff\xC3\xA8x\x7F\r");
  ASSERT_NO_FATAL_FAILURE(play(terminal, {
                                             {"Caff\xC3\xA8x\r\x1B[34G\x1B[K\r\n"
                                              "\r\nInserire il voto del gioco: ",
                                              "9"},
                                             {entry_menu(), "0"},
                                             {main_menu(), "0"},
                                         }));
  ASSERT_TRUE(terminal.shows("0\r\n" + saves()));
  EXPECT_EQ(terminal.exit_status(), 0);
  EXPECT_EQ(terminal.received.find("\r\r"), std::string::npos);
  EXPECT_EQ(read_file(dir / "games.dat"), game_record("3", "1990", "9", "Caff\x8A"));
}

// Promise: where the line editor cannot be had, one line says so and the run goes on, the
// program's terminal editing the lines as it always could.
TEST(Terminal, ThroughTheCompanionALineEditorThatFailsLeavesTheTerminalsOwnEditing) {
  struct Case {
    const char* countdown;
    const char* line;
  };
  const Case cases[] = {
      {"VEKARCHIVE_FAIL_TERMINAL=3",
       "vekarchive-utf8: no line editing: cannot open a pseudo-terminal: No space left on device"},
      {"VEKARCHIVE_FAIL_TERMINAL=4:5",
       "vekarchive-utf8: no line editing: cannot set the modes of the pseudo-terminal: "
       "Input/output error"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.countdown);
    TempDir dir;
    std::string companion = install_companion(dir);
    std::filesystem::copy_file(VEKARCHIVE_UTF8_FAULTS_EXECUTABLE, companion,
                               std::filesystem::copy_options::overwrite_existing);
    Session session(dir, std::string("env ") + test.countdown + " " + companion);
    ASSERT_TRUE(session.expect(std::string(test.line) + "\r\n" + banner() + main_menu()));
    session.type("1");
    ASSERT_TRUE(session.expect(entry_menu()));
    // The program's terminal takes back one byte of the two of a "Ã¨" at a time.
    session.keys({"-l", "0x"});
    session.keys({"BSpace", "Enter"});
    session.shown += "0 \r\n";
    ASSERT_TRUE(session.expect(main_menu()));
    session.type("0");
    session.shown += saves();
    EXPECT_EQ(session.exit_status(), 0);
    EXPECT_EQ(session.final_screen(), session.expected_final_screen()) << session.last_screen;
  }
}

// A pseudo-terminal that cannot be had, or not in the user's modes: one line on the user's
// terminal, the status 127, the program never run and the terminal left as it was.
TEST(Terminal, ThroughTheCompanionAPseudoTerminalThatFailsIsReportedAndNothingRuns) {
  struct Case {
    const char* countdown;
    const char* line;
  };
  const Case cases[] = {
      {"VEKARCHIVE_FAIL_TERMINAL=1",
       "vekarchive-utf8: cannot open a pseudo-terminal: No space left on device"},
      {"VEKARCHIVE_FAIL_TERMINAL=2:5",
       "vekarchive-utf8: cannot set the modes of the pseudo-terminal: Input/output error"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.countdown);
    TempDir dir;
    std::string companion = install_companion(dir);
    std::filesystem::copy_file(VEKARCHIVE_UTF8_FAULTS_EXECUTABLE, companion,
                               std::filesystem::copy_options::overwrite_existing);
    Session session(dir, "env PS1='shell> ' bash --norc --noprofile -i");
    ASSERT_TRUE(session.expect_line("shell> "));
    session.type(std::string("cd ") + dir.path + " && " + test.countdown + " " + companion);
    ASSERT_TRUE(session.expect_line(test.line));
    session.type("echo status=$?");
    ASSERT_TRUE(session.expect_line("status=127"));
    session.type("stty -a | grep -q ' icanon ' && echo modes-kept");
    ASSERT_TRUE(session.expect_line("modes-kept"));
    EXPECT_FALSE(file_exists(dir / "games.dat"));
    session.type("exit");
    EXPECT_EQ(session.exit_status(), 0);
  }
}
#endif

}  // namespace
