// vekarchive-csv check through the real executable: every irregularity that the load mends
// without a word, with its record, and --fix giving the files that the program's own load and
// save would give.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "companion.h"
#include "csv/archive_check.h"
#include "csv/code_page.h"
#include "csv/import_changes.h"

namespace {

using namespace harness;
using companion::errors;
using companion::run_csv;

std::string with_byte(std::string record, std::size_t at, char value) {
  record.replace(at, 1, 1, value);
  return record;
}

const std::string kGame = game_record("3", "1990", "9", "Zelda");
const std::string kPrev = prev_record("5", "1992", "Quake");

struct CheckCase {
  const char* what;
  std::string games, prevs;
  std::string report;
};

const CheckCase kCases[] = {
    {"both regular", kGame + kGame, kPrev,
     companion::report_lines({"games.dat: 2 records, regular", "prev.dat: 1 record, regular"})},
    {"empty files", "", "",
     companion::report_lines({"games.dat: 0 records, regular", "prev.dat: 0 records, regular"})},
    {"a length byte above 60, in the second record", kGame + with_byte(kGame, 186, 61), kPrev,
     companion::report_lines(
         {"games.dat: record 2: titolo: length byte 61, above 60 (the load keeps the first 60 "
          "characters)",
          "games.dat: 2 records, 1 irregularity", "prev.dat: 1 record, regular"})},
    {"spare bytes of every slot and a length of 255", with_byte(with_byte(kGame, 61, 1), 130, 'x'),
     with_byte(with_byte(kPrev, 62, static_cast<char>(255)), 185, 'z'),
     companion::report_lines(
         {"games.dat: record 1: mese: spare bytes not zero",
          "games.dat: record 1: voto: spare bytes not zero",
          "games.dat: 1 record, 2 irregularities",
          std::string("prev.dat: record 1: anno: length byte 255, above 60 (the load keeps the "
                      "first 60 characters)"),
          "prev.dat: record 1: titolo: spare bytes not zero",
          "prev.dat: 1 record, 2 irregularities"})},
    {"trailing pieces", kGame + std::string(247, 'g'), "p",
     companion::report_lines(
         {"games.dat: a trailing piece of 247 bytes after the last whole record, which the load "
          "ignores",
          "games.dat: 1 record, 1 irregularity",
          "prev.dat: a trailing piece of 1 byte after the last whole record, which the load "
          "ignores",
          "prev.dat: 0 records, 1 irregularity"})},
};

TEST(CsvCheck, ReportsEveryIrregularityWithItsRecord) {
  for (const CheckCase& c : kCases) {
    ArchiveDir archive(c.games, c.prevs);
    RunResult r = run_csv(archive.dir.path, {"check"});
    bool regular = c.report.find("irregular") == std::string::npos;
    EXPECT_EQ(r.status, regular ? 0 : 1) << c.what;
    EXPECT_EQ(r.out, c.report) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(read_file(archive.dir / "games.dat"), c.games) << c.what;
    EXPECT_EQ(read_file(archive.dir / "prev.dat"), c.prevs) << c.what;
  }
}

TEST(CsvCheck, AMissingFileIsAnEmptyListAndAnUnreadableOneAFailure) {
  TempDir dir;
  std::filesystem::create_directory(dir / "prev.dat");
  RunResult r = run_csv(dir.path, {"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, companion::report_lines({"games.dat: no file (an empty list)"}));
  EXPECT_EQ(r.err, errors({"prev.dat: is not a regular file"}));
}

TEST(CsvCheck, FixWritesBackWhatTheProgramsLoadAndSaveWouldWrite) {
  std::string games =
      kGame + with_byte(with_byte(kGame, 186, 99), 200, 'q') + with_byte(kGame, 247, 1) + "tail";
  std::string prevs = with_byte(kPrev, 124, static_cast<char>(70)) + kPrev;
  ArchiveDir by_program(games, prevs), by_check(games, prevs);
  ASSERT_EQ(run(by_program.dir.path, "0\n").status, 0);

  RunResult fixed = run_csv(by_check.dir.path, {"check", "--fix"});
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_NE(fixed.out.find("games.dat: written back in normal form\n"), std::string::npos);
  EXPECT_NE(fixed.out.find("prev.dat: written back in normal form\n"), std::string::npos);
  EXPECT_EQ(read_file(by_check.dir / "games.dat"), read_file(by_program.dir / "games.dat"));
  EXPECT_EQ(read_file(by_check.dir / "prev.dat"), read_file(by_program.dir / "prev.dat"));

  // Regular now; the zeros that a length above 60 took into a text stay in it, as the program's
  // own save keeps them, and are told as the control characters they are.
  auto zeros = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
      text += "\\x00";
    return text;
  };
  RunResult again = run_csv(by_check.dir.path, {"check"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, companion::report_lines(
                           {"games.dat: record 2: titolo: control characters: \u00ABZelda" +
                                zeros(8) + "q" + zeros(46) + "\u00BB",
                            "games.dat: 3 records, regular; 1 field holds control characters",
                            "prev.dat: record 1: titolo: control characters: \u00ABQuake" +
                                zeros(55) + "\u00BB",
                            "prev.dat: 2 records, regular; 1 field holds control characters"}));
}

// The name of the copy that a fix says it kept of `file`, or "" where it says none.
std::string copy_named(const std::string& out, const std::string& file) {
  std::smatch found;
  std::regex line(file + R"(: kept as it was in ()" + file +
                  R"(\.before-fix-\d{8}-\d{6}-[a-z2-7]{8})\n)");
  return std::regex_search(out, found, line) ? found[1].str() : "";
}

TEST(CsvCheck, FixLeavesARegularFileAlone) {
  ArchiveDir archive(kGame, with_byte(kPrev, 2, 'x'));
  struct stat before;
  ASSERT_EQ(::stat((archive.dir / "games.dat").c_str(), &before), 0);
  RunResult r = run_csv(archive.dir.path, {"check", "--fix"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string copy = copy_named(r.out, "prev.dat");
  ASSERT_NE(copy, "") << r.out;
  EXPECT_EQ(r.out,
            companion::report_lines(
                {"games.dat: 1 record, regular", "prev.dat: record 1: mese: spare bytes not zero",
                 "prev.dat: 1 record, 1 irregularity", "prev.dat: kept as it was in " + copy,
                 "prev.dat: written back in normal form",
                 "prev.dat: record 1: mese: \u00AB5x\u00BB \u2192 \u00AB5\u00BB"}));
  struct stat after;
  ASSERT_EQ(::stat((archive.dir / "games.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(archive.dir / "prev.dat"), kPrev);
}

// The damaged file survives the mend: a copy of it, byte for byte and with its permission bits,
// at a fresh name beside it that the output gives.
TEST(CsvCheck, FixKeepsACopyOfTheFileAsItWas) {
  const std::string games = with_byte(kGame, 200, 'q') + "tail";
  const std::string prevs = with_byte(kPrev, 124, static_cast<char>(70));
  ArchiveDir archive(games, prevs);
  ASSERT_EQ(::chmod((archive.dir / "games.dat").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((archive.dir / "prev.dat").c_str(), 0604), 0);
  RunResult r = run_csv(archive.dir.path, {"check", "--fix"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string games_copy = copy_named(r.out, "games.dat");
  std::string prevs_copy = copy_named(r.out, "prev.dat");
  ASSERT_NE(games_copy, "") << r.out;
  ASSERT_NE(prevs_copy, "") << r.out;
  EXPECT_LT(r.out.find("games.dat: kept as it was"), r.out.find("games.dat: written back"));
  EXPECT_EQ(read_file(archive.dir / games_copy), games);
  EXPECT_EQ(read_file(archive.dir / prevs_copy), prevs);
  EXPECT_EQ(mode_of(archive.dir / games_copy), 0640u);
  EXPECT_EQ(mode_of(archive.dir / prevs_copy), 0604u);
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kGame);
  EXPECT_EQ(list_directory(archive.dir.path),
            (std::vector<std::string>{"games.dat", games_copy, "prev.dat", prevs_copy}));
}

// The copy's group reads it as the original's group may: the copy gets that group, and where
// its maker cannot give it that group, the group gets nothing.
TEST(CsvCheck, TheCopysGroupReadsItOnlyAsTheOriginalsGroupDoes) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX groups and modes");
  if (!running_as_root()) GTEST_SKIP() << "needs root to give the file another group";
  const std::string games = with_byte(kGame, 2, 'x');
  struct Case {
    bool unprivileged;
    gid_t copy_group;
    mode_t copy_mode;
  };
  for (Case c : {Case{false, kNobody, 0660}, Case{true, kNobody, 0600}}) {
    TempDir dir;
    RunOptions options = c.unprivileged ? unprivileged_options(dir, companion::kCsv) : RunOptions{};
    write_file(dir / "games.dat", games);
    // The runner's own file, of a group it is not in (nobody is in no group but its own).
    uid_t owner = c.unprivileged ? kNobody : 0;
    gid_t group = c.unprivileged ? 0 : kNobody;
    ASSERT_EQ(::chown((dir / "games.dat").c_str(), owner, group), 0);
    ASSERT_EQ(::chmod((dir / "games.dat").c_str(), 0660), 0);
    RunResult r = run_csv(dir.path, {"check", "--fix"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string copy = copy_named(r.out, "games.dat");
    ASSERT_NE(copy, "") << r.out;
    struct stat info {};
    ASSERT_EQ(::stat((dir / copy).c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, c.copy_group) << c.unprivileged;
    EXPECT_EQ(info.st_mode & 07777, c.copy_mode) << c.unprivileged;
    EXPECT_EQ(read_file(dir / copy), games);
  }
}

// Where no copy can be kept, the fix writes nothing: the file stays as it was and no piece of a
// copy is left. The faults strike the copy's first write and its sync.
TEST(CsvCheck, FixWritesNothingWhereNoCopyCanBeKept) {
  const std::string games = with_byte(kGame, 2, 'x');
  struct Case {
    const char* countdown;
    const char* reason;
  };
  // The file is kept by a second name, a hard link, made before anything is written.
  for (Case c :
       {Case{"VEKARCHIVE_FAIL_RENAME=1", "link: Input/output error"},
        Case{"VEKARCHIVE_FAIL_FSYNC=1", "sync of the directory failed: Input/output error"}}) {
    ArchiveDir archive(games, kPrev);
    RunOptions options;
    options.executable = companion::kCsvFaults;
    options.environment = {c.countdown};
    RunResult r = run_csv(archive.dir.path, {"check", "--fix"}, options);
    EXPECT_EQ(r.status, 1) << c.countdown;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(R"(vekarchive-csv: games\.dat: no copy of the file as it is can be kept )"
                          R"(\(games\.dat\.before-fix-\d{8}-\d{6}-[a-z2-7]{8} )" +
                          std::string(c.reason) + R"(\); the file was not written back\n)")))
        << c.countdown << "\n"
        << r.err;
    EXPECT_EQ(r.out.find("kept as it was"), std::string::npos) << c.countdown;
    EXPECT_EQ(read_file(archive.dir / "games.dat"), games) << c.countdown;
    EXPECT_EQ(list_directory(archive.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}))
        << c.countdown;
  }
}

// A directory that takes no new file: the fix, which could rewrite the file in place, keeps
// no copy and so writes nothing.
TEST(CsvCheck, FixWritesNothingInADirectoryThatTakesNoCopy) {
  VEKARCHIVE_SKIP_ON_WINDOWS("a directory's POSIX permission bits");
  TempDir dir;
  RunOptions options = unprivileged_options(dir, companion::kCsv);
  const std::string games = with_byte(kGame, 2, 'x');
  write_file(dir / "games.dat", games);
  give_to_runner(dir / "games.dat");
  ASSERT_EQ(::chmod(dir.path.c_str(), 0555), 0);
  RunResult r = run_csv(dir.path, {"check", "--fix"}, options);
  ::chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, companion::report_lines({"games.dat: record 1: mese: spare bytes not zero",
                                            "games.dat: 1 record, 1 irregularity",
                                            "prev.dat: no file (an empty list)"}));
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(R"(vekarchive-csv: games\.dat: no copy of the file as it is can be kept )"
                        R"(\(games\.dat\.before-fix-\d{8}-\d{6}-[a-z2-7]{8} cannot be )"
                        R"(created: Permission denied\); the file was not written back\n)")))
      << r.err;
  EXPECT_EQ(read_file(dir / "games.dat"), games);
}

TEST(CsvCheck, FixOfAFileThatMayNotBeWrittenFails) {
  TempDir dir;
  RunOptions options = unprivileged_options(dir, companion::kCsv);
  std::string irregular = with_byte(kGame, 2, 'x');
  write_file(dir / "games.dat", irregular);
  give_to_runner(dir / "games.dat");
  ::chmod((dir / "games.dat").c_str(), 0444);
  RunResult r = run_csv(dir.path, {"check", "--fix"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, companion::report_lines({"prev.dat: no file (an empty list)"}));
  EXPECT_EQ(r.err,
            errors({"games.dat: cannot be opened for reading and writing: Permission denied"}));
  EXPECT_EQ(read_file(dir / "games.dat"), irregular);
}

// A file shifted by a stray byte, or one of another kind, is irregular in nearly every record:
// the check says it does not look like an archive file, --fix leaves it alone, and only --force
// mends it, after its copy, telling what it does to every record. The other file is mended as
// usual.
TEST(CsvCheck, FixRefusesAFileThatDoesNotLookLikeAnArchiveFile) {
  const std::string games = numbered_games(25);
  std::string text;
  while (text.size() < 25 * kGameRecord)
    text += "Marzo 1991: Zelda, voto 9; Doom, voto 8.\n";
  struct Case {
    const char* what;
    std::string games;
  };
  const Case cases[] = {
      {"a stray byte in front", "X" + games},
      {"a byte short in front", games.substr(1)},
      {"a text file", text},
  };
  const std::string prevs = with_byte(kPrev, 2, 'x');
  for (const Case& c : cases) {
    const std::size_t records = c.games.size() / kGameRecord;
    const std::string looks = "games.dat: " + std::to_string(records) + " of its " +
                              std::to_string(records) +
                              " records are irregular: it does not look like an archive file "
                              "(one shifted by stray bytes, or a file of another kind)\n";
    ArchiveDir archive(c.games, prevs);
    RunResult check = run_csv(archive.dir.path, {"check"});
    EXPECT_EQ(check.status, 1) << c.what;
    EXPECT_NE(check.out.find(looks), std::string::npos) << c.what << "\n" << check.out;

    RunResult fix = run_csv(archive.dir.path, {"check", "--fix"});
    EXPECT_EQ(fix.status, 1) << c.what;
    EXPECT_NE(fix.out.find(looks), std::string::npos) << c.what;
    EXPECT_EQ(fix.err, errors({"games.dat: not written back, since it does not look like an "
                               "archive file; check --fix --force writes it back all the same, "
                               "after a copy of it as it is"}))
        << c.what;
    EXPECT_EQ(fix.out.find("games.dat: kept as it was"), std::string::npos) << c.what;
    EXPECT_EQ(read_file(archive.dir / "games.dat"), c.games) << c.what;
    std::string prevs_copy = copy_named(fix.out, "prev.dat");
    EXPECT_EQ(read_file(archive.dir / "prev.dat"), kPrev) << c.what;
    EXPECT_EQ(list_directory(archive.dir.path),
              (std::vector<std::string>{"games.dat", "prev.dat", prevs_copy}))
        << c.what;

    ArchiveDir by_program(c.games, "");
    ASSERT_EQ(run(by_program.dir.path, "0\n").status, 0) << c.what;
    for (bool all : {false, true}) {
      ArchiveDir forced(c.games, "");
      std::vector<std::string> arguments = {"check", "--fix", "--force"};
      if (all) arguments.emplace_back("--all-changes");
      RunResult r = run_csv(forced.dir.path, arguments);
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
      EXPECT_EQ(r.err, "") << c.what;
      std::string copy = copy_named(r.out, "games.dat");
      ASSERT_NE(copy, "") << c.what << "\n" << r.out;
      EXPECT_EQ(read_file(forced.dir / copy), c.games) << c.what;
      EXPECT_EQ(read_file(forced.dir / "games.dat"), read_file(by_program.dir / "games.dat"))
          << c.what;
      // After the line that says it is written back: each record it changed, field by field.
      std::size_t written = r.out.find("games.dat: written back in normal form\n");
      ASSERT_NE(written, std::string::npos) << c.what;
      std::string told = r.out.substr(written);
      for (std::size_t n = 1; n <= records; ++n) {
        bool shown = all || n <= 20;
        EXPECT_EQ(told.find("games.dat: record " + std::to_string(n) + ": ") != std::string::npos,
                  shown)
            << c.what << ", record " << n << ", all " << all;
      }
      std::string more = "games.dat: and " + std::to_string(records - 20) +
                         " more (--all-changes lists them all)\n";
      EXPECT_EQ(told.find(more) != std::string::npos, !all) << c.what << "\n" << told;
      if (c.games[0] == 'X') {
        EXPECT_NE(told.find("games.dat: record 2: mese: \u00AB\\x01m\u00BB \u2192 \u00AB\u00BB\n"
                            "games.dat: record 2: anno: \u00AB\\x01y\u00BB \u2192 \u00AB\u00BB\n"
                            "games.dat: record 2: voto: \u00AB\\x01v\u00BB \u2192 \u00AB\u00BB\n"
                            "games.dat: record 2: titolo: \u00AB\\x02t1\u00BB \u2192 "
                            "\u00AB\u00BB\n"),
                  std::string::npos)
            << told;
      }
      std::size_t trailing = c.games.size() % kGameRecord;
      std::string tail = "games.dat: the trailing piece of " + std::to_string(trailing) +
                         (trailing == 1 ? " byte" : " bytes") + " dropped\n";
      EXPECT_EQ(told.find(tail) != std::string::npos, trailing > 0) << c.what << "\n" << told;
    }
  }
}

// More than half of the whole records, and at least three: a damaged archive with an irregular
// record or two is mended as before.
TEST(CsvCheck, AFileLooksLikeNoArchiveFileWhenMostAndAtLeastThreeRecordsAreIrregular) {
  struct Case {
    int irregular, records;
    bool refused;
  };
  for (Case c : {Case{3, 5, true}, Case{3, 3, true}, Case{3, 6, false}, Case{2, 2, false},
                 Case{4, 7, true}, Case{1, 1, false}}) {
    std::string games;
    for (int i = 0; i < c.records; ++i)
      games += i < c.irregular ? with_byte(kGame, 2, 'x') : kGame;
    ArchiveDir archive(games, kPrev);
    RunResult r = run_csv(archive.dir.path, {"check", "--fix"});
    std::string what = std::to_string(c.irregular) + " of " + std::to_string(c.records);
    EXPECT_EQ(r.status, c.refused ? 1 : 0) << what << "\n" << r.err;
    EXPECT_EQ(r.out.find("does not look like an archive file") != std::string::npos, c.refused)
        << what;
    EXPECT_EQ(read_file(archive.dir / "games.dat") == games, c.refused) << what;
  }
}

// What a mend does to a field: the bytes the slot holds, up to its last that is not zero,
// against the text kept, in UTF-8, a control character as \xNN.
TEST(CsvCheck, EachMendIsToldAsWhatItDoesToTheField) {
  ASSERT_TRUE(csv::load_code_page().ok());
  struct Case {
    const char* what;
    std::size_t at;  // in the preview's title slot, which holds "Quake"
    char value;
    std::string told;
  };
  const Case cases[] = {
      {"a byte past the text", 9, 'q',
       "\u00ABQuake\\x00\\x00\\x00q\u00BB \u2192 \u00ABQuake\u00BB"},
      {"a letter of code page 437 past the text", 6, '\x8A',
       "\u00ABQuake\u00E8\u00BB \u2192 \u00ABQuake\u00BB"},
      {"an escape past the text", 6, '\x1B', "\u00ABQuake\\x1B\u00BB \u2192 \u00ABQuake\u00BB"},
      {"a length as it is", 0, 5, ""},
      {"a length of 4", 0, 4, "\u00ABQuake\u00BB \u2192 \u00ABQuak\u00BB"},
      {"a length of 99", 0, 99,
       "\u00ABQuake\u00BB \u2192 \u00ABQuake" +
           [] {
             std::string zeros;
             for (int i = 0; i < 55; ++i)
               zeros += "\\x00";
             return zeros;
           }() +
           "\u00BB"},
  };
  for (const Case& c : cases) {
    std::string record = with_byte(kPrev, 2 * kSlotSize + c.at, c.value);
    std::string normal(record.size(), '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
    csv::normalize_records(csv::Kind::kPreviews, bytes, 1,
                           reinterpret_cast<unsigned char*>(normal.data()));
    csv::Changes changes;
    changes.before = "prev.dat: ";
    csv::tell_mended(changes, csv::Kind::kPreviews, 7, bytes,
                     reinterpret_cast<const unsigned char*>(normal.data()));
    EXPECT_EQ(changes.lines, c.told.empty() ? "" : "prev.dat: record 7: titolo: " + c.told + "\n")
        << c.what;
    EXPECT_EQ(changes.differing, c.told.empty() ? 0u : 1u) << c.what;
  }
  // A full text under a length above 60 keeps its characters: only the length byte changes.
  std::string full = prev_record("", "", std::string(60, 'a'));
  full[2 * kSlotSize] = 61;
  std::string normal(full.size(), '\0');
  const auto* bytes = reinterpret_cast<const unsigned char*>(full.data());
  csv::normalize_records(csv::Kind::kPreviews, bytes, 1,
                         reinterpret_cast<unsigned char*>(normal.data()));
  csv::Changes changes;
  csv::tell_mended(changes, csv::Kind::kPreviews, 1, bytes,
                   reinterpret_cast<const unsigned char*>(normal.data()));
  EXPECT_EQ(changes.lines, "record 1: titolo: \u00AB" + std::string(60, 'a') +
                               "\u00BB stays, its length byte 61 becomes 60\n");
}

// The same damaged slots before the program's load and before the check: the program keeps a
// file it need not change as it is, and rewrites one it would load differently, exactly where
// the check finds an irregularity, so that the two rules cannot drift apart.
struct DamagedSlot {
  const char* what;
  std::size_t at;  // in the preview's title slot
  char value;
  const char* found;  // the check's line for the title, or nothing for a clean slot
};

const DamagedSlot kDamagedSlots[] = {
    {"a clean slot", 0, 5, nullptr},
    {"length 61", 0, 61, "length byte 61, above 60 (the load keeps the first 60 characters)"},
    {"length 255", 0, static_cast<char>(255),
     "length byte 255, above 60 (the load keeps the first 60 characters)"},
    {"a non-zero spare byte", 61, 1, "spare bytes not zero"},
    {"a byte past the length", 6, 'x', "spare bytes not zero"},
};

TEST(CsvCheck, FindsIrregularExactlyTheSlotsThatTheLoadWouldChange) {
  for (const DamagedSlot& d : kDamagedSlots) {
    std::string prev = with_byte(kPrev, 2 * kSlotSize + d.at, d.value);
    std::string normal = prev;
    auto* bytes = reinterpret_cast<unsigned char*>(normal.data());
    PREV record;
    decode(bytes, record);
    encode(record, bytes);

    ArchiveDir checked(kGame, prev);
    RunResult check = run_csv(checked.dir.path, {"check"});
    std::string report = d.found == nullptr ? "prev.dat: 1 record, regular"
                                            : std::string("prev.dat: record 1: titolo: ") + d.found;
    EXPECT_NE(check.out.find(report + "\n"), std::string::npos) << d.what << "\n" << check.out;
    EXPECT_EQ(check.status, d.found == nullptr ? 0 : 1) << d.what;

    ArchiveDir loaded(kGame, prev);
    RunResult run = harness::run(loaded.dir.path, "0\n");
    EXPECT_EQ(run.status, 0) << d.what << "\n" << run.err;
    EXPECT_EQ(read_file(loaded.dir / "prev.dat"), d.found == nullptr ? prev : normal) << d.what;
    EXPECT_EQ(d.found == nullptr, normal == prev) << d.what;
  }
}

// The check's judgement slot by slot agrees with the program's: a record is regular exactly
// when its load and save give it back unchanged. Swept over every length byte and every spare
// byte of a slot.
TEST(CsvCheck, IrregularExactlyWhenTheLoadWouldChangeTheRecord) {
  for (std::size_t length = 0; length < 256; ++length) {
    for (std::size_t spare = 0; spare <= kSlotSize; ++spare) {
      std::string record = prev_record("", "", std::string(60, 'a'));
      record[0] = static_cast<char>(length);
      for (std::size_t i = 1; i < kSlotSize; ++i)
        record[i] = 'a';
      for (std::size_t i = 1 + std::min<std::size_t>(length, 60); i < kSlotSize; ++i)
        record[i] = 0;
      if (spare > 0 && spare < kSlotSize) record[spare] = 'b';
      csv::RecordTexts texts;
      std::string normal(record.size(), '\0');
      const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
      csv::decode_record(csv::Kind::kPreviews, bytes, texts);
      csv::encode_record(csv::Kind::kPreviews, texts,
                         reinterpret_cast<unsigned char*>(normal.data()));
      std::vector<std::string> found;
      csv::irregularities(csv::Kind::kPreviews, bytes, 1, found);
      EXPECT_EQ(found.empty(), normal == record) << "length " << length << ", byte " << spare;
    }
  }
}

}  // namespace
