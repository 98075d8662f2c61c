#include "service/VisitCounter.h"

#include <iostream>

TVisitCounter::TVisitCounter(TLinkStore& AStore, std::chrono::milliseconds Interval)
    : Store(AStore), Flusher([this, Interval] { FlushLoop(Interval); }) {}

TVisitCounter::~TVisitCounter() {
  {
    std::lock_guard Lock(StopMutex);
    Stopping = true;
  }
  StopSignal.notify_all();
  Flusher.join();
  Flush();
}

void TVisitCounter::AddLocked(std::string_view Code, int64_t Day) {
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
    Taken.swap(Counts);
    Today = nullptr;
  }
  if (Taken.empty()) return;
  std::vector<TVisitCount> Batch;
  for (auto& [Day, OfDay] : Taken)
    for (auto& [Code, Count] : OfDay) Batch.push_back({Code, Count, Day});
  try {
    Store.AddVisits(Batch);
  } catch (const std::exception& Error) {
    std::cerr << "shortlink-service: visits not written, kept for the next try: " << Error.what() << "\n";
    std::lock_guard Lock(CountsMutex);
    for (auto& [Day, OfDay] : Taken)
      for (auto& [Code, Count] : OfDay) Counts[Day][Code] += Count;
  }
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
    if (Stopping) return;
    FlushAsked = false;
    Lock.unlock();
    Flush();
    Lock.lock();
  }
}
