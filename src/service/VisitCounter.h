// Visits are counted in memory, where a redirect costs no write, and written to the store in one
// batch at least once a second and when the service stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "service/storage/LinkStore.h"

class TVisitCounter {
public:
  // Starts the thread that flushes every Interval.
  explicit TVisitCounter(TLinkStore& AStore, std::chrono::milliseconds Interval = std::chrono::seconds(1));
  // Stops the thread and writes what is left.
  ~TVisitCounter();
  TVisitCounter(const TVisitCounter&) = delete;
  TVisitCounter& operator=(const TVisitCounter&) = delete;

  void Add(std::string_view Code);
  // Visits of Code counted but not yet written.
  int64_t Pending(std::string_view Code);
  // Writes the counts now. A failed write keeps them for the next flush.
  void Flush();
  // Has the flushing thread write the counts now, without waiting for it (for a thread that must
  // not wait on the store).
  void FlushSoon();

private:
  void FlushLoop(std::chrono::milliseconds Interval);

  // Looks codes up as they come (string_view), so that counting a visit allocates nothing.
  struct TCodeHash {
    using is_transparent = void;
    size_t operator()(std::string_view Code) const { return std::hash<std::string_view>{}(Code); }
  };
  using TCounts = std::unordered_map<std::string, int64_t, TCodeHash, std::equal_to<>>;

  TLinkStore& Store;
  std::mutex CountsMutex;
  TCounts Counts;
  std::mutex FlushMutex;  // one flush at a time, so that counts kept after a failure are not doubled
  std::mutex StopMutex;
  std::condition_variable StopSignal;
  bool Stopping = false;
  bool FlushAsked = false;
  std::thread Flusher;
};
