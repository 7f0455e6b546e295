// One run per archive: an exclusive advisory lock on the directory of the archive, and on the
// directory where each archive name's links lead, held until the process ends and released by
// the system if it dies, so that no lock file is ever left to clean up. vekarchive-csv takes
// the same lock.
#pragma once

#include <string>

#include "platform/result.h"

// Takes the lock for the archive names, relative to the current directory. Fails with
// EWOULDBLOCK when another run holds it; a file system that offers no locks is no failure (the
// run goes on without one). A process that calls it again keeps what it holds already, whether
// that call succeeds or is refused.
platform::Result lock_archive(const char* const* names, int count);

// What a run that could not take the lock says, having changed nothing: with the process and
// the user that hold it, where the system tells (/proc/locks).
std::string refusal(const platform::Result& lock);
