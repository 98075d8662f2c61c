// The page rules that every crawl of a site applies, whatever order it fetches its pages in: which
// links of a page are new pages of the same site, what a page's text and its contact links add to the
// caller's lists, whether the time budget is spent, and what the observer is told after each page.
// Internal to src/web.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "web/crawl/CrawlObserver.h"
#include "web/crawl/CrawlTargets.h"
#include "web/download/BodyDecoding.h"
#include "web/harvest/HarvestLines.h"

class TStrings;
struct TCrawlBudget;

// The depth of a descent: one more, wrapping like the 32-bit integer it is.
int32_t NextCrawlLevel(int32_t Level);

// Empties the page text that a crawl keeps from page to page, and gives its memory back when a large
// page left it large, so that one huge page is not held for the rest of the crawl.
void ClearPageText(std::u16string& Text);
// The same for a text that a decoding overwrites next (DecodeResponseBodyForHarvest): it keeps its
// size, so that the decoding zero-fills only where the new page is longer.
void ReusePageText(std::u16string& Text);

// Where a link of a page leads, as the first pass over the page's links sorts them.
enum class TLinkSort : uint8_t {
  OtherScheme,  // not http(s): never a page; a contact link, or nothing
  SameSite,     // a page of the crawl's site (same main name as the page it is on)
  SameSiteSeen, // the same, and a page of the crawl read before had it, which records it (TRecordedLinks)

  OtherSite,    // another site's, or empty
  OtherSiteQQ,  // another site's, and a QQ contact link, which is harvested
  Unsorted,     // its test failed (an exception): left where it stands
};

// What one page's text gives, read without the caller's lists (TPageReader), for TCrawlRules::Add to
// add to them.
struct TPageFinds {
  bool Blank = true;                 // the text was empty or blank: the page gives nothing
  std::vector<std::u16string> Links; // as collected (a, frame, area), trimmed, an http(s) link cut before "#"
  std::vector<TLinkSort> Sorts;      // of each link
  std::vector<uint64_t> Hashes;      // of each link, as the standard page list hashes it (FoldedHash)
  size_t LinksLeftOut = 0;           // past the crawl's MaxLinksPerPage, not collected
  std::vector<std::u16string> Emails;  // of the text as decoded, each once, in the order found
  // QQ, MSN and Skype contacts of the text as decoded, each once, in the order found.
  std::array<std::vector<std::u16string>, 3> Contacts;
};

// The same-site links of the pages read so far in one crawl (at most MaxLinks of them), shared by the
// threads that read its pages. A page that has a link adds it to the page list when its finds are added
// (TCrawlRules::Add), so a page read later drops the link without asking the list. Thread-safe.
class TRecordedLinks {
public:
  // Whether Link (whose FoldedHash is Hash) was recorded.
  bool Holds(const std::u16string& Link, uint64_t Hash) const;
  void Record(const std::u16string& Link, uint64_t Hash);

  static constexpr size_t MaxLinks = size_t{1} << 16;

private:
  static constexpr size_t ShardCount = 16;  // so that the threads seldom wait for one another
  struct TShard {
    mutable std::mutex Mutex;
    // By the hash that the reader has worked out already, so that a lookup hashes nothing again.
    std::unordered_multimap<uint64_t, std::u16string> Links;
  };
  const TShard& ShardOf(uint64_t Hash) const { return Shards[(Hash >> 32) % ShardCount]; }
  TShard& ShardOf(uint64_t Hash) { return Shards[(Hash >> 32) % ShardCount]; }

  std::array<TShard, ShardCount> Shards;
  std::atomic<size_t> Count{0};
};

// Reads pages: their e-mail addresses, contacts and links, resolved and sorted. It keeps buffers and
// the main names it has worked out from page to page, so each thread that reads pages has its own.
class TPageReader {
public:
  // MaxLinksPerPage: links of a page collected at most (0: all). Targets: the kinds read are those
  // whose list is there (the lists themselves are not touched).
  // Recorded: the links of the crawl's pages read so far, shared by the crawl's readers on several
  // threads; none for the one reader of a crawl on one thread, which the page list answers as fast.
  TPageReader(int64_t AMaxLinksPerPage, const TCrawlTargets& Targets, TRecordedLinks* ARecorded);

  // Takes a page's text as DecodeResponseBodyForHarvest left it: reads its e-mail addresses and its
  // QQ, MSN and Skype contacts (line breaks separate words in the text as decoded), prepares it for
  // the link harvesters in place, so that no page is held twice, finds the lines that they examine in
  // one walk for all, and then its links, resolved against PageURL (the address the page finally came
  // from). Stop,
  // when given, is looked at between the steps: once it is set, the page is left blank, so that a
  // crawl that was stopped does not wait for the rest of a long page.
  void Read(std::u16string& Text, THarvestPreparation How, const std::u16string& PageURL, TPageFinds& Finds,
            const std::atomic<bool>* Stop = nullptr);

private:
  // The main name of an address, by its host part: GetDomainMainName reads nothing of an address
  // but its host part, so its answer for one address holds for every address with that host part.
  const std::u16string& MainNameOf(const std::u16string& Address);
  void SortLinks(const std::u16string& PageURL, TPageFinds& Finds);
  // Records the page's new same-site links, once the page has been read to its end.
  void Remember(const TPageFinds& Finds);

