/*
 * Checks a crawl's elapsed time and guards the one registered fetch that other threads may abort.
 */
#include "web/crawl/CrawlContext.h"

#include "platform/SysUtils.h"
#include "web/http/MultiFetch.h"

bool TCrawlBudget::Spent() const {
  // Start 0xFFFFFFF0 and now 0x10 give 32 ms.
  const uint32_t Elapsed = GetTickCount() - static_cast<uint32_t>(StartTime);
  return static_cast<int64_t>(Elapsed) > static_cast<int64_t>(Timeout);
}

TParallelAborts::TEntry::TEntry(TParallelAborts& ARegistry, TMultiFetch& Fetch) : Registry(ARegistry) {
  std::lock_guard<std::mutex> Lock(Registry.Mutex);
  Registry.Fetch = &Fetch;
}

TParallelAborts::TEntry::~TEntry() {
  // Waits for an AbortAll under way, so the fetch must outlive this entry.
  std::lock_guard<std::mutex> Lock(Registry.Mutex);
  Registry.Fetch = nullptr;
}

void TParallelAborts::AbortAll() noexcept {
  try {
    std::lock_guard<std::mutex> Lock(Mutex);
    if (Fetch != nullptr) Fetch->AbortAll();
  } catch (...) {
  }
}
