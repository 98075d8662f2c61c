// The site crawler: a depth-first walk over the pages of one site, within a depth limit and the
// toolkit's time budget, gathering page addresses and contacts into the caller's lists, and telling
// the toolkit's crawl observer, when there is one, about each page.
//
// The walk keeps its pending levels on an explicit stack instead of the call stack, so that a chain of
// new pages as deep as the site allows cannot overflow the thread's stack. Each level is one page: it
// holds the page's new same-site links that its second pass has not reached yet, and its depth. A
// level is visited exactly as a recursive call would visit it (record, fetch, collect, first pass,
// harvest), and its second pass resumes where it left off once the sub-crawl above it is done.
//
// Without an observer the walk keeps its one connection busy while it works: once a page's first pass
// has run, the page that the second passes will fetch next is known (contact links are told apart by
// their text alone), so that page is asked for at once, on a thread of its own, while this page is
// harvested. The server sees the same requests in the same order and the lists get the same entries
// in the same order. What the harvest does to the crawl takes effect as it would one page at a time:
// a budget spent during it, or an exception out of it, cancels the request asked for ahead (its
// page is not visited), and a ForceAbort during it, which would have found no request running, has
// that page asked for again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/SysUtils.h"
#include "web/BackgroundFetch.h"
#include "web/CrawlObserver.h"
#include "scan/HarvestText.h"
#include "web/Harvesters.h"
#include "web/http/HttpCli.h"
#include "web/MyHTMLUnit.h"
#include "web/UrlViews.h"

namespace {

// One page whose second pass is under way.
struct TPendingLevel {
  std::vector<std::u16string> Links;  // new same-site links of the page, in the order of collection
  size_t Next = 0;                    // the first link that the second pass has not taken yet
  int32_t Level = 0;                  // depth of the page
  std::u16string Address;             // the page as recorded, for the observer's reports
};

// The page's links as the extractors collect them. Nothing looks entries up in it, so it keeps no
// index, and the crawl takes its entries over when the extractors are done.
class TLinkList : public TStrings {
public:
  int Count() const override { return static_cast<int>(Items.size()); }
  const std::u16string& operator[](int Index) const override { return Items.at(static_cast<size_t>(Index)); }
  int Add(const std::u16string& S) override {
    Items.push_back(S);
    return Count() - 1;
  }
  int IndexOf(const std::u16string& S) const override {
    for (size_t I = 0; I < Items.size(); ++I)
      if (SameTextIgnoringCase(Items[I], S)) return static_cast<int>(I);
    return -1;
  }
  void Delete(int Index) override { Items.erase(Items.begin() + Index); }
  void Clear() override { Items.clear(); }

  std::vector<std::u16string> Items;
};

// Hashes host parts as views, so that looking one up costs no copy.
struct THostHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view Host) const { return std::hash<std::u16string_view>()(Host); }
};

// The depth of a descent: one more, wrapping like the 32-bit integer it is.
int32_t NextLevel(int32_t Level) {
  return static_cast<int32_t>(static_cast<uint32_t>(Level) + 1u);
}

}  // namespace

// One run of CrawlWebPage: the lists and limits of the crawl, its stack of pages whose second pass is
// under way, and the buffers that serve every page in turn.
class TSiteCrawl {
public:
  TSiteCrawl(TMyHTML& AHtml, const std::u16string& ACurRefere, TStrings* AURLList, TStrings* AEmailList,
             TStrings* AQQList, TStrings* AMSNList, TStrings* ASkypeList, int32_t AMaxLevel)
      : Html(AHtml), CurRefere(ACurRefere), URLList(AURLList), EmailList(AEmailList), QQList(AQQList),
        MSNList(AMSNList), SkypeList(ASkypeList), Lists{AURLList, AEmailList, AQQList, AMSNList, ASkypeList},
        MaxLevel(AMaxLevel), Observer(AHtml.CrawlObserver),
        Overlap(AHtml.CrawlOverlap && Observer == nullptr), Ahead(AHtml, *AHtml.nHttpCli, ACurRefere) {
    if (Observer != nullptr) MarkReported();
  }

