// Load and save of the archive files, in-process on files built in the test.
#include "archive/archive_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archive/nodes.h"
#include "console/dialogue.h"
#include "platform/faults.h"
#include "support/console_session.h"
#include "support/harness.h"

namespace {

using harness::game_record;
using harness::prev_record;

// Checks loading and saving on real files in temporary directories: record bytes are built, loaded
// into a linked list and saved again, and the list, the bytes, the console text and the failure
// flag are compared. The Load tests go through round_trip_games. The Save tests make the same
// calls themselves, because they alter the list, games_changed or the injected faults between the
// steps. Those faults and that flag outlive a single call, so where they are set matters as much
// as their values.
struct Game {
  std::string mese, anno, voto, nome;
  bool operator==(const Game&) const = default;
};

// Copies the fields into strings of its own, in list order, so the result stays valid after
// release_list. A null head gives an empty vector.
std::vector<Game> games_of(PGAME head) {
  std::vector<Game> result;
  for (PGAME g = head; g != nullptr; g = g->NEXT)
    result.push_back({std::string(view(g->MESE)), std::string(view(g->ANNO)),
                      std::string(view(g->VOTO)), std::string(view(g->NOME))});
  return result;
}

// Loads `content` as games.dat, saves the list back; returns the list and the saved bytes.
struct RoundTrip {
  std::vector<Game> loaded;
  std::string saved;
  std::string shown;
  std::string errors;
  bool failed = false;
};

// A null `content` leaves the file uncreated, which is a different case from an empty string, for
// which an empty file is written.
RoundTrip round_trip_games(const std::string* content) {
  harness::TempDir dir;
  std::string path = dir / "games.dat";
  if (content != nullptr) harness::write_file(path, *content);
  harness::ConsoleSession session("");
  FGIOCHI file;
  bind(file, path.c_str(), kGameRecordSize);
  open_for_load(file);
  PGAME head = nullptr;
  CARICAGIOCHI(file, head);
  RoundTrip result;
  // Taken before the save and the release, so it shows what the load alone produced.
  result.loaded = games_of(head);
  SALVAGIOCHI(file, head);
  release_list(head);
  result.saved = harness::read_file(path);
  result.shown = session.shown();
  result.errors = session.errors();
  result.failed = failure_reported();
  return result;
}

TEST(Load, MissingFileGivesAnEmptyListAndTheSaveCreatesIt) {
  RoundTrip r = round_trip_games(nullptr);
  EXPECT_TRUE(r.loaded.empty());
  EXPECT_EQ(r.saved, "");
  EXPECT_EQ(r.shown, "\r\n");  // the save's blank line
  EXPECT_EQ(r.errors, "");
  EXPECT_FALSE(r.failed);
}

TEST(Load, WholeRecordsOnlyInFileOrder) {
  // Both records carry the same name, so a load that merged or reordered equal names would fail
  // here.
  std::string two = game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "8", "Zelda");
  // Two records of 248 bytes make 496, and the four stray bytes are too few for a third.
  std::string content = two + "abcd";  // 500 bytes
  RoundTrip r = round_trip_games(&content);
  EXPECT_EQ(r.loaded,
            (std::vector<Game>{{"3", "1990", "9", "Zelda"}, {"4", "1991", "8", "Zelda"}}));
  EXPECT_EQ(r.saved, two);  // 496 bytes: the trailing piece is gone
}

TEST(Load, EveryTruncationLengthLoadsTheWholeRecordsBeforeIt) {
  std::string full;
  for (int i = 0; i < 3; ++i)
    full += game_record("m", "y", std::to_string(i), "t" + std::to_string(i));
  // Runs from the empty file to the full 744 bytes inclusive. Length 247 must give no record, 248
  // and 495 one, and 744 all three.
  for (std::size_t length = 0; length <= full.size(); ++length) {
    std::string content = full.substr(0, length);
    RoundTrip r = round_trip_games(&content);
    std::size_t whole = length / kGameRecordSize;
    EXPECT_EQ(r.loaded.size(), whole) << "length " << length;
    EXPECT_EQ(r.saved, full.substr(0, whole * kGameRecordSize)) << "length " << length;
  }
}

