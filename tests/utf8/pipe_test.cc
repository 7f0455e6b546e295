// vekarchive-utf8 in a script (standard input no terminal): both streams converted through
// pipes, standard error passed on, and the program's exit status passed on as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

const char* const kCompanion = VEKARCHIVE_UTF8_EXECUTABLE;

// The companion installed in `dir`/bin with `program` beside it as "vekarchive".
RunOptions install_companion(const TempDir& dir, const std::string& program = kExecutable) {
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file(kCompanion, dir / "bin/vekarchive-utf8");
  std::filesystem::copy_file(program, dir / "bin/vekarchive");
  ::chmod((dir / "bin/vekarchive").c_str(), 0755);
  RunOptions options;
  options.executable = dir / "bin/vekarchive-utf8";
  return options;
}

std::string write_script(const TempDir& dir, const std::string& body) {
  std::string path = dir / "program.sh";
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// The program's bytes as a UTF-8 terminal must show them, for the few characters used here.
std::string as_utf8(const std::string& cp437) {
  std::string out;
  for (char c : cp437) {
    switch (static_cast<unsigned char>(c)) {
      case 0x8A:  // è
        out += "\xC3\xA8";
        break;
      case 0x97:  // ù
        out += "\xC3\xB9";
        break;
      case 0xF8:  // °
        out += "\xC2\xB0";
        break;
      default:
        EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "unexpected byte in the transcript";
        out += c;
    }
  }
  return out;
}

TEST(Utf8Pipe, ConvertsBothWaysAsTheProgramSeesCodePage437) {
  // The same session, typed once in code page 437 straight to the program and once in UTF-8
  // through the companion: the screens differ only in encoding and the files not at all.
  const std::string cp437 =
      input({"1", "1", "3", "1990", "2", "Caff\x8A", "9", "Per\x97", "8"}) +   // two games
      input({"2", "3", "1990", "1", "Citt\x8A", "0"}) +                        // a preview
      input({"2", "1", "Caff\x8A", "1", "Zelda", "2", "Citt\x8A", "0", "0"});  // searches
  TempDir straight, through;
  RunResult plain = run(straight.path, cp437);
  RunResult converted = run(through.path, as_utf8(cp437), install_companion(through));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.out, as_utf8(plain.out));
  EXPECT_EQ(converted.err, "");
  EXPECT_NE(converted.out.find("Il gioco non \xC3\xA8 in archivio!!!\r\n"), std::string::npos);
  EXPECT_NE(converted.out.find("Inserire il nome della preview n\xC2\xB0 1: "), std::string::npos);
  EXPECT_EQ(read_file(through / "games.dat"),
            game_record("3", "1990", "9", "Caff\x8A") + game_record("3", "1990", "8", "Per\x97"));
  EXPECT_EQ(read_file(through / "prev.dat"), prev_record("3", "1990", "Citt\x8A"));
}

// Promise: piped output is shown as at a terminal: each control byte of a record as its code
// page 437 glyph, the program's CR LF as it is.
TEST(Utf8Pipe, AStoredControlByteComesAsItsGlyph) {
  TempDir dir;
  write_file(dir / "games.dat",
             game_record("3", "1990", "\x1B[6n\n", "Doom\x1B]52;c;eA==\x07\x7F"));
  RunResult r = run(dir.path, "2\n1\nDoom\x1B]52;c;eA==\x07\x7F\n0\n0\n", install_companion(dir));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Gioco : Doom\u2190]52;c;eA==\u2022\u2302\r\nVoto  : \u2190[6n\u25D9\r\n"),
            std::string::npos)
      << r.out;
}

// Promise: a script's input reaches the program as it was written, byte for byte: nothing that
// comes through a pipe is edited, an escape sequence in it included.
TEST(Utf8Pipe, PipedInputReachesTheProgramByteForByte) {
  TempDir dir;
  RunResult r = run(dir.path, input({"1", "2", "3", "1990", "1", "Abc\x1B[DX\x7F", "0", "0"}),
                    install_companion(dir));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "prev.dat"), prev_record("3", "1990", "Abc\x1B[DX\x7F"));
}

