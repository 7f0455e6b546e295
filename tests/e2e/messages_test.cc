// The three programs' messages in the user's language: Italian where the locale asks for it,
// English in C, each in the character set that reaches the user; the dialogue's bytes and the
// exit statuses the same in every locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

// Runs the executables in temporary directories under chosen locale variables and checks what they
// write and how they exit. A table drives the first test: each row gives the program, its
// arguments, environment and starting files, and the run's standard output, standard error and
// status are compared with the row's. The second test measures the lines of the Italian help; the
// third replays one dialogue under three environments and requires the same bytes from all. Every
// run gets a directory of its own, so nothing carries over.
const char* const kCsv = VEKARCHIVE_CSV_EXECUTABLE;
const char* const kUtf8 = VEKARCHIVE_UTF8_EXECUTABLE;

const std::vector<std::string> kItalian = {"LC_ALL=it_IT.UTF-8"};
const std::vector<std::string> kEnglish = {"LC_ALL=C"};

// What the directory holds before the run.
enum class Setup {
  kNothing,
  kHeaderOnly,  // a CSV file of the games' header alone: empty.csv
  kSameFile,    // games.dat a link to prev.dat, which refuses the run
};

// The rows fill these members by position, so inserting or reordering one shifts the values of
// every row.
struct Case {
  const char* what;
  const char* executable;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  // Empty in every row: a run that reaches the dialogue meets the end of input at once.
  std::string input;
  std::string out;  // the whole of standard output, or its first line where `first_line`
  std::string err;
  Setup setup;
  int status;
  bool first_line;
};

const Case kCases[] = {
    {"a usage error, in Italian",
     kExecutable,
     {"--bogus"},
     kItalian,
     "",
     "",
     "vekarchive: argomento inatteso '--bogus'; provare 'vekarchive --help'\n",
     Setup::kNothing,
     2,
     false},
    {"a usage error, in English",
     kExecutable,
     {"--bogus"},
     kEnglish,
     "",
     "",
     "vekarchive: unexpected argument '--bogus'; try 'vekarchive --help'\n",
     Setup::kNothing,
     2,
     false},
    {"--help's first line, in Italian",
     kExecutable,
     {"--help"},
     kItalian,
     "",
     "Uso: vekarchive [-C DIRECTORY]\n",
     "",
     Setup::kNothing,
     0,
     true},
    {"--help's first line, in English",
     kExecutable,
     {"--help"},
     kEnglish,
     "",
     "Usage: vekarchive [-C DIRECTORY]\n",
     "",
     Setup::kNothing,
     0,
     true},
    {"--version, the same everywhere",
     kExecutable,
     {"--version"},
     kItalian,
     "",
     "vekarchive " VEKARCHIVE_VERSION "\n",
     "",
     Setup::kNothing,
     0,
     false},
    {"the end of input, in Italian, as a line of the dialogue",
     kExecutable,
     {},
     kItalian,
     "",
     "",
     "\r\nvekarchive: fine dell'input; l'esecuzione si ferma senza salvare\r\n",
     Setup::kNothing,
     1,
     true},
    {"the end of input, in English",
     kExecutable,
     {},
     kEnglish,
     "",
     "",
     "\r\nvekarchive: end of input; stopping without saving\r\n",
     Setup::kNothing,
     1,
     true},
    {"the language from LANG where nothing else names one",
     kExecutable,
     {},
     {"LANG=it_IT.UTF-8"},
     "",
     "",
     "\r\nvekarchive: fine dell'input; l'esecuzione si ferma senza salvare\r\n",
     Setup::kNothing,
     1,
     true},
    {"LC_MESSAGES before LANG",
     kExecutable,
     {},
     {"LANG=it_IT.UTF-8", "LC_MESSAGES=C"},
     "",
     "",
     "\r\nvekarchive: end of input; stopping without saving\r\n",
     Setup::kNothing,
     1,
     true},
    {"LANGUAGE, which the C locale ignores",
     kExecutable,
     {},
     {"LANGUAGE=it", "LC_ALL=C"},
     "",
     "",
     "\r\nvekarchive: end of input; stopping without saving\r\n",
     Setup::kNothing,
     1,
     true},
    {"a refusal with \u00E8, in UTF-8 at a UTF-8 locale",
     kExecutable,
     {},
     kItalian,
     "",
     "",
     "vekarchive: games.dat e prev.dat sono lo stesso file; non \u00E8 stato caricato n\u00E9 "
     "cambiato nulla\r\n",
     Setup::kSameFile,
     1,
     false},
    {"the same refusal through vekarchive-utf8, from code page 437",
     kUtf8,
     {},
     kItalian,
     "",
     "",
     "vekarchive: games.dat e prev.dat sono lo stesso file; non \u00E8 stato caricato n\u00E9 "
     "cambiato nulla\r\n",
     Setup::kSameFile,
     1,
     false},
    {"the same refusal in English",
     kUtf8,
     {},
     kEnglish,
     "",
     "",
     "vekarchive: games.dat and prev.dat are the same file; nothing was loaded or changed\r\n",
     Setup::kSameFile,
     1,
     false},
    {"vekarchive-utf8's own usage error",
     kUtf8,
     {"-C"},
     kItalian,
     "",
     "",
     "vekarchive-utf8: l'opzione -C richiede una directory; provare 'vekarchive-utf8 --help'\n",
     Setup::kNothing,
     2,
     false},
    {"a report of vekarchive-csv, in Italian",
     kCsv,
     {"check"},
     kItalian,
     "",
     "games.dat: nessun file (una lista vuota)\nprev.dat: nessun file (una lista vuota)\n",
     "",
     Setup::kNothing,
     0,
     false},
    {"a report of vekarchive-csv, in English",
     kCsv,
     {"check"},
     kEnglish,
     "",
     "games.dat: no file (an empty list)\nprev.dat: no file (an empty list)\n",
     "",
     Setup::kNothing,
     0,
     false},
    {"a report of vekarchive-csv with \u00E8",
     kCsv,
     {"import", "games", "empty.csv"},
     kItalian,
     "",
     "games.dat: nessuna riga in empty.csv; non \u00E8 stato aggiunto nulla\n",
     "",
     Setup::kHeaderOnly,
     0,
     false},
    {"a usage error of vekarchive-csv",
     kCsv,
     {"export", "tutti"},
     kItalian,
     "",
     "",
     "vekarchive-csv: lista sconosciuta 'tutti': games o previews; provare 'vekarchive-csv "
     "--help'\n",
     Setup::kNothing,
     2,
     false},
};

