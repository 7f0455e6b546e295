// vekarchive-csv backup and restore: both archive files copied into a directory under the
// archive's lock, and put back from there as new files renamed over the archive's.
#pragma once

#include <string>

namespace csv {

// Copies games.dat and prev.dat, as they are byte for byte, to `directory`, which must exist
// and may not be the archive's own: each copy is written to a temporary file there with the
// archive file's permission bits, ACL and attributes (its owner and group where the process
// may give them; the group's bits go where it may not), synced, read back and compared, then
// renamed over the copy of the same name. A missing archive file, an empty list, gives an
// empty copy. Returns the exit status.
int run_backup(const std::string& directory);

// Puts the copies in `directory` back: both are read first, and nothing changes unless both
// can be. Each goes to a new file beside its archive file, created exclusively, with the
// archive file's owner, group, permission bits, ACL and attributes, synced, read back and
// compared, and is renamed over it, so that the archive file is a new file that no mark or
// journal of the old one names. Returns the exit status.
int run_restore(const std::string& directory);

}  // namespace csv
