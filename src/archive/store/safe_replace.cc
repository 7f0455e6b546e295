// The choice between the ways of a replacement, the temporary file and its rename, the writes of
// every way, and the last look at the target before the new content takes its place.
#include "archive/store/safe_replace.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "archive/store/archive_lock.h"
#include "archive/store/journal.h"
#include "archive/store/kept_names.h"
#include "platform/attribute_copy.h"
#include "platform/attributes.h"
#include "platform/environment.h"
#include "platform/io.h"
#include "platform/locks.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/writer.h"

namespace {

using platform::directory_of;
using platform::FileInfo;
using platform::FileType;
using platform::Offset;
using platform::OpenOptions;
using platform::Result;
using platform::told_as;

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr Offset kWritebackStep = Offset{8} << 20;
// One save runs at a time, so one buffer serves them all; it lives in zeroed static storage,
// which costs no memory until it is used and cannot fail to be had.
char buffer[kBufferSize];

void keep_first(Replacement& replacement, Result result) {
  platform::keep_first(replacement.failure, std::move(result));
}

// Each time another kWritebackStep bytes are in the file, the device is set to work on them
// while the next ones are put together, so that the sync at the end has little left to wait for.
void start_writeback_behind(Replacement& replacement) {
  Offset reached = replacement.written - static_cast<Offset>(replacement.out.used);
  if (replacement.out.failure.ok() &&
      reached / kWritebackStep != replacement.in_file / kWritebackStep)
    platform::start_writeback(replacement.file, (reached / kWritebackStep - 1) * kWritebackStep,
                              kWritebackStep);
  replacement.in_file = reached;
}

// What the writer still holds goes to the file; a write that failed fails the replacement.
void flush_buffer(Replacement& replacement) {
  if (replacement.out.buffer == nullptr) return;
  if (Result r = platform::flush(replacement.out); !r.ok())
    keep_first(replacement, told_as(r, tr("write failed")));
  start_writeback_behind(replacement);
}

// The six characters that mkstemp puts in place of "XXXXXX".
bool mkstemp_suffix(const std::string& text) {
  return text.size() == 6 && std::ranges::all_of(text, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

constexpr const char* kLockOnlyKeepsOut =
    "the lock keeps other runs out only until this one ends, and the last look of their saves "
    "guards the file all the same";

// The new file at the archive's name, locked as soon as it stands there where it could not be
// before (platform::lock_after_replacing). Whatever the name reaches now is only locked: a run
// that took it in between holds its lock, and that run's save looks at the file last.
// Memory that runs out for the open (Windows converts the name) leaves the file unlocked, as any
// failure of the lock does: the new content stands at the name already, and the save is done.
void lock_in_place(const std::string& target) {
  try {
    platform::File file;
    if (platform::open(target,
                       OpenOptions::kReadWrite | OpenOptions::kNoFollow |
                           OpenOptions::kNoControllingTerminal | OpenOptions::kNonBlocking,
                       0, file)
            .ok())
      platform::ignore(lock_new_file(file), kLockOnlyKeepsOut);
  } catch (const std::bad_alloc&) {
    // Unlocked, as above.
  }
}

// The target must still be what the run loaded: whatever another program did to it meanwhile
// stands, and the run's list goes beside it. False, with the failure kept, when it is not.
bool still_as_loaded(Replacement& replacement) {
  if (replacement.expected == nullptr) return true;
  std::string why = changed_since(*replacement.expected, reached_by(replacement.name));
  if (why.empty()) return true;
  keep_first(replacement, platform::failure(why, replacement.target, 0));
  replacement.keep_beside = true;
  return false;
}

// The new file gets the old one's ACL and extended attributes, read from the file that the
// name reaches now, which must be the one whose status the replacement took. Anything less
// would widen or narrow who may reach the archive without a word: the save is given up, the
// old file whole. False, with the failure kept, when that is so.
bool same_access_given(Replacement& replacement) {
  platform::File original;
  Result r = platform::open_original(replacement.target, original);
  FileInfo now;
  if (r.ok()) r = platform::file_info(original, now);
  if (r.ok() && now.id != replacement.old.id)
    r = platform::failure(tr("it is now another file"), replacement.target, 0);
  if (r.ok()) r = platform::copy_attributes(original, replacement.file);
  if (r.ok()) return true;
  keep_first(replacement,
             told_as(r, platform::fill(tr("cannot give the new file its ACL and attributes ({1})"),
                                       {r.what})));
  return false;
}

Result begin_journal(Replacement& replacement) {
  Result r = may_carry_mark(replacement.target, replacement.old);
  // Without the mark nothing could ever vouch for a journal: the list goes beside the file,
  // which stays whole under all its names, unless no file at all can be made beside it.
  if (platform::no_attributes_here(r) && platform::may_create_in(replacement.directory).ok()) {
    replacement.keep_beside = true;
    return r;
  }
  if (r.ok())
    r = create_journal(replacement.target, replacement.old, replacement.file,
                       replacement.written_to);
  if (r.ok()) {
    replacement.by = ReplaceBy::kJournal;
    replacement.checksum = kChecksumStart;
    return r;
  }
  replacement.written_to.clear();
  // Another owner's file is never rewritten in place without a journal: it stays whole.
  if (replacement.old.owner != platform::user_id()) replacement.keep_beside = true;
  return r;  // without keep_beside, the last resort may still do
}

// The directory takes no new file; the file itself may still be writable. `why` says what
// could not be created.
Result begin_in_place(Replacement& replacement, bool exists, const Result& why) {
  const std::string& directory = replacement.directory;
  if (exists && replacement.old.owner != platform::user_id()) {
    replacement.keep_beside = true;
    return told_as(why, tr("no journal of a rewrite in place can be created beside it"));
  }
  if (!exists || !platform::open(replacement.target,
                                 OpenOptions::kWrite | OpenOptions::kNoControllingTerminal |
                                     OpenOptions::kNonBlocking,
                                 0, replacement.file)
                      .ok())
    return told_as(why, directory == "."
                            ? tr("no new file can be created in the current directory")
                            : platform::fill(tr("no new file can be created in {1}"), {directory}));
  // Nothing is written before the last look, since nothing could then be put back.
  FileInfo now;
  bool same = platform::file_info(replacement.file, now).ok() && now.type == FileType::kRegular &&
              now.id == replacement.old.id;
  if (!same)
    keep_first(replacement, platform::failure(tr("it is now another file"), replacement.target, 0));
  if (!same || !still_as_loaded(replacement)) {
    replacement.file = platform::File();
    replacement.keep_beside = true;
    return replacement.failure;
  }
  replacement.by = ReplaceBy::kInPlace;
  replacement.written_to = replacement.target;
  return platform::success();
}

// The existing target rewritten in place: through a journal where one can be had, else without
// one, unless the list must go beside the file.
Result begin_rewrite(Replacement& replacement) {
  Result r = begin_journal(replacement);
  if (replacement.by == ReplaceBy::kJournal || replacement.keep_beside) return r;
  return begin_in_place(replacement, true, r);
}

// Makes the journal durable, marks the file, copies the journal in from its descriptor and
// removes it. A journal stays where the copy fails after its first byte, so that the next start
// finishes it; before that byte the file is as it was, without a mark, and the journal goes.
Result finish_journal(Replacement& replacement) {
  if (replacement.failure.ok())
    if (Result r = platform::sync(replacement.file); !r.ok())
      keep_first(replacement, told_as(r, tr("sync of the journal failed")));
  if (replacement.failure.ok())
    if (Result r = sync_directory(replacement.directory); !r.ok()) keep_first(replacement, r);
  if (!replacement.failure.ok() || !still_as_loaded(replacement)) {
    replacement.file = platform::File();
    platform::ignore(platform::remove(replacement.written_to),
                     "the save has failed already, and no mark names the journal");
    return replacement.failure;
  }
  bool touched = false;
  Result copied = copy_journal(replacement.file, replacement.target, replacement.old,
                               replacement.written, replacement.checksum, touched);
  replacement.file = platform::File();
  if (Result& r = copied; !r.ok()) {
    if (!touched) {
      platform::ignore(platform::remove(replacement.written_to),
                       "the save has failed already, and no mark names the journal");
      replacement.keep_beside = true;
      keep_first(replacement, r);
      return replacement.failure;
    }
    keep_first(replacement,
               platform::failure(platform::fill(tr("{1}; the new content waits in {2} for the "
                                                   "next run to finish the save"),
                                                {describe_without_file(r), replacement.written_to}),
                                 replacement.target, 0));
    return replacement.failure;
  }
  replacement.new_content_in_place = true;
  if (Result r = retire_journal(replacement.written_to); !r.ok()) keep_first(replacement, r);
  if (Result r = sync_directory(replacement.directory); !r.ok()) keep_first(replacement, r);
  return replacement.failure;
}

}  // namespace

// Under the archive's lock, before the new file is written, so that no stray can fill the disk
// that the new file needs.
void remove_stray_temporaries(const std::string& target, const std::vector<std::string>& beside) {
  std::string directory = directory_of(target);
  std::string prefix = temporary_prefix(target);
  for (const std::string& entry : beside) {
    if (entry.compare(0, prefix.size(), prefix) != 0 ||
        !mkstemp_suffix(entry.substr(prefix.size())))
      continue;
    // Only what this user's own save could have made: a link, a directory or another user's
    // file that merely bears such a name stays.
    FileInfo info;
    std::string path = directory + "/" + entry;
    if (platform::name_info(path, platform::Links::kDoNotFollow, info).ok() &&
        info.type == FileType::kRegular && info.owner == platform::user_id())
      platform::ignore(platform::remove(path), "a stray that stays costs its room, no record");
  }
}

void remove_stray_temporaries(const std::string& name) {
  std::string target = name;
  platform::ignore(platform::follow_links(target),
                   "strays are looked for beside the name where its chain stops");
  std::vector<std::string> beside;
  if (!platform::list_directory(directory_of(target), beside).ok()) return;
  remove_stray_temporaries(target, beside);
}

Result begin_replacement(Replacement& replacement, const std::string& name,
                         const Reached* expected) {
  replacement = Replacement{};
  replacement.name = name;
  replacement.target = name;
  replacement.expected = expected;
  if (Result r = platform::follow_links(replacement.target); !r.ok()) return r;
  replacement.directory = directory_of(replacement.target);

  FileInfo& info = replacement.old;
  bool exists = platform::name_info(replacement.target, platform::Links::kFollow, info).ok();
  remove_stray_temporaries(replacement.target);
  // A rename would leave the other hard links on the old content.
  if (exists && info.links > 1) {
    return begin_rewrite(replacement);
  }

  platform::Permissions mode = exists ? info.permissions : platform::creation_mode();
  std::string temporary = temporary_template(replacement.target);
  Result created = platform::make_temporary(temporary, replacement.file);
  if (created.ok()) {
    // Named before anything else can fail, so that a save stopped on its way can remove it.
    replacement.written_to = std::move(temporary);
    // The new file must stay the old one's owner's and group's: where it cannot, the old file
    // is rewritten instead.
    bool foreign =
        exists && (info.owner != platform::user_id() || info.group != platform::group_id());
    if (foreign && !platform::set_owner(replacement.file, info.owner, info.group).ok()) {
      replacement.file = platform::File();
      platform::ignore(platform::remove(replacement.written_to),
                       "a temporary left behind is a stray, which the next save removes");
      replacement.written_to.clear();
      return begin_rewrite(replacement);
    }
    if (exists && !same_access_given(replacement)) {
      replacement.file = platform::File();
      platform::ignore(platform::remove(replacement.written_to),
                       "a temporary left behind is a stray, which the next save removes");
      replacement.written_to.clear();
      replacement.keep_beside = true;
      return replacement.failure;
    }
    // After the ACL, whose mask the group bits are: see attribute_copy.h.
    if (Result r = platform::set_mode(replacement.file, mode); !r.ok())
      keep_first(replacement, told_as(r, tr("cannot set the permissions")));
    return platform::success();
  }
  return begin_in_place(replacement, exists, created);
}

bool rewrites_in_place(const Replacement& replacement) {
  return replacement.by == ReplaceBy::kJournal || replacement.by == ReplaceBy::kInPlace;
}

Result reserve_room(Replacement& replacement, Offset size) {
  if (!rewrites_in_place(replacement)) return platform::success();
  bool journal = replacement.by == ReplaceBy::kJournal;
  Result r = platform::reserve(replacement.file, size);
  if (r.ok()) return r;
  replacement.file = platform::File();
  if (journal)
    platform::ignore(platform::remove(replacement.written_to),
                     "a journal that no mark names is never copied in, and the next start "
                     "removes it");
  replacement.written_to.clear();
  replacement.keep_beside = true;
  keep_first(replacement, told_as(r, journal ? "no room for the journal of its new content"
                                             : "no room for its new content"));
  return replacement.failure;
}

Result begin_new_file(Replacement& replacement, const std::string& path) {
  replacement = Replacement{};
  replacement.target = path;
  replacement.directory = directory_of(path);
  replacement.by = ReplaceBy::kNewFile;
  Result r = platform::open(path,
                            OpenOptions::kWrite | OpenOptions::kCreate | OpenOptions::kExclusive |
                                OpenOptions::kNoFollow | OpenOptions::kNoControllingTerminal,
                            platform::creation_mode(), replacement.file);
  // Only a file this save made is ever removed again: a name that was taken is someone's.
  if (r.ok()) replacement.written_to = path;
  return told_as(r, tr("cannot be created"));
}

void append(Replacement& replacement, const void* data, std::size_t size) {
  replacement.written += static_cast<Offset>(size);
  // After the first failure nothing more is written: the replacement is given up.
  if (!replacement.failure.ok()) return;
  if (replacement.out.buffer == nullptr) {
    platform::begin_writing(replacement.out, replacement.file, buffer, kBufferSize);
    // A block of half the buffer or more goes to the file as it is, saving a copy.
    replacement.out.direct = kBufferSize / 2;
  }
  if (replacement.by == ReplaceBy::kJournal)
    replacement.checksum =
        add_to_checksum(replacement.checksum, static_cast<const char*>(data), size);
  platform::append(replacement.out, data, size);
  start_writeback_behind(replacement);
}

Result finish_replacement(Replacement& replacement) {
  flush_buffer(replacement);
  if (replacement.by == ReplaceBy::kJournal) return finish_journal(replacement);
  if (replacement.by == ReplaceBy::kInPlace && replacement.failure.ok())
    if (Result r = platform::set_length(replacement.file, replacement.written); !r.ok())
      keep_first(replacement, told_as(r, tr("cannot set the length")));
  if (replacement.failure.ok())
    if (Result r = platform::sync(replacement.file); !r.ok())
      keep_first(replacement, told_as(r, tr("sync failed")));
  if (replacement.by == ReplaceBy::kRename && replacement.failure.ok() &&
      !platform::lock_after_replacing())
    platform::ignore(lock_new_file(replacement.file), kLockOnlyKeepsOut);
  if (Result r = platform::close(replacement.file, replacement.written_to); !r.ok())
    keep_first(replacement, told_as(r, tr("close failed")));
  if (replacement.by == ReplaceBy::kInPlace) {
    replacement.new_content_in_place = replacement.failure.ok();
    return replacement.failure;
  }

  if (replacement.by == ReplaceBy::kRename && replacement.failure.ok() &&
      still_as_loaded(replacement))
    if (Result r = platform::replace(replacement.written_to, replacement.target); !r.ok()) {
      // Where the replacement takes only a free name for a file that was not there at start
      // (Windows), one that another program made meanwhile stands, and the list goes beside.
      if (r.error == EEXIST) {
        replacement.keep_beside = true;
        keep_first(replacement, platform::failure(tr("it was not there at start"), r.file, 0));
      }
      keep_first(replacement, told_as(r, tr("cannot rename the new file over it")));
    }
  if (!replacement.failure.ok()) {
    platform::ignore(platform::remove(replacement.written_to),
                     "a temporary left behind is a stray, which the next save removes");
    return replacement.failure;
  }
  replacement.new_content_in_place = true;
  if (replacement.by == ReplaceBy::kRename && platform::lock_after_replacing())
    lock_in_place(replacement.target);
  if (Result r = sync_directory(replacement.directory); !r.ok()) keep_first(replacement, r);
  return replacement.failure;
}

void abandon_replacement(Replacement& replacement) {
  replacement.file = platform::File();
  // A journal stays: the next start finishes it where the file's mark names it (the copy had
  // begun) and removes it where nothing does, and either is right whatever the copy had done.
  if (!replacement.new_content_in_place && replacement.by != ReplaceBy::kInPlace &&
      replacement.by != ReplaceBy::kJournal && !replacement.written_to.empty())
    platform::ignore(platform::remove(replacement.written_to),
                     "the run is stopping already, and its stop is what it tells");
}
