// Path helpers shared by the save and the listing: the parts of a name, and where a chain of
// symbolic links finally leads.
#pragma once

#include <string>

namespace platform {

// The directory part of a path ("." for a bare name) and the last part.
std::string directory_of(const std::string& path);
std::string base_of(const std::string& path);

// Follows the symbolic links that `path` is, to the name they finally lead to, which may not
// exist yet. False, with `failure` saying why, when a link cannot be read or the chain is too
// long.
bool follow_links(std::string& path, std::string& failure);

}  // namespace platform
