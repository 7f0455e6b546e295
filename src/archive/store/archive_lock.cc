// The archive lock: open file description write locks on the archive files, and flock on the
// directory of a name that reaches no file yet.
#include "archive/store/archive_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/io.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

using platform::FileId;
using platform::FileInfo;
using platform::ProcessId;
using platform::Result;

struct HeldLock {
  FileId id;
  bool directory;  // an flock on the directory of a name that reached no file
  platform::File file;
};

// Held until the process ends; an in-process driver that runs again keeps its locks rather
// than meeting them as another run's. A file or directory held stays open, so its inode number
// cannot pass to another file while it is listed here.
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
  if (!platform::open(path, platform::OpenOptions::kNoControllingTerminal, 0, file).ok()) return "";
  std::string text;
  char piece[8192];
  for (;;) {
    std::size_t got = 0;
    if (!platform::read(file, piece, sizeof piece, got).ok()) return "";
    if (got == 0) return text;
    text.append(piece, got);
  }
}

// Whether a line of a table of locks, "7: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", is a
// lock of `kind` held on the file; a process waiting for one has "->" after the number, and is
// not the holder. Gives the process number the line shows, -1 for an open file description's.
bool held_lock_line(const std::string& line, const char* kind, const char* access,
                    const std::string& file, long& pid) {
  std::istringstream fields(line);
  std::string number, found_kind, mode, found_access, process, found_file;
  fields >> number >> found_kind >> mode >> found_access >> process >> found_file;
  if (found_kind != kind || found_access != access || found_file != file) return false;
  char* end = nullptr;
  pid = std::strtol(process.c_str(), &end, 10);
  return end != process.c_str() && *end == '\0';
}

// The process that holds an flock on the file, from the system's table of locks; 0 where none
// is told.
ProcessId flock_holder_of(const FileId& id) {
  std::string wanted = platform::lock_table_name(id);
  std::istringstream table(system_file("/proc/locks"));
  std::string line;
  long pid = 0;
  while (std::getline(table, line))
    if (held_lock_line(line, "FLOCK", "WRITE", wanted, pid) && pid > 0) return pid;
  return 0;
}

// The system's table names no process for an open file description's lock: the holder is a
// process with a descriptor of that description, whose "lock:" lines (in /proc/PID/fdinfo,
// readable for this user's own processes, or for root) show it. 0 where none is found.
ProcessId description_holder_of(const FileId& id, const char* access) {
  std::string wanted = platform::lock_table_name(id);
  std::vector<std::string> processes;
  if (!platform::list_directory("/proc", processes).ok()) return 0;
  for (const std::string& process : processes) {
    if (process.empty() || process.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string fdinfo = "/proc/" + process + "/fdinfo";
    std::vector<std::string> descriptors;
    if (!platform::list_directory(fdinfo, descriptors).ok()) continue;
    for (const std::string& descriptor : descriptors) {
      std::istringstream info(system_file(fdinfo + "/" + descriptor));
      std::string line;
      long pid = 0;
      while (std::getline(info, line))
        if (line.rfind("lock:", 0) == 0 &&
            held_lock_line(line.substr(5), "OFDLCK", access, wanted, pid))
          return std::strtol(process.c_str(), nullptr, 10);
    }
  }
  return 0;
}

std::string told_holder(ProcessId pid) {
  std::string command, user;
  if (pid <= 0 || !platform::process_of(pid, command, user)) return "";
  std::string said = " (process " + std::to_string(pid);
  bool printable = !command.empty();
  for (char c : command)
    printable = printable && c >= 0x20 && c != 0x7F;
  if (printable) said += " " + command;
  return said + ", user " + user + ")";
}

std::string told_holder(const platform::LockInTheWay& lock, const FileInfo& file) {
  if (lock.holder > 0) return told_holder(lock.holder);
  return told_holder(
      description_holder_of(file.id, lock.kind == platform::LockKind::kRead ? "READ" : "WRITE"));
}

bool known(const std::vector<HeldLock>& locks, const FileInfo& info) {
  return std::ranges::any_of(locks, [&](const HeldLock& lock) { return lock.id == info.id; });
}

// A file whose last name has gone (replaced by a save's rename, or a save's temporary file
// removed after a failure) is no archive file any more: its lock goes, and its descriptor.
void let_go_of_files_without_a_name() {
  std::erase_if(held, [](const HeldLock& lock) {
    FileInfo info;
    return !lock.directory && platform::file_info(lock.file, info).ok() && info.links == 0;
  });
}

enum class Locked { kTaken, kReadLockInTheWay, kNoLocks };

// The write lock on the file, or the lock that keeps it out. A lock in the way that goes while
// it is looked at is tried again.
Result lock_file(const platform::File& file, const FileInfo& info, Locked& locked,
                 std::string& in_the_way) {
  for (int attempt = 0;; ++attempt) {
    Result r = platform::lock_for_writing(file);
    if (r.ok()) {
      locked = Locked::kTaken;
      return r;
    }
    if (offers_no_locks(r.error)) {
      locked = Locked::kNoLocks;
      return platform::success();
    }
    if (r.error != EWOULDBLOCK) return r;
    platform::LockInTheWay lock;
    if (!platform::lock_in_the_way(file, lock).ok()) lock.kind = platform::LockKind::kWrite;
    if (lock.kind == platform::LockKind::kNone && attempt < 3) continue;
    if (lock.kind == platform::LockKind::kRead) {
      locked = Locked::kReadLockInTheWay;
      in_the_way = told_holder(lock, info);
      return platform::success();
    }
    in_the_way = told_holder(lock, info);
    return r;
  }
}

// A name that reaches no file: the directory where it would be made is locked, where it can be
// opened. Anyone who can read that directory can take this lock, but only until the first
// save makes the file, whose own lock counts from then on.
Result lock_directory_of(const std::string& name, std::vector<HeldLock>& taken) {
  std::string target = name;
  platform::ignore(platform::follow_links(target), "the name's own directory is locked");
  platform::File directory;
  if (!platform::open(platform::directory_of(target), platform::OpenOptions::kDirectory, 0,
                      directory)
           .ok())
    return platform::success();  // nothing to lock it by: the save's last look still guards
  FileInfo info;
  if (!platform::file_info(directory, info).ok() || known(held, info) || known(taken, info))
    return platform::success();
  Result r = platform::lock_exclusive(directory);
  if (!r.ok() && r.error == EWOULDBLOCK) holder = told_holder(flock_holder_of(info.id));
  if (!r.ok() && !offers_no_locks(r.error)) return r;
  taken.push_back({info.id, true, std::move(directory)});
  return platform::success();
}

std::string read_lock_note(const std::string& name, const std::string& by) {
  return name + ": a read lock of another program" + by +
         " is held on it, which keeps no run out (no run takes one): this run goes on without "
         "a lock on the file";
}

// Holds `file`'s lock to the end of the process through a descriptor of the same description.
void keep(const platform::File& file, const FileInfo& info, std::vector<HeldLock>& into) {
  platform::File copy;
  if (!platform::duplicate(file, copy).ok()) return;  // the lock then goes with `file`
  into.push_back({info.id, false, std::move(copy)});
}

}  // namespace

