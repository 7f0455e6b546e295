// The deletion menu and its twins, run through the real executable: which node goes, what the
// lists and the archive files hold afterwards, and answers that remove nothing.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

using namespace harness;

// The arguments run month, year, vote, title for a game and month, year, title for a preview. All
// the fixture fields differ from one another, so a test that ends with the wrong record cannot
// match by chance.
const std::string kZelda = game_record("3", "1990", "9", "Zelda");
const std::string kDoom = game_record("4", "1991", "7", "Doom");
const std::string kMyst = game_record("5", "1992", "8", "Myst");
// File order is list order here, which fixes what the first, middle and last node mean below. The
// single records must be defined above this line, since constants in one source file are
// initialised from top to bottom.
const std::string kGames = kZelda + kDoom + kMyst;
const std::string kQuake = prev_record("5", "1992", "Quake");
const std::string kRiven = prev_record("6", "1993", "Riven");
const std::string kLoom = prev_record("7", "1994", "Loom");
const std::string kPrevs = kQuake + kRiven + kLoom;

using Archive = StartingArchive<kGames, kPrevs>;

// The prompts carry no line ending, unlike the strings built with lines(). Typed answers do not
// show up in the captured output, so whatever the program prints next follows the prompt directly.
const std::string kGamePrompt = "Inserire nome gioco da eliminare: ";
const std::string kPreviewPrompt = "Inserire nome preview da eliminare: ";
// The output is compared byte by byte, so the accented letter is written as a single byte. A hex
// escape swallows every hex digit after it; the space behind \x8A is what ends it.
const std::string kGameFound = lines({"Il gioco \x8A stato trovato!"});
const std::string kPreviewFound = lines({"La preview \x8A stata trovata!"});
const std::string kQuestion = lines({"Continuare la procedura di eliminazione? (s/n)"});
const std::string kMissing = lines({"Non in archivio"});

// Expects one visit to the deletion menu: main menu, deletion menu, the dialogue, the deletion
// menu again until 0 leaves it, then the main menu and the save. The blank line after each
// deletion menu belongs to the choice just made. A dialogue with several operations must supply
// the menu and blank line between them itself.
std::string framed(const std::string& dialogue) {
  return banner() + main_menu() + deletion_menu() + "\r\n" + dialogue + deletion_menu() + "\r\n" +
         main_menu() + saves();
}

TEST(DeletionMenu, EmptyListsShowOnlyTheNotFoundLine) {
  Archive a("", "");
  // The answers are 5 for the deletion menu, 1 for games, the title, then 0 to leave the menu and
  // 0 to quit. No s or n is supplied because the question is not asked when nothing is found.
  RunResult r = run(a.dir.path, input({"5", "1", "Zelda", "0", "0"}));
  EXPECT_EQ(r.out, framed(kGamePrompt + kMissing));
  r = run(a.dir.path, input({"5", "2", "", "0", "0"}));
  EXPECT_EQ(r.out, framed(kPreviewPrompt + kMissing));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(a.dir / "games.dat"), "");
  EXPECT_EQ(read_file(a.dir / "prev.dat"), "");
}

TEST(DeletionMenu, EveryAnswerIsFollowedByABlankLine) {
  Archive a;
  // Four answers reach the deletion menu: 3, an empty line, 1 with a leading space, and 0. The
  // first three only bring the menu back, so the space keeps the third from counting as choice 1.
  RunResult r = run(a.dir.path, input({"5", "3", "", " 1", "0", "0"}));
  EXPECT_EQ(r.out, banner() + main_menu() + deletion_menu() + "\r\n" + deletion_menu() + "\r\n" +
                       deletion_menu() + "\r\n" + deletion_menu() + "\r\n" + main_menu() + saves());
}

