// webtk crawl -i: once no site of the list is left to start, the threads that crawled sites fetch
// pages ahead for the sites still running, so that the end of a list does not wait on its last few
// sites, each crawled one page at a time, while the other connections stand idle. A page fetched
// ahead is one that its site's crawl will visit; the crawl takes it in place of fetching it, so every
// site is still crawled, recorded and fetched exactly as alone (each page once). No more requests are
// in flight at once than --sites allows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "web/crawl/CrawlPrefetch.h"

class THttpCli;
class TPrefetchPool;

// The pages of one site's crawl fetched ahead: those the crawl said it visits next, claimed by
// helpers, and held until the crawl takes them. Thread-safe.
class TSitePrefetch {
public:
  // Allowed: whether a page may be fetched ahead (the site's robots rules as far as known). Fetch: one
  // page's download as the site's crawl would make it, on the given client. CrawlClient: the client
  // that the crawl's own thread fetches pages ahead with while it waits for one that a helper fetches.
  using TAllowed = std::function<bool(const std::u16string&)>;
  using TFetch = std::function<void(THttpCli&, const std::u16string&, TFetchedPage&)>;
  TSitePrefetch(TPrefetchPool& APool, THttpCli& ACrawlClient, TAllowed AAllowed, TFetch AFetch);

  // At most this many pages of a site are claimed or held at once, and no more are claimed while the
  // bodies held pass MaxHeldBytes.
  static constexpr size_t MaxHeld = 32;
  static constexpr int64_t MaxHeldBytes = int64_t(16) << 20;

  // The crawl's side (see TCrawlPrefetch).
  void Upcoming(const std::vector<std::u16string>& Addresses);
  bool Take(const std::u16string& Address, TFetchedPage& Page);

  // A helper's side: the next page to fetch (one the crawl visits later than its next), claimed, or
  // nothing; then the page fetched on Client, handed over to the crawl.
  std::optional<std::u16string> Claim();
  void FetchAndDeliver(THttpCli& Client, const std::u16string& Address);

  // The crawl has ended: nothing more is claimed, and the fetches under way are waited for, after which
  // Allowed and Fetch are not called again.
  void Close();

private:
  std::optional<std::u16string> ClaimLocked();
  void DeliverLocked(const std::u16string& Address, TFetchedPage&& Page);

  TPrefetchPool& Pool;
  THttpCli& CrawlClient;
  const TAllowed Allowed;
  const TFetch Fetch;
  std::mutex Mutex;
  std::condition_variable Delivered;
  bool Closed = false;
  size_t Fetching = 0;                 // claimed pages whose fetch runs
  int64_t HeldBytes = 0;               // of the bodies held
  std::vector<std::u16string> Wanted;  // the crawl's pages to come, its next one first
  // Claimed pages: empty while their fetch runs.
  std::unordered_map<std::u16string, std::optional<TFetchedPage>> Held;
};

// The sites whose crawls take pages fetched ahead, and the helpers that fetch them.
class TPrefetchPool {
public:
  void Join(const std::shared_ptr<TSitePrefetch>& Site);
  void Leave(const TSitePrefetch* Site);
  // A site has new pages to come, or the helpers' work may be over.
  void Wake();

  // Fetches pages ahead for the sites that joined, one at a time on Client, until Done answers true
  // (asked without any lock of the pool held, at least every Poll).
  void Help(THttpCli& Client, const std::function<bool()>& Done);

  static constexpr std::chrono::milliseconds Poll{50};

private:
  std::mutex Mutex;
  std::condition_variable Work;
  std::vector<std::shared_ptr<TSitePrefetch>> Sites;
  size_t Turn = 0;  // the site asked first next time, so that the helpers spread over the sites
};
