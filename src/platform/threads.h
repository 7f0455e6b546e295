// Work split among threads, for the large files: how many cores the process may use, a run of
// independent parts, each on a thread of its own, joined before it returns; and a ticker, a
// thread that wakes at a steady pace beside a long work until it is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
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

// A thread beside a long work that calls a tick once a delay has passed from its start and
// every period after that, until it is stopped. A tick that has come due when the stop comes
// still runs, once, so that a work that outlasted the delay is always ticked, however late the
// thread was to wake. The ticker's thread is made where it starts: where the thread switch of
// faults.h strikes or the system refuses it, the ticker never ticks. Signals reach the thread as
// they reach its starter, so a ticker started while the ending signals are held has them held.
struct Ticker {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable woken;
  bool stopping = false;
};

// Starts the ticks of `tick` (which must not throw); the delay is faults::ticker_delay's where a
// test set it. False where no thread could be had.
template <typename Tick>
bool start_ticker(Ticker& ticker, std::chrono::milliseconds delay, std::chrono::milliseconds period,
                  const Tick& tick) {
  if (faults::ticker_delay_milliseconds >= 0)
    delay = std::chrono::milliseconds(faults::ticker_delay_milliseconds);
  ticker.stopping = false;
  if (faults::strikes(faults::thread)) return false;
  auto due = std::chrono::steady_clock::now() + delay;
  try {
    ticker.thread = std::thread([&ticker, tick, due, period]() mutable {
      std::unique_lock<std::mutex> lock(ticker.mutex);
      for (;;) {
        ticker.woken.wait_until(lock, due, [&ticker] { return ticker.stopping; });
        if (std::chrono::steady_clock::now() < due) return;  // stopped before the tick came due
        lock.unlock();
        tick();
        lock.lock();
        if (ticker.stopping) return;
        due = std::chrono::steady_clock::now() + period;
      }
    });
  } catch (const std::exception&) {  // no thread (std::system_error), or no memory for it
    return false;
  }
  return true;
}

// Stops the ticks and waits for the thread: no tick runs once this returns.
inline void stop_ticker(Ticker& ticker) {
  if (!ticker.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(ticker.mutex);
    ticker.stopping = true;
  }
  ticker.woken.notify_one();
  ticker.thread.join();
}

}  // namespace platform
