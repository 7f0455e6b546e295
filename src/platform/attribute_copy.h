// The access ACL and the extended attributes of a file, given to the new file that takes its
// place (a save's temporary file, a backup's copy, a restored file), through descriptors.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/result.h"

namespace platform {

// Opens `path`, links not followed, for reading its attributes and bytes, without waiting on a
// FIFO. Its own fault switch (faults::attribute_copy) covers it, so that the opens that the other
// switches count stay as they were.
Result open_original(const std::string& path, File& file);

// Makes the access ACL (system.posix_acl_access) and the extended attributes of `to` those of
// `from`: every user.* attribute but the program's own marks (user.vekarchive.*), which belong
// to one file and never travel; security.* where the process may set them; nothing of trusted.*
// or of the rest of system.*. An access ACL that `to` inherited from its directory's default
// ACL gives way to `from`'s, or goes where `from` has none, so that nobody may reach the new
// file who could not reach the old one. A failure leaves `to` with part of them: its caller
// gives the file up.
//
// Setting the ACL sets the group bits of the mode (they are its mask) and the owner's and
// others' bits: the caller sets the mode after it, which leaves an ACL that matched the old
// mode as it was, and restores the set-id bits that a change of owner clears.
Result copy_attributes(const File& from, const File& to);

}  // namespace platform
