// The search menu and the record displays, run through the real executable: exact titles only,
// the first of two equal titles, the empty title, and the blank lines around what is shown.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

using namespace harness;

// Fields go in as month, year, vote, title. The two Zelda records differ in everything but the
// title, and Doom stands between them, so the output tells which one was picked: a search that
// kept the last match would show month 5 of 1992 instead of month 3 of 1990.
const std::string kGames = game_record("3", "1990", "9", "Zelda") +
                           game_record("4", "1991", "7", "Doom") +
                           game_record("5", "1992", "5", "Zelda");
const std::string kPrevs = prev_record("5", "1992", "Quake") + prev_record("6", "1993", "Myst") +
                           prev_record("7", "1994", "Quake");

using Archive = StartingArchive<kGames, kPrevs>;

// The prompts have no line end, and the piped answer does not appear in the output, so whatever is
// shown next follows the colon directly.
const std::string kGamePrompt = "Inserire il nome del gioco da cercare: ";
const std::string kPreviewPrompt = "Inserire il nome della preview da cercare: ";
// The accented letter is one raw byte, and the blank after it ends the hex escape.
const std::string kGameMissing = lines({"Il gioco non \x8A in archivio!!!"});
const std::string kPreviewMissing = lines({"La preview non \x8A in archivio!!!"});

// One search from the main menu and back: what it shows between the name's answer and the
// search menu's next screen.
struct SearchCase {
  const char* what;
  std::string games;
  std::string prevs;
  // Used twice: as the answer to the search menu, and to pick the expected prompt, where "1" means
  // games and anything else previews.
  const char* choice;
  std::string title;
  // Everything between the prompt and the next menu, blank lines included, because the whole
  // output is compared.
  std::string shown;
};

// An empty title is searched for like any other: with records 8/1995/6 and 9/1995/4 both untitled,
// the first is shown, and where no record is untitled the answer is the "missing" message.
const SearchCase kSearches[] = {
    {"the first of two equal game titles", kGames, kPrevs, "1", "Zelda",
     game_shown("3", "1990", "9", "Zelda")},
    {"a game further down", kGames, kPrevs, "1", "Doom", game_shown("4", "1991", "7", "Doom")},
    {"the first of two equal preview titles", kGames, kPrevs, "2", "Quake",
     preview_shown("5", "1992", "Quake")},
    {"the last preview", kGames, kPrevs, "2", "Myst", preview_shown("6", "1993", "Myst")},
    {"a game title in small letters", kGames, kPrevs, "1", "zelda", kGameMissing},
    {"a game title in capitals", kGames, kPrevs, "1", "ZELDA", kGameMissing},
    {"a game title with a blank at its end", kGames, kPrevs, "1", "Zelda ", kGameMissing},
    {"a game title with a blank at its start", kGames, kPrevs, "1", " Zelda", kGameMissing},
    {"a shorter game title", kGames, kPrevs, "1", "Zeld", kGameMissing},
    {"a preview title in other capitals", kGames, kPrevs, "2", "quake", kPreviewMissing},
    {"a preview title with a blank at its end", kGames, kPrevs, "2", "Myst ", kPreviewMissing},
    {"the empty game title where none is empty", kGames, kPrevs, "1", "", kGameMissing},
    {"the empty preview title where none is empty", kGames, kPrevs, "2", "", kPreviewMissing},
    {"the empty game title",
     kGames + game_record("8", "1995", "6", "") + game_record("9", "1995", "4", ""), kPrevs, "1",
     "", game_shown("8", "1995", "6", "")},
    {"the empty preview title", kGames, kPrevs + prev_record("8", "1995", ""), "2", "",
     preview_shown("8", "1995", "")},
    {"any game on an empty list", "", kPrevs, "1", "Zelda", kGameMissing},
    {"any preview on an empty list", kGames, "", "2", "Quake", kPreviewMissing},
    {"the empty game title on an empty list", "", "", "1", "", kGameMissing},
    {"a title of code page 437", game_record("3", "1990", "9", "Citt\x85 \x8A"), "", "1",
     "Citt\x85 \x8A", game_shown("3", "1990", "9", "Citt\x85 \x8A")},
};

