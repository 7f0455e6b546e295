// What an archive name reaches: nothing, a link that leads nowhere yet, or a file known by its
// device, inode, size, modification time and status change time. Recorded at the load and looked
// at again before the save and once more at its last moment, just before the new content takes
// the file's place, so that the save replaces only the file it loaded.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/file_info.h"

struct Reached {
  bool present = false;  // something stood at the name: a file or a link
  bool file = false;     // the name led to an existing file, whose identity follows
  std::string target;    // where the name's links finally lead (the name itself if none)
  platform::FileId id;
  platform::Offset size = 0;
  platform::FileTime modified;
  platform::FileTime changed;  // a write, but also a new link, owner or mode, moves it
};

// What `name` reaches now.
Reached reached_by(const std::string& name);
// What the open file is now, whatever its name reaches.
Reached reached_by(const platform::File& file);

// Why the save must leave the name alone, or an empty text when what it reaches now is what it
// reached at the load (or nothing: a file removed during the run is made anew).
std::string changed_since(const Reached& loaded, const Reached& now);
