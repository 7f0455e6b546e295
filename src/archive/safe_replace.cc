// Temporary file, permission bits, fsync, checked close, rename, fsync of the directory.
#include "archive/safe_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/io.h"
#include "platform/paths.h"

namespace {

using platform::base_of;
using platform::directory_of;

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

void fail(Replacement& replacement, const std::string& what, int error_number) {
  if (replacement.failure.empty())
    replacement.failure = what + ": " + platform::reason(error_number);
}

// Writes a block of the new content. Each time another kWritebackStep bytes are in the file,
// the device is set to work on them while the next ones are put together, so that the sync at
// the end has little left to wait for.
void write_block(Replacement& replacement, const char* data, std::size_t size) {
  off_t end = replacement.written + static_cast<off_t>(size);
  if (replacement.failure.empty()) {
    if (!platform::write_all(replacement.fd, data, size))
      fail(replacement, "write failed", errno);
    else if (end / kWritebackStep != replacement.written / kWritebackStep)
      platform::start_writeback(replacement.fd, (end / kWritebackStep - 1) * kWritebackStep,
                                kWritebackStep);
  }
  replacement.written = end;
}

void flush_buffer(Replacement& replacement) {
  if (replacement.buffered == 0) return;
  write_block(replacement, buffer, replacement.buffered);
  replacement.buffered = 0;
}

mode_t creation_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Removes temporary files that an interrupted save of the same target left behind.
void remove_stray_temporaries(const std::string& target) {
  std::string directory = directory_of(target);
  std::string prefix = temporary_prefix(target);
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      std::string path = directory + "/" + name;
      platform::unlink(path.c_str());
    }
  }
  ::closedir(listing);
}

void sync_directory(Replacement& replacement) {
  std::string directory = directory_of(replacement.target);
  int fd = platform::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    fail(replacement, "cannot open the directory " + directory, errno);
    return;
  }
  // Some file systems cannot sync a directory at all; the rename is then as durable as it gets.
  if (platform::fsync(fd) != 0 && errno != EINVAL)
    fail(replacement, "sync of the directory failed", errno);
  platform::close(fd);
}

}  // namespace

bool begin_replacement(Replacement& replacement, const char* name) {
  replacement = Replacement{};
  replacement.target = name;
  if (!platform::follow_links(replacement.target, replacement.failure)) return false;

  struct stat info;
  bool exists = ::stat(replacement.target.c_str(), &info) == 0;
  mode_t mode = exists ? (info.st_mode & 07777) : creation_mode();

  std::string temporary =
      directory_of(replacement.target) + "/" + temporary_prefix(replacement.target) + "XXXXXX";
  int fd = platform::make_temporary(temporary);
  if (fd >= 0) {
    replacement.fd = fd;
    replacement.temporary = temporary;
    if (platform::fchmod(fd, mode) != 0) fail(replacement, "cannot set the permissions", errno);
    return true;
  }
  int create_error = errno;
  // The directory takes no new file; the file itself may still be writable.
  if (exists) {
    fd = platform::open(replacement.target.c_str(), O_WRONLY | O_NOCTTY);
    if (fd >= 0) {
      replacement.fd = fd;
      return true;
    }
  }
  std::string directory = directory_of(replacement.target);
  fail(replacement,
       "no new file can be created in " + (directory == "." ? "the current directory" : directory),
       create_error);
  return false;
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

bool finish_replacement(Replacement& replacement) {
  flush_buffer(replacement);
  bool in_place = replacement.temporary.empty();
  if (in_place && replacement.failure.empty() &&
      platform::ftruncate(replacement.fd, replacement.written) != 0)
    fail(replacement, "cannot set the length", errno);
  if (replacement.failure.empty() && platform::fsync(replacement.fd) != 0)
    fail(replacement, "sync failed", errno);
  if (platform::close(replacement.fd) != 0) fail(replacement, "close failed", errno);
  replacement.fd = -1;

  if (!in_place) {
    if (replacement.failure.empty() &&
        platform::rename(replacement.temporary.c_str(), replacement.target.c_str()) != 0)
      fail(replacement, "cannot rename the new file over it", errno);
    if (!replacement.failure.empty()) {
      platform::unlink(replacement.temporary.c_str());
      return false;
    }
    replacement.renamed = true;
    sync_directory(replacement);
    remove_stray_temporaries(replacement.target);
  }
  return replacement.failure.empty();
}
