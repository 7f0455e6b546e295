// Open file description locks over POSIX and Linux, EINTR retried, failures as Results.
#include "platform/locks.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>

#include "platform/faults.h"

namespace platform {

namespace {

struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  return lock;
}

}  // namespace

Result lock_for_writing(const File& file) {
  if (faults::strikes(faults::lock)) return failure("fcntl", file.name(), faults::lock.error);
  struct flock lock = whole_file(F_WRLCK);
  int rc;
  do
    rc = ::fcntl(file.fd(), F_OFD_SETLK, &lock);
  while (rc < 0 && errno == EINTR);
  if (rc == 0) return success();
  // Some systems say EACCES for a lock in the way.
  return failure("fcntl", file.name(), errno == EACCES ? EWOULDBLOCK : errno);
}

Result lock_in_the_way(const File& file, LockInTheWay& found) {
  found = LockInTheWay{};
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(file.fd(), F_OFD_GETLK, &lock) != 0) return failure("fcntl", file.name(), errno);
  if (lock.l_type == F_UNLCK) return success();
  found.kind = lock.l_type == F_RDLCK ? LockKind::kRead : LockKind::kWrite;
  found.holder = lock.l_pid > 0 ? lock.l_pid : -1;
  return success();
}

bool lock_after_replacing() {
  return false;
}

Result duplicate(const File& file, File& copy) {
  int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return failure("fcntl", file.name(), errno);
  copy = File(fd, file.name());
  return success();
}

std::string lock_table_name(const FileId& id) {
  char name[64];
  std::snprintf(name, sizeof name, "%02x:%02x:%llu", ::major(id.device), ::minor(id.device),
                static_cast<unsigned long long>(id.inode));
  return name;
}

}  // namespace platform
