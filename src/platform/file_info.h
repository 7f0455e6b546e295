// What the system tells of a file (which file it is, its type, permissions, owner, links, size
// and times) in types of the platform layer's own, which each system it is built for fills.
#pragma once

#include <cstdint>

namespace platform {

// A place in a file, or a length.
using Offset = std::int64_t;
// The permission bits: 0777 for the owner, the group and others, and 07000 for set-user,
// set-group and sticky, with the values that every system gives them.
using Permissions = unsigned;
// The users and groups that own files and run processes.
using UserId = std::uint32_t;
using GroupId = std::uint32_t;
// Given to set_owner, they leave the owner or the group as it is.
inline constexpr UserId kSameUser = static_cast<UserId>(-1);
inline constexpr GroupId kSameGroup = static_cast<GroupId>(-1);

// Which file it is, among all that exist at the same time: its device and its number there.
// A number can be given again once its file is gone, so it tells files apart, never a file's
// history. This is the one comparison of two files' identities.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A moment as the file system keeps it, to the nanosecond where it does.
struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
  friend bool operator<(const FileTime& a, const FileTime& b) {
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
  }
};

enum class FileType {
  kRegular,
  kDirectory,
  kLink,
  kFifo,
  kCharacterDevice,
  kBlockDevice,
  kSocket,
  kOther,
};

struct FileInfo {
  FileId id;
  FileType type = FileType::kOther;
  Permissions permissions = 0;
  UserId owner = 0;
  GroupId group = 0;
  std::uint64_t links = 0;  // the names it has
  Offset size = 0;
  FileTime modified;  // its content last written
  FileTime changed;   // its content, or a name, owner or mode of it, last changed
  FileTime born;      // its creation, where the file system keeps it (`born_known`)
  bool born_known = false;
};

}  // namespace platform
