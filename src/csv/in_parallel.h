// Work split in independent parts, each on a thread of its own, for the large files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace csv {

// How many threads a large piece of work is split among: the machine's, up to 8.
inline std::size_t parallel_parts() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Runs work(i) for every i below `count`, 0 on the calling thread and each other on a thread of
// its own, and returns when all are done. Parts whose thread cannot be had run on the calling
// thread too, after part 0. `work` must not throw.
template <typename Work>
void in_parallel(std::size_t count, const Work& work) {
  std::vector<std::thread> helpers;
  helpers.reserve(count);
  std::size_t started = 1;
  try {
    for (; started < count; ++started)
      helpers.emplace_back([&work, started] { work(started); });
  } catch (const std::system_error&) {
  }
  if (count > 0) work(0);
  for (std::size_t i = started; i < count; ++i)
    work(i);
  for (std::thread& helper : helpers)
    helper.join();
}

}  // namespace csv