// Many chunks of nodes; loaded twice, so that the second load starts on released nodes.
TEST(Load, ManyRecordsComeBackInOrder) {
  std::string content;
  for (int i = 0; i < 100000; ++i)
    content += game_record(std::to_string(i % 12), std::to_string(1980 + i % 40),
                           std::to_string(i % 100), "Gioco " + std::to_string(i));
  for (int pass = 0; pass < 2; ++pass) {
    RoundTrip r = round_trip_games(&content);
    // An assertion rather than an expectation, because the next line indexes the last element.
    ASSERT_EQ(r.loaded.size(), 100000u);
    EXPECT_EQ(r.loaded[99999].nome, "Gioco 99999");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 24.8 million
    // bytes each.
    EXPECT_TRUE(r.saved == content) << "pass " << pass;
    EXPECT_EQ(r.errors, "");
  }
}

TEST(Load, SlotsAreTakenByteForByte) {
  std::string sixty(60, 'W');
  std::string eight_a = "Perch\x8A";
  // The records cover a slot filled to its 60 characters, empty slots, spaces at both ends that
  // must not be trimmed, and a byte above 0x7F.
  std::string content = game_record(sixty, sixty, sixty, sixty) + game_record("", "", "", "") +
                        game_record("  a ", "1990", "", eight_a);
  RoundTrip r = round_trip_games(&content);
  EXPECT_EQ(r.loaded,
            (std::vector<Game>{
                {sixty, sixty, sixty, sixty}, {"", "", "", ""}, {"  a ", "1990", "", eight_a}}));
  EXPECT_EQ(r.saved, content);
}

TEST(Load, SpareBytesAreIgnoredAndWrittenAsZeros) {
  std::string clean = game_record("3", "1990", "9", "Zelda");
  std::string dirty = clean;
  for (std::size_t slot = 0; slot < 4; ++slot)
    for (std::size_t i = 1 + static_cast<unsigned char>(dirty[slot * kSlotSize]); i < kSlotSize;
         ++i)
      dirty[slot * kSlotSize + i] = static_cast<char>(0xA5);
  RoundTrip r = round_trip_games(&dirty);
  EXPECT_EQ(r.loaded, (std::vector<Game>{{"3", "1990", "9", "Zelda"}}));
  EXPECT_EQ(r.saved, clean);
}

TEST(Load, LengthAboveSixtyKeepsTheFirstSixtyCharacters) {
  // 61 is the first length over the limit and 62 the slot size; 200 and 255 would turn negative if
  // the length byte were read as a signed char.
  for (int length : {61, 62, 127, 200, 255}) {
    std::string content = game_record("", "", "", "");
    // The name is the record's last slot, starting at byte 186, so trusting a length of 255 would
    // read past the end of the record.
    content[3 * kSlotSize] = static_cast<char>(length);
    // Fills all 61 bytes after the length, so the last one is a character that the load has to
    // drop.
    for (std::size_t i = 1; i < kSlotSize; ++i)
      content[3 * kSlotSize + i] = 'N';
    RoundTrip r = round_trip_games(&content);
    ASSERT_EQ(r.loaded.size(), 1u) << length;
    EXPECT_EQ(r.loaded[0].nome, std::string(60, 'N')) << length;
    // The save writes the shortened length, not the one that was read.
    EXPECT_EQ(static_cast<unsigned char>(r.saved[3 * kSlotSize]), 60u) << length;
  }
}

