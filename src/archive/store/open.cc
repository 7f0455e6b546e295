// The open of an archive file over the journal, the stray cleanup, the identity and the lock.
#include "archive/store/open.h"

#include <cerrno>

#include "archive/archive_lock.h"
#include "archive/journal.h"
#include "archive/safe_replace.h"
#include "platform/io.h"

namespace {

using platform::OpenOptions;
using platform::Result;

// Under the lock, an interrupted rewrite is finished; without it, only looked at, and a file
// part old, part new refused. False where the file must not be read.
bool journal_settled(const std::string& name, OpenFor purpose, OpenedArchive& opened) {
  if (purpose != OpenFor::kRead) {
    Result r = finish_interrupted_rewrite(name, opened.finished_rewrite, opened.unused_journals);
    if (r.ok()) return true;
    opened.unread =
        platform::failure("the save that an interrupted run had begun could not be finished: " +
                              describe_without_file(r),
                          name, 0);
    return false;
  }
  std::string journal;
  if (!unfinished_rewrite(name, journal, opened.unused_journals)) return true;
  opened.unread = platform::failure(
      "the save that an interrupted run had begun is not finished, and the file is part old, "
      "part new; " +
          (journal.empty() ? std::string("its journal is gone")
                           : "its new content waits in " + journal +
                                 " (vekarchive, or vekarchive-csv import or check --fix, "
                                 "finishes it)"),
      name, 0);
  return false;
}

bool cannot_write(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

void open_archive_file(const std::string& name, OpenFor purpose, OpenedArchive& opened) {
  opened = OpenedArchive{};
  if (!journal_settled(name, purpose, opened)) return;
  // Only under the lock: another run's file in the making looks like a stray.
  if (purpose != OpenFor::kRead) remove_stray_temporaries(name);
  opened.loaded = reached_by(name);
  // Non-blocking, so that a FIFO of that name cannot hang the start.
  const OpenOptions options =
      OpenOptions::kNoControllingTerminal | OpenOptions::kNonBlocking |
      (purpose == OpenFor::kRead ? OpenOptions::kRead : OpenOptions::kReadWrite);
  Result r = platform::open(name, options, 0, opened.file);
  if (!r.ok() && purpose == OpenFor::kRun && cannot_write(r.error) &&
      platform::open(
          name,
          OpenOptions::kRead | OpenOptions::kNoControllingTerminal | OpenOptions::kNonBlocking, 0,
          opened.file)
          .ok())
    opened.read_only = platform::told_as(r, "it can be read but not written");
  else if (!r.ok()) {
    if (r.error == ENOENT) {
      opened.missing = true;
      return;
    }
    opened.unread = platform::failure(
        purpose == OpenFor::kRead ? "cannot be opened" : "cannot be opened for reading and writing",
        name, r.error);
    return;
  }
  platform::FileInfo info;
  if (!platform::file_info(opened.file, info).ok() || info.type != platform::FileType::kRegular) {
    opened.file = platform::File();
    opened.unread = platform::failure("is not a regular file", name, 0);
    opened.read_only = platform::success();
    return;
  }
  opened.another_owner = info.owner != platform::user_id();
  // The lock was taken on what the name reached at the start; a file put there since is locked
  // now, or, where another run holds it, left alone.
  if (purpose != OpenFor::kRead && opened.read_only.ok())
    if (Result lock = lock_loaded(opened.file); !lock.ok()) {
      opened.file = platform::File();
      opened.unread = platform::failure(lock.error == EWOULDBLOCK
                                            ? "is now another file, which another run holds"
                                            : "cannot be locked: " + platform::reason(lock.error),
                                        name, 0);
      return;
    }
  opened.opened = reached_by(opened.file);
}
