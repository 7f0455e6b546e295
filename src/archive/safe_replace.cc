// Temporary file, permission bits, owner, fsync, checked close, rename, fsync of the directory;
// the journal of a rewrite in place, and its redo at the next start.
#include "archive/safe_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/io.h"
#include "platform/paths.h"

namespace {

using platform::base_of;
using platform::directory_of;
using platform::Result;
using platform::told_as;

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr off_t kWritebackStep = off_t{8} << 20;
constexpr std::size_t kNameMax = 255;  // bytes in one name of a directory
constexpr const char* kTemporaryMark = ".vektmp.";
constexpr const char* kJournalMark = ".vekjournal";

// The journal ends with a trailer that says it is whole: a mark, the content's length and a
// checksum of the content.
constexpr char kTrailerMark[16] = "VEKJOURNAL v1";
constexpr std::size_t kTrailerSize = 32;

// One save runs at a time, so one buffer serves them all; it lives in zeroed static storage,
// which costs no memory until it is used and cannot fail to be had.
char buffer[kBufferSize];

// "." + the target's name + `mark`, the name cut short where the whole would not fit in a name
// of the directory with `room` more bytes.
std::string hidden_name(const std::string& target, const char* mark, std::size_t room) {
  std::string base = base_of(target);
  std::size_t fixed = 1 + std::strlen(mark) + room;
  if (base.size() + fixed > kNameMax) base.resize(kNameMax - fixed);
  return "." + base + mark;
}

// The name of a temporary file of `target`, up to its six random characters.
std::string temporary_prefix(const std::string& target) {
  return hidden_name(target, kTemporaryMark, 6);
}

std::string journal_path(const std::string& target) {
  return directory_of(target) + "/" + hidden_name(target, kJournalMark, 0);
}

void keep_first(Replacement& replacement, Result result) {
  if (replacement.failure.ok()) replacement.failure = std::move(result);
}

std::uint64_t add_to_checksum(std::uint64_t sum, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    sum = (sum ^ static_cast<unsigned char>(data[i])) * 1099511628211u;
  return sum;
}
constexpr std::uint64_t kChecksumStart = 14695981039346656037u;

// Writes a block of the new content. Each time another kWritebackStep bytes are in the file,
// the device is set to work on them while the next ones are put together, so that the sync at
// the end has little left to wait for.
void write_block(Replacement& replacement, const char* data, std::size_t size) {
  off_t end = replacement.written + static_cast<off_t>(size);
  if (replacement.failure.ok()) {
    if (replacement.by == ReplaceBy::kJournal)
      replacement.checksum = add_to_checksum(replacement.checksum, data, size);
    Result r = platform::write_all(replacement.file, data, size);
    if (!r.ok())
      keep_first(replacement, told_as(r, "write failed"));
    else if (end / kWritebackStep != replacement.written / kWritebackStep)
      platform::start_writeback(replacement.file, (end / kWritebackStep - 1) * kWritebackStep,
                                kWritebackStep);
  }
  replacement.written = end;
}

void flush_buffer(Replacement& replacement) {
  if (replacement.buffered == 0) return;
  write_block(replacement, buffer, replacement.buffered);
  replacement.buffered = 0;
}

Result sync_directory(const std::string& directory) {
  platform::File handle;
  if (Result r = platform::open(directory, O_RDONLY | O_DIRECTORY, 0, handle); !r.ok())
    return told_as(r, "cannot open the directory " + directory);
  // Some file systems cannot sync a directory at all; the rename is then as durable as it gets.
  if (Result r = platform::sync(handle); !r.ok() && r.error != EINVAL)
    return told_as(r, "sync of the directory failed");
  return platform::success();
}

Result open_journal(Replacement& replacement) {
  std::string path = journal_path(replacement.target);
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
  Result r = platform::open(path, flags, 0600, replacement.file);
  if (!r.ok() && r.error == EEXIST && platform::remove(path).ok())
    r = platform::open(path, flags, 0600, replacement.file);
  if (!r.ok()) return r;
  replacement.by = ReplaceBy::kJournal;
  replacement.written_to = path;
  replacement.checksum = kChecksumStart;
  return platform::success();
}

// Copies the first `length` bytes of the journal over the target's content and syncs it.
Result copy_journal(const std::string& journal, const std::string& target, off_t length) {
  platform::File from, to;
  if (Result r = platform::open(journal, O_RDONLY | O_NOFOLLOW, 0, from); !r.ok())
    return told_as(r, "cannot open the journal " + journal);
  if (Result r = platform::open(target, O_WRONLY | O_NOCTTY, 0, to); !r.ok())
    return told_as(r, "cannot open it for writing");
  for (off_t copied = 0; copied < length;) {
    off_t left = length - copied;
    std::size_t want =
        left < static_cast<off_t>(kBufferSize) ? static_cast<std::size_t>(left) : kBufferSize;
    std::size_t got = 0;
    if (Result r = platform::read(from, buffer, want, got); !r.ok())
      return told_as(r, "read of the journal failed");
    if (got == 0) return platform::failure("the journal ended early", journal, 0);
    if (Result r = platform::write_all(to, buffer, got); !r.ok()) return told_as(r, "write failed");
    copied += static_cast<off_t>(got);
  }
  if (Result r = platform::set_length(to, length); !r.ok())
    return told_as(r, "cannot set the length");
  if (Result r = platform::sync(to); !r.ok()) return told_as(r, "sync failed");
  if (Result r = platform::close(to, target); !r.ok()) return told_as(r, "close failed");
  return platform::success();
}

void put_u64(unsigned char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t get_u64(const unsigned char* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

// Ends the journal with its trailer, makes it durable, copies it in and removes it. A journal
// that is whole stays where the copy fails, so that the next start finishes it.
Result finish_journal(Replacement& replacement) {
  if (replacement.failure.ok()) {
    unsigned char trailer[kTrailerSize] = {};
    std::memcpy(trailer, kTrailerMark, sizeof kTrailerMark);
    put_u64(trailer + 16, static_cast<std::uint64_t>(replacement.written));
    put_u64(trailer + 24, replacement.checksum);
    if (Result r = platform::write_all(replacement.file, trailer, kTrailerSize); !r.ok())
      keep_first(replacement, told_as(r, "write of the journal failed"));
  }
  if (replacement.failure.ok())
    if (Result r = platform::sync(replacement.file); !r.ok())
      keep_first(replacement, told_as(r, "sync of the journal failed"));
  if (Result r = platform::close(replacement.file, replacement.written_to); !r.ok())
    keep_first(replacement, told_as(r, "close of the journal failed"));
  if (replacement.failure.ok())
    if (Result r = sync_directory(replacement.directory); !r.ok()) keep_first(replacement, r);
  if (!replacement.failure.ok()) {
    platform::remove(replacement.written_to);
    return replacement.failure;
  }
  if (Result r = copy_journal(replacement.written_to, replacement.target, replacement.written);
      !r.ok()) {
    keep_first(replacement, platform::failure(describe(r) + "; the new content waits in " +
                                                  replacement.written_to +
                                                  " for the next run to finish the save",
                                              replacement.target, 0));
    return replacement.failure;
  }
  replacement.renamed = true;
  platform::remove(replacement.written_to);
  if (Result r = sync_directory(replacement.directory); !r.ok()) keep_first(replacement, r);
  return replacement.failure;
}

}  // namespace

// Under the archive's lock, before the new file is written, so that no stray can fill the disk
// that the new file needs.
void remove_stray_temporaries(const std::string& name) {
  std::string target = name;
  platform::follow_links(target);
  std::string directory = directory_of(target);
  std::string prefix = temporary_prefix(target);
  std::vector<std::string> names;
  if (!platform::list_directory(directory, names).ok()) return;
  for (const std::string& entry : names)
    if (entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0)
      platform::remove(directory + "/" + entry);
}

Result begin_replacement(Replacement& replacement, const std::string& name) {
  replacement = Replacement{};
  replacement.target = name;
  if (Result r = platform::follow_links(replacement.target); !r.ok()) return r;
  replacement.directory = directory_of(replacement.target);

  struct stat info;
  bool exists = platform::status(replacement.target, info).ok();
  remove_stray_temporaries(replacement.target);
  // A rename would leave the other hard links on the old content.
  if (exists && info.st_nlink > 1 && open_journal(replacement).ok()) return platform::success();

  mode_t mode = exists ? (info.st_mode & 07777) : platform::creation_mode();
  std::string temporary =
      replacement.directory + "/" + temporary_prefix(replacement.target) + "XXXXXX";
  Result created = platform::make_temporary(temporary, replacement.file);
  if (created.ok()) {
    // Named before anything else can fail, so that a save stopped on its way can remove it.
    replacement.written_to = std::move(temporary);
    // The new file must stay the old one's owner's and group's: where it cannot, the old file
    // is rewritten instead.
    bool foreign =
        exists && (info.st_uid != platform::user_id() || info.st_gid != platform::group_id());
    if (foreign && !platform::set_owner(replacement.file, info.st_uid, info.st_gid).ok()) {
      replacement.file = platform::File();
      platform::remove(replacement.written_to);
      replacement.written_to.clear();
      if (open_journal(replacement).ok()) return platform::success();
      created = platform::failure("no journal can be created", replacement.directory, EACCES);
    } else {
      if (Result r = platform::set_mode(replacement.file, mode); !r.ok())
        keep_first(replacement, told_as(r, "cannot set the permissions"));
      return platform::success();
    }
  }
  // The directory takes no new file; the file itself may still be writable.
  if (exists && platform::open(replacement.target, O_WRONLY | O_NOCTTY, 0, replacement.file).ok()) {
    replacement.by = ReplaceBy::kInPlace;
    replacement.written_to = replacement.target;
    return platform::success();
  }
  const std::string& directory = replacement.directory;
  return told_as(created, "no new file can be created in " +
                              (directory == "." ? "the current directory" : directory));
}

Result begin_new_file(Replacement& replacement, const std::string& path) {
  replacement = Replacement{};
  replacement.target = path;
  replacement.directory = directory_of(path);
  replacement.by = ReplaceBy::kNewFile;
  Result r = platform::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY,
                            platform::creation_mode(), replacement.file);
  // Only a file this save made is ever removed again: a name that was taken is someone's.
  if (r.ok()) replacement.written_to = path;
  return told_as(r, "cannot be created");
}

void append(Replacement& replacement, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  // A block of half the buffer or more goes to the file as it is, saving a copy.
  if (replacement.buffered == 0 && size >= kBufferSize / 2) {
    write_block(replacement, bytes, size);
    return;
  }
  while (size > 0) {
    std::size_t room = kBufferSize - replacement.buffered;
    std::size_t n = size < room ? size : room;
    std::memcpy(buffer + replacement.buffered, bytes, n);
    replacement.buffered += n;
    bytes += n;
    size -= n;
    if (replacement.buffered == kBufferSize) flush_buffer(replacement);
  }
}

Result finish_replacement(Replacement& replacement) {
  flush_buffer(replacement);
  if (replacement.by == ReplaceBy::kJournal) return finish_journal(replacement);
  if (replacement.by == ReplaceBy::kInPlace && replacement.failure.ok())
    if (Result r = platform::set_length(replacement.file, replacement.written); !r.ok())
      keep_first(replacement, told_as(r, "cannot set the length"));
  if (replacement.failure.ok())
    if (Result r = platform::sync(replacement.file); !r.ok())
      keep_first(replacement, told_as(r, "sync failed"));
  if (Result r = platform::close(replacement.file, replacement.written_to); !r.ok())
    keep_first(replacement, told_as(r, "close failed"));
  if (replacement.by == ReplaceBy::kInPlace) return replacement.failure;

  if (replacement.by == ReplaceBy::kRename && replacement.failure.ok())
    if (Result r = platform::rename(replacement.written_to, replacement.target); !r.ok())
      keep_first(replacement, told_as(r, "cannot rename the new file over it"));
  if (!replacement.failure.ok()) {
    platform::remove(replacement.written_to);
    return replacement.failure;
  }
  replacement.renamed = true;
  if (Result r = sync_directory(replacement.directory); !r.ok()) keep_first(replacement, r);
  return replacement.failure;
}

void abandon_replacement(Replacement& replacement) {
  replacement.file = platform::File();
  // A journal stays: the next start finishes it if it is whole and drops it if not, and either
  // is right whatever the copy had done.
  if (!replacement.renamed && replacement.by != ReplaceBy::kInPlace &&
      replacement.by != ReplaceBy::kJournal && !replacement.written_to.empty())
    platform::remove(replacement.written_to);
}

Result finish_interrupted_rewrite(const std::string& name, bool& done) {
  done = false;
  std::string target = name;
  platform::follow_links(target);
  std::string journal = journal_path(target);
  platform::File file;
  Result r = platform::open(journal, O_RDONLY | O_NOFOLLOW, 0, file);
  if (!r.ok())
    return r.error == ENOENT ? platform::success()
                             : told_as(r, "cannot open the journal " + journal);

  // Whole when the trailer is there and the content matches it.
  struct stat info;
  bool whole = false;
  off_t length = 0;
  if (platform::file_status(file, info).ok() && info.st_size >= static_cast<off_t>(kTrailerSize)) {
    length = info.st_size - static_cast<off_t>(kTrailerSize);
    std::uint64_t sum = kChecksumStart;
    unsigned char trailer[kTrailerSize] = {};
    off_t seen = 0;
    while (seen < info.st_size) {
      std::size_t got = 0;
      if (!platform::read(file, buffer, kBufferSize, got).ok() || got == 0) break;
      // The content's bytes go into the checksum, the rest (at the end) into the trailer.
      off_t content_left = length > seen ? length - seen : 0;
      std::size_t content =
          content_left < static_cast<off_t>(got) ? static_cast<std::size_t>(content_left) : got;
      sum = add_to_checksum(sum, buffer, content);
      for (std::size_t i = content; i < got; ++i) {
        auto at = static_cast<std::size_t>(seen - length) + i;
        if (at < kTrailerSize) trailer[at] = static_cast<unsigned char>(buffer[i]);
      }
      seen += static_cast<off_t>(got);
    }
    whole = seen == info.st_size && std::memcmp(trailer, kTrailerMark, sizeof kTrailerMark) == 0 &&
            get_u64(trailer + 16) == static_cast<std::uint64_t>(length) &&
            get_u64(trailer + 24) == sum;
  }
  file = platform::File();
  if (whole) {
    if (Result copied = copy_journal(journal, target, length); !copied.ok()) return copied;
    done = true;
  }
  // A journal that is not whole was still being written: the target was never touched.
  platform::remove(journal);
  return sync_directory(directory_of(target));
}