TEST(Deletion, AMissingTitleRemovesNothing) {
  Archive a;
  // Titles must match exactly: a different case, a trailing space, a leading space and an empty
  // title all miss. The archive is shared by all ten runs, each of which loads what the previous
  // one saved, so a loss in any run would still show in the final file checks.
  for (const char* title : {"Pong", "zelda", "Doom ", " Myst", ""}) {
    RunResult r = run(a.dir.path, input({"5", "1", title, "0", "0"}));
    EXPECT_EQ(r.out, framed(kGamePrompt + kMissing)) << title;
    r = run(a.dir.path, input({"5", "2", title, "0", "0"}));
    EXPECT_EQ(r.out, framed(kPreviewPrompt + kMissing)) << title;
  }
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
  EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
}

// A removal confirmed, then a search for the same title in the same run, then the save.
struct Removal {
  const char* what;
  std::string games, prevs;
  // Serves both the deletion menu and the search menu: 1 means games and 2 means previews in each.
  const char* choice;
  const char* title;
  std::string shown;  // the record display of the removed node
  // Either the not-found line or, when an equal title stood later in the list, the display of that
  // surviving record.
  std::string search_shows;
  std::string games_after, prevs_after;
};

const std::string kGameGone = lines({"Il gioco non \x8A in archivio!!!"});
const std::string kPreviewGone = lines({"La preview non \x8A in archivio!!!"});

// The rows cover each position a node can be unlinked from, for both lists, and check that the
// other list stays as it was. With equal titles the earlier record goes: of Doom 4/1991 and Doom
// 8/1999, the search afterwards shows the latter. The last row shows that an empty title is an
// ordinary key once a record has it.
const Removal kRemovals[] = {
    {"the first game", kGames, kPrevs, "1", "Zelda", game_shown("3", "1990", "9", "Zelda"),
     kGameGone, kDoom + kMyst, kPrevs},
    {"a middle game", kGames, kPrevs, "1", "Doom", game_shown("4", "1991", "7", "Doom"), kGameGone,
     kZelda + kMyst, kPrevs},
    {"the last game", kGames, kPrevs, "1", "Myst", game_shown("5", "1992", "8", "Myst"), kGameGone,
     kZelda + kDoom, kPrevs},
    {"the only game", kDoom, kPrevs, "1", "Doom", game_shown("4", "1991", "7", "Doom"), kGameGone,
     "", kPrevs},
    {"the first of two equal games", kDoom + kZelda + game_record("8", "1999", "2", "Doom"), "",
     "1", "Doom", game_shown("4", "1991", "7", "Doom"), game_shown("8", "1999", "2", "Doom"),
     kZelda + game_record("8", "1999", "2", "Doom"), ""},
    {"the first preview", kGames, kPrevs, "2", "Quake", preview_shown("5", "1992", "Quake"),
     kPreviewGone, kGames, kRiven + kLoom},
    {"a middle preview", kGames, kPrevs, "2", "Riven", preview_shown("6", "1993", "Riven"),
     kPreviewGone, kGames, kQuake + kLoom},
    {"the last preview", kGames, kPrevs, "2", "Loom", preview_shown("7", "1994", "Loom"),
     kPreviewGone, kGames, kQuake + kRiven},
    {"the only preview", "", kLoom, "2", "Loom", preview_shown("7", "1994", "Loom"), kPreviewGone,
     "", ""},
    {"the first of two equal previews", "", kLoom + kQuake + prev_record("9", "1999", "Loom"), "2",
     "Loom", preview_shown("7", "1994", "Loom"), preview_shown("9", "1999", "Loom"), "",
     kQuake + prev_record("9", "1999", "Loom")},
    {"a record with the empty title", game_record("1", "2", "3", "") + kDoom, "", "1", "",
     game_shown("1", "2", "3", ""), kGameGone, kDoom, ""},
};

