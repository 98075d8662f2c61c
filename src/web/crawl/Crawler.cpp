// The site crawler: a depth-first walk over the pages of one site, within a depth limit and the
// toolkit's time budget, gathering page addresses and contacts into the caller's lists, and telling
// the toolkit's crawl observer, when there is one, about each page.
//
// The walk keeps its pending levels on an explicit stack instead of the call stack, so that a chain of
// new pages as deep as the site allows cannot overflow the thread's stack. Each level is one page: it
// holds the page's new same-site links that its second pass has not reached yet, and its depth. A
// level is visited exactly as a recursive call would visit it (record, fetch, collect, first pass,
// harvest), and its second pass resumes where it left off once the sub-crawl above it is done.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "web/crawl/Crawler.h"

#include "platform/SysUtils.h"
#include "web/crawl/CrawlContext.h"
#include "web/crawl/CrawlObserver.h"
#include "web/crawl/CrawlPrefetch.h"
#include "web/crawl/CrawlRules.h"
#include "scan/HarvestText.h"
#include "web/download/HarvestFetch.h"
#include "web/http/HttpCli.h"
#include "web/links/UrlRules.h"

namespace {

// One page whose second pass is under way.
struct TPendingLevel {
  std::vector<std::u16string> Links;  // new same-site links of the page, in the order of collection
  size_t Next = 0;                    // the first link that the second pass has not taken yet
  int32_t Level = 0;                  // depth of the page
  std::u16string Address;             // the page as recorded, for the observer's reports
  // With a prefetch: the page that each of Links visits, as the prefetch is told it (empty for a
  // contact link, which visits none; no other link kept is empty), worked out once for the walks of
  // TellUpcoming.
  std::vector<std::u16string> Visits;
};

}  // namespace

// One run of CrawlWebPage: the lists and limits of the crawl, its stack of pages whose second pass is
// under way, and the buffers that serve every page in turn.
class TSiteCrawl {
public:
  TSiteCrawl(const TCrawlContext& AContext, const std::u16string& ACurRefere, const TCrawlTargets& Targets,
             int32_t AMaxLevel)
      : Context(AContext), CurRefere(ACurRefere),
        Rules(Context.Budget, Context.MaxLinksPerPage, Targets),
        MaxLevel(AMaxLevel), Observer(Context.Observer), Prefetch(dynamic_cast<TCrawlPrefetch*>(Observer)),
        Reports(Rules, Observer) {}

  void Run(const std::u16string& CurURL, int32_t CurLevel) {
    VisitPage(CurURL, CurLevel);
    SecondPasses();
  }

private:
  // The steps of one call of CrawlWebPage up to its second pass: record the page, fetch it, collect
  // its links, make the first pass over them and harvest its text. Leaves a pending level when the
  // page has links to crawl.
  void VisitPage(const std::u16string& PageAddress, int32_t Level) {
    std::u16string Address = Rules.RecordVisit(PageAddress, Level, MaxLevel);
    if (Address.empty()) return;

    // The page as GetWebCode answers it, with every CR LF pair, then every LF, removed. The shared
    // preparation of the harvesters does that; it also trims, which changes nothing here, as every
    // harvester trims its text first. The harvesters below take the text as prepared, so that none of
    // them checks it again; the e-mail addresses are read before, from the text as decoded. A page that
    // is blank yields nothing more, as an empty one.
    ClearPageText(Text);
    // Links are resolved against the address that the page finally came from.
    std::u16string PageURL;
    TPageFetch Fetch;
    THarvestPreparation How = THarvestPreparation::Text;
    if (Observer == nullptr || Observer->BeforeFetch(Address, Level)) {
      Fetch.Asked = true;
      if (Prefetch != nullptr && Prefetch->TakeFetched(Address, Fetched)) {
        PrepareFetchedPage(Fetched, Text, How);
        PageURL = Fetched.Location;
        Fetch.Status = Fetched.Status;
        Fetch.Failure = Fetched.Failure;
      } else {
        FetchHarvestText(Context.Limits, Context.Client, Address, CurRefere, Text, How);
        PageURL = Context.Client.Location();
        Fetch.Status = Context.Client.StatusCode();
        Fetch.Failure = Context.Client.LastError();
      }
    }
    Rules.Reader().Read(Text, How, PageURL, Finds);
    if (Finds.Blank) {
      Reports.Report(Address, u"", u"", Level, Fetch);
      return;
    }

    TPendingLevel Page;
    Page.Level = Level;
    Page.Links = Rules.Add(Finds);
    Fetch.LinksLeftOut = Finds.LinksLeftOut;
    Reports.Report(Address, PageURL, u"", Level, Fetch);
    if (!Page.Links.empty()) {
      if (Observer != nullptr) Page.Address = std::move(Address);
      if (Prefetch != nullptr)
        for (const std::u16string& Link : Page.Links)
          Page.Visits.emplace_back(Rules.IsContactLink(Link) ? std::u16string_view() : WithoutFragment(TrimView(Link)));
      Pending.push_back(std::move(Page));
    }
  }

