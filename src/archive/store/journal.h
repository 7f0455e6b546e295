// The journal of a rewrite in place: its name beside the file, the mark on the file that vouches
// for it, the copy into the file, and the finish at the next start of a copy that was cut short.
//
// The journal of a file is ".<name>.vekjournal.<device>-<inode>" beside it, or that name and a
// fresh random part where something else stands there; it holds the new content and nothing
// else. Before the first byte of the copy, the save sets the attribute user.vekarchive.rewrite
// on the file itself, through its open descriptor: only someone who may write the file can set
// it. The mark names the journal as it was made (device, inode, birth time or generation), the
// content's length and checksum, and the file's modification time when it was set. It goes once
// the copy is whole and synced, and the journal after it. A start copies a journal in only where
// the file carries a mark and the journal opened is the very file that the mark names; whoever
// owns a file at a journal's name, and whatever its permission bits or ACL, nothing else is ever
// copied in. A file modified before its mark was set has been put back from a copy since (cp -p
// sets the old time, and only a writer may), and its mark no longer counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/store/kept_names.h"
#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/result.h"

inline constexpr const char* kRewriteMark = "user.vekarchive.rewrite";
inline constexpr std::uint64_t kChecksumStart = 14695981039346656037u;
std::uint64_t add_to_checksum(std::uint64_t sum, const char* data, std::size_t size);

// Syncs a directory, so that a name made or removed in it lasts.
platform::Result sync_directory(const std::string& directory);

// Whether the file `target`, whose status is `info`, can carry the mark of a rewrite in place;
// a failure with ENOTSUP where its file system keeps no such attribute, so that no journal can
// ever vouch for a rewrite of it.
platform::Result may_carry_mark(const std::string& target, const platform::FileInfo& info);

// Creates a fresh journal for `target`, open for reading and writing, exclusively and never
// through a link. Any ACL that the directory's default gave it is removed before its permission
// bits are widened to the target's, and it gets the target's owner or group where the run may
// give them (else it stays the run's alone), so that nobody may write it who may not write the
// target. On failure nothing is left.
platform::Result create_journal(const std::string& target, const platform::FileInfo& info,
                                platform::File& file, std::string& path);

// Marks `target`, which must still be the file whose status is `info`, as rewritten from the
// journal open as `journal` (its `length` bytes of content, whose checksum is `sum`), copies the
// journal in from that descriptor, checking the checksum before the first byte and again over
// the bytes copied, syncs the file and removes the mark. `touched` says whether the file may
// have been changed when it failed; before that, the file is as it was and carries no mark.
platform::Result copy_journal(const platform::File& journal, const std::string& target,
                              const platform::FileInfo& info, platform::Offset length,
                              std::uint64_t sum, bool& touched);

// Removes a journal whose work is done; where it cannot go (another user's, in a sticky
// directory), it is emptied, and an empty file at a journal's name is passed over in silence.
platform::Result retire_journal(const std::string& journal);

// An archive file as its open found it: open (for reading and writing where `writable`), its
// status, the name its links lead to, and the names in its directory, listed once.
struct ArchiveAtOpen {
  const platform::File* file = nullptr;
  platform::FileInfo info;
  std::string target;
  bool writable = false;
  std::vector<std::string> beside;
  bool listed = false;  // false where the directory could not be listed
};

// Finishes the rewrite of the file that the mark on it vouches for, through its open
// descriptor, removes a mark whose work is done, and removes the run's own user's files at a
// journal's name that nothing vouches for (regular files of one name). True in `done` when a
// rewrite was finished; `unused` gets one line for each file at a journal's name that was not
// used. A failure where the mark vouches for a rewrite that cannot be finished: the file may be
// part old, part new.
platform::Result finish_interrupted_rewrite(const ArchiveAtOpen& at, bool& done,
                                            std::vector<std::string>& unused);

// Without changing anything: true when the file carries a mark of a rewrite that is not
// finished, with the journal that it names in `journal` ("" where it is gone); `unused` gets
// the lines about the files at a journal's name that are not used.
bool unfinished_rewrite(const ArchiveAtOpen& at, std::string& journal,
                        std::vector<std::string>& unused);

// The same for the regular file that `name` leads to, opened and its directory listed here:
// for a driver that holds no open archive file (the tests of the journal).
platform::Result finish_interrupted_rewrite(const std::string& name, bool& done,
                                            std::vector<std::string>& unused);

// Whether the open file carries a mark of a rewrite in place (one it cannot read included): a
// reader that finds it has read a file in the middle of its rewrite.
bool carries_rewrite_mark(const platform::File& file);