TEST(Deletion, RemovesTheFirstNodeOfThatTitleWhereverItStands) {
  for (const Removal& c : kRemovals) {
    Archive a(c.games, c.prevs);
    // The search comes before the program quits and saves, so it sees the list in memory, while
    // the file checks below see what was written from it.
    RunResult r = run(a.dir.path,
                      input({"5", c.choice, c.title, "s", "0", "2", c.choice, c.title, "0", "0"}));
    // Converting to std::string compares the text; comparing the two char pointers would compare
    // addresses.
    bool game = std::string(c.choice) == "1";
    std::string deletion = deletion_menu() + "\r\n" +
                           (game ? kGamePrompt + kGameFound : kPreviewPrompt + kPreviewFound) +
                           c.shown + kQuestion + deletion_menu() + "\r\n";
    std::string search = search_menu() + "\r\n" +
                         (game ? "Inserire il nome del gioco da cercare: "
                               : "Inserire il nome della preview da cercare: ") +
                         c.search_shows + search_menu() + "\r\n";
    EXPECT_EQ(r.out,
              banner() + main_menu() + deletion + main_menu() + search + main_menu() + saves())
        << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(read_file(a.dir / "games.dat"), c.games_after) << c.what;
    EXPECT_EQ(read_file(a.dir / "prev.dat"), c.prevs_after) << c.what;
  }
}

TEST(Deletion, AfterTheOnlyNodeIsGoneEveryWalkEndsAtOnce) {
  Archive a(kDoom, kLoom);
  // Both lists are emptied, then each is walked again by a deletion and by a modification, all
  // without a match. The last part enters one game for month 3, year 90: Pong, with vote 6.
  RunResult r = run(a.dir.path, input({"5", "1",    "Doom", "s",  "2", "Loom", "s", "1",    "Doom",
                                       "2", "Loom", "0",    "4",  "1", "Doom", "2", "Loom", "0",
                                       "1", "1",    "3",    "90", "1", "Pong", "6", "0",    "0"}));
  // The two not-found messages of the modification menu differ: the game's has a line break before
  // it and a blank line after it, the preview's has neither.
  EXPECT_EQ(r.out,
            banner() + main_menu() + deletion_menu() + "\r\n" + kGamePrompt + kGameFound +
                game_shown("4", "1991", "7", "Doom") + kQuestion + deletion_menu() + "\r\n" +
                kPreviewPrompt + kPreviewFound + preview_shown("7", "1994", "Loom") + kQuestion +
                deletion_menu() + "\r\n" + kGamePrompt + kMissing + deletion_menu() + "\r\n" +
                kPreviewPrompt + kMissing + deletion_menu() + "\r\n" + main_menu() +
                modification_menu() + "\r\n" + "Inserire nome del gioco da modificare:" +
                "\r\nGioco non in archivio.\r\n\r\n" + modification_menu() + "\r\n" +
                "Inserire nome della preview da modificare:" + "Preview non in archivio.\r\n" +
                modification_menu() + "\r\n" + main_menu() + entry_menu() +
                lines({"Inserire il mese e l'anno del giornale: "}) + "Mese:# Anno:# \r\n" +
                "Inserire quanti giochi si vogliono memorizzare: " +
                "Inserire il nome del gioco: \r\nInserire il voto del gioco: " + entry_menu() +
                main_menu() + saves());
  // A batch on the emptied list makes the new game the head.
  EXPECT_EQ(read_file(a.dir / "games.dat"), game_record("3", "90", "6", "Pong"));
  EXPECT_EQ(read_file(a.dir / "prev.dat"), "");
}

