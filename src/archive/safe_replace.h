// Replacing a file whole without ever leaving it half written: the new content goes to a
// temporary file beside the target, which is synced and renamed over it. Only when the
// directory takes no new file is the target rewritten in place, as a last resort.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

struct Replacement {
  std::string target;     // the file that receives the content, symbolic links followed
  std::string temporary;  // the file being written; empty when rewriting in place
  int fd = -1;
  off_t written = 0;
  std::size_t buffered = 0;
  bool renamed = false;  // the new content is in place, whatever failed after
  std::string failure;   // the first failure, in words; empty while all is well
};

// Opens the file that will receive the new content of `name`. On failure, `failure` says why
// and nothing was created.
bool begin_replacement(Replacement& replacement, const char* name);

// Adds bytes to the new content; they reach the file in large blocks.
void append(Replacement& replacement, const void* data, std::size_t size);

// Makes the new content the file's content, durably. On any failure the old content is kept
// (but for the in-place rewrite), the temporary file is removed and `failure` says why.
bool finish_replacement(Replacement& replacement);
