// What a crawl works with from the toolkit that runs it (TMyHTML::CrawlContext): the stream client
// whose requests it sends and the limits they go out with; the time budget; the observer; and the
// registry through which ForceAbort reaches the requests of a parallel crawl. The crawl of one page at
// a time and the parallel crawl take it the same way.
#pragma once

#include <atomic>
#include <mutex>

#include "web/crawl/CrawlBudget.h"
#include "web/http/HttpLimits.h"

class THttpCli;
class TCrawlObserver;
class TMultiFetch;

// The requests of the parallel crawl under way, for ForceAbort to stop from any thread.
class TParallelAborts {
public:
  // Registers Fetch, and the flag that tells the crawl's page work to read no more pages, for as
  // long as it lives.
  class TEntry {
  public:
    TEntry(TParallelAborts& ARegistry, TMultiFetch& Fetch, std::atomic<bool>& Abandoned);
    ~TEntry();
    TEntry(const TEntry&) = delete;
    TEntry& operator=(const TEntry&) = delete;

  private:
    TParallelAborts& Registry;
  };

  // Makes every registered request fail. Any thread; never throws.
  void AbortAll() noexcept;

private:
  std::mutex Mutex;
  TMultiFetch* Fetch = nullptr;  // guarded by Mutex
  std::atomic<bool>* Abandoned = nullptr;  // guarded by Mutex
};

struct TCrawlContext {
  THttpCli& Client;             // the toolkit's stream client
  // The toolkit's download limits (ApplyDownloadLimits, web/download/StreamClientDownload.h): read
  // afresh at every request of the depth-first crawl, once at the start of a parallel one.
  const THttpLimits& Limits;
  const TCrawlBudget& Budget;   // read afresh at every check: a budget set meanwhile counts at once
  TCrawlObserver* Observer;     // none: null
  int64_t MaxLinksPerPage;      // links of a page beyond this many are not followed; 0: no limit
  TParallelAborts& Aborts;
};
