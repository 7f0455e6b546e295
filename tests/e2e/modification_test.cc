// The modification menu and its twins, run through the real executable: the blank lines of the
// game walk, the confirmation, the field numbers, and what reaches the archive files.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/harness.h"

namespace {

using namespace harness;

// Feeds scripted answers to the program over prepared archive files, then compares the whole
// dialogue and the saved files byte for byte in most tests. `modify` and `framed` are a pair: one
// wraps the answers in the menu choices that enter and leave the modification menu, the other
// wraps the expected dialogue in the menus those choices show. The expected text is put together
// from the shared prompts and `blanks`, which stands for the lines the game walk prints; previews
// print none. The last tests repeat the walk on lists of 20,000 and 300,000 games.
const std::string kGames = game_record("3", "1990", "9", "Zelda") +
                           game_record("4", "1991", "7", "Doom") +
                           game_record("5", "1992", "8", "Myst");
// Myst stands in both lists, third among the games and second here, so a change made to the wrong
// list would show in the files.
const std::string kPrevs = prev_record("5", "1992", "Quake") + prev_record("6", "1993", "Myst") +
                           prev_record("7", "1994", "Loom");

using Archive = StartingArchive<kGames, kPrevs>;

// Gives the walk's lines for one side of the dialogue. A game found at position p takes p before
// the found line and p after the dialogue, so Doom takes 2 and 2; a miss in a list of n takes n +
// 1 on each side.
std::string blanks(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "\r\n";
  return text;
}

// The prompts have no line end: for a game the walk's first blank line ends the prompt's own line,
// while for a preview the next text follows directly on it.
const std::string kGamePrompt = "Inserire nome del gioco da modificare:";
const std::string kPreviewPrompt = "Inserire nome della preview da modificare:";
const std::string kGameFound = lines({"Il gioco \x8A stato trovato!"});
const std::string kPreviewFound = lines({"La preview \x8A stata trovata!"});
// Compared byte for byte, so the spelling "procedure" has to stay, although the deletion dialogue
// in the last test has "procedura".
const std::string kQuestion = lines({"Continuare la procedure di modifica? (s/n)"});
const std::string kGameFields =
    lines({"Cosa si vuole modificare?", "1 = Mese.", "2 = Anno.", "3 = Gioco.", "4 = Voto."}) + "#";
const std::string kPreviewFields =
    lines({"Cosa si vuole modificare?", "1 = Mese.", "2 = Anno.", "3 = Preview."}) + "#";

// A run that opens the modification menu, gives `answers` and leaves both menus.
RunResult modify(const Archive& a, std::initializer_list<std::string_view> answers) {
  // 4 opens the modification menu, the first 0 leaves it and the second ends the program. The
  // answers must therefore bring the dialogue back to the modification menu, or the zeros would be
  // taken as answers to something else.
  std::string text = "4\n" + input(answers) + "0\n0\n";
  return run(a.dir.path, text);
}
// Fits a run with a single choice in the modification menu: the menu is shown before the dialogue
// and once more after it, and the blank line there answers the 0. Tests with several choices spell
// out the sequence themselves.
std::string framed(const std::string& dialogue) {
  return banner() + main_menu() + modification_menu() + "\r\n" + dialogue + modification_menu() +
         "\r\n" + main_menu() + saves();
}

TEST(ModificationMenu, EmptyListsShowOnlyTheNotFoundLines) {
  Archive a("", "");
  RunResult r = modify(a, {"1", "Zelda"});
  // In an empty list the end is the one step, hence a single blank line on each side of the
  // message.
  EXPECT_EQ(r.out, framed(kGamePrompt + "\r\n" + "Gioco non in archivio.\r\n" + "\r\n"));
  r = modify(a, {"2", "Quake"});
  EXPECT_EQ(r.out, framed(kPreviewPrompt + "Preview non in archivio.\r\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(a.dir / "games.dat"), "");
  EXPECT_EQ(read_file(a.dir / "prev.dat"), "");
}

TEST(ModificationMenu, EveryAnswerIsFollowedByABlankLine) {
  Archive a;
  RunResult r = modify(a, {"3", "", " 1", "x"});
  // Four answers that choose nothing make five menus, the last one answered by the 0. " 1" is
  // among them: a leading blank is not skipped here, as it is in a field number.
  EXPECT_EQ(r.out, banner() + main_menu() + modification_menu() + "\r\n" + modification_menu() +
                       "\r\n" + modification_menu() + "\r\n" + modification_menu() + "\r\n" +
                       modification_menu() + "\r\n" + main_menu() + saves());
}

TEST(GameModification, AMissingTitleShowsOneBlankLinePerStepOnEachSide) {
  // Shared by all the runs below, so each loads what the one before it saved; comparing the files
  // once at the end covers them all.
  Archive a;
  // Three nodes and the end of the list: four steps. Other capitals or a blank more miss too.
  for (const char* title : {"Pong", "zelda", "Zelda ", "Myst ", ""}) {
    RunResult r = modify(a, {"1", title});
    EXPECT_EQ(r.out, framed(kGamePrompt + blanks(4) + "Gioco non in archivio.\r\n" + blanks(4)))
        << title;
  }
  for (const char* title : {"Pong", "quake", "Loom ", ""}) {
    RunResult r = modify(a, {"2", title});
    EXPECT_EQ(r.out, framed(kPreviewPrompt + "Preview non in archivio.\r\n")) << title;
  }
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
  EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
}

TEST(GameModification, TheThirdOfThreeAnsweredNoChangesNothing) {
  Archive a;
  RunResult r = modify(a, {"1", "Myst", "n"});
  EXPECT_EQ(r.out, framed(kGamePrompt + blanks(3) + kGameFound +
                          game_shown("5", "1992", "8", "Myst") + kQuestion + blanks(3)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
}

TEST(GameModification, TheThirdOfThreeGetsANewScore) {
  Archive a;
  RunResult r = modify(a, {"1", "Myst", "s", "4", "10"});
  // The changed record is shown again, followed by two blank lines that belong to the modification
  // and then by the three of the walk to Myst.
  EXPECT_EQ(r.out, framed(kGamePrompt + blanks(3) + kGameFound +
                          game_shown("5", "1992", "8", "Myst") + kQuestion + kGameFields +
                          "Inserire il nuovo voto:" + game_shown("5", "1992", "10", "Myst") +
                          blanks(2) + blanks(3)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(a.dir / "games.dat"),
            kGames.substr(0, 2 * kGameRecord) + game_record("5", "1992", "10", "Myst"));
  EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
}

// A field number given for the second game (two steps) or the second preview.
struct FieldCase {
  const char* number;
  std::string prompt;  // empty: none shown, nothing changes
  // nullptr sends no line at all, since no value is asked for and an extra line would be read as a
  // menu answer. The empty string does send a line, and empties the field.
  const char* value;
  std::string record_after;
};

// Field 3 is the title and 4 the score, while the record holds the score first. "  +3 and more"
// counts as 3: leading blanks, a sign and trailing text are accepted. 4294967297 is 2^32 + 1,
// which would turn into field 1 if it were cut to 32 bits; it must change nothing, as must a text
// without digits.
const FieldCase kGameFieldCases[] = {
    {"1", "Inserire il nuovo mese:", "aprile", game_record("aprile", "1991", "7", "Doom")},
    {"2", "Inserire il nuovo anno:", "", game_record("4", "", "7", "Doom")},
    {"3", "Inserire il nuovo gioco:", " Doom II ", game_record("4", "1991", "7", " Doom II ")},
    {"4", "Inserire il nuovo voto:", "dieci", game_record("4", "1991", "dieci", "Doom")},
    {"  +3 and more", "Inserire il nuovo gioco:", "Doom 3",
     game_record("4", "1991", "7", "Doom 3")},
    {"0", "", nullptr, game_record("4", "1991", "7", "Doom")},
    {"5", "", nullptr, game_record("4", "1991", "7", "Doom")},
    {"-1", "", nullptr, game_record("4", "1991", "7", "Doom")},
    {"4294967297", "", nullptr, game_record("4", "1991", "7", "Doom")},
    {"tre", "", nullptr, game_record("4", "1991", "7", "Doom")},
};

TEST(GameModification, EachFieldNumberChangesItsFieldAndOthersNothing) {
  for (const FieldCase& c : kGameFieldCases) {
    Archive a;
    RunResult r = c.value != nullptr ? modify(a, {"1", "Doom", "s", c.number, c.value})
                                     : modify(a, {"1", "Doom", "s", c.number});
    std::string after;
    if (!c.prompt.empty()) {
      std::string_view record(c.record_after);
      // Reads a field back out of the expected record: slots are 62 bytes apart, a length byte
      // followed by the text. For the year, slot 1, the length 4 is at byte 62 and "1991" at bytes
      // 63 to 66.
      auto slot = [&](std::size_t i) {
        return std::string(record.substr(i * 62 + 1, static_cast<unsigned char>(record[i * 62])));
      };
      after = c.prompt + game_shown(slot(0), slot(1), slot(2), slot(3));
    }
    // The first two blank lines come even when the number names no field; the other two are the
    // walk's, as Doom is the second game.
    EXPECT_EQ(r.out,
              framed(kGamePrompt + blanks(2) + kGameFound + game_shown("4", "1991", "7", "Doom") +
                     kQuestion + kGameFields + after + blanks(2) + blanks(2)))
        << c.number;
    EXPECT_EQ(r.status, 0) << c.number;
    EXPECT_EQ(read_file(a.dir / "games.dat"),
              kGames.substr(0, kGameRecord) + c.record_after + kGames.substr(2 * kGameRecord))
        << c.number;
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs) << c.number;
  }
}

const FieldCase kPreviewFieldCases[] = {
    {"1", "Inserire il nuovo mese:", "giugno", prev_record("giugno", "1993", "Myst")},
    {"2", "Inserire il nuovo anno:", "93", prev_record("6", "93", "Myst")},
    {"3", "Inserire la nuova preview:", "Riven", prev_record("6", "1993", "Riven")},
    {"4", "", nullptr, prev_record("6", "1993", "Myst")},
    {"0", "", nullptr, prev_record("6", "1993", "Myst")},
    {"-3", "", nullptr, prev_record("6", "1993", "Myst")},
};

TEST(PreviewModification, EachFieldNumberChangesItsFieldAndOthersNothing) {
  for (const FieldCase& c : kPreviewFieldCases) {
    Archive a;
    RunResult r = c.value != nullptr ? modify(a, {"2", "Myst", "s", c.number, c.value})
                                     : modify(a, {"2", "Myst", "s", c.number});
    // No blank lines, and the record is not shown again.
    EXPECT_EQ(r.out, framed(kPreviewPrompt + kPreviewFound + preview_shown("6", "1993", "Myst") +
                            kQuestion + kPreviewFields + c.prompt))
        << c.number;
    EXPECT_EQ(read_file(a.dir / "prev.dat"),
              kPrevs.substr(0, kPrevRecord) + c.record_after + kPrevs.substr(2 * kPrevRecord))
        << c.number;
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames) << c.number;
  }
}

// Only a line that begins with the small letter s confirms.
struct Confirmation {
  const char* answer;
  bool confirms;
};
// The first byte alone decides, so "si" and an s followed by a byte above 7F confirm, while a
// capital or a leading blank does not.
const Confirmation kConfirmations[] = {
    {"s", true}, {"si", true}, {"s\x8D", true}, {"S", false},
    {"", false}, {"n", false}, {" s", false},   {"yes", false},
};

TEST(Modification, OnlyAnAnswerBeginningWithSmallSConfirms) {
  for (const Confirmation& c : kConfirmations) {
    Archive a;
    // A confirmed run goes on to a field number and a value; without confirmation those two lines
    // would reach the menu. The list type is named on both sides because a bare braced list cannot
    // be an operand of ?:.
    RunResult r = modify(
        a, c.confirms ? std::initializer_list<std::string_view>{"1", "Zelda", c.answer, "1", "X"}
                      : std::initializer_list<std::string_view>{"1", "Zelda", c.answer});
    std::string dialogue =
        kGamePrompt + blanks(1) + kGameFound + game_shown("3", "1990", "9", "Zelda") + kQuestion;
    if (c.confirms)
      dialogue += kGameFields + "Inserire il nuovo mese:" + game_shown("X", "1990", "9", "Zelda") +
                  blanks(2);
    EXPECT_EQ(r.out, framed(dialogue + blanks(1))) << '"' << c.answer << '"';
    EXPECT_EQ(
        read_file(a.dir / "games.dat"),
        c.confirms ? game_record("X", "1990", "9", "Zelda") + kGames.substr(kGameRecord) : kGames)
        << c.answer;

    Archive b;
    r = modify(b, c.confirms
                      ? std::initializer_list<std::string_view>{"2", "Loom", c.answer, "2", "Y"}
                      : std::initializer_list<std::string_view>{"2", "Loom", c.answer});
    dialogue = kPreviewPrompt + kPreviewFound + preview_shown("7", "1994", "Loom") + kQuestion;
    if (c.confirms) dialogue += kPreviewFields + "Inserire il nuovo anno:";
    EXPECT_EQ(r.out, framed(dialogue)) << '"' << c.answer << '"';
    EXPECT_EQ(
        read_file(b.dir / "prev.dat"),
        c.confirms ? kPrevs.substr(0, 2 * kPrevRecord) + prev_record("7", "Y", "Loom") : kPrevs)
        << c.answer;
  }
}

TEST(Modification, OfTwoEqualTitlesOnlyTheFirstIsOffered) {
  // The equal titles differ in month, year and score, so both the record shown and the file tell
  // which of the two was taken.
  const std::string games =
      game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "5", "Zelda");
  const std::string prevs = prev_record("5", "1992", "Quake") + prev_record("6", "1993", "Quake");
  Archive a(games, prevs);
  // "n" does not lead on to the second; "s" changes the first.
  RunResult r = run(a.dir.path, input({"4", "1", "Zelda", "n", "1", "Zelda", "s", "4", "1", "2",
                                       "Quake", "n", "2", "Quake", "s", "1", "12", "0", "0"}));
  std::string found_game =
      kGamePrompt + blanks(1) + kGameFound + game_shown("3", "1990", "9", "Zelda") + kQuestion;
  std::string found_preview =
      kPreviewPrompt + kPreviewFound + preview_shown("5", "1992", "Quake") + kQuestion;
  EXPECT_EQ(r.out, banner() + main_menu() + modification_menu() + "\r\n" + found_game + blanks(1) +
                       modification_menu() + "\r\n" + found_game + kGameFields +
                       "Inserire il nuovo voto:" + game_shown("3", "1990", "1", "Zelda") +
                       blanks(2) + blanks(1) + modification_menu() + "\r\n" + found_preview +
                       modification_menu() + "\r\n" + found_preview + kPreviewFields +
                       "Inserire il nuovo mese:" + modification_menu() + "\r\n" + main_menu() +
                       saves());
  EXPECT_EQ(read_file(a.dir / "games.dat"),
            game_record("3", "1990", "1", "Zelda") + games.substr(kGameRecord));
  EXPECT_EQ(read_file(a.dir / "prev.dat"),
            prev_record("12", "1992", "Quake") + prevs.substr(kPrevRecord));
}

TEST(Modification, RenamingToAnotherTitleOrToTheEmptyTitleIsTaken) {
  Archive a;
  // Myst becomes a second Zelda (behind the first), Doom gets the empty title.
  RunResult r = run(a.dir.path,
                    input({"4", "1", "Myst",  "s", "3", "Zelda", "1", "Doom", "s", "3", "",  "0",
                           "2", "1", "Zelda", "1", "",  "0",     "4", "1",    "",  "n", "0", "0"}));
  EXPECT_EQ(r.status, 0);
  // Searching for Zelda still shows the record of 1990, because the renamed Myst keeps its place
  // behind it. The empty title, which misses in the starting list, now finds the former Doom.
  std::string searches =
      search_menu() + "\r\n" +
      "Inserire il nome del gioco da cercare: " + game_shown("3", "1990", "9", "Zelda") +
      search_menu() + "\r\n" +
      "Inserire il nome del gioco da cercare: " + game_shown("4", "1991", "7", "") + search_menu() +
      "\r\n";
  EXPECT_NE(r.out.find(main_menu() + searches + main_menu() + modification_menu() + "\r\n" +
                       kGamePrompt + blanks(2) + kGameFound + game_shown("4", "1991", "7", "") +
                       kQuestion + blanks(2) + modification_menu()),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(a.dir / "games.dat"), game_record("3", "1990", "9", "Zelda") +
                                                game_record("4", "1991", "7", "") +
                                                game_record("5", "1992", "8", "Zelda"));
}

TEST(Modification, ANewTextIsTakenUpToSixtyCharacters) {
  Archive a;
  // 75 characters go in and the first 60 are expected in the file; the dialogue is not compared
  // here.
  std::string long_title(75, 'q');
  RunResult r = modify(a, {"2", "Quake", "s", "3", long_title});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(a.dir / "prev.dat"),
            prev_record("5", "1992", long_title.substr(0, 60)) + kPrevs.substr(kPrevRecord));
}

// A list far longer than a walk that took a call per node could pass on a small stack.
TEST(LongList, TheGameWalkShowsABlankLinePerStepOnEachSide) {
  std::string games = numbered_games(20000);
  Archive a(games, "");
  RunOptions options;
  // 256 << 10 is 262,144, about 13 bytes for each of the 20,001 steps, too little for a call per
  // node.
  options.stack_limit = 256 << 10;
  RunResult r = run(a.dir.path,
                    input({"4", "1", "Nessuno", "1", "t19999", "s", "4", "10", "0", "0"}), options);
  EXPECT_EQ(r.status, 0) << r.err;
  // The miss takes 20,000 nodes and the end of the list. Titles are numbered from t0, so t19999 is
  // the last node and takes 20,000 steps.
  EXPECT_EQ(r.out, banner() + main_menu() + modification_menu() + "\r\n" + kGamePrompt +
                       blanks(20001) + "Gioco non in archivio.\r\n" + blanks(20001) +
                       modification_menu() + "\r\n" + kGamePrompt + blanks(20000) + kGameFound +
                       game_shown("m", "y", "v", "t19999") + kQuestion + kGameFields +
                       "Inserire il nuovo voto:" + game_shown("m", "y", "10", "t19999") +
                       blanks(2) + blanks(20000) + modification_menu() + "\r\n" + main_menu() +
                       saves());
  EXPECT_EQ(read_file(a.dir / "games.dat"),
            games.substr(0, 19999 * kGameRecord) + game_record("m", "y", "10", "t19999"));
}

// A list long enough for a load on several threads to lay it down is walked in parts on several
// threads (as many as the cores), each from a node the load marked: before and after two of
// those nodes are deleted, every walk shows the steps of one walk from the head.
TEST(LongList, AListWalkedInPartsShowsTheStepsOfOneWalk) {
  constexpr int kCount = 300000;  // four parts of 75,000 where there are four cores
  std::string games = numbered_games(kCount);
  Archive a(games, "");
  // With parts of 75,000, t75000 and t150000 are the first nodes of the second and third parts,
  // and these are the two deleted. t150000 is found at step 150,001 before that. Afterwards
  // t150001, once at 150,002, is found at 150,000, and the miss for t150000 takes 299,998 nodes
  // and the end: kCount - 1.
  RunResult r = run(a.dir.path, input({"4", "1", "Nessuno", "1", "t150000", "n",       "0",       //
                                       "5", "1", "t150000", "s", "1",       "t75000",  "s", "0",  //
                                       "4", "1", "t150001", "n", "1",       "t150000", "0", "0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Deletion shows no blank lines for its walk, so the found line follows the prompt directly.
  const std::string deletion_prompt = "Inserire nome gioco da eliminare: ";
  const std::string deleted = lines({"Il gioco \x8A stato trovato!"});
  const std::string confirm = lines({"Continuare la procedura di eliminazione? (s/n)"});
  const std::string missing = "Gioco non in archivio.\r\n";
  // Compared without gtest's diff of two texts of over a million lines, which takes gigabytes.
  std::string expected =
      banner() + main_menu() + modification_menu() + "\r\n" + kGamePrompt + blanks(kCount + 1) +
      missing + blanks(kCount + 1) + modification_menu() + "\r\n" + kGamePrompt + blanks(150001) +
      kGameFound + game_shown("m", "y", "v", "t150000") + kQuestion + blanks(150001) +
      modification_menu() + "\r\n" + main_menu() + deletion_menu() + "\r\n" + deletion_prompt +
      deleted + game_shown("m", "y", "v", "t150000") + confirm + deletion_menu() + "\r\n" +
      deletion_prompt + deleted + game_shown("m", "y", "v", "t75000") + confirm + deletion_menu() +
      "\r\n" + main_menu() + modification_menu() + "\r\n" + kGamePrompt + blanks(150000) +
      kGameFound + game_shown("m", "y", "v", "t150001") + kQuestion + blanks(150000) +
      modification_menu() + "\r\n" + kGamePrompt + blanks(kCount - 1) + missing +
      blanks(kCount - 1) + modification_menu() + "\r\n" + main_menu() + saves();
  // The form with both ends stops at the shorter text, so `differ` is at most the output's length
  // and the substr in the message cannot throw.
  auto differ = static_cast<std::size_t>(
      std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end()).first -
      r.out.begin());
  EXPECT_TRUE(r.out == expected) << "the output differs from byte " << differ
                                 << " on: " << r.out.substr(differ, 80);
  // Leaves out the records with index 75,000 and 150,000: the first piece ends at 74,999, the
  // second holds the 74,999 records from 75,001 to 149,999, and the last starts at 150,001.
  EXPECT_TRUE(read_file(a.dir / "games.dat") ==
              games.substr(0, 75000 * kGameRecord) +
                  games.substr(75001 * kGameRecord, 74999 * kGameRecord) +
                  games.substr(150001 * kGameRecord));
}

}  // namespace
