// The entry menu and its batches, run through the real executable: the prompts of both twins,
// where the new records go, counts that add nothing, exhausted memory and the end of the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "support/harness.h"

namespace {

using namespace harness;

// game_record takes month, year, score and title, so the score comes before the title although a
// batch asks for the title first.
const std::string kGames =
    game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "7", "Doom");
const std::string kPrevs = prev_record("5", "1992", "Quake");

using Archive = StartingArchive<kGames, kPrevs>;

// What a batch shows up to its first record prompt.
std::string game_batch_start() {
  // Only prompts appear here, since the typed answers are not echoed into the captured output.
  // Month and year prompts therefore stand on one line, with nothing between them.
  return lines({"Inserire il mese e l'anno del giornale: "}) + "Mese:# " + "Anno:# " + "\r\n" +
         "Inserire quanti giochi si vogliono memorizzare: ";
}
std::string preview_batch_start() {
  // Unlike the game batch, this heading is followed by a blank line, which the empty last element
  // of lines() stands for.
  return lines({"Inserire il mese e l'anno del giornale: ", ""}) + "Mese:# " + "Anno:# " + "\r\n" +
         "Inserire quante preview si vogliono memorizzare: ";
}
// The prompts of one game: no blank line after the score.
const std::string kGamePrompts = "Inserire il nome del gioco: \r\nInserire il voto del gioco: ";

// The run starts in an empty directory, so the two searches can only find what this batch entered
// earlier in the same run.
TEST(GameBatch, TwoOnAnEmptyListAreSavedInOrderAndFoundBySearch) {
  TempDir dir;
  RunResult r = run(dir.path, input({"1", "1", "3", "1990", "2", "Zelda", "9", "Doom", "7", "0",
                                     "2", "1", "Zelda", "1", "Doom", "0", "0"}));
  EXPECT_EQ(r.out,
            banner() + main_menu() + entry_menu() + game_batch_start() + kGamePrompts +
                kGamePrompts + entry_menu() + main_menu() + search_menu() + "\r\n" +
                "Inserire il nome del gioco da cercare: " + game_shown("3", "1990", "9", "Zelda") +
                search_menu() + "\r\n" +
                "Inserire il nome del gioco da cercare: " + game_shown("3", "1990", "7", "Doom") +
                search_menu() + "\r\n" + main_menu() + saves());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Month and year are asked once per batch, so Doom gets 3/1990 here. The Doom in kGames is of
  // 4/1991, which is why only the first record of kGames is reused.
  EXPECT_EQ(read_file(dir / "games.dat"),
            kGames.substr(0, kGameRecord) + game_record("3", "1990", "7", "Doom"));
  EXPECT_EQ(read_file(dir / "prev.dat"), "");
}

TEST(GameBatch, IsAppendedBehindTheLoadedGamesWithTheIssueAsTyped) {
  Archive a;
  // Month and year are free texts, the empty one included; a title already there is taken.
  RunResult r =
      run(a.dir.path, input({"1", "1", "marzo", "", "2", "Zelda", "", " x ", "10/10", "0", "0"}));
  EXPECT_EQ(r.out, banner() + main_menu() + entry_menu() + game_batch_start() + kGamePrompts +
                       kGamePrompts + entry_menu() + main_menu() + saves());
  EXPECT_EQ(r.status, 0);
  // The empty answers are the year of both records and Zelda's score. The blanks around "x" must
  // survive, as must a score that is no number.
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames + game_record("marzo", "", "", "Zelda") +
                                                game_record("marzo", "", "10/10", " x "));
  EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
}

// With five previews loaded, a number taken from the list's length would start at 6; the prompts
// must say 1 and 2.
TEST(PreviewBatch, TwoOnAListOfFiveAreNumberedFromOneAndSavedInOrder) {
  std::string five;
  for (const char* title : {"A", "B", "C", "D", "E"})
    five += prev_record("1", "1992", title);
  Archive a(kGames, five);
  RunResult r = run(a.dir.path, input({"1", "2", "6", "1993", "2", "Myst", "Doom", "0", "0"}));
  EXPECT_EQ(r.out, banner() + main_menu() + entry_menu() + preview_batch_start() +
                       "Inserire il nome della preview n\xF8 1: \r\n" +
                       "Inserire il nome della preview n\xF8 2: \r\n" + entry_menu() + main_menu() +
                       saves());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(a.dir / "prev.dat"),
            five + prev_record("6", "1993", "Myst") + prev_record("6", "1993", "Doom"));
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
}

