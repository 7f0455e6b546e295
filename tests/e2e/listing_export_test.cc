// The print menu and the monthly listings, run through the real executable: the listing's bytes,
// which records go in, how the name is taken, and listings that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/harness.h"

namespace {

using namespace harness;

// Month 3 occurs in two years with another month between them, so a listing has to skip a record
// and go on, and must choose by month alone.
const std::string kGames = game_record("3", "1990", "9", "Zelda") +
                           game_record("4", "1990", "7", "Doom") +
                           game_record("3", "1991", "8", "Myst");
// Month 3 is in both lists with different titles, so a listing for it shows which of the two lists
// was exported.
const std::string kPrevs = prev_record("5", "1992", "Quake") + prev_record("3", "1993", "Loom");

using Archive = StartingArchive<kGames, kPrevs>;

// What an export shows from the answer at the print menu to the print menu's next screen.
std::string game_export() {
  // For games the question breaks off before "(max 8 lettere)", which starts a new line; for
  // previews it stays on one line and names no length.
  return "\r\n\r\n\r\n" + lines({"Inserire nome per file su cui scrivere i dati da stampare"}) +
         "(max 8 lettere): " + "Inserire il mese: ";
}
std::string preview_export() {
  // The std::string in the middle is needed because + cannot join two string literals.
  return "\r\n\r\n\r\n" +
         std::string("Inserire nome per file su cui scrivere i dati da stampare: ") +
         "Inserire il mese: ";
}
// One export from the main menu and back; `listing` is what the console shows between the month's
// answer and the print menu's next screen.
std::string transcript(const char* choice, const std::string& listing = "") {
  // The break before the last main menu follows the "0" that leaves the print menu, and saves() is
  // what the "0" at the main menu shows. Only a run that ends with both answers fits this
  // transcript.
  return banner() + main_menu() + print_menu() +
         (std::string(choice) == "1" ? game_export() : preview_export()) + listing + print_menu() +
         "\r\n" + main_menu() + saves();
}

struct ListingCase {
  // This is printed with a failed check, to tell which row it came from.
  const char* what;
  // These are the raw bytes of the two archive files before the run. They also serve as the
  // expected bytes after it.
  std::string games, prevs;
  const char* choice;
  // The name is typed at the prompt and then used unchanged as the path of the listing, so a
  // shortened or altered name would fail the test.
  const char* name;
  const char* month;
  // The complete expected content of the file; empty means that the file stands with no bytes in
  // it.
  std::string listing;
};

// The first row gives each field its own letter: the record holds A, B, D, C as month, year,
// score, title, and the listing shows A, B, C, D, with the title before the score. A block starts
// and ends with a blank line, so two blocks in a row have two blank lines between them. Months are
// compared as exact text: "3" matches neither "03" nor "3 " nor " 3", "marzo" does not match
// "Marzo", and an empty answer matches an empty month.
const ListingCase kListings[] = {
    {"a single game", game_record("A", "B", "D", "C"), "", "1", "out", "A",
     lines({"", "A", "B", "C", "D", ""})},
    {"two games around one of another month", kGames, kPrevs, "1", "marzo.txt", "3",
     lines({"", "3", "1990", "Zelda", "9", "", "", "3", "1991", "Myst", "8", ""})},
    {"the one game of its month", kGames, kPrevs, "1", "aprile", "4",
     lines({"", "4", "1990", "Doom", "7", ""})},
    {"a month that no game bears", kGames, kPrevs, "1", "vuoto", "5", ""},
    {R"("3" against "03" and "3 ")",
     game_record("03", "1990", "1", "A") + game_record("3 ", "1990", "2", "B") +
         game_record(" 3", "1990", "3", "C"),
     "", "1", "tre", "3", ""},
    {R"("03" against "3")", kGames + game_record("03", "1995", "4", "Pong"), "", "1", "zero3", "03",
     lines({"", "03", "1995", "Pong", "4", ""})},
    {"another case",
     game_record("Marzo", "1990", "9", "A") + game_record("marzo", "1991", "8", "B"), "", "1", "m",
     "marzo", lines({"", "marzo", "1991", "B", "8", ""})},
    {"empty fields", game_record("", "", "", ""), "", "1", "vuoti", "",
     lines({"", "", "", "", "", ""})},
    {"an empty game list", "", kPrevs, "1", "nessuno", "3", ""},
    {"a preview", kGames, kPrevs, "2", "prev.txt", "5", lines({"", "5", "1992", "Quake", ""})},
    {"two previews of two years", kGames, kPrevs + prev_record("5", "2001", "Riven"), "2", "p", "5",
     lines({"", "5", "1992", "Quake", "", "", "5", "2001", "Riven", ""})},
    {"an empty preview list", kGames, "", "2", "p", "5", ""},
    {"a name longer than eight letters with an extension", kGames, kPrevs, "1",
     "listing of March 1990.TXT", "4", lines({"", "4", "1990", "Doom", "7", ""})},
    {"bytes of code page 437", game_record("3", "1990", "9", "Citt\x85 \x8A"), "", "1", "cp437",
     "3", lines({"", "3", "1990", "Citt\x85 \x8A", "9", ""})},
};

TEST(Listing, HoldsABlockForEachRecordOfTheMonthInListOrderAndNothingElse) {
  for (const ListingCase& c : kListings) {
    Archive a(c.games, c.prevs);
    // From the main menu, "3" opens the print menu. The last two answers leave it and then end the
    // program with a save, so the files are read after that save.
    RunResult r = run(a.dir.path, input({"3", c.choice, c.name, c.month, "0", "0"}));
    EXPECT_EQ(r.out, transcript(c.choice)) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(read_file(a.dir / c.name), c.listing) << c.what;
    // A month without records must still leave a file, as in the row named vuoto.
    EXPECT_TRUE(file_exists(a.dir / c.name)) << c.what;
    std::vector<std::string> names = {c.name, "games.dat", "prev.dat"};
    // The comparison below depends on order, and the listing's name may fall before, between or
    // after the archives: aprile comes first, m in the middle, zero3 last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_directory(a.dir.path), names) << c.what;
    // An export changes no list.
    EXPECT_EQ(read_file(a.dir / "games.dat"), c.games) << c.what;
    EXPECT_EQ(read_file(a.dir / "prev.dat"), c.prevs) << c.what;
  }
}

TEST(Listing, AnExistingFileIsReplacedWhollyAlsoByAnEmptyListing) {
  // Month 4 gives a short listing and month 12 matches no game, so the old file must shrink to one
  // block in the first run and to nothing in the second.
  for (const char* month : {"4", "12"}) {
    Archive a;
    // The old content is far longer than the new, so a file overwritten in place without being
    // emptied would keep a tail of x.
    write_file(a.dir / "old", std::string(5000, 'x'));
    RunResult r = run(a.dir.path, input({"3", "1", "old", month, "0", "0"}));
    EXPECT_EQ(r.out, transcript("1")) << month;
    EXPECT_EQ(read_file(a.dir / "old"),
              std::string(month) == "4" ? lines({"", "4", "1990", "Doom", "7", ""}) : "")
        << month;
  }
}

TEST(Listing, TwoExportsToOneNameLeaveOnlyTheSecond) {
  Archive a;
  // The first export writes two games, the second one preview. Appending, or leaving out the
  // truncation, would let Zelda or Myst remain in the file.
  RunResult r = run(a.dir.path, input({"3", "1", "l", "3", "2", "l", "5", "0", "0"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(a.dir / "l"), lines({"", "5", "1992", "Quake", ""}));
}

TEST(Listing, ANameWithSlashesIsAPathInsideADirectory) {
  Archive a;
  // The directory has to exist beforehand: an export into a missing one is reported as an error,
  // as the first row of kFailures shows.
  ASSERT_EQ(::mkdir((a.dir / "stampe").c_str(), 0755), 0);
  RunResult r = run(a.dir.path, input({"3", "2", "stampe/marzo", "3", "0", "0"}));
  EXPECT_EQ(r.out, transcript("2"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(a.dir / "stampe/marzo"), lines({"", "3", "1993", "Loom", ""}));
}

TEST(Listing, AnEmptyNameShowsTheListingOnTheConsole) {
  Archive a;
  RunResult r = run(a.dir.path, input({"3", "1", "", "3", "2", "", "3", "0", "0"}));
  // Each listing appears between the month's prompt and the next print menu, with the same bytes
  // that a file would get. transcript() covers a single export, so this one is put together by
  // hand.
  EXPECT_EQ(r.out,
            banner() + main_menu() + print_menu() + game_export() +
                lines({"", "3", "1990", "Zelda", "9", "", "", "3", "1991", "Myst", "8", ""}) +
                print_menu() + preview_export() + lines({"", "3", "1993", "Loom", ""}) +
                print_menu() + "\r\n" + main_menu() + saves());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

TEST(Listing, IsCreatedBeforeTheMonthIsAsked) {
  // The input ends at the month: the run stops unsaved, and the listing already stands, emptied.
  for (const char* choice : {"1", "2"}) {
    Archive a;
    write_file(a.dir / "old", "old listing");
    // The answers stop after the name, so the month's prompt meets the end of the input.
    RunResult r = run(a.dir.path, input({"3", choice, "old"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\r\nvekarchive: end of input; stopping without saving\r\n");
    // The old text is gone although no month was given, which shows that the file is opened and
    // emptied as soon as its name is known.
    EXPECT_EQ(read_file(a.dir / "old"), "") << choice;
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
  }
}

TEST(PrintMenu, EveryAnswerIsFollowedByABlankLineAndOnlyTheFirstCharacterCounts) {
  Archive a;
  // The first "4", the empty line and " 1" start nothing and bring the menu back. "1x" counts as
  // "1", so "f" is then taken as the file name and the second "4" as the month.
  RunResult r = run(a.dir.path, input({"3", "4", "", " 1", "1x", "f", "4", "0", "0"}));
  EXPECT_EQ(r.out, banner() + main_menu() + print_menu() + "\r\n" + print_menu() + "\r\n" +
                       print_menu() + "\r\n" + print_menu() + game_export() + print_menu() +
                       "\r\n" + main_menu() + saves());
  EXPECT_EQ(read_file(a.dir / "f"), lines({"", "4", "1990", "Doom", "7", ""}));
}

// A listing that cannot be written: one line on standard error, the console as for any export,
// and the print menu back.
struct FailureCase {
  const char* what;
  const char* name;
  // The full line expected on standard error. It repeats the name as typed, and for an archive
  // also gives the archive's own name, so the two differ for a link or a longer path.
  const char* error;
};

// An archive has to be recognised by the file that a name leads to, not by its spelling. The rows
// reach it directly, through "./", through a directory and back, by a symbolic link and by a hard
// link. stampe, collegamento and copia are made by the test below before each run.
const FailureCase kFailures[] = {
    {"a missing directory", "manca/marzo",
     "vekarchive: listing manca/marzo cannot be created: No such file or directory\r\n"},
    {"a directory", "stampe", "vekarchive: listing stampe cannot be created: Is a directory\r\n"},
    {"the game archive", "games.dat",
     "vekarchive: listing games.dat is the archive file games.dat, which a listing may not "
     "overwrite\r\n"},
    {"the preview archive", "prev.dat",
     "vekarchive: listing prev.dat is the archive file prev.dat, which a listing may not "
     "overwrite\r\n"},
    {"the game archive by a path", "./games.dat",
     "vekarchive: listing ./games.dat is the archive file games.dat, which a listing may not "
     "overwrite\r\n"},
    {"the game archive by a longer path", "stampe/../games.dat",
     "vekarchive: listing stampe/../games.dat is the archive file games.dat, which a listing may "
     "not "
     "overwrite\r\n"},
    {"the preview archive by a link", "collegamento",
     "vekarchive: listing collegamento is the archive file prev.dat, which a listing may not "
     "overwrite\r\n"},
    {"the game archive by a hard link", "copia",
     "vekarchive: listing copia is the archive file games.dat, which a listing may not "
     "overwrite\r\n"},
};

TEST(Listing, ANameThatCannotBeWrittenIsReportedAndTheArchiveIsUntouched) {
  for (const FailureCase& c : kFailures) {
    // Both exports have to refuse the same names, and the message does not depend on which list is
    // being printed.
    for (const char* choice : {"1", "2"}) {
      Archive a;
      ASSERT_EQ(::mkdir((a.dir / "stampe").c_str(), 0755), 0);
      ASSERT_EQ(::symlink("prev.dat", (a.dir / "collegamento").c_str()), 0);
      // A hard link is a second name for the same file, with no target to follow, so comparing
      // resolved paths would not find it.
      ASSERT_EQ(::link((a.dir / "games.dat").c_str(), (a.dir / "copia").c_str()), 0);
      // The input ends after the export, so nothing is saved: the archive files are as the
      // export left them.
      RunResult r = run(a.dir.path, input({"3", choice, c.name, "3", "0"}));
      // The month is still asked after the failure, so the answers stay in step with the prompts
      // and the "3" is not taken by the print menu.
      EXPECT_EQ(r.out, banner() + main_menu() + print_menu() +
                           (std::string(choice) == "1" ? game_export() : preview_export()) +
                           print_menu() + "\r\n" + main_menu())
          << c.what;
      EXPECT_EQ(r.err,
                c.error + std::string("\r\nvekarchive: end of input; stopping without saving\r\n"))
          << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(read_file(a.dir / "games.dat"), kGames) << c.what;
      EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs) << c.what;
      // manca is absent from the names, so the missing directory was not created on the way, and
      // the links still stand beside the archives.
      EXPECT_EQ(
          list_directory(a.dir.path),
          (std::vector<std::string>{"collegamento", "copia", "games.dat", "prev.dat", "stampe"}))
          << c.what;
      EXPECT_EQ(list_directory(a.dir / "stampe"), std::vector<std::string>{}) << c.what;
    }
  }
}

// A listing may not take a name that the program keeps for its own files: the cleanup after a
// killed save would remove it, the next start would copy it over an archive, or it would
// overwrite a list that a save kept. Refused as an archive's name is; a file that stands at the
// name is left as it is.
struct KeptCase {
  const char* name;
  // The wording that the error message uses for this kind of name.
  const char* kept;
};

// The second row shows that a kept name is refused in a subdirectory too, and giornale that a link
// is judged by the name it points to. The characters after the fixed part of a name vary from row
// to row.
const KeptCase kKeptNames[] = {
    {".games.dat.vektmp.ABCDEF", "a temporary file of a save"},
    {"stampe/.prev.dat.vektmp.q1w2e3", "a temporary file of a save"},
    {".games.dat.vekjournal", "the journal of a save"},
    {"giornale", "the journal of a save"},  // a link to the journal's name
    {"games.dat.unsaved-20261224-120000-abcdefgh", "a file where a save kept its list"},
    {"prev.dat.before-fix-20261224-120000-abcdefgh", "the copy that a check --fix kept of a file"},
};

TEST(Listing, ANameThatTheProgramKeepsForItselfIsRefused) {
  for (const KeptCase& c : kKeptNames) {
    // wine cannot create through a link that leads nowhere yet, and says the name exists.
    if (windows_mode() && std::string(c.name) == "giornale") continue;
    Archive a;
    ASSERT_EQ(::mkdir((a.dir / "stampe").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(".games.dat.vekjournal", (a.dir / "giornale").c_str()), 0);
    write_file(a.dir / "games.dat.unsaved-20261224-120000-abcdefgh", "a list kept by a save");
    RunResult r = run(a.dir.path, input({"3", "1", c.name, "3", "0"}));
    EXPECT_EQ(r.out, banner() + main_menu() + print_menu() + game_export() + print_menu() + "\r\n" +
                         main_menu())
        << c.name;
    EXPECT_EQ(r.err, "vekarchive: listing " + std::string(c.name) + " is named like " + c.kept +
                         ", a name that a listing may not take\r\n"
                         "\r\nvekarchive: end of input; stopping without saving\r\n")
        << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(list_directory(a.dir.path),
              (std::vector<std::string>{"games.dat", "games.dat.unsaved-20261224-120000-abcdefgh",
                                        "giornale", "prev.dat", "stampe"}))
        << c.name;
    EXPECT_EQ(list_directory(a.dir / "stampe"), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(read_file(a.dir / "games.dat.unsaved-20261224-120000-abcdefgh"),
              "a list kept by a save")
        << c.name;
  }
  VEKARCHIVE_SKIP_ON_WINDOWS("the name of a symbolic link to a journal's name");
}

// Names that only look like the kept ones are the user's, and the listing outlives the save.
TEST(Listing, ANameThatOnlyLooksLikeAKeptOneIsWritten) {
  for (const char* name : {"vektmp.txt", "stampe.vektmp.1", "giornale.vekjournal",
                           "games.dat.unsaved", "Games.dat.unsaved-1", ".games.dat"}) {
    // Windows' names are the same in any case: there it is the name of a kept list.
    if (windows_mode() && std::string(name) == "Games.dat.unsaved-1") continue;
    Archive a;
    RunResult r = run(a.dir.path, input({"3", "1", name, "4", "0", "0"}));
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, transcript("1")) << name;
    EXPECT_EQ(read_file(a.dir / name), lines({"", "4", "1990", "Doom", "7", ""})) << name;
  }
  VEKARCHIVE_SKIP_ON_WINDOWS("a name that differs from a kept one only in its case");
}

TEST(Listing, AnArchiveMissingAtStartIsRefusedAsAListingToo) {
  // Whether named directly or through a link to where the archive would be.
  struct Case {
    const char* name;
    const char* archive;
  };
  for (Case c : {Case{"games.dat", "games.dat"}, Case{"./prev.dat", "prev.dat"},
                 Case{"verso", "games.dat"}, Case{"dati/giochi", "games.dat"}}) {
    // Symbolic links that lead nowhere yet, which wine does not create through.
    if (windows_mode() && std::string(c.name) != "games.dat" && std::string(c.name) != "./prev.dat")
      continue;
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "dati").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("games.dat", (dir / "verso").c_str()), 0);
    // The archive itself a link to a file not made yet.
    if (std::string(c.name) == "dati/giochi") {
      ASSERT_EQ(::symlink("dati/giochi", (dir / "games.dat").c_str()), 0);
      ASSERT_EQ(::unlink((dir / "verso").c_str()), 0);
    }
    RunResult r =
        run(dir.path,
            input({"1", "1", "3", "1990", "1", "Zelda", "9", "0", "3", "1", c.name, "3", "0"}));
    // The game entered is kept beside games.dat, which is left as it was.
    std::vector<std::string> kept = side_files(dir.path, "games.dat");
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(read_file(dir / kept[0]), game_record("3", "1990", "9", "Zelda")) << c.name;
    EXPECT_EQ(r.err, "vekarchive: listing " + std::string(c.name) + " is the archive file " +
                         c.archive +
                         ", which a listing may not overwrite\r\n"
                         "\r\nvekarchive: end of input; stopping without saving\r\n" +
                         kept_line("games.dat", kept[0]))
        << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_FALSE(file_exists(dir / "dati/giochi")) << c.name;
    if (std::string(c.name) != "dati/giochi") {
      EXPECT_FALSE(file_exists(dir / "games.dat")) << c.name;
    }
    EXPECT_FALSE(file_exists(dir / "prev.dat")) << c.name;
  }
  VEKARCHIVE_SKIP_ON_WINDOWS("symbolic links to where the archive would be");
}

TEST(Listing, AReadOnlyTargetIsReportedForTheUnprivilegedUser) {
  TempDir dir;
  hand_to_nobody(dir);
  RunOptions options;
  options.executable = copy_executable(dir);
  options.unprivileged = true;
  write_file(dir / "sola", "kept");
  ::chmod((dir / "sola").c_str(), 0444);
  ASSERT_EQ(::mkdir((dir / "chiusa").c_str(), 0555), 0);
  // A read-only file is one on Windows too (its read-only attribute, under wine); a directory's
  // permission bits are not.
  if (windows_mode()) {
    RunResult r = run(dir.path, input({"3", "1", "sola", "3", "0", "0"}), options);
    EXPECT_EQ(r.out, banner() + main_menu() + print_menu() + game_export() + print_menu() + "\r\n" +
                         main_menu() + saves());
    EXPECT_EQ(r.err, "vekarchive: listing sola cannot be created: Permission denied\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "sola"), "kept");
    VEKARCHIVE_SKIP_ON_WINDOWS("a directory's POSIX permission bits");
  }
  RunResult r =
      run(dir.path, input({"3", "1", "sola", "3", "2", "chiusa/marzo", "3", "0", "0"}), options);
  EXPECT_EQ(r.out, banner() + main_menu() + print_menu() + game_export() + print_menu() +
                       preview_export() + print_menu() + "\r\n" + main_menu() + saves());
  EXPECT_EQ(r.err,
            "vekarchive: listing sola cannot be created: Permission denied\r\n"
            "vekarchive: listing chiusa/marzo cannot be created: Permission denied\r\n");
  EXPECT_EQ(r.status, 1);  // a failure reported during the run
  EXPECT_EQ(read_file(dir / "sola"), "kept");
  EXPECT_EQ(list_directory(dir / "chiusa"), std::vector<std::string>{});
}

TEST(Listing, AFullDiskIsReported) {
  VEKARCHIVE_SKIP_ON_WINDOWS("a file size limit (RLIMIT_FSIZE) of the run's process");
  // Ten games of full fields: the archive (2480 bytes) fits under the limit, their listing
  // (2520 bytes) does not.
  std::string games;
  std::string field(60, 'f');
  for (int i = 0; i < 10; ++i)
    games += game_record(field, field, field, field);
  Archive a(games, "");
  RunOptions options;
  options.file_size_limit = 2500;
  RunResult r = run(a.dir.path, input({"3", "1", "grande", field, "0", "0"}), options);
  EXPECT_EQ(r.out, transcript("1"));
  EXPECT_EQ(r.err, "vekarchive: listing grande write failed: File too large\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(a.dir / "games.dat"), games);
}

// A list far longer than a walk that took a call per node could pass on a small stack.
TEST(LongList, EveryRecordOfTheMonthIsWrittenInOrder) {
  std::string games, expected;
  for (int i = 0; i < 20000; ++i) {
    // The titles differ by number, so a record lost, repeated or out of order changes the expected
    // text; the other fields are the same throughout.
    std::string title = "t" + std::to_string(i);
    games += game_record("m", "y", "v", title);
    expected += lines({"", "m", "y", title, "v", ""});
  }
  Archive a(games, "");
  RunOptions options;
  // About 13 bytes of stack for each of the 20000 records, so the export has to walk the list in a
  // loop.
  options.stack_limit = 256 << 10;
  RunResult r = run(a.dir.path, input({"3", "1", "tutti", "m", "0", "0"}), options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, transcript("1"));
  EXPECT_EQ(read_file(a.dir / "tutti"), expected);
}

}  // namespace

namespace {

// A listing name is shown with its control bytes as \xNN, so that an escape typed or pasted
// into it cannot act on the terminal of whoever reads the report.
TEST(Listing, ANameIsShownWithItsControlBytesEscaped) {
  Archive a;
  RunResult r = run(a.dir.path, input({"3", "1", "manca/\x1b[2J\x07x", "3", "0", "0"}));
  EXPECT_EQ(r.out, transcript("1"));
  // Windows refuses a name with control characters before it looks for its directory.
  const std::string reason = windows_mode() ? "Invalid argument" : "No such file or directory";
  EXPECT_EQ(r.err,
            "vekarchive: listing manca/\\x1B[2J\\x07x cannot be created: " + reason + "\r\n");
  EXPECT_EQ(r.status, 1);
}

// A file that the program keeps is refused by what it is, whatever name reaches it: a hard
// link to a list that a save kept is left as it was.
TEST(Listing, AFileThatTheProgramKeepsIsRefusedUnderAnyName) {
  Archive a;
  const std::string kept = "games.dat.unsaved-20261224-120000-abcdefgh";
  write_file(a.dir / kept, "a list kept by a save");
  ASSERT_EQ(::link((a.dir / kept).c_str(), (a.dir / "copia").c_str()), 0);
  RunResult r = run(a.dir.path, input({"3", "1", "copia", "3", "0", "0"}));
  EXPECT_EQ(r.out, transcript("1"));
  EXPECT_EQ(r.err, "vekarchive: listing copia is a file where a save kept its list (" + kept +
                       "), which a listing may not overwrite\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(a.dir / kept), "a list kept by a save");
}

// A link to a file of the user's is followed to it, which is written as any other: only links
// to the archive or to the program's own files are refused.
TEST(Listing, ALinkToAFileOfTheUsersIsWrittenThrough) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "symbolic links that lead nowhere yet, which wine does not create through");
  Archive a;
  ASSERT_EQ(::mkdir((a.dir / "stampe").c_str(), 0755), 0);
  write_file(a.dir / "stampe/vecchia", std::string(5000, 'v'));
  ASSERT_EQ(::symlink("stampe/vecchia", (a.dir / "marzo").c_str()), 0);
  ASSERT_EQ(::symlink("nuova", (a.dir / "stampe/verso").c_str()), 0);
  RunResult r =
      run(a.dir.path, input({"3", "1", "marzo", "4", "1", "stampe/verso", "4", "0", "0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(a.dir / "stampe/vecchia"), lines({"", "4", "1990", "Doom", "7", ""}));
  EXPECT_EQ(read_file(a.dir / "stampe/nuova"), lines({"", "4", "1990", "Doom", "7", ""}));
}

// A umask that leaves new files unreadable to their owner is said once, at start, and the run
// goes on as ever.
TEST(Umask, ThatHidesNewFilesFromTheirOwnerIsSaidAtStart) {
  VEKARCHIVE_SKIP_ON_WINDOWS("a umask");
  Archive a;
  RunOptions options;
  options.umask = 0777;
  RunResult r = run(a.dir.path, input({"3", "1", "marzo", "4", "0", "0"}), options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, transcript("1"));
  EXPECT_EQ(r.err,
            "vekarchive: the umask is 0777, which leaves new files unreadable even to their "
            "owner: a file that this run makes could not be read back; a umask such as 0022 "
            "keeps them readable\r\n");
  EXPECT_EQ(mode_of(a.dir / "marzo"), 0u);
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
  options.umask = 0277;
  EXPECT_EQ(run(a.dir.path, input({"0"}), options).err, "");
}

}  // namespace
