// The command line: --help and --version answered on standard output, anything else refused
// with one line on standard error and status 2; in no case is a file touched or a run begun.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

const std::string kGames = game_record("3", "1990", "9", "Zelda");

std::string refused(const std::string& argument) {
  return "vekarchive: unexpected argument '" + argument + "'; try 'vekarchive --help'\n";
}

// Takes the text from a real run, so the table below only proves that -h and --help agree; what
// the text says is checked in HelpIsAShortUsageThatNamesTheManualPage.
std::string help() {
  TempDir dir;
  RunOptions options;
  options.arguments = {"--help"};
  return run(dir.path, "", options).out;
}

TEST(CommandLine, AnswersOrRefusesWithoutTouchingAFile) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, help(), "", 0},
      {{"-h"}, help(), "", 0},
      {{"--version"}, "vekarchive " VEKARCHIVE_VERSION "\n", "", 0},
      {{"--frob"}, "", refused("--frob"), 2},
      {{"games.dat"}, "", refused("games.dat"), 2},
      {{"-"}, "", refused("-"), 2},
      {{"--"}, "", refused("--"), 2},
      {{""}, "", refused(""), 2},
      {{"--help", "--version"}, "", refused("--version"), 2},
      {{"--version", "0"}, "", refused("0"), 2},
      {{"0", "--help"}, "", refused("0"), 2},
      // Control bytes would break the line or work on the terminal: they are shown as escapes.
      {{"a\nb\x1B[2J\x7F"}, "", refused(R"(a\x0Ab\x1B[2J\x7F)"), 2},
      {{"Caff\x8A"}, "", refused("Caff\x8A"), 2},
  };
  bool skipped = false;
  for (const Case& test : cases) {
    std::string shown = testing::PrintToString(test.arguments);
    // wine hands a Linux argument to a Windows program through the Linux locale's character
    // set, which a byte of code page 437 is not: such an argument never reaches it as typed.
    if (windows_mode() && test.arguments.back().find('\x8A') != std::string::npos) {
      skipped = true;
      continue;
    }
    ArchiveDir archive(kGames, "");
    RunOptions options;
    options.arguments = test.arguments;
    // An answer of 0 on standard input would save, had the run begun.
    RunResult r = run(archive.dir.path, "0\n", options);
    EXPECT_EQ(r.status, test.status) << shown;
    EXPECT_EQ(r.out, test.out) << shown;
    EXPECT_EQ(r.err, test.err) << shown;
    EXPECT_EQ(list_directory(archive.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}))
        << shown;
    EXPECT_EQ(read_file(archive.dir / "games.dat"), kGames) << shown;
  }
  if (skipped)
    VEKARCHIVE_SKIP_ON_WINDOWS(
        "an argument outside ASCII, which wine passes through the Linux locale");
}

TEST(CommandLine, HelpIsAShortUsageThatNamesTheManualPage) {
  std::string text = help();
  EXPECT_EQ(text.rfind("Usage: vekarchive [-C DIRECTORY]\n", 0), 0u) << text;
  EXPECT_NE(text.find("--version"), std::string::npos) << text;
  EXPECT_NE(text.find("vekarchive-utf8"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 19), "See vekarchive(1).\n") << text;
  // Plain LF line ends, as a script reads them, and lines that fit a terminal of 80 columns.
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LT(end - start, 81u) << text.substr(start, end - start);
  }
}

TEST(CommandLine, AnAnswerThatStandardOutputCannotTakeIsAFailure) {
  for (const char* argument : {"--help", "--version"}) {
    TempDir dir;
    RunOptions options;
    options.executable = "/bin/sh";
    std::string program;
    for (const std::string& word : command(kExecutable))
      program += word + " ";
    options.arguments = {"-c", program + argument + " >/dev/full"};
    RunResult r = run(dir.path, "", options);
    EXPECT_EQ(r.status, 1) << argument;
    EXPECT_EQ(r.err, "vekarchive: cannot write standard output: No space left on device\n")
        << argument;
    EXPECT_TRUE(list_directory(dir.path).empty()) << argument;
  }
}

