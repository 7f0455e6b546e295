// The archive lock: flock on directories, which every local Linux file system offers.
#include "archive/archive_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.h"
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
// keeps its lock rather than meeting it as another run's. A directory held stays open, so its
// inode number cannot pass to another directory while it is listed here.
std::vector<HeldLock> held;

// Who holds the lock that was refused, as " (process 1234 vekarchive, user anna)", or "" where
// the system does not tell.
std::string holder;

bool offers_no_locks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// A small file of the system (under /proc), whole; "" where it cannot be read.
std::string system_file(const std::string& path) {
  platform::File file;
  if (!platform::open(path, O_RDONLY | O_NOCTTY, 0, file).ok()) return "";
  std::string text;
  char piece[8192];
  for (;;) {
    std::size_t got = 0;
    if (!platform::read(file, piece, sizeof piece, got).ok()) return "";
    if (got == 0) return text;
    text.append(piece, got);
  }
}

// The process that holds an flock on the file (device and inode), from the system's table of
// locks: a line "7: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" for each lock held, its
// device's major and minor numbers in hexadecimal; a process waiting for it has "->" after the
// number, and is not the holder.
pid_t lock_holder_of(dev_t device, ino_t inode) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", ::major(device), ::minor(device),
                static_cast<unsigned long long>(inode));
  std::istringstream table(system_file("/proc/locks"));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind;
    if (kind != "FLOCK") continue;
    fields >> mode >> access >> pid >> file;
    if (file != wanted) continue;
    char* end = nullptr;
    long value = std::strtol(pid.c_str(), &end, 10);
    if (end != pid.c_str() && *end == '\0' && value > 0) return static_cast<pid_t>(value);
  }
  return 0;
}

std::string told_holder(dev_t device, ino_t inode) {
  pid_t pid = lock_holder_of(device, inode);
  if (pid == 0) return "";
  std::string process = "/proc/" + std::to_string(pid);
  struct stat info;
  if (!platform::status(process, info).ok()) return "";
  std::string said = " (process " + std::to_string(pid);
  std::string command = system_file(process + "/comm");
  while (!command.empty() && (command.back() == '\n' || command.back() == ' '))
    command.pop_back();
  bool printable = !command.empty();
  for (char c : command)
    printable = printable && c >= 0x20 && c != 0x7F;
  if (printable) said += " " + command;
  std::string user = platform::user_name(info.st_uid);
  said += ", user " + (user.empty() ? std::to_string(info.st_uid) : user) + ")";
  return said;
}

}  // namespace

std::string refusal(const platform::Result& lock) {
  if (lock.error == EWOULDBLOCK)
    return "the archive in this directory is in use by another run" + holder +
           "; nothing was changed";
  return "the archive in this directory cannot be locked (" + describe_without_file(lock) +
         "); nothing was changed";
}

platform::Result lock_archive(const char* const* names, int count) {
  std::vector<std::string> directories = {"."};
  for (int i = 0; i < count; ++i) {
    std::string target = names[i];
    // A link that cannot be followed locks the directory that holds the name itself.
    platform::ignore(platform::follow_links(target), "the name's own directory is locked");
    directories.push_back(platform::directory_of(target));
  }
  // What this call locks itself is held only once every directory is locked: a call that is
  // refused lets go of what it took and leaves the locks of former calls as they were.
  std::vector<HeldLock> taken;
  for (const std::string& directory : directories) {
    platform::File handle;
    // A directory that cannot be opened (no read permission) cannot be locked either; the run
    // then goes without that lock, as on a file system that offers none.
    if (!platform::open(directory, O_RDONLY | O_DIRECTORY, 0, handle).ok()) continue;
    struct stat info;
    if (!platform::file_status(handle, info).ok()) continue;
    bool known = false;
    for (const std::vector<HeldLock>* locks : {&held, &taken})
      for (const HeldLock& lock : *locks)
        known = known || (lock.device == info.st_dev && lock.inode == info.st_ino);
    if (known) continue;
    platform::Result r = platform::lock_exclusive(handle);
    if (!r.ok() && r.error == EWOULDBLOCK) holder = told_holder(info.st_dev, info.st_ino);
    if (!r.ok() && !offers_no_locks(r.error)) return r;
    taken.push_back({info.st_dev, info.st_ino, std::move(handle)});
  }
  for (HeldLock& lock : taken)
    held.push_back(std::move(lock));
  return platform::success();
}
