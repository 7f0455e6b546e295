// vekarchive-csv check through the real executable: every irregularity that the load mends
// without a word, with its record, and --fix giving the files that the program's own load and
// save would give.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "companion.h"
#include "csv/archive_check.h"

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
     lines({"games.dat: 2 records, regular", "prev.dat: 1 record, regular"})},
    {"empty files", "", "",
     lines({"games.dat: 0 records, regular", "prev.dat: 0 records, regular"})},
    {"a length byte above 60, in the second record", kGame + with_byte(kGame, 186, 61), kPrev,
     lines({"games.dat: record 2: titolo: length byte 61, above 60 (the load keeps the first 60 "
            "characters)",
            "games.dat: 2 records, 1 irregularity", "prev.dat: 1 record, regular"})},
    {"spare bytes of every slot and a length of 255", with_byte(with_byte(kGame, 61, 1), 130, 'x'),
     with_byte(with_byte(kPrev, 62, static_cast<char>(255)), 185, 'z'),
     lines({"games.dat: record 1: mese: spare bytes not zero",
            "games.dat: record 1: voto: spare bytes not zero",
            "games.dat: 1 record, 2 irregularities",
            std::string("prev.dat: record 1: anno: length byte 255, above 60 (the load keeps the "
                        "first 60 characters)"),
            "prev.dat: record 1: titolo: spare bytes not zero",
            "prev.dat: 1 record, 2 irregularities"})},
    {"trailing pieces", kGame + std::string(247, 'g'), "p",
     lines({"games.dat: a trailing piece of 247 bytes after the last whole record, which the load "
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
  EXPECT_EQ(r.out, lines({"games.dat: no file (an empty list)"}));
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
  EXPECT_NE(fixed.out.find("games.dat: written back in normal form\r\n"), std::string::npos);
  EXPECT_NE(fixed.out.find("prev.dat: written back in normal form\r\n"), std::string::npos);
  EXPECT_EQ(read_file(by_check.dir / "games.dat"), read_file(by_program.dir / "games.dat"));
  EXPECT_EQ(read_file(by_check.dir / "prev.dat"), read_file(by_program.dir / "prev.dat"));

  RunResult again = run_csv(by_check.dir.path, {"check"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, lines({"games.dat: 3 records, regular", "prev.dat: 2 records, regular"}));
}

TEST(CsvCheck, FixLeavesARegularFileAlone) {
  ArchiveDir archive(kGame, with_byte(kPrev, 2, 'x'));
  struct stat before;
  ASSERT_EQ(::stat((archive.dir / "games.dat").c_str(), &before), 0);
  RunResult r = run_csv(archive.dir.path, {"check", "--fix"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            lines({"games.dat: 1 record, regular", "prev.dat: record 1: mese: spare bytes not zero",
                   "prev.dat: 1 record, 1 irregularity", "prev.dat: written back in normal form"}));
  struct stat after;
  ASSERT_EQ(::stat((archive.dir / "games.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(archive.dir / "prev.dat"), kPrev);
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
  EXPECT_EQ(r.out, lines({"prev.dat: no file (an empty list)"}));
  EXPECT_EQ(r.err,
            errors({"games.dat: cannot be opened for reading and writing: Permission denied"}));
  EXPECT_EQ(read_file(dir / "games.dat"), irregular);
}

// The check's judgement slot by slot agrees with the program's: a record is regular exactly
// when its load and save give it back unchanged. Swept over every length byte and every spare
// byte of a slot.
TEST(CsvCheck, IrregularExactlyWhenTheLoadWouldChangeTheRecord) {
  for (std::size_t length = 0; length < 256; ++length) {
    for (std::size_t spare = 0; spare <= csv::kSlotBytes; ++spare) {
      std::string record = prev_record("", "", std::string(60, 'a'));
      record[0] = static_cast<char>(length);
      for (std::size_t i = 1; i < csv::kSlotBytes; ++i)
        record[i] = 'a';
      for (std::size_t i = 1 + std::min<std::size_t>(length, 60); i < csv::kSlotBytes; ++i)
        record[i] = 0;
      if (spare > 0 && spare < csv::kSlotBytes) record[spare] = 'b';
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
