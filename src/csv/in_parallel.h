// How vekarchive-csv splits the work on a large file among threads: the parts run through the
// platform layer's in_parallel, the one way the programs start threads.
#pragma once

#include <algorithm>
#include <cstddef>

#include "platform/threads.h"

namespace csv {

// How many threads a large piece of work is split among: the cores the process may use (as
// taskset leaves them), up to 8.
inline std::size_t parallel_parts() {
  return std::clamp<std::size_t>(platform::usable_cores(), 1, 8);
}

using platform::in_parallel;

}  // namespace csv
