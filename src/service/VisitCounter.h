// Visits are counted in memory, where a redirect costs no write, and written to the store in one
// batch at least once a second and when the service stops. Each visit is counted on its UTC day,
// which the caller gives, so that the store keeps visits per day beside each link's total.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/storage/LinkStore.h"

class TVisitCounter {
public:
  // Starts the thread that flushes every Interval.
  explicit TVisitCounter(TLinkStore& AStore, std::chrono::milliseconds Interval = std::chrono::seconds(1));
  // Stops the thread and writes what is left (unless FinishWithin did).
  ~TVisitCounter();
  TVisitCounter(const TVisitCounter&) = delete;
  TVisitCounter& operator=(const TVisitCounter&) = delete;

  // Counts a visit of Code on Day (days since 1970, UTC).
  void Add(std::string_view Code, int64_t Day);
  // Counts a visit of a link that serves Limit visits in all, unless they are used up: the store's
  // count (StoredVisits, which reads it now: every instance's written visits) and this counter's
  // own unwritten ones together. False, and nothing counted, when they are. Such visits are
  // counted one at a time and never while a flush is writing, so that within one process the
  // limit is exact; other processes' visits count once they are written.
  bool AddWithin(std::string_view Code, int64_t Day, int64_t Limit, const std::function<int64_t()>& StoredVisits);
  // Visits of Code counted but not yet written.
  int64_t Pending(std::string_view Code);
  // The same per day, in order of days.
  std::vector<TDayVisits> PendingByDay(std::string_view Code);
  // Writes the counts now. A failed write keeps them for the next flush.
  void Flush();
  // Has the flushing thread write the counts now, without waiting for it (for a thread that must
  // not wait on the store).
  void FlushSoon();
  // Stops the flushing thread and writes what is left, waiting for that at most Wait (a store
  // that does not answer must not hold the stop). Gives the visits not written: 0 when all are.
  // When the write did not end within Wait, it goes on on a thread of its own and the counter
  // must not be destroyed: the process is to end without running its destructors.
  int64_t FinishWithin(std::chrono::milliseconds Wait);

private:
  void FlushLoop(std::chrono::milliseconds Interval);

  // Looks codes up as they come (string_view), so that counting a visit allocates nothing.
  struct TCodeHash {
    using is_transparent = void;
    size_t operator()(std::string_view Code) const { return std::hash<std::string_view>{}(Code); }
  };
  using TCounts = std::unordered_map<std::string, int64_t, TCodeHash, std::equal_to<>>;
  using TCountsByDay = std::map<int64_t, TCounts>;

  void AddLocked(std::string_view Code, int64_t Day);

  TLinkStore& Store;
  std::mutex CountsMutex;
  TCountsByDay Counts;
  // The counts of the day that visits come on, in Counts: found without a search of the days.
  TCounts* Today = nullptr;
  int64_t TodayDay = 0;
  std::mutex FlushMutex;  // one flush at a time, so that counts kept after a failure are not doubled
  std::mutex LimitedMutex;  // visits of limited links, one at a time
  std::mutex StopMutex;
  std::condition_variable StopSignal;
  bool Stopping = false;
  bool FlushAsked = false;
  bool Finished = false;
  std::atomic<int64_t> Writing{0};  // visits taken by the flush that is writing them now
  std::thread Flusher;
};
