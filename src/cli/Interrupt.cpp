#include "cli/Interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace {

// SIGINT and SIGTERM, and SIGUSR2, which only the destructor sends, to the waiting thread, so that the
// program need not wait for the slice under way to end.
constexpr int StopSignal = SIGUSR2;

sigset_t WatchedSignals() {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGINT);
  sigaddset(&Set, SIGTERM);
  sigaddset(&Set, StopSignal);
  return Set;
}

}  // namespace

TInterruptWatch::TInterruptWatch(std::function<void()> AOnInterrupt) : OnInterrupt(std::move(AOnInterrupt)) {
  const sigset_t Set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
  Watcher = std::thread([this] { Watch(); });
}

TInterruptWatch::~TInterruptWatch() {
  Stopping.store(true);
  pthread_kill(Watcher.native_handle(), StopSignal);
  Watcher.join();
}

// Waits for a signal in slices of 100 ms, so that the destructor never waits longer than that, even
// should its stop signal be lost.
void TInterruptWatch::Watch() {
  const sigset_t Set = WatchedSignals();
  const timespec Slice{0, 100 * 1000 * 1000};
  while (!Stopping.load()) {
    const int Signal = sigtimedwait(&Set, nullptr, &Slice);
    if (!FTimedOut.load() && std::chrono::steady_clock::now().time_since_epoch().count() >= Deadline.load())
      Stop(FTimedOut);
    if (Signal < 0 || Signal == StopSignal) continue;  // the slice ran out, EINTR, or the destructor
    if (!FInterrupted.load()) Stop(FInterrupted);
  }
}

void TInterruptWatch::Stop(std::atomic<bool>& Flag) {
  {
    const std::lock_guard<std::mutex> Guard(Lock);
    Flag.store(true);
  }
  Woken.notify_all();
  if (!HookRan.exchange(true) && OnInterrupt) OnInterrupt();
}

void TInterruptWatch::StopAt(std::chrono::steady_clock::time_point At) { Deadline.store(At.time_since_epoch().count()); }

bool TInterruptWatch::Sleep(std::chrono::milliseconds Duration) {
  std::unique_lock<std::mutex> Guard(Lock);
  return !Woken.wait_for(Guard, Duration, [this] { return Stopped(); });
}

void TAbortRegistry::AbortAll() {
  const std::lock_guard<std::mutex> Guard(Lock);
  for (const auto& [Key, Stop] : Stops) Stop();
}

TAbortRegistry::TEntry::TEntry(TAbortRegistry& ARegistry, std::function<void()> Abort) : Registry(ARegistry) {
  const std::lock_guard<std::mutex> Guard(Registry.Lock);
  Key = Registry.NextKey++;
  Registry.Stops.emplace(Key, std::move(Abort));
}

TAbortRegistry::TEntry::~TEntry() {
  const std::lock_guard<std::mutex> Guard(Registry.Lock);
  Registry.Stops.erase(Key);
}
