// The open of an archive file over the journal, the stray cleanup, the identity and the lock.
#include "archive/store/open.h"

#include <cerrno>

#include "archive/store/archive_lock.h"
#include "archive/store/journal.h"
#include "archive/store/safe_replace.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {

using platform::OpenOptions;
using platform::Result;

bool cannot_write(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The file that `target` names, opened without blocking (a FIFO of that name cannot hang the
// start): for reading and writing, or for reading where `purpose` takes a file that cannot be
// written.
void open_file(const std::string& name, const std::string& target, OpenFor purpose,
               OpenedArchive& opened) {
  // The file that the run locked at its start is read through the lock's own description.
  if (purpose != OpenFor::kRead && opened.loaded.file &&
      duplicate_held(opened.loaded.id, opened.file))
    return;
  const OpenOptions flags = OpenOptions::kNoControllingTerminal | OpenOptions::kNonBlocking;
  Result r = platform::open(
      target, flags | (purpose == OpenFor::kRead ? OpenOptions::kRead : OpenOptions::kReadWrite), 0,
      opened.file);
  if (!r.ok() && purpose == OpenFor::kRun && cannot_write(r.error) &&
      platform::open(target, flags | OpenOptions::kRead, 0, opened.file).ok())
    opened.read_only = platform::told_as(r, tr("it can be read but not written"));
  else if (!r.ok() && r.error == ENOENT)
    opened.missing = true;
  else if (!r.ok())
    opened.unread = platform::failure(purpose == OpenFor::kRead
                                          ? tr("cannot be opened")
                                          : tr("cannot be opened for reading and writing"),
                                      name, r.error);
}

// Under the lock, an interrupted rewrite is finished; without it, only looked at, and a file
// part old, part new refused.
void settle_journal(const std::string& name, const ArchiveAtOpen& at, OpenFor purpose,
                    OpenedArchive& opened) {
  if (purpose != OpenFor::kRead) {
    Result r = finish_interrupted_rewrite(at, opened.finished_rewrite, opened.unused_journals);
    if (!r.ok())
      opened.unread =
          platform::failure(platform::fill(tr("the save that an interrupted run had begun could "
                                              "not be finished: {1}"),
                                           {describe_without_file(r)}),
                            name, 0);
    return;
  }
  std::string journal;
  if (!unfinished_rewrite(at, journal, opened.unused_journals)) return;
  opened.unread = platform::failure(
      journal.empty()
          ? tr("the save that an interrupted run had begun is not finished, and the file is part "
               "old, part new; its journal is gone")
          : platform::fill(tr("the save that an interrupted run had begun is not finished, and "
                              "the file is part old, part new; its new content waits in {1} "
                              "(vekarchive, or vekarchive-csv import or check --fix, finishes it)"),
                           {journal}),
      name, 0);
}

}  // namespace

void open_archive_file(const std::string& name, OpenFor purpose, OpenedArchive& opened) {
  opened = OpenedArchive{};
  // What the name reaches is recorded before anything is opened: the save's last look compares
  // with it, and a file put there since the open is then someone else's.
  opened.loaded = reached_by(name);
  const std::string& target = opened.loaded.target;
  open_file(name, target, purpose, opened);
  if (!opened.file.is_open()) return;
  ArchiveAtOpen at;
  at.file = &opened.file;
  at.target = target;
  at.writable = opened.read_only.ok();
  if (!platform::file_info(opened.file, at.info).ok() ||
      at.info.type != platform::FileType::kRegular) {
    opened.file = platform::File();
    opened.unread = platform::failure(tr("is not a regular file"), name, 0);
    opened.read_only = platform::success();
    return;
  }
  opened.another_owner = at.info.owner != platform::user_id();
  // The lock was taken on what the name reached at the start; a file put there since is locked
  // now, or, where another run holds it, left alone.
  if (purpose != OpenFor::kRead && at.writable)
    if (Result lock = lock_loaded(opened.file); !lock.ok()) {
      opened.file = platform::File();
      opened.unread = platform::failure(
          lock.error == EWOULDBLOCK
              ? tr("is now another file, which another run holds")
              : platform::fill(tr("cannot be locked: {1}"), {platform::reason(lock.error)}),
          name, 0);
      return;
    }
  // The directory is listed once, for the journals and for the strays of killed saves alike.
  at.listed = platform::list_directory(platform::directory_of(target), at.beside).ok();
  settle_journal(name, at, purpose, opened);
  if (!opened.unread.ok()) {
    opened.file = platform::File();
    return;
  }
  // Only under the lock: another run's file in the making looks like a stray.
  if (purpose != OpenFor::kRead && at.listed) remove_stray_temporaries(target, at.beside);
  // A finished rewrite changed the file's size and times, and left its descriptor at the end
  // of what it wrote: the file is opened again from its first byte, and must be the same one.
  if (opened.finished_rewrite) {
    platform::FileId finished = at.info.id;
    opened.loaded = reached_by(name);
    opened.file = platform::File();
    open_file(name, target, purpose, opened);
    platform::FileInfo info;
    if (opened.file.is_open() &&
        (!platform::file_info(opened.file, info).ok() || info.id != finished)) {
      opened.file = platform::File();
      opened.unread = platform::failure(tr("is now another file"), name, 0);
    }
    if (!opened.file.is_open()) return;
  }
  opened.opened = reached_by(opened.file);
}
