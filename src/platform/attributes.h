// Extended attributes of an open file, and what makes a file itself rather than whatever later
// takes its inode: the marks a save sets on the file it rewrites, and the identity of a journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/result.h"

namespace platform {

// A file as it was made: its device and inode, and what tells it from a later file of the same
// inode, its birth time where the file system keeps one, else its inode generation.
struct Birth {
  enum Kind : std::uint32_t { kNone = 0, kBirthTime = 1, kGeneration = 2 };
  FileId id;
  Kind kind = kNone;
  std::int64_t seconds = 0;       // the birth time's seconds, or the generation
  std::uint32_t nanoseconds = 0;  // the birth time's nanoseconds
};
Result birth_of(const File& file, Birth& birth);
bool same_file(const Birth& one, const Birth& other);

// The attribute `name` of the open file; ENODATA when it has none of that name, ENOTSUP where
// its file system keeps no such attributes. Setting a "user." attribute takes the right to
// write the file.
Result set_attribute(const File& file, const std::string& name, const void* value,
                     std::size_t size);
Result get_attribute(const File& file, const std::string& name, void* value, std::size_t size,
                     std::size_t& got);
Result remove_attribute(const File& file, const std::string& name);
// Whether the failure says that the file system keeps no attribute of that kind.
bool no_attributes_here(const Result& result);

// Removes the file's access ACL, so that its permission bits alone say who may use it; a file
// that has none, or a file system without ACLs, is no failure.
Result remove_access_acl(const File& file);

// Sets the file's access and modification times to the system's time now, which takes the
// right to write it; only the file's owner can set another.
Result set_modified_now(const File& file);

}  // namespace platform
