#include "cli/SitePrefetch.h"

#include <algorithm>
#include <utility>

TSitePrefetch::TSitePrefetch(TPrefetchPool& APool, THttpCli& ACrawlClient, TAllowed AAllowed, TFetch AFetch)
    : Pool(APool), CrawlClient(ACrawlClient), Allowed(std::move(AAllowed)), Fetch(std::move(AFetch)) {}

void TSitePrefetch::Upcoming(const std::vector<std::u16string>& Addresses) {
  {
    const std::lock_guard<std::mutex> Guard(Mutex);
    Wanted = Addresses;
  }
  Pool.Wake();
}

bool TSitePrefetch::Take(const std::u16string& Address, TFetchedPage& Page) {
  std::unique_lock<std::mutex> Guard(Mutex);
  if (Held.find(Address) == Held.end()) return false;
  // While a helper fetches the page, the crawl's thread fetches another one to come, on its own
  // connection, which would stand idle otherwise.
  while (!Held.find(Address)->second.has_value()) {
    const std::optional<std::u16string> Other = ClaimLocked();
    if (!Other) {
      Delivered.wait(Guard);
      continue;
    }
    Guard.unlock();
    TFetchedPage Fetched;
    Fetch(CrawlClient, *Other, Fetched);
    Guard.lock();
    DeliverLocked(*Other, std::move(Fetched));
  }
  const auto Found = Held.find(Address);
  Page = std::move(*Found->second);
  HeldBytes -= Page.Body.Size();
  Held.erase(Found);
  return true;
}

std::optional<std::u16string> TSitePrefetch::Claim() {
  const std::lock_guard<std::mutex> Guard(Mutex);
  return ClaimLocked();
}

std::optional<std::u16string> TSitePrefetch::ClaimLocked() {
  if (Closed || Held.size() >= MaxHeld || HeldBytes >= MaxHeldBytes) return std::nullopt;
  // The crawl's next page is being fetched by the crawl itself.
  for (size_t I = 1; I < Wanted.size(); ++I) {
    const std::u16string& Address = Wanted[I];
    if (Held.count(Address) != 0 || !Allowed(Address)) continue;
    Held.emplace(Address, std::nullopt);
    ++Fetching;
    return Address;
  }
  return std::nullopt;
}

void TSitePrefetch::FetchAndDeliver(THttpCli& Client, const std::u16string& Address) {
  TFetchedPage Page;
  Fetch(Client, Address, Page);
  {
    const std::lock_guard<std::mutex> Guard(Mutex);
    DeliverLocked(Address, std::move(Page));
  }
  Delivered.notify_all();
}

void TSitePrefetch::DeliverLocked(const std::u16string& Address, TFetchedPage&& Page) {
  HeldBytes += Page.Body.Size();
  Held[Address] = std::move(Page);
  --Fetching;
}

void TSitePrefetch::Close() {
  std::unique_lock<std::mutex> Guard(Mutex);
  Closed = true;
  Delivered.wait(Guard, [&] { return Fetching == 0; });
  Held.clear();
}

void TPrefetchPool::Join(const std::shared_ptr<TSitePrefetch>& Site) {
  const std::lock_guard<std::mutex> Guard(Mutex);
  Sites.push_back(Site);
}

void TPrefetchPool::Leave(const TSitePrefetch* Site) {
  {
    const std::lock_guard<std::mutex> Guard(Mutex);
    Sites.erase(std::remove_if(Sites.begin(), Sites.end(), [Site](const auto& Joined) { return Joined.get() == Site; }),
                Sites.end());
  }
  Work.notify_all();
}

void TPrefetchPool::Wake() { Work.notify_all(); }

void TPrefetchPool::Help(THttpCli& Client, const std::function<bool()>& Done) {
  while (!Done()) {
    std::shared_ptr<TSitePrefetch> Site;
    std::optional<std::u16string> Address;
    {
      std::unique_lock<std::mutex> Guard(Mutex);
      for (size_t I = 0; I < Sites.size() && !Address; ++I) {
        const size_t At = (Turn + I) % Sites.size();
        Address = Sites[At]->Claim();
        if (Address) {
          Site = Sites[At];
          Turn = At + 1;
        }
      }
      if (!Address) {
        Work.wait_for(Guard, Poll);
        continue;
      }
    }
    // The site stays alive while its page is fetched, even once its crawl has ended.
    Site->FetchAndDeliver(Client, *Address);
  }
}