std::string refusal(const Result& lock) {
  if (lock.error == EWOULDBLOCK)
    return "the archive in this directory is in use by another run" + holder +
           "; nothing was changed";
  return "the archive in this directory cannot be locked (" + describe_without_file(lock) +
         "); nothing was changed";
}

Result lock_archive(const char* const* names, int count, std::vector<std::string>& notes) {
  let_go_of_files_without_a_name();
  // What this call locks itself is held only once every file is locked: a call that is
  // refused lets go of what it took and leaves the locks of former calls as they were.
  std::vector<HeldLock> taken;
  std::vector<std::string> said;
  for (int i = 0; i < count; ++i) {
    platform::File file;
    // Non-blocking, so that a FIFO of that name cannot hang the start.
    Result opened = platform::open(names[i],
                                   platform::OpenOptions::kReadWrite |
                                       platform::OpenOptions::kNoControllingTerminal |
                                       platform::OpenOptions::kNonBlocking,
                                   0, file);
    if (!opened.ok()) {
      if (opened.error == ENOENT)
        if (Result r = lock_directory_of(names[i], taken); !r.ok()) return r;
      // A file this run can only read, or cannot open at all, takes no lock: the run cannot
      // write it, and the load says what it meets.
      continue;
    }
    FileInfo info;
    if (!platform::file_info(file, info).ok() || info.type != platform::FileType::kRegular ||
        known(held, info) || known(taken, info))
      continue;
    Locked locked = Locked::kNoLocks;
    std::string in_the_way;
    Result r = lock_file(file, info, locked, in_the_way);
    if (!r.ok()) {
      if (r.error == EWOULDBLOCK) holder = in_the_way;
      return r;
    }
    if (locked == Locked::kReadLockInTheWay) said.push_back(read_lock_note(names[i], in_the_way));
    if (locked == Locked::kTaken) taken.push_back({info.id, false, std::move(file)});
  }
  for (HeldLock& lock : taken)
    held.push_back(std::move(lock));
  notes.insert(notes.end(), said.begin(), said.end());
  return platform::success();
}

Result lock_loaded(const platform::File& file) {
  FileInfo info;
  if (!platform::file_info(file, info).ok() || known(held, info)) return platform::success();
  Locked locked = Locked::kNoLocks;
  std::string in_the_way;
  Result r = lock_file(file, info, locked, in_the_way);
  if (!r.ok()) return r;
  if (locked == Locked::kTaken) keep(file, info, held);
  return platform::success();
}

Result lock_new_file(const platform::File& file) {
  let_go_of_files_without_a_name();
  FileInfo info;
  if (Result r = platform::file_info(file, info); !r.ok()) return r;
  Locked locked = Locked::kNoLocks;
  std::string in_the_way;
  Result r = lock_file(file, info, locked, in_the_way);
  if (!r.ok()) return r;
  if (locked == Locked::kReadLockInTheWay)
    return platform::failure("a read lock of another program" + in_the_way + " is held on it",
                             file.name(), 0);
  if (locked == Locked::kTaken) keep(file, info, held);
  return platform::success();
}

bool duplicate_held(const FileId& id, platform::File& copy) {
  for (const HeldLock& lock : held)
    if (!lock.directory && lock.id == id) return platform::duplicate(lock.file, copy).ok();
  return false;
}

void let_go_of_locks() {
  held.clear();
}
