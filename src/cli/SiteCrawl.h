// One site crawled as `webtk crawl URL` crawls it (its robots.txt, depth, page cap, delay, jobs), for
// the command itself and for the crawls of many sites at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "cli/CrawlPlan.h"
#include "cli/Interrupt.h"
#include "cli/Records.h"

// Pages fetched and records written, summed over the crawls that share it.
struct TCrawlTally {
  std::atomic<int64_t> Pages{0};
  std::atomic<int64_t> Records{0};
};

// Url as a start page that can be crawled: UTF-8 and http://; else a TCliError of bad usage.
std::u16string CrawlStartPage(const std::string& Url);

class TPrefetchPool;

// Crawls the site of Url as Plan says, handing its records to Sink. With a Tally, the crawl adds to it.
// With a Prefetch pool and a plan that allows it, the site's pages may be fetched ahead by the pool's
// helpers (SitePrefetch.h). Returns why the site gave nothing ("" when its start page was fetched, or
// when the crawl was interrupted); throws TCliError for an address that cannot be crawled.
std::string CrawlSite(const TCrawlPlan& Plan, const std::string& Url, TRecordSink& Sink, TInterruptWatch& Interrupt,
                      TAbortRegistry& Aborts, TCrawlTally* Tally, TPrefetchPool* Prefetch = nullptr);
