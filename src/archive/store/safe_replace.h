// Replacing a file whole without ever leaving it half written.
//
// The new content goes to a temporary file beside the target, which gets the old file's
// permission bits, owner and group, access ACL and extended attributes (where it cannot, the
// old file stays whole and the list goes beside it), is synced and renamed over it. Where the new
// file cannot have the old one's owner or group, or the target has other hard links that a rename
// would leave on the old content, the target is rewritten in place through a journal (journal.h):
// the new content first goes whole and synced to the journal beside it, the target is marked as
// rewritten from it, then it is copied in, and a run that starts and finds the mark (a rewrite
// that was killed) finishes the copy before it loads. Where the target's file system keeps no
// such mark, no journal can vouch for the rewrite: the list goes to a side file and the target
// stays whole under all its names. Only where the directory takes no new file at all is a file of
// the run's own user rewritten in place without a journal, as a last resort, and the save says so.
// Room for the whole new content is reserved before the first byte of a journal or of a rewrite in
// place. Just before the new content takes the target's place, the target is compared once more
// with what the run loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/store/identity.h"
#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/result.h"
#include "platform/writer.h"

enum class ReplaceBy {
  kRename,   // a temporary file renamed over the target
  kJournal,  // the target rewritten in place from a synced journal
  kInPlace,  // the target rewritten in place, with nothing to fall back on
  kNewFile,  // a file of its own, created where nothing stood
};

struct Replacement {
  std::string name;        // as the caller gave it
  std::string target;      // the file that receives the content, symbolic links followed
  std::string directory;   // the target's directory
  std::string written_to;  // the file being written: the temporary, the journal or the target
  ReplaceBy by = ReplaceBy::kRename;
  platform::File file;
  platform::Writer out;               // to `file`, from the first byte appended
  platform::Offset written = 0;       // bytes of the new content appended
  platform::Offset in_file = 0;       // of them, those that the writer has handed to the file
  const Reached* expected = nullptr;  // what the name must still reach when the content goes in
  platform::FileInfo old;             // the target's status when the replacement began
  std::uint64_t checksum = 0;         // of the content, for the mark that names the journal
  bool new_content_in_place = false;  // the target holds the new content, whatever failed after
  // The failure left the old file whole for a reason that the run's list should outlive (no
  // room, no journal, the file changed meanwhile): the caller keeps the list beside it.
  bool keep_beside = false;
  platform::Result failure;  // the first failure; from then on nothing more is written
};

// Opens the file that will receive the new content of `name`. `expected`, when given, is what
// the name must still reach at the last moment. On failure nothing was created.
platform::Result begin_replacement(Replacement& replacement, const std::string& name,
                                   const Reached* expected = nullptr);

// Whether the way chosen writes over the target (through a journal or not), and so needs
// reserve_room before the first byte.
bool rewrites_in_place(const Replacement& replacement);

// Reserves the room for the whole new content, `size` bytes, before the first byte of a rewrite
// in place or of its journal. Where it cannot be had, the replacement is given up (nothing was
// written, the old file is whole) with `keep_beside` set.
platform::Result reserve_room(Replacement& replacement, platform::Offset size);

// Opens a file of its own at `path`, created exclusively and never through a link, for content
// that must not replace anything.
platform::Result begin_new_file(Replacement& replacement, const std::string& path);

// Adds bytes to the new content; they reach the file in large blocks.
void append(Replacement& replacement, const void* data, std::size_t size);

// Makes the new content the file's content, durably. On a failure the old content is kept and
// the temporary file or the journal removed, but where the new content had begun to go in: a
// journal whose copy was cut short stays for the next start to finish, and the rewrite in place
// without a journal may leave the file incomplete. `new_content_in_place` says that the new
// content took the target's place (renamed over it, copied in from the journal, written and
// synced in place or to a new file), whatever failed after.
platform::Result finish_replacement(Replacement& replacement);

// Removes the temporary files that interrupted saves of `name` left beside the file its links
// lead to: regular files of the run's own user, named exactly as a temporary of it is named.
// Only under the archive's lock: another run's file in the making looks the same.
void remove_stray_temporaries(const std::string& name);
// The same beside `target`, the name where the links end, among the names `beside` it that its
// directory listed.
void remove_stray_temporaries(const std::string& target, const std::vector<std::string>& beside);

// Removes the temporary or new file of a save stopped on its way by exhausted memory; a journal
// is left for the next start.
void abandon_replacement(Replacement& replacement);
