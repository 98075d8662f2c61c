// Pages fetched ahead of the depth-first crawl (CrawlWebPage) on connections that would otherwise stay
// idle. A crawl observer that can do so implements TCrawlPrefetch as well: the crawl then tells it,
// before each page it visits, the pages it will visit next, and takes a page fetched ahead in place of
// fetching it itself. Which pages are visited, in which order, and everything the crawl adds and
// reports stay as they are without it. Internal to the toolkit and its programs.
#pragma once

#include <string>
#include <vector>

#include "web/download/FetchedPage.h"

class TCrawlPrefetch {
public:
  virtual ~TCrawlPrefetch() = default;

  // The pages (as the crawl records them) that the crawl visits next, in its order, the next one first,
  // as far as they are known now: pages found later may come between them. Called on the crawling
  // thread before each page of the second passes.
  virtual void Upcoming(const std::vector<std::u16string>& Addresses) = 0;

  // Called on the crawling thread when the crawl is about to fetch Address (BeforeFetch allowed it).
  // True, with Page filled in, when Address was fetched ahead; a fetch ahead of it that is under way
  // is waited for. False: the crawl fetches the page itself.
  virtual bool TakeFetched(const std::u16string& Address, TFetchedPage& Page) = 0;
};