  struct THostHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view Host) const { return std::hash<std::u16string_view>()(Host); }
  };

  const int64_t MaxLinksPerPage;
  const bool Emails;
  const std::array<bool, 3> Contacts;  // QQ, MSN, Skype
  std::unordered_map<std::u16string, std::u16string, THostHash, std::equal_to<>> MainNames;
  std::unordered_set<std::u16string> Seen;  // of the kind being read
  TRecordedLinks* Recorded;
  std::array<std::unordered_set<std::u16string>, 3> SeenContacts;  // QQ, MSN, Skype, read in one walk
  // The lines of the page being read, for the link harvesters.
  THarvestLines Lines;
};

// The rules over the caller's lists of one crawl. URLList is required; the others may be absent.
class TCrawlRules {
public:
  TCrawlRules(const TCrawlBudget& ABudget, int64_t AMaxLinksPerPage, const TCrawlTargets& Targets);

  // A reader of pages for this crawl's lists and limits, for the thread that runs the crawl.
  TPageReader& Reader() { return OwnReader; }
  // A reader for one of several threads that read this crawl's pages, sharing what they recorded.
  TPageReader ThreadReader() { return TPageReader(MaxLinksPerPage, Targets, &Recorded); }

  // The page that a visit of Address at depth Level is about: Address trimmed and cut before its first
  // "#", recorded in the page list unless the list holds it already (a start address that the list
  // holds is crawled all the same; links are kept from being fetched twice by Add). Empty, and nothing
  // recorded, when that is empty or Level is past MaxLevel (0: no limit).
  std::u16string RecordVisit(const std::u16string& Address, int32_t Level, int32_t MaxLevel);

  // Adds what a page gave to the lists, and answers the links that its second pass takes, in the
  // order of collection. First, from the last link to the first: records new same-site links and
  // keeps them; drops the rest, harvesting QQ contact links to other sites. A page is its address
  // without the fragment. A link of another scheme than http(s) is never recorded: a QQ link is
  // harvested and dropped, a mailto or Skype link kept for the second pass's contact checks, any other
  // dropped. An exception skips to the next link and leaves the failed one where it stands. Then the
  // page's contacts, each kind only when its list is there: the e-mail addresses, then the others,
  // each asked for when its turn comes, the list's failures the caller's to see. A blank page adds
  // nothing.
  std::vector<std::u16string> Add(TPageFinds& Finds);
  // Whether Link is a mailto, Skype or QQ contact link, which is harvested (into the lists that are
  // there) and never fetched.
  bool HarvestContactLink(const std::u16string& Link);
  // The same test without harvesting.
  bool IsContactLink(const std::u16string& Link);
  // Read afresh at every call, so that a budget set meanwhile takes effect at once.
  bool BudgetSpent() const;


private:
  // For each of Links, the index at which the page list holds it before the first pass adds
  // anything, when that can be learnt at once for all of them; -1 where it is not held or must be
  // asked as the pass reaches it.
  std::vector<int> KnownBeforePass(TPageFinds& Finds);

  const TCrawlBudget& Budget;
  friend class TCrawlReports;
  static constexpr size_t ListCount = 5;
  const std::array<TStrings*, ListCount> Lists;  // URL, e-mail, QQ, MSN, Skype: TCrawlStep's order
  // The page list is the standard one, for the pages' URLs alone: its lookups can be made ahead, and
  // an entry once added stays there.
  const bool StandardPageList;
  const int64_t MaxLinksPerPage;
  const TCrawlTargets Targets;
  TRecordedLinks Recorded;
  TPageReader OwnReader;
  // The links that KnownBeforePass asks about, their hashes and the answers, kept from page to page.
  std::vector<size_t> Asked;
  std::vector<std::u16string> AskedLinks;
  std::vector<uint64_t> AskedHashes;
  std::vector<int> Answers;
};

// What the observer has been told of the lists: each report tells what they gained since the last.
class TCrawlReports {
public:
  TCrawlReports(const TCrawlRules& Rules, TCrawlObserver* AObserver);

  TCrawlObserver* Observer() const { return FObserver; }
  // Whether the lists gained entries that no report told of yet.
  bool HasUnreported() const;
  // Tells the observer (when there is one) what the lists gained since its last report.
  void Report(std::u16string_view Page, std::u16string_view Location, std::u16string_view Link, int32_t Level,
              const TPageFetch& Fetch = {});

private:
  void MarkReported();

  const std::array<TStrings*, TCrawlRules::ListCount>& Lists;
  TCrawlObserver* const FObserver;
  int Reported[TCrawlRules::ListCount] = {};  // the entries of each list that the observer has been told about
};
