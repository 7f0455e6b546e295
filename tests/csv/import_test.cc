// vekarchive-csv import through the real executable: round trips with export byte for byte, the
// list appended to or replaced, and every refusal leaving the archive as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "companion.h"

namespace {

using namespace harness;
using companion::errors;
using companion::run_csv;

// Titles that hold every byte of code page 437, and fields with what CSV must quote.
std::string every_kind_of_game() {
  std::string games;
  // A title holds at most 60 characters, so the 256 byte values are cut into runs of 60: four full
  // titles starting at 0, 60, 120 and 180, and a last one with the 16 bytes 240 to 255.
  for (int first = 0; first < 256; first += 60) {
    std::string title;
    for (int b = first; b < first + 60 && b < 256; ++b)
      title += static_cast<char>(b);
    games += game_record("\x8A\xF8", ",", "\"", title);
  }
  games += game_record("", "", "", "");
  // Outer spaces and a tab must survive untrimmed, and CRLF, a lone LF and a lone CR inside one
  // quoted title must neither end the row nor be turned into each other.
  games += game_record(" 3", "1990 ", "\t9", "a,b \"c\"\r\nd\ne\rf");
  // Fields at full length whose CSV form is longer: 60 quotes are doubled to 120 and gain two
  // around them, and each \xE9 takes two bytes in UTF-8. A limit applied to the CSV text instead
  // of the decoded characters would refuse this row.
  games += game_record(std::string(60, '"'), std::string(60, ','), std::string(60, '\n'),
                       std::string(60, '\xE9'));
  return games;
}

// The same byte values as in the games, counting down: the first title holds 255 to 196 and the
// last 15 to 0, where the b >= 0 test cuts it to 16 bytes.
std::string every_kind_of_preview() {
  std::string prevs;
  for (int first = 0; first < 256; first += 60) {
    std::string title;
    for (int b = 255 - first; b > 195 - first && b >= 0; --b)
      title += static_cast<char>(b);
    prevs += prev_record("", "\"\"", title);
  }
  return prevs + prev_record("\r", "\n", ",");
}

// The names are taken by value and sorted here, so a caller may give them in any order;
// list_directory has to return its own sorted. An exact match also catches a temporary file left
// behind by a run.
bool holds_only(const TempDir& dir, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return list_directory(dir.path) == names;
}

// The name of the copy that a replacement says it kept of `file`, or "" where it says none.
std::string copy_named(const std::string& out, const std::string& file) {
  std::smatch found;
  std::regex line(file + R"(: kept as it was in ()" + file +
                  R"(\.before-replace-\d{8}-\d{6}-[a-z2-7]{8})\n)");
  return std::regex_search(out, found, line) ? found[1].str() : "";
}

TEST(CsvImport, ExportThenReplaceGivesTheSameRecordsByteForByte) {
  ArchiveDir from(every_kind_of_game(), every_kind_of_preview());
  TempDir to;
  write_file(to / "games.dat", game_record("1", "2", "3", "already there"));
  std::string games_copy;
  for (const char* list : {"games", "previews"}) {
    RunResult exported =
        run_csv(from.dir.path, {"export", list, to / (std::string(list) + ".csv")});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // Every byte comes back, the control bytes too once they are asked for.
    RunResult imported = run_csv(
        to.path, {"import", list, std::string(list) + ".csv", "--replace", "--allow-control"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    if (std::string(list) == "games") games_copy = copy_named(imported.out, "games.dat");
  }
  EXPECT_EQ(read_file(to / "games.dat"), from.games);
  EXPECT_EQ(read_file(to / "prev.dat"), from.prevs);
  // The games replaced are kept; prev.dat was missing, so there was nothing to keep.
  ASSERT_NE(games_copy, "");
  EXPECT_EQ(read_file(to / games_copy), game_record("1", "2", "3", "already there"));
  EXPECT_TRUE(holds_only(to, {"games.csv", "games.dat", games_copy, "previews.csv", "prev.dat"}));
  // And round again: the CSV of the copy is the CSV of the original.
  EXPECT_EQ(run_csv(to.path, {"export", "games"}).out, read_file(to / "games.csv"));
}

// With each separator the rows come back byte for byte: the fields that hold it, or the others,
// or quotes and line breaks, and rows longer than any field can be.
TEST(CsvImport, EachSeparatorGoesOutAndComesBackByteForByte) {
  ArchiveDir from(every_kind_of_game() + game_record(";", "a;b", ";\t;", std::string(60, ';')),
                  every_kind_of_preview() + prev_record("\t", "\t\t", std::string(60, '\t')));
  for (const char* separator : {";", "tab", ","}) {
    TempDir to;
    for (const char* list : {"games", "previews"}) {
      std::string csv = to / (std::string(list) + ".csv");
      RunResult exported = run_csv(from.dir.path, {"export", list, csv, "--separator", separator});
      ASSERT_EQ(exported.status, 0) << separator << exported.err;
      RunResult imported = run_csv(to.path, {"import", list, csv, "--allow-control"});
      EXPECT_EQ(imported.status, 0) << separator << imported.err;
      EXPECT_EQ(imported.err, "") << separator;
    }
    EXPECT_TRUE(read_file(to / "games.dat") == from.games) << separator;
    EXPECT_TRUE(read_file(to / "prev.dat") == from.prevs) << separator;
  }
}

TEST(CsvImport, ALongListGoesOutAndComesBackWhole) {
  // Long enough to be read and written in many blocks and pieces at once, with a trailing
  // piece that neither direction takes.
  std::string games;
  std::string csv = "mese,anno,voto,titolo\r\n";
  for (int i = 0; i < 150000; ++i) {
    std::string title = "t" + std::to_string(i) + (i % 7 == 0 ? "\x8A, \"x\"" : "");
    games += game_record("m", "1990", std::to_string(i % 10), title);
    csv += "m,1990," + std::to_string(i % 10) + "," +
           (i % 7 == 0 ? "\"t" + std::to_string(i) + "\xC3\xA8, \"\"x\"\"\"" : title) + "\r\n";
  }
  ArchiveDir from(games + "tail", "");
  RunResult exported = run_csv(from.dir.path, {"export", "games", "out.csv"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(read_file(from.dir / "out.csv") == csv);
  TempDir to;
  write_file(to / "in.csv", csv);
  RunResult imported = run_csv(to.path, {"import", "games", "in.csv"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "games.dat: 150000 games added, 150000 in all\n");
  EXPECT_TRUE(read_file(to / "games.dat") == games);
}

TEST(CsvImport, AppendsBehindTheListOrReplacesIt) {
  const std::string old =
      game_record("3", "1990", "9", "Zelda") + game_record("4", "1990", "7", "Doom");
  ArchiveDir archive(old, prev_record("5", "1992", "Quake"));
  write_file(archive.dir / "new.csv",
             "mese,anno,voto,titolo\r\n5,1991,8,Caff\xC3\xA8\r\n6,1991,6,Myst\r\n");
  RunResult added = run_csv(archive.dir.path, {"import", "games", "new.csv"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "games.dat: 2 games added, 4 in all\n");
  const std::string both =
      game_record("5", "1991", "8", "Caff\x8A") + game_record("6", "1991", "6", "Myst");
  EXPECT_EQ(read_file(archive.dir / "games.dat"), old + both);

  RunResult replaced = run_csv(archive.dir.path, {"import", "--replace", "games", "new.csv"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  const std::string games_copy = copy_named(replaced.out, "games.dat");
  ASSERT_NE(games_copy, "") << replaced.out;
  EXPECT_EQ(read_file(archive.dir / games_copy), old + both);
  EXPECT_EQ(replaced.out,
            "games.dat: kept as it was in " + games_copy +
                "\n"
                "games.dat: 2 games, all from new.csv; 4 records differ from the list it "
                "replaced\n"
                "record 1: mese: \u00AB3\u00BB \u2192 \u00AB5\u00BB\n"
                "record 1: anno: \u00AB1990\u00BB \u2192 \u00AB1991\u00BB\n"
                "record 1: voto: \u00AB9\u00BB \u2192 \u00AB8\u00BB\n"
                "record 1: titolo: \u00ABZelda\u00BB \u2192 \u00ABCaff\u00E8\u00BB\n"
                "record 2: mese: \u00AB4\u00BB \u2192 \u00AB6\u00BB\n"
                "record 2: anno: \u00AB1990\u00BB \u2192 \u00AB1991\u00BB\n"
                "record 2: voto: \u00AB7\u00BB \u2192 \u00AB6\u00BB\n"
                "record 2: titolo: \u00ABDoom\u00BB \u2192 \u00ABMyst\u00BB\n"
                "record 3: removed: \u00ABCaff\u00E8\u00BB\n"
                "record 4: removed: \u00ABMyst\u00BB\n");
  EXPECT_EQ(read_file(archive.dir / "games.dat"), both);
  EXPECT_EQ(read_file(archive.dir / "prev.dat"), archive.prevs);

  write_file(archive.dir / "none.csv", "mese,anno,titolo\n");
  RunResult nothing = run_csv(archive.dir.path, {"import", "previews", "none.csv"});
  EXPECT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "prev.dat: no rows in none.csv; nothing was added\n");
  RunResult emptied = run_csv(archive.dir.path, {"import", "previews", "none.csv", "--replace"});
  EXPECT_EQ(emptied.status, 0) << emptied.err;
  const std::string prevs_copy = copy_named(emptied.out, "prev.dat");
  ASSERT_NE(prevs_copy, "") << emptied.out;
  EXPECT_EQ(emptied.out, "prev.dat: kept as it was in " + prevs_copy +
                             "\nprev.dat: 0 previews, all from none.csv; 1 record differs "
                             "from the list it replaced\nrecord 1: removed: "
                             "\u00ABQuake\u00BB\n");
  EXPECT_EQ(read_file(archive.dir / "prev.dat"), "");
  EXPECT_EQ(read_file(archive.dir / prevs_copy), archive.prevs);
}

// What a spreadsheet changed on its way shows before (--dry-run, which writes nothing) or as
// it lands: the records that differ, the first twenty field by field.
TEST(CsvImport, ADryRunWritesNothingAndTellsWhatTheImportWouldChange) {
  std::string games, rows = "mese,anno,voto,titolo\n";
  for (int i = 1; i <= 30; ++i) {
    std::string title = "t" + std::to_string(i);
    games += game_record("3", "1990", i == 5 ? "08" : "9", i == 7 ? "007" : title);
    // The 5th and the 7th as a spreadsheet gives them back; from the 21st on, a title more.
    rows += "3,1990," + std::string(i == 5 ? "8" : "9") + "," + (i == 7 ? "7" : title) +
            (i > 21 ? "x" : "") + "\n";
  }
  ArchiveDir archive(games, "");
  write_file(archive.dir / "back.csv", rows);
  const std::string changes =
      "record 5: voto: \u00AB08\u00BB \u2192 \u00AB8\u00BB\n"
      "record 7: titolo: \u00AB007\u00BB \u2192 \u00AB7\u00BB\n";
  std::string later;
  for (int i = 22; i <= 30; ++i)
    later += "record " + std::to_string(i) + ": titolo: \u00ABt" + std::to_string(i) +
             "\u00BB \u2192 \u00ABt" + std::to_string(i) + "x\u00BB\n";
  RunResult dry =
      run_csv(archive.dir.path, {"import", "games", "back.csv", "--replace", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.out,
            "games.dat: would hold 30 games, all from back.csv; 11 records differ from the list "
            "it holds; nothing was written (--dry-run)\n" +
                changes + later);
  EXPECT_EQ(list_directory(archive.dir.path),
            (std::vector<std::string>{"back.csv", "games.dat", "prev.dat"}));
  EXPECT_EQ(read_file(archive.dir / "games.dat"), games);

  RunResult added = run_csv(archive.dir.path, {"import", "games", "back.csv", "--dry-run"});
  EXPECT_EQ(added.out,
            "games.dat: 30 games would be added, 60 in all; nothing was written "
            "(--dry-run)\n");
  EXPECT_EQ(read_file(archive.dir / "games.dat"), games);

  // More than twenty: the first twenty, and how many more.
  std::string many_rows = "mese,anno,voto,titolo\n";
  for (int i = 1; i <= 30; ++i)
    many_rows += "4,1990,9,t" + std::to_string(i) + "\n";
  write_file(archive.dir / "many.csv", many_rows);
  RunResult many = run_csv(archive.dir.path, {"import", "games", "many.csv", "--replace"});
  EXPECT_EQ(many.status, 0) << many.err;
  std::string expected =
      "games.dat: kept as it was in " + copy_named(many.out, "games.dat") +
      "\ngames.dat: 30 games, all from many.csv; 30 records differ from the list it "
      "replaced\n";
  for (int i = 1; i <= 20; ++i) {
    expected += "record " + std::to_string(i) + ": mese: \u00AB3\u00BB \u2192 \u00AB4\u00BB\n";
    if (i == 5) expected += "record 5: voto: \u00AB08\u00BB \u2192 \u00AB9\u00BB\n";
    if (i == 7) expected += "record 7: titolo: \u00AB007\u00BB \u2192 \u00ABt7\u00BB\n";
  }
  EXPECT_EQ(many.out, expected + "and 10 more (--all-changes lists them all)\n");
}

// A CSV that came back with its header alone empties the list: the list stays whole in a copy
// beside the file, with its permission bits, every record removed can be told, the dry run
// tells the same, and renaming the copy over the file takes the list back.
TEST(CsvImport, AReplacementKeepsTheListItReplacesAndCanTellEveryChange) {
  const std::string games = numbered_games(29);
  ArchiveDir archive(games, prev_record("5", "1992", "Quake"));
  ASSERT_EQ(::chmod((archive.dir / "games.dat").c_str(), 0640), 0);
  write_file(archive.dir / "header.csv", "mese,anno,voto,titolo\r\n");
  std::string removed;
  for (int i = 0; i < 29; ++i)
    removed +=
        "record " + std::to_string(i + 1) + ": removed: \u00ABt" + std::to_string(i) + "\u00BB\n";
  const std::string first_twenty = removed.substr(0, removed.find("record 21:"));
  const std::string summary = "0 games, all from header.csv; 29 records differ from the list it ";

  struct Case {
    std::vector<std::string> options;
    std::string out;  // after the line of the copy, where there is one
  };
  const Case dry_runs[] = {
      {{"--dry-run"},
       "games.dat: would hold " + summary + "holds; nothing was written (--dry-run)\n" +
           first_twenty + "and 9 more (--all-changes lists them all)\n"},
      {{"--dry-run", "--all-changes"},
       "games.dat: would hold " + summary + "holds; nothing was written (--dry-run)\n" + removed},
  };
  for (const Case& c : dry_runs) {
    std::vector<std::string> arguments = {"import", "games", "header.csv", "--replace"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    RunResult r = run_csv(archive.dir.path, arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(holds_only(archive.dir, {"games.dat", "header.csv", "prev.dat"}));
    EXPECT_EQ(read_file(archive.dir / "games.dat"), games);
  }

  RunResult r =
      run_csv(archive.dir.path, {"import", "games", "header.csv", "--replace", "--all-changes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string copy = copy_named(r.out, "games.dat");
  ASSERT_NE(copy, "") << r.out;
  EXPECT_EQ(r.out, "games.dat: kept as it was in " + copy + "\ngames.dat: " + summary +
                       "replaced\n" + removed);
  EXPECT_EQ(read_file(archive.dir / "games.dat"), "");
  EXPECT_EQ(read_file(archive.dir / copy), games);
  // The kept copy is the old file itself, its mode with it; Windows has no mode to keep.
  if (!windows_mode()) {
    EXPECT_EQ(mode_of(archive.dir / copy), 0640u);
  }
  EXPECT_TRUE(holds_only(archive.dir, {"games.dat", copy, "header.csv", "prev.dat"}));

  std::filesystem::rename(archive.dir / copy, archive.dir / "games.dat");
  RunResult back = run_csv(archive.dir.path, {"check"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, companion::report_lines(
                          {"games.dat: 29 records, regular", "prev.dat: 1 record, regular"}));
  EXPECT_EQ(read_file(archive.dir / "games.dat"), games);
}

// Rows that give back the list the program loads change nothing, and so nothing is written:
// not a new file, not a new time, not even the mend of an irregular slot or a trailing piece,
// which is check --fix's to make. A missing file stays missing.
TEST(CsvImport, AReplacementThatChangesNoRecordWritesNothing) {
  std::string irregular = game_record("3", "1990", "9", "Zelda");
  irregular[100] = 'x';
  const std::string games = irregular + game_record("4", "1991", "8", "Doom") + "tail";
  ArchiveDir archive(games, "");
  std::filesystem::remove(archive.dir / "prev.dat");
  write_file(archive.dir / "same.csv", "mese,anno,voto,titolo\n3,1990,9,Zelda\n4,1991,8,Doom\n");
  write_file(archive.dir / "none.csv", "mese,anno,titolo\n");
  struct stat before = status_of(archive.dir / "games.dat");
  RunResult r = run_csv(archive.dir.path, {"import", "games", "same.csv", "--replace"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "games.dat: 2 games, all from same.csv; no record differs from the list it holds, so "
            "nothing was written\n");
  struct stat after = status_of(archive.dir / "games.dat");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(archive.dir / "games.dat"), games);

  RunResult none = run_csv(archive.dir.path, {"import", "previews", "none.csv", "--replace"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out,
            "prev.dat: 0 previews, all from none.csv; no record differs from the list it holds, "
            "so nothing was written\n");
  EXPECT_TRUE(holds_only(archive.dir, {"games.dat", "none.csv", "same.csv"}));
}

// Where the list to be replaced cannot be kept, it is not replaced.
TEST(CsvImport, NothingIsImportedWhereNoCopyCanBeKept) {
  const std::string games = numbered_games(3);
  struct Case {
    const char* countdown;
    const char* reason;
  };
  for (Case c : {Case{"VEKARCHIVE_FAIL_WRITE=1", "write failed: No space left on device"},
                 Case{"VEKARCHIVE_FAIL_FSYNC=1", "sync failed: Input/output error"}}) {
    ArchiveDir archive(games, "");
    write_file(archive.dir / "in.csv", "mese,anno,voto,titolo\n4,1991,8,Doom\n");
    RunOptions options;
    options.executable = companion::kCsvFaults;
    options.environment = {c.countdown};
    RunResult r = run_csv(archive.dir.path, {"import", "games", "in.csv", "--replace"}, options);
    EXPECT_EQ(r.status, 1) << c.countdown;
    EXPECT_EQ(r.out, "") << c.countdown;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(R"(vekarchive-csv: games\.dat: no copy of the file as it is can be kept )"
                          R"(\(games\.dat\.before-replace-\d{8}-\d{6}-[a-z2-7]{8} )" +
                          std::string(c.reason) + R"(\); nothing was imported\n)")))
        << c.countdown << "\n"
        << r.err;
    EXPECT_EQ(read_file(archive.dir / "games.dat"), games) << c.countdown;
    EXPECT_TRUE(holds_only(archive.dir, {"games.dat", "in.csv", "prev.dat"})) << c.countdown;
  }
}

// "-" is standard input for the import and standard output for the export, wherever FILE is.
TEST(CsvImport, ADashIsStandardInputAndStandardOutput) {
  ArchiveDir archive(game_record("3", "1990", "9", "Zelda"), "");
  RunOptions options;
  options.executable = companion::kCsv;
  options.arguments = {"import", "games", "-"};
  RunResult r = run(archive.dir.path, "mese,anno,voto,titolo\n4,1991,8,Doom\n", options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "games.dat: 1 game added, 2 in all\n");
  RunResult out = run_csv(archive.dir.path, {"export", "games", "-"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "mese,anno,voto,titolo\r\n3,1990,9,Zelda\r\n4,1991,8,Doom\r\n");
  options.arguments = {"import", "games", "-", "--replace"};
  RunResult bad = run(archive.dir.path, "mese,anno,voto,titolo\n4,1991\n", options);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("vekarchive-csv: standard input:2:", 0), 0u) << bad.err;
  EXPECT_EQ(list_directory(archive.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

TEST(CsvImport, TheListAppendedToIsTheOneTheProgramLoads) {
  // Irregular records come out as the program's own load and save give them, and a trailing
  // piece goes as it goes in the program's save, with a word about it.
  std::string irregular = game_record("3", "1990", "9", std::string(60, 'a'));
  irregular[186] = static_cast<char>(99);
  irregular[61] = 'x';
  // Two identical archives: the program loads and saves one, the import adds to the other. What
  // the program leaves then serves as the expected bytes, so its treatment of irregular records is
  // not spelled out here.
  ArchiveDir program(irregular + "tail", "");
  ArchiveDir companion_dir(irregular + "tail", "");
  RunResult saved = run(program.dir.path, "0\n");
  ASSERT_EQ(saved.status, 0) << saved.err;

  write_file(companion_dir.dir / "new.csv", "mese,anno,voto,titolo\n4,1991,8,b\n");
  RunResult r = run_csv(companion_dir.dir.path, {"import", "games", "new.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, errors({"games.dat: a trailing piece of 4 bytes, shorter than a record, is "
                           "dropped as the program's own save drops it"}));
  EXPECT_EQ(read_file(companion_dir.dir / "games.dat"),
            read_file(program.dir / "games.dat") + game_record("4", "1991", "8", "b"));
}

struct Refusal {
  const char* what;
  std::string csv;
  std::string messages;  // after "vekarchive-csv: in.csv:"
};

const Refusal kRefusals[] = {
    {"a row with a field too few", "mese,anno,voto,titolo\r\n3,1990,9,Zelda\r\n3,1990,Doom\r\n",
     "3:12: the row has 3 fields, read with the header's separator, a comma; a game has 4 "
     "(mese,anno,voto,titolo)"},
    {"a character that code page 437 lacks", "mese,anno,voto,titolo\r\n3,1990,9,\xE2\x82\xAC\r\n",
     "2:10: titolo: \"\xE2\x82\xAC\" (U+20AC) is not in code page 437"},
    {"a title over 60 characters",
     "mese,anno,voto,titolo\r\n3,1990,9," + std::string(61, 't') + "\r\n",
     "2:10: titolo has 61 characters; at most 60 fit"},
    {"a broken quote", "mese,anno,voto,titolo\r\n3,1990,9,\"Zelda\"!\r\n",
     "2:17: only a comma or the end of the line may follow a field's closing quote"},
    {"a quote never closed", "mese,anno,voto,titolo\r\n3,1990,9,\"Zelda\r\n",
     "2:10: a quoted field is never closed"},
    {"the wrong header", "mese,anno,titolo\r\n3,1990,Zelda\r\n",
     "1:1: the first row must be the header mese,anno,voto,titolo (its names between commas, "
     "semicolons or tabs); it was read with a comma as the separator, the first one it holds"},
    {"other names between semicolons", "month;year;score;title\r\n3;1990;9;Zelda\r\n",
     "1:1: the first row must be the header mese,anno,voto,titolo (its names between commas, "
     "semicolons or tabs); it was read with a semicolon as the separator, the first one it "
     "holds"},
    {"rows of commas under a header of semicolons", "mese;anno;voto;titolo\r\n3,1990,9,Zelda\r\n",
     "2:15: the row has 1 field, read with the header's separator, a semicolon; a game has 4 "
     "(mese,anno,voto,titolo)"},
};

TEST(CsvImport, ABadRowIsReportedWithItsPlaceAndNothingIsWritten) {
  const std::string old = game_record("3", "1990", "9", "Zelda");
  for (const Refusal& c : kRefusals) {
    // One archive serves both runs of a case: the first is refused and must leave it intact, so
    // the second, with --replace, starts from the same state.
    ArchiveDir archive(old, "");
    write_file(archive.dir / "in.csv", c.csv);
    for (bool replace : {false, true}) {
      std::vector<std::string> arguments = {"import", "games", "in.csv"};
      if (replace) arguments.emplace_back("--replace");
      RunResult r = run_csv(archive.dir.path, arguments);
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.err, errors({"in.csv:" + c.messages, "in.csv: 1 bad row; nothing was imported"}))
          << c.what;
      EXPECT_EQ(read_file(archive.dir / "games.dat"), old) << c.what;
      EXPECT_TRUE(holds_only(archive.dir, {"games.dat", "in.csv", "prev.dat"})) << c.what;
    }
  }
}

TEST(CsvImport, ManyBadRowsAreCountedAndTheFirstTwentyShown) {
  ArchiveDir archive("", "");
  std::string csv = "mese,anno,titolo\n";
  for (int i = 0; i < 30; ++i)
    csv += "3,1990\n";
  write_file(archive.dir / "in.csv", csv);
  RunResult r = run_csv(archive.dir.path, {"import", "previews", "in.csv"});
  EXPECT_EQ(r.status, 1);
  std::string expected;
  for (int line = 2; line < 22; ++line)
    expected += errors({"in.csv:" + std::to_string(line) +
                        ":7: the row has 2 fields, read with the header's separator, a comma; a "
                        "preview has 3 (mese,anno,titolo)"});
  expected +=
      errors({"in.csv: 10 more bad rows not shown", "in.csv: 30 bad rows; nothing was imported"});
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(read_file(archive.dir / "prev.dat"), "");
}

TEST(CsvImport, FilesThatCannotBeReadChangeNothing) {
  const std::string old = game_record("3", "1990", "9", "Zelda");
  const std::string csv = "mese,anno,voto,titolo\n4,1991,8,Doom\n";
  {
    ArchiveDir archive(old, "");
    RunResult missing = run_csv(archive.dir.path, {"import", "games", "missing.csv"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, errors({"missing.csv: cannot be opened: No such file or directory; "
                                   "nothing was imported"}));
    RunResult directory = run_csv(archive.dir.path, {"import", "games", "."});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, errors({".: is a directory; nothing was imported"}));
    EXPECT_EQ(read_file(archive.dir / "games.dat"), old);
  }
  {
    TempDir dir;
    // A directory under the list's name cannot be opened for writing; even with --replace the
    // import must refuse rather than remove it or put a file in its place.
    std::filesystem::create_directory(dir / "games.dat");
    write_file(dir / "in.csv", csv);
    RunResult r = run_csv(dir.path, {"import", "games", "in.csv", "--replace"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, errors({"games.dat: cannot be opened for reading and writing: Is a "
                             "directory; nothing was imported"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "games.dat"));
  }
  {
    // A games.dat that may not be written is one the program leaves alone: so does the import,
    // though the directory would let a new file take its place.
    TempDir dir;
    // Root passes permission checks whatever the mode bits say, so with 0444 the open would still
    // succeed; the run has to be made without those rights for the refusal to appear.
    RunOptions options = unprivileged_options(dir, companion::kCsv);
    write_file(dir / "games.dat", old);
    write_file(dir / "in.csv", csv);
    give_to_runner(dir / "games.dat");
    ::chmod((dir / "games.dat").c_str(), 0444);
    RunResult r = run_csv(dir.path, {"import", "games", "in.csv", "--replace"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, errors({"games.dat: cannot be opened for reading and writing: Permission "
                             "denied; nothing was imported"}));
    EXPECT_EQ(read_file(dir / "games.dat"), old);
  }
}

TEST(CsvImport, AFailureAnywhereInTheSaveIsReportedAndKeepsTheOldFile) {
  // Every read, write, sync and rename of a run fails in turn, until a run meets no fault: a
  // run that failed says so and left the old records, or the new ones in place with a word that
  // they may not survive a crash, or that the summary could not be written.
  const std::string old = game_record("3", "1990", "9", "Zelda");
  const std::string added = old + game_record("4", "1991", "8", "Doom");
  for (const char* fault : {"VEKARCHIVE_FAIL_READ", "VEKARCHIVE_FAIL_WRITE",
                            "VEKARCHIVE_FAIL_FSYNC", "VEKARCHIVE_FAIL_RENAME"}) {
    // k numbers the call that fails, and the loop ends at the first k beyond the calls the run
    // makes: with three syncs, k = 1 to 3 would fail and k = 4 succeed. The limit of 20 stops the
    // test if no run ever succeeds.
    for (int k = 1;; ++k) {
      ASSERT_LT(k, 20) << fault;
      // A new archive for each k, since a failed run may already have put the new records in place
      // and the next would then append to them.
      ArchiveDir archive(old, "");
      write_file(archive.dir / "in.csv", "mese,anno,voto,titolo\n4,1991,8,Doom\n");
      RunOptions options;
      options.executable = companion::kCsvFaults;
      options.environment = {std::string(fault) + "=" + std::to_string(k)};
      RunResult r = run_csv(archive.dir.path, {"import", "games", "in.csv"}, options);
      std::string now = read_file(archive.dir / "games.dat");
      std::string what = std::string(fault) + "=" + std::to_string(k) + ": " + r.err;
      EXPECT_TRUE(holds_only(archive.dir, {"games.dat", "in.csv", "prev.dat"})) << what;
      if (r.status == 0) {
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(now, added) << what;
        break;
      }
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      bool saved = r.err.find("was saved, but may not survive a crash") != std::string::npos ||
                   r.err == errors({"standard output: write failed: No space left on device"});
      // An error other than those two must mean the old bytes. Content that matches neither list
      // fails in both cases, so a half-written file cannot pass.
      EXPECT_EQ(now, saved ? added : old) << what;
      EXPECT_NE(r.err, "") << what;
    }
  }
}

}  // namespace
