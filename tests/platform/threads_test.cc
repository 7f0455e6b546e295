// Work split among threads: every part runs once, whether or not its thread can be had.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace {

// Counts how often each index is handed out while thread creation is made to fail, so a part whose
// thread is refused must still run, and run once; the second test bounds the number of usable
// cores.
TEST(InParallel, EveryPartRunsOnceWithOrWithoutItsThread) {
  for (std::size_t count : {0u, 1u, 2u, 5u, 16u, 21u}) {
    for (long refused : {0L, 1L, 3L}) {
      SCOPED_TRACE(testing::Message() << count << " parts, thread " << refused << " refused");
      platform::faults::thread = {refused, EAGAIN};
      std::vector<std::atomic<int>> runs(count);
      platform::in_parallel(count, [&](std::size_t i) { ++runs[i]; });
      // Disarmed before the checks, so the switch does not carry over.
      platform::faults::thread = {};
      for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(runs[i].load(), 1) << "part " << i;
    }
  }
}

TEST(UsableCores, AtLeastOneAndNoMoreThanTheMachineHas) {
  EXPECT_GE(platform::usable_cores(), 1u);
  EXPECT_LE(platform::usable_cores(), std::thread::hardware_concurrency());
}

}  // namespace
