// Work split among threads: every part runs once, whether or not its thread can be had. The
// ticker: nothing before its delay, a tick owed at the stop, none after it.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

namespace {

// Runs the thread helpers with and without the threads they ask for, and the ticker against short
// real sleeps. Refusals and the ticker's delay are set through global switches in
// platform::faults, which have to be put back before the next case. Runs and ticks are counted in
// atomics, since other threads may add to them.
TEST(InParallel, EveryPartRunsOnceWithOrWithoutItsThread) {
  for (std::size_t count : {0u, 1u, 2u, 5u, 16u, 21u}) {
    for (long refused : {0L, 1L, 3L}) {
      SCOPED_TRACE(testing::Message() << count << " parts, thread " << refused << " refused");
      // Counts thread starts from 1, so 3 refuses the third and 0 refuses none.
      platform::faults::thread = {refused, EAGAIN};
      std::vector<std::atomic<int>> runs(count);
      platform::in_parallel(count, [&](std::size_t i) { ++runs[i]; });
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

using std::chrono::milliseconds;

TEST(Ticker, TicksOnlyOnceItsDelayHasPassedAndNeverAfterItsStop) {
  struct Case {
    const char* name;
    long delay_ms;
    long period_ms;
    // -1 keeps the delay passed to start_ticker; the last case's 0 replaces its 10000.
    long test_delay_ms;  // faults::ticker_delay_milliseconds
    long run_ms;         // how long the work runs before the stop
    int least, most;     // ticks
  };
  // The bounds leave room for scheduling: 300 ms at a 10 ms period is about 30 ticks, and 3 to 40
  // pass.
  const Case cases[] = {
      {"a work shorter than the delay", 10000, 10, -1, 20, 0, 0},
      {"a work that outlasts it, stopped before it ticked", 0, 10000, -1, 0, 1, 1},
      {"ticks every period", 0, 10, -1, 300, 3, 40},
      {"the tests' delay in place of the starter's", 10000, 10000, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::faults::ticker_delay_milliseconds = c.test_delay_ms;
    platform::Ticker ticker;
    std::atomic<int> ticks{0};
    ASSERT_TRUE(platform::start_ticker(ticker, milliseconds(c.delay_ms), milliseconds(c.period_ms),
                                       [&ticks] { ++ticks; }));
    std::this_thread::sleep_for(milliseconds(c.run_ms));
    // The callback holds ticks by reference, so the ticker must stop before ticks goes out of
    // scope.
    platform::stop_ticker(ticker);
    int at_stop = ticks.load();
    EXPECT_GE(at_stop, c.least);
    EXPECT_LE(at_stop, c.most);
    // Three times the shortest period, so that a late tick would show.
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(ticks.load(), at_stop) << "a tick after the stop";
    platform::faults::ticker_delay_milliseconds = -1;
  }
}

TEST(Ticker, WithoutItsThreadItNeverTicks) {
  platform::faults::thread = {1, EAGAIN};
  platform::Ticker ticker;
  std::atomic<int> ticks{0};
  EXPECT_FALSE(
      platform::start_ticker(ticker, milliseconds(0), milliseconds(1), [&ticks] { ++ticks; }));
  platform::faults::thread = {};
  platform::stop_ticker(ticker);
  EXPECT_EQ(ticks.load(), 0);
}

}  // namespace
