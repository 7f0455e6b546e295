// Temporary file, permission bits, fsync, checked close, rename, fsync of the directory.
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
constexpr const char* kTemporaryMark = ".vektmp.";

// One save runs at a time, so one buffer serves them all; it lives in zeroed static storage,
// which costs no memory until it is used and cannot fail to be had.
char buffer[kBufferSize];

// The name of a temporary file of `target`, up to its six random characters.
std::string temporary_prefix(const std::string& target) {
  std::string prefix(".");
  prefix.append(base_of(target));
  prefix.append(kTemporaryMark);
  return prefix;
}

void keep_first(Replacement& replacement, Result result) {
  if (replacement.failure.ok()) replacement.failure = std::move(result);
}

// Writes a block of the new content. Each time another kWritebackStep bytes are in the file,
// the device is set to work on them while the next ones are put together, so that the sync at
// the end has little left to wait for.
void write_block(Replacement& replacement, const char* data, std::size_t size) {
  off_t end = replacement.written + static_cast<off_t>(size);
  if (replacement.failure.ok()) {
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

// Removes temporary files that an interrupted save of the same target left behind.
void remove_stray_temporaries(const std::string& target) {
  std::string directory = directory_of(target);
  std::string prefix = temporary_prefix(target);
  std::vector<std::string> names;
  if (!platform::list_directory(directory, names).ok()) return;
  for (const std::string& name : names)
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      platform::remove(directory + "/" + name);
}

void sync_directory(Replacement& replacement) {
  std::string directory = directory_of(replacement.target);
  platform::File handle;
  if (Result r = platform::open(directory, O_RDONLY | O_DIRECTORY, 0, handle); !r.ok()) {
    keep_first(replacement, told_as(r, "cannot open the directory " + directory));
    return;
  }
  // Some file systems cannot sync a directory at all; the rename is then as durable as it gets.
  if (Result r = platform::sync(handle); !r.ok() && r.error != EINVAL)
    keep_first(replacement, told_as(r, "sync of the directory failed"));
}

}  // namespace

Result begin_replacement(Replacement& replacement, const std::string& name) {
  replacement = Replacement{};
  replacement.target = name;
  if (Result r = platform::follow_links(replacement.target); !r.ok()) return r;

  struct stat info;
  bool exists = platform::status(replacement.target, info).ok();
  mode_t mode = exists ? (info.st_mode & 07777) : platform::creation_mode();

  std::string temporary =
      directory_of(replacement.target) + "/" + temporary_prefix(replacement.target) + "XXXXXX";
  Result created = platform::make_temporary(temporary, replacement.file);
  if (created.ok()) {
    replacement.temporary = temporary;
    if (Result r = platform::set_mode(replacement.file, mode); !r.ok())
      keep_first(replacement, told_as(r, "cannot set the permissions"));
    return platform::success();
  }
  // The directory takes no new file; the file itself may still be writable.
  if (exists && platform::open(replacement.target, O_WRONLY | O_NOCTTY, 0, replacement.file).ok())
    return platform::success();
  std::string directory = directory_of(replacement.target);
  return told_as(created, "no new file can be created in " +
                              (directory == "." ? "the current directory" : directory));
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
  bool in_place = replacement.temporary.empty();
  if (in_place && replacement.failure.ok())
    if (Result r = platform::set_length(replacement.file, replacement.written); !r.ok())
      keep_first(replacement, told_as(r, "cannot set the length"));
  if (replacement.failure.ok())
    if (Result r = platform::sync(replacement.file); !r.ok())
      keep_first(replacement, told_as(r, "sync failed"));
  if (Result r = platform::close(replacement.file, replacement.target); !r.ok())
    keep_first(replacement, told_as(r, "close failed"));

  if (!in_place) {
    if (replacement.failure.ok())
      if (Result r = platform::rename(replacement.temporary, replacement.target); !r.ok())
        keep_first(replacement, told_as(r, "cannot rename the new file over it"));
    if (!replacement.failure.ok()) {
      platform::remove(replacement.temporary);
      return replacement.failure;
    }
    replacement.renamed = true;
    sync_directory(replacement);
    remove_stray_temporaries(replacement.target);
  }
  return replacement.failure;
}
