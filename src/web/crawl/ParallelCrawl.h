// The crawl of a site with many pages in flight at once, for sites where every page waits on the
// network. It applies the page rules of TMyHTML::CrawlWebPage (same-site links by main name, resolved
// against the address the page finally came from; contact links harvested and not fetched; each
// page's text harvested; no page fetched twice, the start page apart; the time budget; the observer's
// veto and reports, on the calling thread) but visits the site breadth first: a page's depth is its
// shortest link distance from the start page.
//
// Without a depth limit it finds the same set of pages, e-mail addresses and contacts as
// CrawlWebPage, in another order (when the budget runs out, the pages in flight are still answered
// and harvested, with all their contact links). With a depth limit it may find more: the depth-first
// walk can reach a page first by a longer path and then not descend below it. To keep depths exact
// under a depth limit, a page of one level starts only once every page of the levels above it has
// been answered; without one, pages start as soon as there is room.
//
//   TStringList Pages, Emails;
//   TParallelCrawlOptions Options;
//   Options.Jobs = 8;
//   CrawlSiteInParallel(Html.CrawlContext(), u"http://www.example.com/", u"", {&Pages, &Emails}, 0, 0,
//                       Options);
#pragma once

#include <cstdint>
#include <string>

#include "web/crawl/CrawlContext.h"
#include "web/crawl/CrawlTargets.h"

struct TParallelCrawlOptions {
  int Jobs = 4;         // pages in flight at most (1 or more)
  int32_t DelayMs = 0;  // between the starts of two requests to the same host part
  // Threads that read the pages (decoding, harvest, links), at most Jobs: with 1 each page is read on
  // the calling thread as soon as it is answered; with more, beside the transfers, while the calling
  // thread keeps the frontier, the lists and the observer's calls to itself, adding each page's finds
  // in the order the pages were read (so the lists get the same entries in another order).
  int Threads = 1;
};

// CrawlWebPage's arguments, with what the toolkit lends its crawls (TMyHTML::CrawlContext), and
// Options. Every request goes out as the toolkit's stream client would send it, within the limits of
// its downloads (ApplyDownloadLimits); ForceAbort (any thread) makes every request in flight
// fail, and with several threads no page is read after it. The lists are only appended to; an
// exception that a harvest, a check or the observer throws ends the crawl and reaches the caller, the
// lists keeping what was added, except that with several threads a page whose reading throws is a page
// that failed ("the page could not be read: ..."), and the crawl goes on. Nothing happens without a
// page list.
void CrawlSiteInParallel(const TCrawlContext& Context, const std::u16string& CurURL, const std::u16string& CurRefere,
                         const TCrawlTargets& Targets, int32_t CurLevel, int32_t MaxLevel,
                         const TParallelCrawlOptions& Options);