// -C DIRECTORY, for the program and for vekarchive-utf8, which enters it before it starts the
// program: the archive, its lock and relative listing names are all in DIRECTORY.
// vekarchive-utf8 is not built for Windows, where the console speaks code page 437 itself.
std::vector<RunOptions> both_programs(const TempDir& dir) {
  std::filesystem::create_directory(dir / "bin");
  if (windows_mode()) return {RunOptions{}};
  std::filesystem::copy_file(VEKARCHIVE_UTF8_EXECUTABLE, dir / "bin/vekarchive-utf8");
  std::filesystem::copy_file(kExecutable, dir / "bin/vekarchive");
  RunOptions program, companion;
  companion.executable = dir / "bin/vekarchive-utf8";
  return {program, companion};
}

TEST(CommandLine, DashCRunsTheArchiveOfThatDirectory) {
  // The directory as an argument of its own, joined to the option, and in two steps: a later -C
  // starts from where the one before led, so "sub" and then "../rivista" end in rivista.
  const std::vector<std::vector<std::string>> forms = {
      {"-C", "rivista"}, {"-Crivista"}, {"-C", "sub", "-C", "../rivista"}};
  for (const auto& arguments : forms) {
    TempDir dir;
    for (RunOptions& options : both_programs(dir)) {
      SCOPED_TRACE(options.executable + " " + testing::PrintToString(arguments));
      // Both programs share the directory, so the second must not find the listing and prev.dat
      // that the first one made.
      std::filesystem::remove_all(dir / "rivista");
      std::filesystem::create_directories(dir / "sub");
      std::filesystem::create_directory(dir / "rivista");
      write_file(dir / "rivista/games.dat", kGames);
      options.arguments = arguments;
      // Print menu, games, listing name, month 3, then back and out.
      RunResult r = run(dir.path, input({"3", "1", "marzo.txt", "3", "0", "0"}), options);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // Only games.dat was put there: prev.dat comes from the run itself, and no lock stays.
      EXPECT_EQ(list_directory(dir / "rivista"),
                (std::vector<std::string>{"games.dat", "marzo.txt", "prev.dat"}));
      EXPECT_EQ(read_file(dir / "rivista/marzo.txt"), lines({"", "3", "1990", "Zelda", "9", ""}));
      // Nothing may land in the directory that the run was started from.
      EXPECT_EQ(list_directory(dir.path), (std::vector<std::string>{"bin", "rivista", "sub"}));
    }
  }
}

TEST(CommandLine, ADirectoryThatCannotBeEnteredIsOneLineAndTouchesNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;  // "" for a usage mistake
  };
  const Case cases[] = {
      {{"-C", "missing"}, "'missing': No such file or directory"},
      {{"-C", "games.dat"}, "'games.dat': Not a directory"},
      {{"-C", ".", "-C", "missing"}, "'missing': No such file or directory"},
      {{"-C"}, ""},
  };
  for (const Case& test : cases) {
    ArchiveDir archive(kGames, "");
    for (RunOptions& options : both_programs(archive.dir)) {
      std::string name = options.executable.empty() || options.executable == kExecutable
                             ? "vekarchive"
                             : "vekarchive-utf8";
      SCOPED_TRACE(name + " " + testing::PrintToString(test.arguments));
      options.arguments = test.arguments;
      RunResult r = run(archive.dir.path, "0\n", options);
      if (test.reason.empty()) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, name + ": option -C needs a directory; try '" + name + " --help'\n");
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  name + ": cannot enter the directory " + test.reason + "; nothing was done\n");
      }
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(list_directory(archive.dir.path),
                (std::vector<std::string>{"bin", "games.dat", "prev.dat"}));
      EXPECT_EQ(read_file(archive.dir / "games.dat"), kGames);
    }
  }
  // A directory that the user may not enter.
  VEKARCHIVE_SKIP_ON_WINDOWS("a directory's POSIX permission bits");
  TempDir dir;
  RunOptions options = unprivileged_options(dir);
  std::filesystem::create_directory(dir / "chiusa");
  give_to_runner(dir / "chiusa");
  ::chmod((dir / "chiusa").c_str(), 0600);
  options.arguments = {"-C", "chiusa"};
  RunResult r = run(dir.path, "0\n", options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vekarchive: cannot enter the directory 'chiusa': Permission denied; nothing "
            "was done\n");
  ::chmod((dir / "chiusa").c_str(), 0700);
  EXPECT_TRUE(list_directory(dir / "chiusa").empty());
}

}  // namespace
