#include "service/VisitCounter.h"

#include <iostream>
#include <vector>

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

void TVisitCounter::Add(std::string_view Code) {
  std::lock_guard Lock(CountsMutex);
  auto It = Counts.find(Code);
  if (It != Counts.end())
    ++It->second;
  else
    Counts.emplace(std::string(Code), 1);
}

int64_t TVisitCounter::Pending(std::string_view Code) {
  std::lock_guard Lock(CountsMutex);
  auto It = Counts.find(Code);
  return It == Counts.end() ? 0 : It->second;
}

void TVisitCounter::Flush() {
  std::lock_guard FlushLock(FlushMutex);
  TCounts Taken;
  {
    std::lock_guard Lock(CountsMutex);
    Taken.swap(Counts);
  }
  if (Taken.empty()) return;
  std::vector<TVisitCount> Batch;
  Batch.reserve(Taken.size());
  for (auto& [Code, Count] : Taken) Batch.push_back({Code, Count});
  try {
    Store.AddVisits(Batch);
  } catch (const std::exception& Error) {
    std::cerr << "shortlink-service: visits not written, kept for the next try: " << Error.what() << "\n";
    std::lock_guard Lock(CountsMutex);
    for (auto& [Code, Count] : Taken) Counts[Code] += Count;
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
