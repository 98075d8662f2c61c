/*
 * A background thread wakes every Quiet, hands the counters from Work to TTrimDecision and calls
 * Trim when that agrees, until the destructor sets Stopping, wakes the thread and joins it.
 */
#include "service/IdleMemoryTrimmer.h"

bool TTrimDecision::TrimNow(TLargeWork Now) {
  const bool Quietened = Now.Begun == Seen.Begun && Now.Ended == Seen.Ended && Now.Ended == Now.Begun;
  Seen = Now;
  // With 5 begun and 5 ended at two looks running, the second trims; a third does not, as
  // TrimmedAt is then 5.
  if (!Quietened || TrimmedAt == Now.Begun) return false;
  TrimmedAt = Now.Begun;
  return true;
}

TIdleMemoryTrimmer::TIdleMemoryTrimmer(std::function<TLargeWork()> AWork, std::function<void()> ATrim,
                                       std::chrono::milliseconds Quiet)
    : Work(std::move(AWork)), Trim(std::move(ATrim)), Decision(Work()), Watcher([this, Quiet] { Loop(Quiet); }) {}

TIdleMemoryTrimmer::~TIdleMemoryTrimmer() {
  {
    std::lock_guard Lock(StopMutex);
    Stopping = true;
  }
  StopSignal.notify_all();
  Watcher.join();
}

void TIdleMemoryTrimmer::Loop(std::chrono::milliseconds Quiet) {
  std::unique_lock Lock(StopMutex);
  while (!StopSignal.wait_for(Lock, Quiet, [this] { return Stopping; })) {
    if (!Decision.TrimNow(Work())) continue;
    // Trim runs unlocked, so the destructor can set Stopping meanwhile; its join still waits for
    // Trim to return.
    Lock.unlock();
    Trim();
    Lock.lock();
  }
}
