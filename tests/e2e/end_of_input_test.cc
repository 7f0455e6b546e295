// The input ending inside a dialogue: at every line of every menu and operation the run stops
// with status 1 and saves nothing; it leaves no file behind but a listing already named, and a
// side file that keeps a list once the dialogue has changed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

const std::string kGames = game_record("3", "1990", "9", "Zelda") +
                           game_record("4", "1991", "7", "Doom") +
                           game_record("5", "1992", "8", "Myst");
const std::string kPrevs = prev_record("5", "1992", "Quake") + prev_record("6", "1993", "Riven") +
                           prev_record("7", "1994", "Loom");
using Archive = StartingArchive<kGames, kPrevs>;

// A whole dialogue from the main menu back to its "0", on the archive above.
struct Dialogue {
  const char* what;
  std::vector<std::string> answers;
  const char* changes;  // the archive file that the whole dialogue changes, or nullptr
  const char* listing;  // the listing it names, which stands from then on, or nullptr
  // How many answers change the list: from then on the run's end keeps it beside its file.
  std::size_t changed_after = 0;
  // Its empty answers are lines that a number read skips after its prompt.
  bool number_skips_empty_answers = false;
};

const Dialogue kDialogues[] = {
    {"an answer that is no option", {"6", "0"}, nullptr, nullptr},
    {"entry of two games",
     {"1", "1", "3", "1990", "2", "Zelda", "9", "Doom", "7", "0", "0"},
     "games.dat",
     nullptr,
     7},
    {"entry of two previews",
     {"1", "2", "3", "1990", "2", "Myst", "Doom", "0", "0"},
     "prev.dat",
     nullptr,
     6},
    {"search of a game", {"2", "1", "Doom", "0", "0"}, nullptr, nullptr},
    {"search of a preview", {"2", "2", "Riven", "0", "0"}, nullptr, nullptr},
    {"listing of a month's games", {"3", "1", "out", "3", "0", "0"}, nullptr, "out"},
    {"listing of a month's previews on the console",
     {"3", "2", "", "5", "0", "0"},
     nullptr,
     nullptr},
    {"modification of a game's title",
     {"4", "1", "Doom", "s", "3", "Quake", "0", "0"},
     "games.dat",
     nullptr,
     6},
    // A number read skips empty lines, so the input may end on any of them.
    {"modification of a game, empty lines before the field",
     {"4", "1", "Doom", "s", "", "", "3", "Quake", "0", "0"},
     "games.dat",
     nullptr,
     8,
     true},
    {"modification of a preview's month",
     {"4", "2", "Loom", "s", "1", "8", "0", "0"},
     "prev.dat",
     nullptr,
     6},
    {"deletion of a game", {"5", "1", "Doom", "s", "0", "0"}, "games.dat", nullptr, 4},
    {"deletion of a preview", {"5", "2", "Riven", "s", "0", "0"}, "prev.dat", nullptr, 4},
};

std::string first_answers(const Dialogue& dialogue, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += dialogue.answers[i] + "\n";
  return text;
}

// The names in the directory other than the archive files, the dialogue's listing and the
// side file of the list it changes.
std::vector<std::string> left_behind(const Archive& a, const Dialogue& dialogue) {
  std::vector<std::string> names;
  for (const std::string& name : list_directory(a.dir.path))
    if (name != "games.dat" && name != "prev.dat" &&
        (dialogue.listing == nullptr || name != dialogue.listing) &&
        (dialogue.changes == nullptr || !name.starts_with(std::string(dialogue.changes) + ".")))
      names.push_back(name);
  return names;
}

TEST(EndOfInput, AtEveryLineOfEveryDialogueTheRunStopsSavesNothingAndKeepsItsChanges) {
  for (const Dialogue& d : kDialogues) {
    // With every answer the dialogue runs to its end and the run saves what it changed: the
    // lines swept below all lay inside it.
    Archive whole;
    RunResult full = run(whole.dir.path, first_answers(d, d.answers.size()));
    EXPECT_EQ(full.status, 0) << d.what << ": " << full.err;
    for (std::size_t kept = 0; kept < d.answers.size(); ++kept) {
      std::string text = first_answers(d, kept);
      Archive a;
      RunResult r = run(a.dir.path, text);
      bool prompt_line_ended =
          d.number_skips_empty_answers && kept > 0 && d.answers[kept - 1].empty();
      EXPECT_TRUE(stopped_without_saving(r, a, prompt_line_ended))
          << d.what << ": " << testing::PrintToString(text);
      EXPECT_EQ(left_behind(a, d), std::vector<std::string>())
          << d.what << ": " << testing::PrintToString(text);
      if (d.changes == nullptr) continue;
      std::vector<std::string> sides = side_files(a.dir.path, d.changes);
      EXPECT_EQ(sides.size(), kept >= d.changed_after ? 1u : 0u)
          << d.what << ": " << testing::PrintToString(text);
      // Short of the main menu's "0" alone, the side file holds what the whole run saves.
      if (kept + 1 == d.answers.size() && sides.size() == 1) {
        EXPECT_EQ(read_file(a.dir / sides[0]), read_file(whole.dir / d.changes)) << d.what;
      }
    }
    Archive& a = whole;
    for (const auto* file : {"games.dat", "prev.dat"}) {
      const std::string& before = std::string(file) == "games.dat" ? a.games : a.prevs;
      bool changed = d.changes != nullptr && std::string(file) == d.changes;
      EXPECT_EQ(read_file(a.dir / file) != before, changed) << d.what << ": " << file;
    }
  }
}

}  // namespace
