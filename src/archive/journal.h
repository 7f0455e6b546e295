// The journal of a rewrite in place: its name beside the file, the rule that says whether a
// journal found there may be trusted, the trailer that binds it to its file and says it is whole,
// the copy into the file, and the finish at the next start of a copy that was cut short.
//
// The journal of a file is ".<name>.vekjournal.<device>-<inode>" beside it, or that name and a
// fresh random part where something else stands there. Nothing found at such a name is used
// unless it could only have come from someone who may write the file anyway: a regular file of
// the file's owner or of root, or, when the file is group-writable, of the file's group, that
// lets nobody write it who may not write the file, and whose trailer names the file's device
// and inode. Anything else is left where it is, untouched, and said.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"

// The content is followed by a trailer: a mark, the content's length, the device and inode of
// the file it is for, and a checksum over the content and those three.
inline constexpr std::size_t kTrailerSize = 48;
inline constexpr std::uint64_t kChecksumStart = 14695981039346656037u;
std::uint64_t add_to_checksum(std::uint64_t sum, const char* data, std::size_t size);

// The journal's name for the file `target` whose status is `info`.
std::string journal_path(const std::string& target, const struct stat& info);

// Syncs a directory, so that a name made or removed in it lasts.
platform::Result sync_directory(const std::string& directory);

// Creates a fresh journal for `target`, exclusively and never through a link, with the target's
// owner or group and no wider permission bits. On failure nothing is left.
platform::Result create_journal(const std::string& target, const struct stat& info,
                                platform::File& file, std::string& path);

// The trailer of `length` bytes of content whose checksum so far is `sum`, for the file whose
// status is `info`.
void make_trailer(unsigned char* trailer, off_t length, const struct stat& info, std::uint64_t sum);

// Copies the journal's `length` bytes of content over the file `target`, which must still be
// the file whose status is `info`, having reserved room for them, and syncs it. `touched` says
// whether the file had been written when it failed; before that, the file is as it was.
platform::Result copy_journal(const std::string& journal, const std::string& target,
                              const struct stat& info, off_t length, bool& touched);

// Removes a journal whose work is done; where it cannot go, it is emptied, so that it is never
// copied in again.
platform::Result retire_journal(const std::string& journal);

// Finishes the rewrite of `name` that the newest whole, trusted journal beside it records, and
// removes the other trusted journals: those not whole (their rewrite had not begun), older whole
// ones that it superseded, and the run's own user's remains of a journal killed before it was
// set up. True in `done` when a rewrite was finished; `distrusted` gets one line for each
// journal that was not used and was left as it is.
platform::Result finish_interrupted_rewrite(const std::string& name, bool& done,
                                            std::vector<std::string>& distrusted);

// Without changing anything: the whole, trusted journal beside `name` whose rewrite has not been
// finished, or "" when there is none (or nothing beside it can be looked at), and in
// `distrusted` the lines about journals that are not used.
std::string unfinished_journal(const std::string& name, std::vector<std::string>& distrusted);
