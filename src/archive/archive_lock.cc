// The archive lock: flock on directories, which every local Linux file system offers.
#include "archive/archive_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/io.h"
#include "platform/paths.h"

namespace {

struct HeldLock {
  dev_t device;
  ino_t inode;
  platform::File directory;
};

// Held until the process ends; an in-process driver that runs again in the same directory
// keeps its lock rather than meeting it as another run's.
std::vector<HeldLock> held;

bool offers_no_locks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

}  // namespace

std::string refusal(const platform::Result& lock) {
  if (lock.error == EWOULDBLOCK)
    return "the archive in this directory is in use by another run; nothing was changed";
  return "the archive in this directory cannot be locked (" + describe(lock) +
         "); nothing was changed";
}

platform::Result lock_archive(const char* const* names, int count) {
  std::vector<std::string> directories = {"."};
  for (int i = 0; i < count; ++i) {
    std::string target = names[i];
    platform::follow_links(target);
    directories.push_back(platform::directory_of(target));
  }
  std::vector<HeldLock> taken;
  for (const std::string& directory : directories) {
    platform::File handle;
    // A directory that cannot be opened (no read permission) cannot be locked either; the run
    // then goes without that lock, as on a file system that offers none.
    if (!platform::open(directory, O_RDONLY | O_DIRECTORY, 0, handle).ok()) continue;
    struct stat info;
    if (!platform::file_status(handle, info).ok()) continue;
    bool known = false;
    for (const HeldLock& lock : taken)
      known = known || (lock.device == info.st_dev && lock.inode == info.st_ino);
    for (HeldLock& lock : held) {
      if (known || lock.device != info.st_dev || lock.inode != info.st_ino) continue;
      taken.push_back(std::move(lock));
      known = true;
    }
    if (known) continue;
    platform::Result r = platform::lock_exclusive(handle);
    if (!r.ok() && !offers_no_locks(r.error)) return r;
    taken.push_back({info.st_dev, info.st_ino, std::move(handle)});
  }
  held = std::move(taken);
  return platform::success();
}