TEST(Deletion, OnlyAnAnswerBeginningWithSmallSRemoves) {
  struct Answer {
    const char* text;
    bool removes;
  };
  // Only the first character counts, so "sure" removes, while a capital S, an empty line and a
  // leading space all keep the record.
  for (Answer c : {Answer{"s", true}, Answer{"sure", true}, Answer{"S", false}, Answer{"", false},
                   Answer{"n", false}, Answer{" s", false}}) {
    Archive a;
    RunResult r =
        run(a.dir.path, input({"5", "1", "Doom", c.text, "2", "Riven", c.text, "0", "0"}));
    // The expected output is the same whether or not the record is removed, so only the file
    // contents below tell the two cases apart.
    EXPECT_EQ(r.out, framed(kGamePrompt + kGameFound + game_shown("4", "1991", "7", "Doom") +
                            kQuestion + deletion_menu() + "\r\n" + kPreviewPrompt + kPreviewFound +
                            preview_shown("6", "1993", "Riven") + kQuestion))
        << '"' << c.text << '"';
    EXPECT_EQ(read_file(a.dir / "games.dat"), c.removes ? kZelda + kMyst : kGames) << c.text;
    EXPECT_EQ(read_file(a.dir / "prev.dat"), c.removes ? kQuake + kLoom : kPrevs) << c.text;
  }
}

TEST(Deletion, TheSameDeletionTwiceRemovesBothOfTwoEqualTitlesInOrder) {
  // The equal titles are not adjacent to the end: Loom follows them and must survive. The first
  // pass removes 5/1992, the second 8/1995, and the third finds nothing.
  const std::string prevs = kQuake + prev_record("8", "1995", "Quake") + kLoom;
  Archive a(kGames, prevs);
  RunResult r =
      run(a.dir.path, input({"5", "2", "Quake", "s", "2", "Quake", "s", "2", "Quake", "0", "0"}));
  EXPECT_EQ(r.out, framed(kPreviewPrompt + kPreviewFound + preview_shown("5", "1992", "Quake") +
                          kQuestion + deletion_menu() + "\r\n" + kPreviewPrompt + kPreviewFound +
                          preview_shown("8", "1995", "Quake") + kQuestion + deletion_menu() +
                          "\r\n" + kPreviewPrompt + kMissing));
  EXPECT_EQ(read_file(a.dir / "prev.dat"), kLoom);
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
}

TEST(Deletion, AChangeAndADeletionInOneRunReachBothFiles) {
  Archive a;
  // Field 2 of Myst changes its year from 1992 to 1993, and field 3 of Quake changes its title.
  // Zelda is deleted before a new Zelda is entered, so the new one is kept and lands at the end of
  // the list.
  RunResult r = run(
      a.dir.path, input({"4",        "1", "Myst", "s",    "2",     "1993",  "2",  "Quake", "s", "3",
                         "Quake II", "0", "5",    "1",    "Zelda", "s",     "2",  "Riven", "s", "0",
                         "1",        "1", "9",    "1996", "1",     "Zelda", "10", "0",     "0"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(a.dir / "games.dat"), kDoom + game_record("5", "1993", "8", "Myst") +
                                                game_record("9", "1996", "10", "Zelda"));
  EXPECT_EQ(read_file(a.dir / "prev.dat"), prev_record("5", "1992", "Quake II") + kLoom);
}

// A list far longer than a walk that took a call per node could pass on a small stack.
TEST(LongList, TheLastNodeIsFoundAndRemoved) {
  std::string prevs;
  for (int i = 0; i < 20000; ++i)
    prevs += prev_record("m", "y", "t" + std::to_string(i));
  Archive a("", prevs);
  RunOptions options;
  // 256 << 10 is 262144, or about 13 for each of the 20000 nodes; counted in bytes, that is too
  // little for one nested call per node.
  options.stack_limit = 256 << 10;
  // The second title matches nothing, so that walk has to pass all 19999 remaining nodes and stop
  // at the new end of the list.
  RunResult r =
      run(a.dir.path, input({"5", "2", "t19999", "s", "2", "Nessuno", "0", "0"}), options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, framed(kPreviewPrompt + kPreviewFound + preview_shown("m", "y", "t19999") +
                          kQuestion + deletion_menu() + "\r\n" + kPreviewPrompt + kMissing));
  // Records have a fixed size, so cutting after 19999 of them leaves t0 to t19998 and drops only
  // the last.
  EXPECT_EQ(read_file(a.dir / "prev.dat"), prevs.substr(0, 19999 * kPrevRecord));
}

}  // namespace