  void Run(const std::u16string& CurURL, int32_t CurLevel) {
    VisitPage(CurURL, CurLevel);
    SecondPasses();
  }

private:
  // The steps of one call of CrawlWebPage up to its second pass: record the page, fetch it, collect
  // its links, make the first pass over them and harvest its text. Leaves a pending level when the
  // page has links to crawl.
  void VisitPage(const std::u16string& PageAddress, int32_t Level) {
    std::u16string Address = Trim(PageAddress);
    if (Address.empty() || (MaxLevel > 0 && Level > MaxLevel)) return;
    // A start address that the list holds already is crawled all the same; pages are kept from being
    // fetched twice by the test on links in the first pass.
    if (URLList->IndexOf(Address) < 0) URLList->Add(Address);

    // The page as GetWebCode answers it, with every CR LF pair, then every LF, removed. The shared
    // preparation of the harvesters does that; it also trims, which changes nothing here, as every
    // harvester trims its text first. The harvesters below take the text as prepared, so that none of
    // them checks it again. A page that is blank yields nothing more, as an empty one.
    Text.clear();
    if (Ahead.Started() && Ahead.Address() != Address) Ahead.Cancel();  // cannot happen: the walks agree
    if (Ahead.Started()) {
      // The harvest is over: from here on the one-at-a-time crawl would be fetching this page. An
      // abort that ended the request before that aimed at no request of its: it asks again.
      const uint32_t AbortsSoFar = Html.ForceAborts.load();
      if (!Ahead.Finish(Text, Response, Scratch) && Ahead.AbortedSinceStart(AbortsSoFar))
        FetchHarvestText(Html, *Html.nHttpCli, Address, CurRefere, Text, Response, Scratch);
    } else if (Observer == nullptr || Observer->BeforeFetch(Address, Level)) {
      FetchHarvestText(Html, *Html.nHttpCli, Address, CurRefere, Text, Response, Scratch);
    }
    if (Text.empty()) {
      Report(Address, u"", u"", Level);
      return;
    }
    // Links are resolved against the address that the page finally came from.
    const std::u16string PageURL = Html.nHttpCli->Location();

    TLinkList Found;
    ExtractPreparedLinks(Html, TLinkTag::A, PageURL, Text, &Found);
    ExtractPreparedLinks(Html, TLinkTag::Frame, PageURL, Text, &Found);
    ExtractPreparedLinks(Html, TLinkTag::Area, PageURL, Text, &Found);
    TPendingLevel Page;
    Page.Level = Level;
    Page.Links = FirstPass(std::move(Found.Items), PageURL);
    if (Overlap) FetchAhead(Page);
    Harvest();
    Report(Address, PageURL, u"", Level);
    if (!Page.Links.empty()) {
      if (Observer != nullptr) Page.Address = std::move(Address);
      Pending.push_back(std::move(Page));
    }
  }

  // From the last link to the first: record new same-site links and keep them; drop the rest,
  // harvesting QQ contact links to other sites. An exception skips to the next link and leaves the
  // failed one where it stands. Answers the links kept, in the order of collection.
  std::vector<std::u16string> FirstPass(std::vector<std::u16string> Links, const std::u16string& PageURL) {
    std::vector<bool> Keep(Links.size(), true);
    const std::u16string PageMainName = MainNameOf(PageURL);
    for (size_t I = Links.size(); I-- > 0;) {
      try {
        TrimInPlace(Links[I]);
        if (!Links[I].empty() && MainNameOf(Links[I]) == PageMainName) {
          if (URLList->IndexOf(Links[I]) < 0)
            URLList->Add(Links[I]);
          else
            Keep[I] = false;
          continue;
        }
        if (QQList != nullptr) Html.CheckQQLink(Links[I], QQList);
        Keep[I] = false;
      } catch (...) {
      }
    }
    std::vector<std::u16string> Kept;
    for (size_t I = 0; I < Links.size(); ++I)
      if (Keep[I]) Kept.push_back(std::move(Links[I]));
    return Kept;
  }

  // Asks for the page that the second passes will fetch next, walking them as they will walk: first
  // the links of Page (about to go on the stack), then those of the levels below. The walk ends at
  // the first link that is no contact link when the budget is spent there, as the second passes will
  // find it spent too, and at the first such link within the depth limit otherwise. The second passes
  // check the budget again on their way: spent by then, they cancel the page asked for.
  void FetchAhead(const TPendingLevel& Page) {
    if (WalkAhead(Page)) return;
    for (size_t I = Pending.size(); I-- > 0;)
      if (WalkAhead(Pending[I])) return;
  }

  // True when the walk ends within this level.
  bool WalkAhead(const TPendingLevel& Page) {
    const int32_t Level = NextLevel(Page.Level);
    for (size_t I = Page.Next; I < Page.Links.size(); ++I) {
      const std::u16string& Link = Page.Links[I];
      if (Html.CheckMailtoLink(Link, nullptr) || Html.CheckSkypeLink(Link, nullptr) ||
          Html.CheckQQLink(Link, nullptr))
        continue;
      if (BudgetSpent()) return true;
      if (MaxLevel > 0 && Level > MaxLevel) continue;
      Ahead.Start(Link);
      return true;
    }
    return false;
  }