// By the second batch the list already holds "A" from this run, yet its prompt says 1 again. Each
// batch also asks its own issue, so the records differ in month.
TEST(PreviewBatch, EveryBatchNumbersFromOne) {
  TempDir dir;
  RunResult r =
      run(dir.path, input({"1", "2", "1", "90", "1", "A", "2", "2", "90", "1", "B", "0", "0"}));
  EXPECT_EQ(r.out, banner() + main_menu() + entry_menu() + preview_batch_start() +
                       "Inserire il nome della preview n\xF8 1: \r\n" + entry_menu() +
                       preview_batch_start() + "Inserire il nome della preview n\xF8 1: \r\n" +
                       entry_menu() + main_menu() + saves());
  EXPECT_EQ(read_file(dir / "prev.dat"), prev_record("1", "90", "A") + prev_record("2", "90", "B"));
}

// A count that adds nothing: no record prompt, the entry menu at once, the lists unchanged.
struct EmptyCount {
  const char* choice;  // "1" games, "2" previews
  // Kept as text, exactly as typed, because some cases are not decimal numbers.
  const char* count;
};
// $FFFFFFFF has all 32 bits set, which is -1 in a signed 32-bit integer, so it belongs with the
// counts below zero.
const EmptyCount kEmptyCounts[] = {
    {"1", "0"},         {"1", "tre"}, {"1", "-1"},  {"1", "-2147483648"},
    {"1", "$FFFFFFFF"}, {"2", "0"},   {"2", "tre"}, {"2", "-5"},
};

TEST(Batch, ACountOfZeroAWordOrBelowZeroAsksNothingAndAddsNothing) {
  for (const EmptyCount& c : kEmptyCounts) {
    Archive a;
    // The "0" right after the count must reach the entry menu. If a record were asked for, it
    // would be taken as a title and the output would no longer match.
    RunResult r = run(a.dir.path, input({"1", c.choice, "3", "1990", c.count, "0", "0"}));
    // The conversion to std::string makes this compare text; two char pointers would compare
    // addresses.
    std::string start = std::string(c.choice) == "1" ? game_batch_start() : preview_batch_start();
    EXPECT_EQ(r.out,
              banner() + main_menu() + entry_menu() + start + entry_menu() + main_menu() + saves())
        << c.choice << " " << c.count;
    EXPECT_EQ(r.status, 0) << c.count;
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames) << c.count;
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs) << c.count;
  }
}

TEST(EntryMenu, OnlyTheFirstCharacterOfTheAnswerCounts) {
  TempDir dir;
  // "12" starts a game batch; "2x" a preview batch; " 1", "" and "3" do nothing.
  RunResult r = run(dir.path, input({"1", "12", "3", "90", "1", "T", "8", "2x", "3", "90", "0",
                                     " 1", "", "3", "0", "0"}));
  // Of the four entry menus in a row, the first follows the preview batch with count 0 and the
  // other three answer " 1", "" and "3". A leading blank is thus not skipped.
  EXPECT_EQ(r.out, banner() + main_menu() + entry_menu() + game_batch_start() + kGamePrompts +
                       entry_menu() + preview_batch_start() + entry_menu() + entry_menu() +
                       entry_menu() + entry_menu() + main_menu() + saves());
  EXPECT_EQ(read_file(dir / "games.dat"), game_record("3", "90", "8", "T"));
}

