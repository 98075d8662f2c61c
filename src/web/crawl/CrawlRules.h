// The page rules that every crawl of a site applies, whatever order it fetches its pages in: which
// links of a page are new pages of the same site, what a page's text and its contact links add to the
// caller's lists, whether the time budget is spent, and what the observer is told after each page.
// Internal to src/web.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

// The rules over the caller's lists of one crawl. URLList is required; the others may be absent.
class TCrawlRules {
public:
  TCrawlRules(const TCrawlBudget& ABudget, int64_t AMaxLinksPerPage, const TCrawlTargets& Targets);

  // The links of the page that ReadDecoded took last as the extractors collect them (a, frame, area),
  // resolved against PageURL, the address the page finally came from. At most
  // TMyHTML::MaxLinksPerPage of them (0: all); LinksLeftOut tells how many more there were.
  std::vector<std::u16string> CollectLinks(const std::u16string& PageURL);
  size_t LinksLeftOut() const { return LeftOut; }
  // From the last link to the first: record new same-site links and keep them; drop the rest,
  // harvesting QQ contact links to other sites. A page is its address without the fragment (every
  // link is trimmed and cut before its first "#" first). A link of another scheme than http(s) is
  // never recorded: a QQ link is harvested and dropped, a mailto or Skype link kept for the second
  // pass's contact checks, any other dropped. An exception skips to the next link and leaves the
  // failed one where it stands. Answers the links kept, in the order of collection.
  std::vector<std::u16string> FirstPass(std::vector<std::u16string> Links, const std::u16string& PageURL);
  // Takes a page's text as DecodeResponseBodyForHarvest left it: reads its e-mail addresses (when the
  // list is there; line breaks separate words in the text as decoded), then prepares it for the other
  // harvesters in place, so that no page is held twice, and finds the lines that they examine, in one
  // walk for all. Harvest adds the addresses read. Text must stay as it is until Harvest is done.
  void ReadDecoded(std::u16string& Text, THarvestPreparation How);
  // The contacts of the page that ReadDecoded took last, each kind only when its list is there: the
  // e-mail addresses read from it, then the others from its text, as prepared.
  void Harvest();
  // Whether Link is a mailto, Skype or QQ contact link, which is harvested (into the lists that are
  // there) and never fetched.
  bool HarvestContactLink(const std::u16string& Link);
  // The same test without harvesting.
  bool IsContactLink(const std::u16string& Link);
  // Read afresh at every call, so that a budget set meanwhile takes effect at once.
  bool BudgetSpent() const;

  TStrings* URLList() const { return Lists[0]; }

private:
  // The main name of an address, by its host part: GetDomainMainName reads nothing of an address
  // but its host part, so its answer for one address holds for every address with that host part.
  const std::u16string& MainNameOf(const std::u16string& Address);
  // For each of Links (trimmed on the way), the index at which the page list holds it before the
  // first pass adds anything, when that can be learnt at once for all of them; -1 where it is not
  // held or must be asked as the pass reaches it.
  std::vector<int> KnownBeforePass(std::vector<std::u16string>& Links) const;

  struct THostHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view Host) const { return std::hash<std::u16string_view>()(Host); }
  };

  const TCrawlBudget& Budget;
  const int64_t MaxLinksPerPage;
  friend class TCrawlReports;
  static constexpr size_t ListCount = 5;
  const std::array<TStrings*, ListCount> Lists;  // URL, e-mail, QQ, MSN, Skype: TCrawlStep's order
  std::unordered_map<std::u16string, std::u16string, THostHash, std::equal_to<>> MainNames;
  size_t LeftOut = 0;  // of the last page whose links were collected
  // The e-mail addresses of the page that ReadDecoded took, each once, in the order found.
  std::unordered_set<std::u16string> EmailsRead;
  std::vector<const std::u16string*> EmailsInOrder;
  // The lines of the page that ReadDecoded took, for the link and contact harvesters.
  THarvestLines Lines;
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