  // The contacts in the page text, each kind only when its list is there.
  void Harvest() {
    ExtractPreparedEmail(Text, EmailList);
    ExtractPreparedContacts(Html, TContactKind::QQ, Text, QQList);
    ExtractPreparedContacts(Html, TContactKind::MSN, Text, MSNList);
    ExtractPreparedContacts(Html, TContactKind::Skype, Text, SkypeList);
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
      if (Html.CheckMailtoLink(Link, EmailList) || Html.CheckSkypeLink(Link, SkypeList) ||
          Html.CheckQQLink(Link, QQList)) {
        if (Observer != nullptr && HasUnreported()) Report(Top.Address, u"", Link, Top.Level);
        continue;
      }
      if (BudgetSpent()) {
        // Spent while the page before was harvested: the page asked for ahead is not visited.
        Ahead.Cancel();
        Top.Next = Top.Links.size();
        continue;
      }
      const int32_t Level = NextLevel(Top.Level);
      if (Top.Next == Top.Links.size()) Pending.pop_back();
      VisitPage(Link, Level);
    }
  }

  // Read afresh before every descent, so that a budget set meanwhile takes effect there. Ticks are
  // compared by their difference modulo 2^32, which stays right across the counter's wrap.
  bool BudgetSpent() const {
    const uint32_t Elapsed = GetTickCount() - static_cast<uint32_t>(Html.StartTime);
    return static_cast<int64_t>(Elapsed) > static_cast<int64_t>(Html.Timeout);
  }

  // The main name of an address, by its host part. GetDomainMainName reads nothing of an address but
  // its host part (GetHostname), so its answer for one address holds for every address with the same
  // host part; this spares the walk over the domain suffixes for each link.
  const std::u16string& MainNameOf(const std::u16string& Address) {
    const std::u16string_view Host = HostPartView(Address);
    if (const auto Known = MainNames.find(Host); Known != MainNames.end()) return Known->second;
    return MainNames.emplace(std::u16string(Host), Html.GetDomainMainName(Address)).first->second;
  }

  // ---- Reports to the observer ----

  void MarkReported() {
    for (size_t K = 0; K < ListCount; ++K) Reported[K] = Lists[K] != nullptr ? Lists[K]->Count() : 0;
  }

  bool HasUnreported() const {
    for (size_t K = 0; K < ListCount; ++K)
      if (Lists[K] != nullptr && Lists[K]->Count() > Reported[K]) return true;
    return false;
  }

  // Tells the observer what the lists gained since its last report.
  void Report(std::u16string_view Page, std::u16string_view Location, std::u16string_view Link, int32_t Level) {
    if (Observer == nullptr) return;
    TCrawlStep Step;
    Step.Page = Page;
    Step.Location = Location;
    Step.Link = Link;
    Step.Level = Level;
    TCrawlAdded* const Added[ListCount] = {&Step.URLs, &Step.Emails, &Step.QQs, &Step.MSNs, &Step.Skypes};
    for (size_t K = 0; K < ListCount; ++K) {
      if (const TStrings* List = Lists[K]) {
        Added[K]->List = List;
        Added[K]->First = Reported[K];
        Added[K]->Count = std::max(List->Count() - Reported[K], 0);
      }
    }
    MarkReported();
    Observer->AfterPage(Step);
  }

  TMyHTML& Html;
  const std::u16string& CurRefere;
  TStrings* const URLList;
  TStrings* const EmailList;
  TStrings* const QQList;
  TStrings* const MSNList;
  TStrings* const SkypeList;
  static constexpr size_t ListCount = 5;
  const std::array<TStrings*, ListCount> Lists;  // the five again, in the order of TCrawlStep's ranges
  const int32_t MaxLevel;
  TCrawlObserver* const Observer;
  int Reported[ListCount] = {};  // the entries of each list that the observer has been told about
  const bool Overlap;            // fetch the next page while harvesting this one
  TBackgroundFetch Ahead;        // the next page, when it was asked for ahead

  std::vector<TPendingLevel> Pending;
  std::unordered_map<std::u16string, std::u16string, THostHash, std::equal_to<>> MainNames;
  // The page being harvested, its received body and its decoding on the way.
  std::u16string Text;
  TMemoryStream Response;
  std::u16string Scratch;
};

void TMyHTML::CrawlWebPage(const std::u16string& CurURL, const std::u16string& CurRefere, TStrings* URLList,
    TStrings* EmailList, TStrings* QQList, TStrings* MSNList, TStrings* SkypeList, int32_t CurLevel,
    int32_t MaxLevel) {
  if (URLList == nullptr) return;
  TSiteCrawl(*this, CurRefere, URLList, EmailList, QQList, MSNList, SkypeList, MaxLevel).Run(CurURL, CurLevel);
}