TEST(Batch, TheSameInputWithCrLfLineEndsGivesTheSameRecords) {
  TempDir dir;
  // The text is written out raw, with CR LF ends. The CR must go while the blank after "Zelda"
  // stays, and the bare line for the preview's title must give an empty title, not one holding a
  // CR.
  RunResult r = run(
      dir.path, "1\r\n1\r\n3\r\n1990\r\n1\r\nZelda \r\n9\r\n2\r\n3\r\n90\r\n1\r\n\r\n0\r\n0\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "games.dat"), game_record("3", "1990", "9", "Zelda "));
  EXPECT_EQ(read_file(dir / "prev.dat"), prev_record("3", "90", ""));
}

// A list far longer than a walk that took a call per node could pass on a small stack.
TEST(LongList, ABatchAppendsBehindItAndASearchMissesOnIt) {
  std::string games = numbered_games(20000);
  Archive a(games, "");
  RunOptions options;
  // 256 KiB over 20000 games leaves about 13 bytes per node, too little for a nested call on each.
  options.stack_limit = 256 << 10;
  // "Nessuno" is in no record, so that search walks the whole list; "Ultimo" is then found at its
  // very end.
  RunResult r = run(a.dir.path,
                    input({"1", "1", "3", "90", "1", "Ultimo", "9", "0", "2", "1", "Nessuno", "1",
                           "Ultimo", "0", "0"}),
                    options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("Inserire il nome del gioco da cercare: Il gioco non \x8A in archivio!!!\r\n"),
      std::string::npos);
  EXPECT_NE(
      r.out.find("Inserire il nome del gioco da cercare: " + game_shown("3", "90", "9", "Ultimo")),
      std::string::npos);
  EXPECT_EQ(read_file(a.dir / "games.dat"), games + game_record("3", "90", "9", "Ultimo"));
}

// What a batch shows for its record `number` (from 1), from its first prompt to its last.
std::string record_prompts(bool previews, std::size_t number) {
  // Only preview prompts carry the number; those of a game are the same for every record.
  return previews ? "Inserire il nome della preview n\xF8 " + std::to_string(number) + ": \r\n"
                  : kGamePrompts;
}

TEST(ExhaustedMemory, DuringABatchGivesTheReportAndStatus203WithFilesUnchanged) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "an address space limit of the run's process, which wine itself needs; the fault build's "
      "failing allocations stand in for it");
#ifdef VEKARCHIVE_UNDER_ASAN
  // The address sanitizer reserves a huge range of addresses for its shadow memory, which a 40 MiB
  // limit would refuse.
  GTEST_SKIP() << "address space limits do not mix with the address sanitizer";
#endif
  struct Case {
    bool previews;
    const char* choice;  // at the entry menu
    const char* record;  // the answers of one record, repeated until memory is gone
    std::string start;   // what the batch shows before its first record
  };
  const Case cases[] = {
      {false, "1", "t\nv\n", game_batch_start()},
      {true, "2", "t\n", preview_batch_start()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.previews ? "previews" : "games");
    Archive a;
    RunOptions options;
    options.address_space_limit = 40u << 20;
    options.endless_input = test.record;
    // The count is the largest signed 32-bit integer, so memory runs out long before the batch is
    // complete.
    RunResult r = run(a.dir.path, input({"1", test.choice, "3", "1990", "2147483647"}), options);
    EXPECT_EQ(r.status, 203);
    std::string start = banner() + main_menu() + entry_menu() + test.start;
    // This must be an ASSERT: the code below reads r.out from start.size() on, and substr and
    // compare throw when that lies past the end.
    ASSERT_EQ(r.out.substr(0, start.size()), start);
    std::size_t at = start.size();
    std::size_t records = 0;
    // How many records fit is not fixed, so the loop counts them. The expected text is rebuilt
    // each turn because a preview's prompt changes: after one match it looks for number 2.
    for (std::string prompts = record_prompts(test.previews, 1);
         r.out.compare(at, prompts.size(), prompts) == 0;
         prompts = record_prompts(test.previews, records + 1)) {
      at += prompts.size();
      ++records;
    }
    // A low count would mean that the limit stopped the run before the batch had really filled
    // memory.
    EXPECT_GT(records, 1000u);
    std::smatch report;
    // A named string is needed, since std::regex_match with an smatch refuses a temporary. The
    // match covers all of it, so half-shown prompts before the report also fail.
    std::string rest = r.out.substr(at);
    ASSERT_TRUE(
        std::regex_match(rest, report, std::regex("Run time error  203 at 0x([0-9A-F]{8})\r\n")))
        << rest.substr(0, 200);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("(  0x[0-9A-F]{8}\r\n){1,21}"))) << r.err;
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
    // No side file may appear either, although the batch had added records to the list.
    EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));

    // The place names the batch in the program's sources.
    std::string place = place_in_source(r.out, kExecutable);
    // The check is made only where a source file could be found for the reported address.
    if (!place.empty()) {
      EXPECT_EQ(place, "issue_entry.cc");
    }
  }
}

}  // namespace