TEST(Utf8Pipe, ACharacterWithNoCodePage437FormIsStoredAsQuestionMark) {
  TempDir dir;
  const std::string title = "Prix \xE2\x82\xAC.5 \xF0\x9F\x8E\xAE";
  RunResult r = run(dir.path, input({"1", "1", "5", "2024", "1", title, "10", "0", "0"}),
                    install_companion(dir));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "games.dat"), game_record("5", "2024", "10", "Prix ?.5 ?"));
}

TEST(Utf8Pipe, ExitStatusAndStandardErrorPassThrough) {
  struct Case {
    const char* what;
    std::string script;  // the program beside the companion; empty: the real one
    std::string input;
    int status;
    int signal;  // the companion ends by the signal that ended the program
    std::string err;
  };
  const Case cases[] = {
      {"normal end", "", "0\n", 0, 0, ""},
      {"end of input", "", "1\n", 1, 0,
       "\r\nvekarchive: end of input; stopping without saving\r\n"},
      {"a status of its own, standard error converted", R"(printf 'Citt\205\r\n' >&2; exit 5)", "",
       5, 0, "Citt\xC3\xA0\r\n"},
      {"a status that looks like a signal's", "exit 143", "", 143, 0, ""},
      {"killed by SIGTERM", "kill -TERM $$", "", 128 + SIGTERM, SIGTERM, ""},
      {"killed by SIGINT, output passed on first", "printf 'Mese:# '; kill -INT $$", "",
       128 + SIGINT, SIGINT, ""},
      {"killed by SIGKILL", "kill -KILL $$", "", 128 + SIGKILL, SIGKILL, ""},
  };
  for (const Case& test : cases) {
    TempDir dir;
    RunOptions options = test.script.empty()
                             ? install_companion(dir)
                             : install_companion(dir, write_script(dir, test.script));
    RunResult r = run(dir.path, test.input, options);
    EXPECT_EQ(r.status, test.status) << test.what;
    EXPECT_EQ(r.signal, test.signal) << test.what;
    EXPECT_EQ(r.err, test.err) << test.what;
    if (test.signal == SIGINT) {
      EXPECT_EQ(r.out, "Mese:# ") << test.what;
    }
  }
}

TEST(Utf8Pipe, AnswersHelpAndVersionAndRefusesArgumentsWithoutStartingTheProgram) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out_start;  // the answer on standard output begins so
    std::string err;
    int status;
  };
  const std::string kRefused = "'; try 'vekarchive-utf8 --help'\n";
  const Case cases[] = {
      {{"--help"}, "Usage: vekarchive-utf8 [-C DIRECTORY]\n", "", 0},
      {{"-h"}, "Usage: vekarchive-utf8 [-C DIRECTORY]\n", "", 0},
      {{"--version"}, "vekarchive-utf8 " VEKARCHIVE_VERSION "\n", "", 0},
      {{"--frob"}, "", "vekarchive-utf8: unexpected argument '--frob" + kRefused, 2},
      {{"--help", "x"}, "", "vekarchive-utf8: unexpected argument 'x" + kRefused, 2},
      {{"\x1B]0;x\x07"}, "", "vekarchive-utf8: unexpected argument '\\x1B]0;x\\x07" + kRefused, 2},
  };
  for (const Case& test : cases) {
    std::string shown = testing::PrintToString(test.arguments);
    TempDir dir;
    RunOptions options = install_companion(dir, write_script(dir, ": >ran"));
    options.arguments = test.arguments;
    RunResult r = run(dir.path, "0\n", options);
    EXPECT_EQ(r.status, test.status) << shown;
    EXPECT_EQ(r.out.rfind(test.out_start, 0), 0u) << shown << r.out;
    if (test.out_start.empty()) {
      EXPECT_EQ(r.out, "") << shown;
    }
    EXPECT_EQ(r.err, test.err) << shown;
    EXPECT_FALSE(file_exists(dir / "ran")) << shown;
  }
  TempDir dir;
  RunOptions options = install_companion(dir);
  options.arguments = {"--help"};
  std::string help = run(dir.path, "", options).out;
  EXPECT_NE(help.find("See vekarchive-utf8(1).\n"), std::string::npos) << help;
  EXPECT_EQ(help.find("vekarchive(1)"), std::string::npos) << help;
}

