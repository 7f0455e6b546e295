// One run per archive: a write lock on each archive file itself, taken through a descriptor
// open for writing, so that only someone who may write the archive can hold it, and a network
// file system that forwards record locks to its server keeps runs on several machines apart.
// A name that reaches no file yet has nothing to lock: its directory is locked instead (flock).
// The locks are held until the process ends and go with it if it dies, so that no lock file is
// ever left to clean up. vekarchive-csv takes the same lock; no run ever takes a read lock.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/result.h"

// Takes the lock for the archive names, relative to the current directory. Fails with
// EWOULDBLOCK when another run holds it. A file that this run can only read, or that is no
// regular file, is not locked; a file system that offers no locks is no failure (the run goes
// on without one). A read lock in the way is someone else's, which keeps no run out: the run
// goes on without a lock on that file, and `notes` gets a line that names its holder. A
// process that calls it again keeps what it holds already, whether that call succeeds or is
// refused.
platform::Result lock_archive(const char* const* names, int count, std::vector<std::string>& notes);

// The file that the load opened for reading and writing, where it is not one the run locked
// at its start (its name was given another file in between): locked now, the lock kept to the
// end of the process. EWOULDBLOCK where another run holds it; a read lock in the way, or no
// locks at all, is no failure.
platform::Result lock_loaded(const platform::File& file);

// The new file of a save, which a rename is about to put at an archive's name: locked through
// a descriptor of its own, kept to the end of the process, before the rename, so that no other
// run can take the archive between the rename and the end of this one. The lock on the file
// that it replaces goes once that file has no name left. No lock (a read lock that someone
// took on the new file meanwhile, a file system without locks) fails nothing the save does.
platform::Result lock_new_file(const platform::File& file);

// A second descriptor of the archive file `id` that this process holds the lock through (open
// for reading and writing), so that the load reads the very file it locked without looking its
// name up again; false where it holds none.
bool duplicate_held(const platform::FileId& id, platform::File& copy);

// Lets go of every lock the process holds, as its end would: for an in-process driver that
// runs again in a fresh directory and counts what the last run left open.
void let_go_of_locks();

// What a run that could not take the lock says, having changed nothing: with the process and
// the user that hold it, where the system tells.
std::string refusal(const platform::Result& lock);