TEST(Search, ShowsTheFirstRecordOfExactlyThatTitleOrSaysThereIsNone) {
  for (const SearchCase& c : kSearches) {
    // Built anew for each row, so no row sees files that an earlier run saved.
    Archive a(c.games, c.prevs);
    // "2" opens the search menu, the first "0" returns to the main menu and the second ends the
    // run.
    RunResult r = run(a.dir.path, input({"2", c.choice, c.title, "0", "0"}));
    std::string prompt = std::string(c.choice) == "1" ? kGamePrompt : kPreviewPrompt;
    // Each answer to the search menu, the closing "0" included, is followed by a blank line;
    // answers to the main menu are not.
    EXPECT_EQ(r.out, banner() + main_menu() + search_menu() + "\r\n" + prompt + c.shown +
                         search_menu() + "\r\n" + main_menu() + saves())
        << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    // A search changes nothing.
    EXPECT_EQ(read_file(a.dir / "games.dat"), c.games) << c.what;
    EXPECT_EQ(read_file(a.dir / "prev.dat"), c.prevs) << c.what;
  }
}

// The layout is spelled out here instead of taken from game_shown and preview_shown, so a wrong
// blank line in those helpers cannot hide one in the program.
TEST(Search, AFoundGameLeavesTwoBlankLinesBeforeTheMenuTitleAndAPreviewOne) {
  Archive a;
  RunResult r = run(a.dir.path, input({"2", "1", "Doom", "2", "Myst", "0", "0"}));
  // The first line break only ends the prompt's line; after the vote's line come two empty ones.
  EXPECT_NE(
      r.out.find(kGamePrompt + "\r\nMese  : 4\r\nAnno  : 1991\r\nGioco : Doom\r\nVoto  : 7\r\n"
                               "\r\n\r\n#  MENU PER LA RICERCA  #\r\n"),
      std::string::npos);
  // A preview starts on the prompt's own line, has no vote, and pads its labels to the wider
  // "Preview".
  EXPECT_NE(r.out.find(kPreviewPrompt + "Mese    : 6\r\nAnno    : 1993\r\nPreview : Myst\r\n"
                                        "\r\n#  MENU PER LA RICERCA  #\r\n"),
            std::string::npos);
  EXPECT_EQ(r.status, 0);
}

TEST(SearchMenu, EveryAnswerIsFollowedByABlankLineAndOnlyTheFirstCharacterCounts) {
  Archive a;
  // "1x" searches a game, "3", " 1" and "" do nothing, "0" leaves.
  RunResult r = run(a.dir.path, input({"2", "1x", "Doom", "3", " 1", "", "0", "0"}));
  // Five answers reach the search menu ("1x", "3", " 1", "" and "0"), so it is drawn five times;
  // "Doom" answers the name prompt.
  EXPECT_EQ(r.out, banner() + main_menu() + search_menu() + "\r\n" + kGamePrompt +
                       game_shown("4", "1991", "7", "Doom") + search_menu() + "\r\n" +
                       search_menu() + "\r\n" + search_menu() + "\r\n" + search_menu() + "\r\n" +
                       main_menu() + saves());
}

TEST(Search, SeesTheRecordsEnteredInTheSameRun) {
  TempDir dir;
  // The directory starts empty, and the search comes before the "0" that ends the run.
  RunResult r =
      run(dir.path, input({"1", "2", "3", "1990", "1", "Zelda", "0", "2", "2", "Zelda", "0", "0"}));
  EXPECT_NE(r.out.find(kPreviewPrompt + preview_shown("3", "1990", "Zelda") + search_menu()),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST(Search, AFieldOfSixtyCharactersIsShownWhole) {
  // Blanks at both ends, positions 0 and 59, would expose trimming on either side.
  std::string title(60, 'x');
  title[0] = ' ';
  title[59] = ' ';
  Archive a(game_record("3", "1990", "9", title), "");
  // A longer answer keeps its first 60 characters, and so finds the stored title.
  RunResult r = run(a.dir.path, input({"2", "1", title + "tail", "0", "0"}));
  EXPECT_NE(r.out.find(kGamePrompt + game_shown("3", "1990", "9", title)), std::string::npos);
}

}  // namespace
