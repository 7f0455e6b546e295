// Replacing a file whole without ever leaving it half written: the new content goes to a
// temporary file beside the target, which is synced and renamed over it. Only when the
// directory takes no new file is the target rewritten in place, as a last resort.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/file.h"
#include "platform/result.h"

struct Replacement {
  std::string target;     // the file that receives the content, symbolic links followed
  std::string temporary;  // the file being written; empty when rewriting in place
  platform::File file;
  off_t written = 0;
  std::size_t buffered = 0;
  bool renamed = false;      // the new content is in place, whatever failed after
  platform::Result failure;  // the first failure; from then on nothing more is written
};

// Opens the file that will receive the new content of `name`. On failure nothing was created.
platform::Result begin_replacement(Replacement& replacement, const std::string& name);

// Adds bytes to the new content; they reach the file in large blocks.
void append(Replacement& replacement, const void* data, std::size_t size);

// Makes the new content the file's content, durably. On any failure the old content is kept
// (but for the in-place rewrite) and the temporary file is removed; when the failure came
// after the rename, `renamed` says that the new content is in place all the same.
platform::Result finish_replacement(Replacement& replacement);
