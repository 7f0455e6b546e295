// Write locks on whole files, held by an open file description (F_OFD_SETLK): they belong to
// the descriptor, not to the process, so two descriptors of one process meet each other's lock
// as another run's, and a lock goes only when the last descriptor of its description closes.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/process.h"
#include "platform/result.h"

namespace platform {

// A write lock over the whole file, through a descriptor open for writing; never waits.
// EWOULDBLOCK where another description or process holds a lock in its way.
Result lock_for_writing(const File& file);

enum class LockKind { kNone, kRead, kWrite };

// The lock that keeps a write lock over the whole file out: its kind, and the process that
// holds it where the system tells (a record lock of a process); -1 for an open file
// description's, whose holder the system does not say here.
struct LockInTheWay {
  LockKind kind = LockKind::kNone;
  ProcessId holder = -1;
};
Result lock_in_the_way(const File& file, LockInTheWay& found);

// Whether a save's new file must be open nowhere else when it takes the old one's place
// (Windows' ReplaceFileW opens it sharing nothing), so that its lock can be taken only once it
// stands at the archive's name; on POSIX it is locked before its rename.
bool lock_after_replacing();

// A second descriptor of the same open file description, so that a lock on it outlives a
// close of `file`.
Result duplicate(const File& file, File& copy);

// The file as the system's tables of locks (/proc/locks, the "lock:" lines of a descriptor's
// fdinfo) name it: its device's major and minor numbers in hexadecimal, then its inode.
std::string lock_table_name(const FileId& id);

}  // namespace platform
