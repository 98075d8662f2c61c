#include "web/crawl/CrawlContext.h"

#include "platform/SysUtils.h"
#include "web/http/MultiFetch.h"

bool TCrawlBudget::Spent() const {
  // Start 0xFFFFFFF0 and now 0x10 give 32 ms.
  const uint32_t Elapsed = GetTickCount() - static_cast<uint32_t>(StartTime);
  return static_cast<int64_t>(Elapsed) > static_cast<int64_t>(Timeout);
}

TParallelAborts::TEntry::TEntry(TParallelAborts& ARegistry, TMultiFetch& Fetch, std::atomic<bool>& Abandoned)
    : Registry(ARegistry) {
  std::lock_guard<std::mutex> Lock(Registry.Mutex);
  Registry.Fetch = &Fetch;
  Registry.Abandoned = &Abandoned;
}

TParallelAborts::TEntry::~TEntry() {
  std::lock_guard<std::mutex> Lock(Registry.Mutex);
  Registry.Fetch = nullptr;
  Registry.Abandoned = nullptr;
}

void TParallelAborts::AbortAll() noexcept {
  try {
    std::lock_guard<std::mutex> Lock(Mutex);
    if (Abandoned != nullptr) Abandoned->store(true);
    if (Fetch != nullptr) Fetch->AbortAll();
  } catch (...) {
  }
}
