// A list of sites to crawl: one start page a line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cli/SiteCrawl.h"

// The start pages of a list, in its order: each line trimmed of blanks, blank lines and lines that
// begin with "#" left out, and a start page that came before left out too.
std::vector<std::string> ParseSiteList(std::string_view Text);

// The start pages of the list in a file, or on standard input for "-" (up to 256 MiB). A list
// without any is bad usage.
std::vector<std::string> ReadSiteList(const std::string& Source);

// A line of a list as a toolkit text; one that is not UTF-8 (it fails its crawl) is read in the code
// page that such bytes most likely are in.
std::u16string LineText(const std::string& Line);

// Crawls one site of a list as CrawlSite does; a site that fails (its start page, an address that
// cannot be crawled, the time limit) gets one record of kind site with the reason, which is given
// back ("" for a site that did not fail).
std::string CrawlListedSite(const TCrawlOptions& Options, const std::string& Url, TRecordSink& Sink, TInterruptWatch& Interrupt,
                     TAbortRegistry& Aborts, TCrawlTally& Tally, TPrefetchPool* Prefetch = nullptr);

// Sites done, running and left (Left below 0: not known), pages, records and time: one line on
// standard error when it is a terminal, rewritten in place.
void ShowSitesProgress(int64_t Done, int64_t Running, int64_t Left, const TCrawlTally& Tally,
                       std::chrono::steady_clock::time_point Began, bool Final);
