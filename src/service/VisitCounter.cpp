/*
 * Collects visits in memory by day and code, and moves them to the store from a background thread.
 * Flush takes the whole map at once and merges it back if the store throws. Locks are taken in the
 * order LimitedMutex, FlushMutex, CountsMutex; StopMutex guards the stop and flush requests and is
 * not held during a flush.
 */
#include "service/VisitCounter.h"

#include "service/ServiceLog.h"

TVisitCounter::TVisitCounter(TLinkStore& AStore, std::chrono::milliseconds Interval)
    : Store(AStore), Flusher([this, Interval] { FlushLoop(Interval); }) {}

TVisitCounter::~TVisitCounter() {
  if (Finished) return;
  {
    std::lock_guard Lock(StopMutex);
    Stopping = true;
  }
  StopSignal.notify_all();
  Flusher.join();
  Flush();
}

void TVisitCounter::AddLocked(std::string_view Code, int64_t Day) {
  // The cached pointer survives the insertion of other days, since std::map does not move its
  // nodes.
  if (!Today || Day != TodayDay) {
    Today = &Counts[Day];
    TodayDay = Day;
  }
  auto It = Today->find(Code);
  if (It != Today->end())
    ++It->second;
  else
    Today->emplace(std::string(Code), 1);
}

void TVisitCounter::Add(std::string_view Code, int64_t Day) {
  std::lock_guard Lock(CountsMutex);
  AddLocked(Code, Day);
}

bool TVisitCounter::AddWithin(std::string_view Code, int64_t Day, int64_t Limit,
                              const std::function<int64_t()>& StoredVisits) {
  std::lock_guard Limited(LimitedMutex);
  // No flush between reading the store and counting: its counts are either in the store or here.
  std::lock_guard NoFlush(FlushMutex);
  // With a limit of 10, 7 stored and 3 pending visits refuse the next one.
  if (StoredVisits() + Pending(Code) >= Limit) return false;
  Add(Code, Day);
  return true;
}

int64_t TVisitCounter::Pending(std::string_view Code) {
  std::lock_guard Lock(CountsMutex);
  int64_t Sum = 0;
  for (const auto& [Day, OfDay] : Counts)
    if (auto It = OfDay.find(Code); It != OfDay.end()) Sum += It->second;
  return Sum;
}

std::vector<TDayVisits> TVisitCounter::PendingByDay(std::string_view Code) {
  std::lock_guard Lock(CountsMutex);
  std::vector<TDayVisits> Days;
  for (const auto& [Day, OfDay] : Counts)
    if (auto It = OfDay.find(Code); It != OfDay.end()) Days.push_back({Day, It->second});
  return Days;
}

void TVisitCounter::Flush() {
  std::lock_guard FlushLock(FlushMutex);
  TCountsByDay Taken;
  {
    std::lock_guard Lock(CountsMutex);
    // After the swap new visits go into an empty map, so counting need not wait for the store.
    // Today pointed into the old map and must be reset under the same lock.
    Taken.swap(Counts);
    Today = nullptr;
  }
  if (Taken.empty()) return;
  std::vector<TVisitCount> Batch;
  int64_t Total = 0;
  for (auto& [Day, OfDay] : Taken)
    for (auto& [Code, Count] : OfDay) {
      Batch.push_back({Code, Count, Day});
      Total += Count;
    }
  Writing = Total;
  try {
    Store.AddVisits(Batch);
  } catch (const std::exception& Error) {
    TLogLine() << "shortlink-service: visits not written, kept for the next try: " << Error.what();
    std::lock_guard Lock(CountsMutex);
    // Added, not assigned: visits may have been counted during the failed write.
    for (auto& [Day, OfDay] : Taken)
      for (auto& [Code, Count] : OfDay) Counts[Day][Code] += Count;
  }
  Writing = 0;
}

int64_t TVisitCounter::FinishWithin(std::chrono::milliseconds Wait) {
  {
    std::lock_guard Lock(StopMutex);
    Stopping = true;
  }
  StopSignal.notify_all();
  // The last write runs on a thread of its own, so that this one can stop waiting for it.
  struct TDone {
    std::mutex Mutex;
    std::condition_variable Signal;
    bool Done = false;
  };
  // Shared with the finishing thread, which may still signal after this function has given up and
  // returned.
  auto Done = std::make_shared<TDone>();
  std::thread Finisher([this, Done] {
    Flusher.join();
    Flush();
    std::lock_guard Lock(Done->Mutex);
    Done->Done = true;
    Done->Signal.notify_all();
  });
  std::unique_lock Lock(Done->Mutex);
  const bool InTime = Done->Signal.wait_for(Lock, Wait, [&] { return Done->Done; });
  Lock.unlock();
  if (InTime)
    Finisher.join();
  else
    Finisher.detach();
  Finished = true;
  int64_t Unwritten = Writing;
  std::lock_guard CountsLock(CountsMutex);
  for (const auto& [Day, OfDay] : Counts)
    for (const auto& [Code, Count] : OfDay) Unwritten += Count;
  return Unwritten;
}

void TVisitCounter::FlushSoon() {
  {
    std::lock_guard Lock(StopMutex);
    FlushAsked = true;
  }
  StopSignal.notify_all();
}

void TVisitCounter::FlushLoop(std::chrono::milliseconds Interval) {
  std::unique_lock Lock(StopMutex);
  for (;;) {
    StopSignal.wait_for(Lock, Interval, [this] { return Stopping || FlushAsked; });
    // No flush here: whoever joins this thread does the last one.
    if (Stopping) return;
    FlushAsked = false;
    // Released for the write, so that FlushSoon and a stop request need not wait for a slow store.
    Lock.unlock();
    Flush();
    Lock.lock();
  }
}
