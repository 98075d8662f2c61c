// Watching a crawl while it runs (TMyHTML::SetCrawlObserver): the crawler asks before each page it
// fetches and tells after each page what that page added to the caller's lists. A program that shows
// progress, streams records, caps the pages, spaces its requests or obeys a site's robots rules does it
// here; the crawl's order and lists stay those of the crawl without an observer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class TStrings;

// The entries that one step of a crawl appended to one of the caller's lists: (*List)[First] up to
// (*List)[First + Count - 1]. Count is 0, and List null, for a list that the crawl was not given.
// The crawl appends only, so the entries stand at the end of the list; a list that files its entries
// elsewhere, or one list given for two kinds, makes these ranges meaningless.
struct TCrawlAdded {
  const TStrings* List = nullptr;
  int First = 0;
  int Count = 0;
};

// How the crawl fetched the page of a report.
struct TPageFetch {
  bool Asked = false;        // the page was asked for; false when it was skipped or not fetched at all
  int32_t Status = 0;        // the HTTP status of its final answer; 0 when none came
  std::string_view Failure;  // why a page asked for did not come; empty when it came
  size_t LinksLeftOut = 0;   // its links past TMyHTML::MaxLinksPerPage, not followed
};

// One report of a crawl.
struct TCrawlStep {
  std::u16string_view Page;      // the page's address as URLList records it (trimmed, as linked)
  std::u16string_view Location;  // where the page finally came from; empty when it was not received
  std::u16string_view Link;      // a contact link of the page that the second pass harvested; else empty
  int32_t Level = 0;             // the page's depth
  TCrawlAdded URLs, Emails, QQs, MSNs, Skypes;
  TPageFetch Fetch;              // of the page's own report (Link empty)
};

class TCrawlObserver {
public:
  virtual ~TCrawlObserver() = default;

  // Called right before the page at Address (trimmed, recorded in URLList already) is fetched at
  // depth Level. Answer false to skip it: the page is not fetched and the crawl goes on as after a
  // failed download of it. Called on the crawling thread.
  virtual bool BeforeFetch(std::u16string_view Address, int32_t Level) = 0;

  // Called after each page that the crawl recorded, fetched or not, with what its visit added (the
  // page itself, its new same-site links, the contacts in its text, the QQ links to other sites), and
  // again, with Link set, after each contact link of that page whose check in the second pass added
  // entries. Every entry that the crawl adds is reported exactly once, in the order added.
  virtual void AfterPage(const TCrawlStep& Step) = 0;
};
