// Path helpers shared by the save and the listing: the parts of a name, where a chain of
// symbolic links finally leads, and whether two names reach one file.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The name as the system compares the names of a directory's entries: as it is on POSIX, in
// one case on Windows, where GAMES.DAT is games.dat. Two names are one where these are equal.
std::string folded_name(std::string_view name);

// The directory part of a path ("." for a bare name) and the last part. On Windows a '\'
// parts a path as a '/' does, and a drive's "D:" is a directory part.
std::string directory_of(const std::string& path);
std::string base_of(const std::string& path);

// Whether a path starts at a root ("/"; on Windows also "\" or "D:\"), so that it names the
// same file from any directory.
bool is_absolute(const std::string& path);
// The path up to its last part, with the separator before that part ("" for a bare name):
// what a relative link target is read against.
std::string leading_part(const std::string& path);

// Follows the symbolic links that `path` is, to the name they finally lead to, which may not
// exist yet. Fails when a link cannot be read or the chain is too long.
Result follow_links(std::string& path);

// Whether two names reach one file: the same file where either exists (through any path or
// link), else the same entry of the same directory, so that a link to a file not made yet is
// known by the entry that creating it would make.
bool same_file(const std::string& name_a, const std::string& name_b);

}  // namespace platform
