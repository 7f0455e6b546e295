// The save of one archive file, for the program and for vekarchive-csv alike: begun, given its
// content, finished, with one outcome and the one sentence that tells it. How the content takes
// the file's place (a rename, a journal, a rewrite in place, a side file) is the save's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/store/identity.h"
#include "archive/store/safe_replace.h"

enum class SaveEnd {
  kReplaced,    // the file holds the new content, durably
  kNotDurable,  // the file holds the new content, but a crash may still cost it
  kKeptBeside,  // the file was left as it is; the content is in `beside`
  kNotSaved,    // the content is nowhere; `why` says what became of the file
};

struct SaveOutcome {
  SaveEnd end = SaveEnd::kReplaced;
  std::string name;  // the archive file's, as the caller gave it
  std::string why;   // what failed, or why the file was left as it is
  // The side file that holds the content, or the last name tried where none could be made
  // (then `beside_failure` says why).
  std::string beside;
  std::string beside_failure;
  // Replaced by a rewrite in place with nothing to fall back on, since the directory takes no
  // new file: a crash during the save could have left it incomplete.
  bool unguarded = false;
};

// What a caller holds from begin_save to the outcome, and only hands on.
struct Save {
  Replacement replacement;
  std::string name;
  const Reached* loaded = nullptr;
  std::uint64_t size = 0;
  bool may_keep_beside = false;
  bool open = false;  // a pass wants the content: to the file, or to a side file beside it
  bool to_side_file = false;
  bool began = false;  // the content had begun to go to the file itself
  SaveOutcome outcome;
};

// Begins the save of `size` bytes of new content for `name`, which must still reach what
// `loaded` recorded when the content takes its place. Where the file must stay as it is for a
// reason the run's content should outlive (no room, no journal, the file changed meanwhile),
// the content goes to a side file beside it when `may_keep_beside`, and is not saved otherwise.
void begin_save(Save& save, const std::string& name, const Reached& loaded, std::uint64_t size,
                bool may_keep_beside);

// Begins a save in which the file is left as it is for `why`, and the content goes straight to a
// side file beside it.
void begin_save_beside(Save& save, const std::string& name, const std::string& why);

// A save that does not take place: the file is left as it is for `why`.
void leave_unsaved(Save& save, const std::string& name, const std::string& why);

// Whether the save wants the content (again): true after begin_save, and once more where the
// content must go beside the file after all. Each pass gives the whole content with
// append_content, then finish_pass.
bool wants_content(const Save& save);
void append_content(Save& save, const void* data, std::size_t size);
void finish_pass(Save& save);

// Stops a save on its way, for exhausted memory: whatever is half written goes (a journal stays
// for the next start). The outcome says whether the file had taken the new content all the same.
void abandon_save(Save& save);

const SaveOutcome& outcome(const Save& save);

// The sentence that tells the outcome, "" for a plain replacement; a failure's where the content
// is not where it belongs, a warning's otherwise.
std::string told(const SaveOutcome& outcome);
bool is_failure(const SaveOutcome& outcome);

// The sentence for a list that a run ends without saving, kept beside its archive file (or
// lost): where it is, and how it takes the archive file's place.
std::string told_kept(const SaveOutcome& outcome);

// The sentence of a save of `name` stopped by exhausted memory, put together in room of its own.
// The name is the caller's: memory may run out before the save has taken it (on Windows the
// first look at the file's name converts it, which takes memory).
const char* told_out_of_memory(const Save& save, const std::string& name);
