// Ctrl-C (SIGINT) and SIGTERM while a long command runs: instead of ending the process at once, they
// set a flag that the command polls, wake its waits, and call a hook that stops what is running (a
// download in progress), so that the command can wind down and keep what it has.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class TInterruptWatch {
public:
  // Blocks the two signals in this thread, and SIGUSR2, with which the destructor stops the waiting
  // thread (create the watch before any other thread, so that every thread inherits the block), and
  // starts the thread that waits for them. OnInterrupt runs in that
  // thread, once, when the first signal arrives.
  explicit TInterruptWatch(std::function<void()> AOnInterrupt);
  // Stops the waiting thread. The signals stay blocked: the program is about to end, and a second
  // Ctrl-C must not kill it while it writes out what it has.
  ~TInterruptWatch();
  TInterruptWatch(const TInterruptWatch&) = delete;
  TInterruptWatch& operator=(const TInterruptWatch&) = delete;

  // Ends the run at Deadline as a signal would, without counting as one: TimedOut turns true, waits
  // wake, and OnInterrupt runs (once, whichever comes first), stopping what is in flight.
  void StopAt(std::chrono::steady_clock::time_point Deadline);

  bool Interrupted() const { return FInterrupted.load(); }
  bool TimedOut() const { return FTimedOut.load(); }
  bool Stopped() const { return Interrupted() || TimedOut(); }
  // Waits for Duration, or less when a signal or the deadline comes first; false when stopped.
  bool Sleep(std::chrono::milliseconds Duration);

private:
  void Watch();
  // Sets Flag, wakes the waits and runs OnInterrupt, the last only the first time anything stops.
  void Stop(std::atomic<bool>& Flag);

  std::function<void()> OnInterrupt;
  std::atomic<bool> FInterrupted{false};
  std::atomic<bool> FTimedOut{false};
  std::atomic<bool> HookRan{false};
  std::atomic<std::chrono::steady_clock::rep> Deadline{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
  std::atomic<bool> Stopping{false};
  std::mutex Lock;
  std::condition_variable Woken;
  std::thread Watcher;
};

// How to stop what each running crawl has under way, for the interrupt hook: every crawl adds itself
// while it runs.
class TAbortRegistry {
public:
  // Calls every stop registered now.
  void AbortAll();

  // Registered for its lifetime.
  class TEntry {
  public:
    TEntry(TAbortRegistry& ARegistry, std::function<void()> Abort);
    ~TEntry();
    TEntry(const TEntry&) = delete;
    TEntry& operator=(const TEntry&) = delete;

  private:
    TAbortRegistry& Registry;
    int Key;
  };

private:
  std::mutex Lock;
  std::map<int, std::function<void()>> Stops;
  int NextKey = 0;
};