void set_up(const TempDir& dir, Setup setup) {
  if (setup == Setup::kHeaderOnly) write_file(dir / "empty.csv", "mese,anno,voto,titolo\r\n");
  if (setup == Setup::kSameFile) {
    write_file(dir / "prev.dat", "");
    // The link's target is relative, so it resolves inside the temporary directory wherever that
    // lies. A failure throws, which ends the test instead of running the program without the link.
    std::filesystem::create_symlink("prev.dat", dir / "games.dat");
  }
}

TEST(Messages, AreInTheLanguageAndCharacterSetOfTheLocale) {
  for (const Case& c : kCases) {
    TempDir dir;
    set_up(dir, c.setup);
    RunOptions options;
    options.executable = c.executable;
    options.arguments = c.arguments;
    options.environment = c.environment;
    RunResult r = run(dir.path, c.input, options);
    // Keeps the line end: "Uso: vekarchive [-C DIRECTORY]" has its newline at index 30, so 31
    // characters are taken. Output without a newline gives npos, and npos + 1 wraps to 0, leaving
    // an empty string that fails against a non-empty `out`.
    std::string out = c.first_line ? r.out.substr(0, r.out.find('\n') + 1) : r.out;
    // The rows that stop at the end of input do not compare the dialogue: clearing it matches
    // their empty `out`, so they test standard error and the status alone.
    if (c.first_line && c.out.empty()) out.clear();
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

// Each line of every translated --help fits a terminal of 80 columns, as the English does.
TEST(Messages, TranslatedHelpFitsEightyColumns) {
  for (const char* executable : {kExecutable, kUtf8, kCsv}) {
    TempDir dir;
    RunOptions options;
    options.executable = executable;
    options.arguments = {"--help"};
    options.environment = kItalian;
    RunResult r = run(dir.path, "", options);
    EXPECT_EQ(r.status, 0) << executable;
    // With a start position of 0, rfind can match nowhere but at the beginning. An English help
    // would otherwise pass the width check without the translation being measured.
    EXPECT_EQ(r.out.rfind("Uso: ", 0), 0u) << r.out;
    // The condition sets `end` before the body reads it. Text after the last newline is not
    // measured.
    for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::size_t columns = 0;  // UTF-8 characters: every byte but the continuation bytes
      for (std::size_t i = start; i < end; ++i)
        if ((static_cast<unsigned char>(r.out[i]) & 0xC0) != 0x80) ++columns;
      EXPECT_LE(columns, 80u) << r.out.substr(start, end - start);
    }
  }
}

// A session that adds a game with an "\x8A" in its title, looks it up, misses another and ends
// at the main menu: every byte of the dialogue and of the archive files as in the C locale.
TEST(Messages, LeaveTheDialogueAndTheFilesAsTheyAre) {
  const std::string session = input({"1", "1", "5", "1991", "1", "Caff\x8A", "8", "0", "2", "1",
                                     "Caff\x8A", "1", "Doom", "0", "0"});
  std::string first_out, first_games;
  for (const std::vector<std::string>& environment :
       {kEnglish, kItalian, std::vector<std::string>{"LANG=it_IT.UTF-8", "LANGUAGE=it"}}) {
    TempDir dir;
    RunOptions options;
    options.environment = environment;
    RunResult r = run(dir.path, session, options);
    EXPECT_EQ(r.status, 0) << environment[0];
    EXPECT_EQ(r.err, "") << environment[0];
    std::string games = read_file(dir / "games.dat");
    EXPECT_EQ(games, game_record("5", "1991", "8", "Caff\x8A")) << environment[0];
    // An empty reference marks the first run, the one in the C locale. Should no run print
    // anything, it stays empty and the search after the loop fails.
    if (first_out.empty()) {
      first_out = r.out;
      first_games = games;
      continue;
    }
    EXPECT_EQ(r.out, first_out) << environment[0];
    EXPECT_EQ(games, first_games) << environment[0];
  }
  // Runs that agree could still all be wrong alike; this pins the byte 8A itself in the not-found
  // line.
  EXPECT_NE(first_out.find("Il gioco non \x8A in archivio!!!\r\n"), std::string::npos) << first_out;
}

}  // namespace