TEST(Utf8Pipe, ExhaustedMemoryKeepsStatus203AndItsReport) {
  TempDir dir;
  const std::string games = game_record("1", "1990", "7", "Caff\x8A");
  write_file(dir / "games.dat", games);
  RunOptions options = install_companion(dir, kFaultsExecutable);
  options.environment = {"VEKARCHIVE_FAIL_ALLOC=1"};
  RunResult r = run(dir.path, "0\n", options);
  EXPECT_EQ(r.status, 203);
  EXPECT_NE(r.out.find("Run time error  203 at 0x"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("  0x", 0), 0u) << r.err;
  EXPECT_EQ(read_file(dir / "games.dat"), games);
}

TEST(Utf8Pipe, WithoutTheProgramBesideItSaysSoAndEndsWith127) {
  TempDir dir;
  RunOptions options = install_companion(dir);
  std::filesystem::remove(dir / "bin/vekarchive");
  RunResult r = run(dir.path, "0\n", options);
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "vekarchive-utf8: cannot run " + dir.path +
                       "/bin/vekarchive: No such file or directory\n");
  EXPECT_FALSE(file_exists(dir / "games.dat"));
}

TEST(Utf8Pipe, ALongScriptAndALongScreenDoNotJam) {
  // The program writes its prompts while the script is still pouring in: neither side may
  // wait for the other.
  std::string cp437 = input({"1", "1", "3", "1990", "20000"});
  for (int i = 0; i < 20000; ++i)
    cp437 += "Gioco n\xF8 " + std::to_string(i) + "\n8\n";
  cp437 += input({"0", "0"});
  TempDir straight, through;
  RunResult plain = run(straight.path, cp437);
  RunResult converted = run(through.path, as_utf8(cp437), install_companion(through));
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.out, as_utf8(plain.out));
  EXPECT_EQ(read_file(through / "games.dat"), read_file(straight / "games.dat"));
  EXPECT_EQ(read_file(through / "games.dat").size(), 20000u * 248);
}

// A pipe, or the start of the program, that the system refuses: one line that says which and
// why, the status 127, and the program never run, so no file is touched.
TEST(Utf8Pipe, APipeOrAStartThatFailsIsReportedAndTheProgramNeverRuns) {
  struct Case {
    const char* countdown;
    std::string err;  // after "vekarchive-utf8: ", with "%s" for the program's path
  };
  const Case cases[] = {
      {"VEKARCHIVE_FAIL_PIPE=1", "cannot make a pipe: Too many open files"},  // the input's
      {"VEKARCHIVE_FAIL_PIPE=3", "cannot make a pipe: Too many open files"},  // standard error's
      {"VEKARCHIVE_FAIL_PIPE=4", "cannot start %s: Too many open files"},     // the start's own
      {"VEKARCHIVE_FAIL_PROCESS=1", "cannot run %s: Resource temporarily unavailable"},
      {"VEKARCHIVE_FAIL_PROCESS=1:12", "cannot run %s: Cannot allocate memory"},
  };
  for (const Case& test : cases) {
    TempDir dir;
    RunOptions options = install_companion(dir);
    std::filesystem::copy_file(VEKARCHIVE_UTF8_FAULTS_EXECUTABLE, options.executable,
                               std::filesystem::copy_options::overwrite_existing);
    options.environment = {test.countdown};
    RunResult r = run(dir.path, "0\n", options);
    std::string err = test.err;
    if (std::size_t at = err.find("%s"); at != std::string::npos)
      err.replace(at, 2, dir / "bin/vekarchive");
    EXPECT_EQ(r.status, 127) << test.countdown;
    EXPECT_EQ(r.err, "vekarchive-utf8: " + err + "\n") << test.countdown;
    EXPECT_EQ(r.out, "") << test.countdown;
    EXPECT_EQ(list_directory(dir.path), std::vector<std::string>{"bin"}) << test.countdown;
  }
}

}  // namespace
