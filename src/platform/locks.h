// Write locks on whole files, held by an open file description (F_OFD_SETLK): they belong to
// the descriptor, not to the process, so two descriptors of one process meet each other's lock
// as another run's, and a lock goes only when the last descriptor of its description closes.
#pragma once

#include <sys/types.h>

#include "platform/file.h"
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
  pid_t holder = -1;
};
Result lock_in_the_way(const File& file, LockInTheWay& found);

// A second descriptor of the same open file description, so that a lock on it outlives a
// close of `file`.
Result duplicate(const File& file, File& copy);

}  // namespace platform