  // The second passes. The top level takes its next link: contact links are harvested and not
  // crawled; any other link is crawled unless the budget is spent, which ends that page's pass. A
  // level whose last link is being crawled has nothing left to do afterwards and leaves the stack
  // first.
  void SecondPasses() {
    while (!Pending.empty()) {
      TPendingLevel& Top = Pending.back();
      if (Top.Next == Top.Links.size()) {
        Pending.pop_back();
        continue;
      }
      std::u16string Link = std::move(Top.Links[Top.Next++]);
      if (Rules.HarvestContactLink(Link)) {
        if (Observer != nullptr && Reports.HasUnreported()) Reports.Report(Top.Address, u"", Link, Top.Level);
        continue;
      }
      if (Rules.BudgetSpent()) {
        Top.Next = Top.Links.size();
        continue;
      }
      const int32_t Level = NextCrawlLevel(Top.Level);
      if (Top.Next == Top.Links.size()) Pending.pop_back();
      if (Prefetch != nullptr) TellUpcoming(Link, Level);
      VisitPage(Link, Level);
    }
  }

  // Tells the prefetch the pages visited next as far as they are known: Link, about to be visited at
  // depth Level, then the links that the second passes take after it, from the top of the stack down.
  // Pages found on the way come between them, so only the nearest few are told, and the walk is short;
  // it is taken before every page, so what it reads of each link is worked out once, when the link's
  // page is stacked.
  void TellUpcoming(const std::u16string& Link, int32_t Level) {
    constexpr size_t MaxTold = 32, MaxWalked = 128;
    // The addresses are written over those told before, in buffers that have room for them already.
    size_t Told = 0;
    const auto Tell = [&](std::u16string_view Address) {
      if (Told == Upcoming.size()) Upcoming.emplace_back(Address);
      else Upcoming[Told].assign(Address);
      ++Told;
    };
    if (MaxLevel <= 0 || Level <= MaxLevel) Tell(WithoutFragment(TrimView(Link)));
    size_t Walked = 0;
    for (size_t L = Pending.size(); L-- > 0 && Told < MaxTold && Walked < MaxWalked;) {
      const TPendingLevel& Page = Pending[L];
      const int32_t LinkLevel = NextCrawlLevel(Page.Level);
      if (MaxLevel > 0 && LinkLevel > MaxLevel) continue;
      for (size_t I = Page.Next; I < Page.Links.size() && Told < MaxTold && Walked < MaxWalked; ++I, ++Walked)
        if (!Page.Visits[I].empty()) Tell(Page.Visits[I]);
    }
    Upcoming.resize(Told);
    Prefetch->Upcoming(Upcoming);
  }

  const TCrawlContext Context;
  const std::u16string& CurRefere;
  TCrawlRules Rules;
  const int32_t MaxLevel;
  TCrawlObserver* const Observer;
  // The observer's way of fetching pages ahead, when it has one; the page taken from it, and the
  // pages told to it, both kept from page to page.
  TCrawlPrefetch* const Prefetch;
  TFetchedPage Fetched;
  std::vector<std::u16string> Upcoming;
  TCrawlReports Reports;

  std::vector<TPendingLevel> Pending;
  // The page being harvested: its text as decoded, then as prepared (TPageReader::Read), and what it
  // gave.
  std::u16string Text;
  TPageFinds Finds;
};

void CrawlSiteDepthFirst(const TCrawlContext& Context, const std::u16string& CurURL, const std::u16string& CurRefere,
                         const TCrawlTargets& Targets, int32_t CurLevel, int32_t MaxLevel) {
  if (Targets.URLList == nullptr) return;
  TSiteCrawl(Context, CurRefere, Targets, MaxLevel).Run(CurURL, CurLevel);
}
