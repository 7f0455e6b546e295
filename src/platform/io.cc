// The real implementation of the I/O layer: POSIX calls with EINTR retried, plus the fault
// countdowns in a fault build.
#include "platform/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/faults.h"

namespace platform {

// Puts a thin layer over the system's file calls, reporting failure by -1 or false with the reason
// in errno. Opens, reads, writes and truncation repeat when a signal interrupts them. With
// VEKARCHIVE_FAULTS defined, some calls first ask a countdown whether to fail, and a strike
// returns before the system is reached.
Streams streams;

#ifdef VEKARCHIVE_FAULTS
namespace faults {

Countdown write;
Countdown fsync;
Countdown rename;
Countdown read;
Countdown allocation;

// From 2, the first call passes and the second strikes; at 0 calls pass until it is armed again.
bool strikes(Countdown& countdown) {
  if (countdown.remaining <= 0) return false;
  if (--countdown.remaining > 0) return false;
  errno = countdown.error != 0 ? countdown.error : EIO;
  return true;
}

namespace {
void arm(Countdown& countdown, const char* variable, int default_error) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return;
  char* rest = nullptr;
  countdown.remaining = std::strtol(value, &rest, 10);
  countdown.error = default_error;
  if (*rest == ':') countdown.error = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
}
}  // namespace

void arm_from_environment() {
  arm(write, "VEKARCHIVE_FAIL_WRITE", ENOSPC);
  arm(fsync, "VEKARCHIVE_FAIL_FSYNC", EIO);
  arm(rename, "VEKARCHIVE_FAIL_RENAME", EIO);
  arm(read, "VEKARCHIVE_FAIL_READ", EIO);
  arm(allocation, "VEKARCHIVE_FAIL_ALLOC", ENOMEM);
}

}  // namespace faults
// Returns -1 from the function that uses it, so it suits only those where -1 means failure. In
// write_all, which returns bool, -1 would turn into true, so that one tests its countdown itself.
#define VEKARCHIVE_STRIKE(countdown) \
  if (faults::strikes(faults::countdown)) return -1
#else
#define VEKARCHIVE_STRIKE(countdown)
#endif

int open(const char* path, int flags, mode_t mode) {
  int fd;
  do
    fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// mkostemp writes the chosen name over the X's of path_template, where the caller finds it on
// success.
int make_temporary(std::string& path_template) {
  int fd;
  do
    fd = ::mkostemp(path_template.data(), O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t read(int fd, void* buffer, std::size_t size) {
#ifdef VEKARCHIVE_FAULTS
  if (fd != streams.in) VEKARCHIVE_STRIKE(read);
#endif
  ssize_t n;
  do
    n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  VEKARCHIVE_STRIKE(read);
  ssize_t n;
  do
    n = ::pread(fd, buffer, size, offset);
  while (n < 0 && errno == EINTR);
  return n;
}

bool write_all(int fd, const void* data, std::size_t size) {
#ifdef VEKARCHIVE_FAULTS
  if (faults::strikes(faults::write)) return false;
#endif
  const char* p = static_cast<const char*>(data);
  // A write may take fewer bytes than asked: of 10, taking 4 moves p by 4 and leaves 6. A failure
  // midway returns false with the earlier bytes already written.
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int fsync(int fd) {
  VEKARCHIVE_STRIKE(fsync);
  // A failed fsync is never retried: the kernel may have dropped the dirty pages already.
  return ::fsync(fd);
}

int close(int fd) {
  // Linux releases the descriptor even when close reports EINTR, so it is not retried.
  return ::close(fd);
}

int fstat(int fd, struct stat* info) {
  return ::fstat(fd, info);
}
int lstat(const char* path, struct stat* info) {
  return ::lstat(path, info);
}

int fchmod(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}

int ftruncate(int fd, off_t length) {
  int rc;
  do
    rc = ::ftruncate(fd, length);
  while (rc < 0 && errno == EINTR);
  return rc;
}

int rename(const char* from, const char* to) {
  VEKARCHIVE_STRIKE(rename);
  return ::rename(from, to);
}

int unlink(const char* path) {
  return ::unlink(path);
}

void forget_cached(int fd, off_t offset, off_t length) {
  ::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
}

// Starts the writing without making the data durable, which still takes an fsync.
void start_writeback(int fd, off_t offset, off_t length) {
#ifdef __linux__
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)length;
#endif
}

bool read_link(const char* path, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink(path, buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlink cuts a long target silently, so a full buffer may hold only part of it: 255 bytes
    // in a buffer of 256 are accepted, while 256 double the buffer and read again.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string reason(int error_number) {
  return std::strerror(error_number);
}

}  // namespace platform