TEST(Save, EmptyGameListAndTwoPreviews) {
  harness::TempDir dir;
  std::string games = dir / "games.dat", previews = dir / "prev.dat";
  harness::write_file(games, game_record("a", "b", "c", "d"));
  harness::write_file(previews,
                      prev_record("3", "1990", "One") + prev_record("4", "1990", "Two") + "xx");
  harness::ConsoleSession session("");
  FGIOCHI fg;
  FPREV fp;
  bind(fg, games.c_str(), kGameRecordSize);
  bind(fp, previews.c_str(), kPrevRecordSize);
  open_for_load(fg);
  open_for_load(fp);
  PGAME game_head = nullptr;
  PPREV prev_head = nullptr;
  CARICAGIOCHI(fg, game_head);
  CARICAPREV(fp, prev_head);
  release_list(game_head);  // as if the only game had been deleted
  games_changed = true;
  // The same head is passed on after its release, so this relies on release_list leaving it empty.
  SALVAGIOCHI(fg, game_head);
  SALVAPREV(fp, prev_head);
  release_list(prev_head);
  EXPECT_EQ(harness::read_file(games), "");
  // Two preview records of three slots, 186 bytes each; the trailing "xx" is dropped.
  EXPECT_EQ(harness::read_file(previews).size(), 372u);
  // One blank line from each of the two saves.
  EXPECT_EQ(session.shown(), "\r\n\r\n");
  // Nothing but the two archives may remain, so a temporary file left behind by a save would show
  // up here.
  EXPECT_EQ(harness::list_directory(dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

TEST(Save, ReadFailureMidwayKeepsWhatWasReadAndNeverReplacesTheFile) {
  harness::TempDir dir;
  std::string path = dir / "games.dat";
  std::string content;
  // 5000 records are more than one block of 4096, so the load needs a second read, and 904 records
  // stay unread when it fails.
  for (int i = 0; i < 5000; ++i)
    content += game_record("m", "y", "v", std::to_string(i));
  harness::write_file(path, content);
  harness::ConsoleSession session("");
  FGIOCHI file;
  bind(file, path.c_str(), kGameRecordSize);
  open_for_load(file);
  platform::faults::read = {2, EIO};  // the second block fails
  PGAME head = nullptr;
  CARICAGIOCHI(file, head);
  // Cleared before the save, so that what follows results from the failed load and not from a new
  // fault.
  platform::faults::read = {};
  EXPECT_EQ(games_of(head).size(), 4096u);  // the first block
  SALVAGIOCHI(file, head);
  release_list(head);
  // Saving the 4096 records in memory would have cost the other 904, so the file must still hold
  // all 5000.
  EXPECT_EQ(harness::read_file(path), content);
  EXPECT_TRUE(failure_reported());
  std::string errors = session.errors();
  EXPECT_NE(errors.find("games.dat: read failed: Input/output error"), std::string::npos) << errors;
  EXPECT_NE(errors.find("was not saved"), std::string::npos) << errors;
}

// The directory takes no temporary file, so the file is rewritten in place; a write that fails
// after the first block has cost the old records, and the report says that the file may be
// incomplete.
TEST(Save, AnInPlaceRewriteFailingMidwaySaysTheFileMayBeIncomplete) {
  harness::TempDir dir;
  std::string path = dir / "games.dat";
  std::string old_content, new_content;
  for (int i = 0; i < 5000; ++i) {
    // Old and new records differ only in the third field, so they have the same size and the same
    // offsets, and a half-rewritten file can be compared record by record.
    old_content += game_record("m", "y", "old", std::to_string(i));
    new_content += game_record("m", "y", "new", std::to_string(i));
  }
  harness::write_file(path, old_content);
  harness::ConsoleSession session("");
  FGIOCHI file;
  bind(file, path.c_str(), kGameRecordSize);
  open_for_load(file);
  PGAME head = nullptr;
  CARICAGIOCHI(file, head);
  // Edits the loaded nodes directly, after which the list corresponds to new_content.
  for (PGAME g = head; g != nullptr; g = g->NEXT)
    store(g->VOTO, "new");
  games_changed = true;
  // Both faults are set after the load, so that the counts begin with the save's own calls.
  platform::faults::open = {1, EACCES};   // the temporary file
  platform::faults::write = {2, ENOSPC};  // the second block
  SALVAGIOCHI(file, head);
  platform::faults::open = {};
  platform::faults::write = {};
  // Put back so that later tests in the same process do not start with the flag set.
  games_changed = false;
  release_list(head);
  // New records up to where the write failed, the old ones after it.
  std::string after = harness::read_file(path);
  // The size must be unchanged, since a rewrite that truncated the file first would have lost the
  // old records at its end.
  ASSERT_EQ(after.size(), old_content.size());
  EXPECT_EQ(after.substr(0, kGameRecordSize), new_content.substr(0, kGameRecordSize));
  EXPECT_EQ(after.substr(after.size() - kGameRecordSize),
            old_content.substr(old_content.size() - kGameRecordSize));
  EXPECT_TRUE(failure_reported());
  EXPECT_EQ(session.errors(), "vekarchive: " + path +
                                  " was not saved: write failed: No space left on device (it was "
                                  "rewritten in place and may be incomplete)\r\n");
}

}  // namespace
