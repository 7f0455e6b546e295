// Work split among threads, for the large files: how many cores the process may use, and a run
// of independent parts, each on a thread of its own, joined before it returns.
#pragma once

#include <cstddef>
#include <exception>
#include <thread>

#include "platform/faults.h"

namespace platform {

// No run takes more threads than this, whatever the machine has.
inline constexpr std::size_t kMaxThreads = 16;

// The cores that the process may run on (its affinity, as taskset leaves it), at least 1.
std::size_t usable_cores();

// Runs work(i) for every i below `count`, each part from 1 to kMaxThreads - 1 on a thread of its
// own and the others on the calling thread, and returns when all are done. A part whose thread
// cannot be had (the system refuses it, or the fault switch of thread creations strikes, on
// the calling thread and in order) runs on the calling thread, after part 0. `work` must not
// throw.
template <typename Work>
void in_parallel(std::size_t count, const Work& work) {
  std::thread helpers[kMaxThreads];  // a part whose thread was refused has none to join
  for (std::size_t i = 1; i < count && i < kMaxThreads; ++i) {
    if (faults::strikes(faults::thread)) continue;
    try {
      helpers[i] = std::thread([&work, i] { work(i); });
    } catch (const std::exception&) {  // no thread (std::system_error), or no memory for it
    }
  }
  if (count > 0) work(0);
  for (std::size_t i = 1; i < count; ++i) {
    if (i >= kMaxThreads || !helpers[i].joinable()) work(i);
  }
  for (std::thread& helper : helpers) {
    if (helper.joinable()) helper.join();
  }
}

}  // namespace platform
