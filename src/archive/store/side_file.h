// Files of their own that are left beside an archive file: the list of a save that may not
// replace it, the copy of a file as it was before a check mends it. Their names end in a
// random part, so that nobody can take them in advance.
#pragma once

#include <string>

#include "archive/store/safe_replace.h"
#include "platform/file.h"
#include "platform/result.h"

// Opens a new file beside `name`, named `name` + `mark` + the date and time + "-" + a random
// part ("games.dat.unsaved-20261223-134501-k2m7xqaf"), created exclusively and never through
// a link. A name that is taken, by anything, is passed over for another random part, a
// bounded number of times. `replacement.target` names the file, or the last name tried.
platform::Result begin_side_file(Replacement& replacement, const std::string& name,
                                 const char* mark);

// Copies the bytes of `original`, the open file of `name`, to a side file of `mark` with its
// permission bits (the group's only where the copy can have its group), synced with its
// directory. `copy` names it, or the name that could not be made; on failure nothing stays.
platform::Result keep_copy(const platform::File& original, const std::string& name,
                           const char* mark, std::string& copy);

// Gives `original`, the open file of `name`, a second name of `mark` beside it, a hard link, for
// a save that replaces the file by a rename: the old file itself then stays under that name,
// with its bytes, owner, mode and times, and nothing is copied. `kept` names it, or the last name
// tried; on failure nothing stays.
platform::Result keep_original(const platform::File& original, const std::string& name,
                               const char* mark, std::string& kept);
