// Large requests (batches of 100,000 addresses) use tens of megabytes for a moment: the body, its
// decoded text, the codes and the reply. Memory that goes back to the system has to be faulted in
// again page by page for the next batch, which can cost as much as the batch's own work; so the
// heap keeps what batches free while they come, and this gives it back once they have stopped for
// a while, so that a service that has gone quiet holds no more than it needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// How many large requests have begun and ended so far.
struct TLargeWork {
  uint64_t Begun = 0;
  uint64_t Ended = 0;
};

// The watcher's decision at each look: trim when a whole interval has passed since the last look
// in which no large request began, ended or was under way, and one has begun since the last trim.
class TTrimDecision {
public:
  explicit TTrimDecision(TLargeWork Start) : Seen(Start), TrimmedAt(Start.Begun) {}
  bool TrimNow(TLargeWork Now);

private:
  TLargeWork Seen;
  uint64_t TrimmedAt;  // what the heap held at the start is not this one's to give back
};

class TIdleMemoryTrimmer {
public:
  // Looks at Work every Quiet and calls Trim when TTrimDecision says so.
  TIdleMemoryTrimmer(std::function<TLargeWork()> Work, std::function<void()> Trim, std::chrono::milliseconds Quiet);
  ~TIdleMemoryTrimmer();
  TIdleMemoryTrimmer(const TIdleMemoryTrimmer&) = delete;
  TIdleMemoryTrimmer& operator=(const TIdleMemoryTrimmer&) = delete;

private:
  void Loop(std::chrono::milliseconds Quiet);

  const std::function<TLargeWork()> Work;
  const std::function<void()> Trim;
  TTrimDecision Decision;  // from what Work said at construction; then the watcher's own
  std::mutex StopMutex;
  std::condition_variable StopSignal;
  bool Stopping = false;
  std::thread Watcher;
};
