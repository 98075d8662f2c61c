#include "web/crawl/ParallelCrawl.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/SysUtils.h"
#include "web/download/BodyDecoding.h"
#include "web/crawl/CrawlContext.h"
#include "web/crawl/CrawlObserver.h"
#include "web/crawl/CrawlRules.h"
#include "web/links/UrlRules.h"
#include "web/http/HttpCli.h"
#include "web/http/MultiFetch.h"
#include "web/download/StreamClientDownload.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for the transfers may last at most, so that the budget and the delays are looked
// at often enough.
constexpr int WaitSliceMs = 100;

// A page to fetch: its address as recorded in URLList, and its depth.
struct TQueued {
  std::u16string Address;
  int32_t Level = 0;
};

}  // namespace

// One run of CrawlSiteInParallel.
class TParallelCrawl {
public:
  TParallelCrawl(const TCrawlContext& AContext, const std::u16string& ACurRefere, const TCrawlTargets& Targets,
                 int32_t AMaxLevel, const TParallelCrawlOptions& AOptions)
      : Context(AContext), CurRefere(ACurRefere), Rules(Context.Budget, Context.MaxLinksPerPage, Targets),
        Reports(Rules, Context.Observer), MaxLevel(AMaxLevel), DelayMs(std::max<int32_t>(AOptions.DelayMs, 0)),
        Fetch(ClientWithLimits(Context), static_cast<size_t>(std::max(AOptions.Jobs, 1))),
        Abortable(Context.Aborts, Fetch) {}

  TParallelCrawl(const TParallelCrawl&) = delete;
  TParallelCrawl& operator=(const TParallelCrawl&) = delete;

  void Run(const std::u16string& CurURL, int32_t CurLevel) {
    std::u16string Address(WithoutFragment(Trim(CurURL)));
    if (Address.empty() || (MaxLevel > 0 && CurLevel > MaxLevel)) return;
    // The start page is fetched even when the list holds it already.
    if (Rules.URLList()->IndexOf(Address) < 0) Rules.URLList()->Add(Address);
    Frontier.push_back({std::move(Address), CurLevel});

    TFetchResult Done;
    for (;;) {
      const int WaitMs = StartWhatMay();
      if (Fetch.Running() == 0 && Frontier.empty()) break;
      if (!Fetch.Next(Done, WaitMs)) continue;
      // The slot of this page goes back to work before the page is harvested.
      StartWhatMay();
      Fetch.Send();
      Visit(Done);
    }
  }

private:
  // The toolkit's client with the limits of its downloads set, for the transfers to copy.
  static const THttpCli& ClientWithLimits(const TCrawlContext& Context) {
    ApplyDownloadLimits(Context.Client, Context.Limits);
    return Context.Client;
  }

  // Starts pages from the front of the frontier while there is room. Answers how long to wait for
  // the transfers before looking again.
  int StartWhatMay() {
    while (Fetch.HasRoom() && !Frontier.empty()) {
      TQueued& Page = Frontier.front();
      // Exact depths: a deeper level waits for every page of the levels above it.
      if (MaxLevel > 0 && !InFlight.empty() && LowestLevelInFlight() < Page.Level) return WaitSliceMs;
      // The budget is checked before each descent: the start page is fetched whatever it says.
      if (StartTaken && Rules.BudgetSpent()) {
        Frontier.clear();
        break;
      }
      const int WaitMs = DelayLeftMs(Page.Address);
      if (WaitMs > 0) return std::min(WaitMs, WaitSliceMs);
      TQueued Taken = std::move(Page);
      Frontier.pop_front();
      StartTaken = true;
      TCrawlObserver* Observer = Reports.Observer();
      if (Observer != nullptr && !Observer->BeforeFetch(Taken.Address, Taken.Level)) {
        Reports.Report(Taken.Address, u"", u"", Taken.Level);
        continue;
      }
      NoteStart(Taken.Address);
      const uint64_t Tag = NextTag++;
      Fetch.Start(Taken.Address, CurRefere, Tag);
      InFlight.emplace(Tag, std::move(Taken));
    }
    return WaitSliceMs;
  }

  // A page that was answered: its links, its text and its contact links, as CrawlWebPage takes them;
  // its new same-site links go to the back of the frontier.
  void Visit(TFetchResult& Done) {
    const auto Found = InFlight.find(Done.Tag);
    const TQueued Page = std::move(Found->second);
    InFlight.erase(Found);
    ClearPageText(Text);
    // A body that is not valid UTF-8 leaves its ANSI text, as the stream-client download answers it.
    THarvestPreparation How = THarvestPreparation::Text;
    if (Done.Ok) DecodeResponseBodyForHarvest(Done.Body, Done.ContentType, Text, How);
    Done.Body = TMemoryStream();  // given back: a page is held once, as its text
    Rules.ReadDecoded(Text, How);
    TPageFetch Fetch;
    Fetch.Asked = true;
    Fetch.Status = Done.StatusCode;
    Fetch.Failure = Done.Error;
    if (Text.empty()) {
      Reports.Report(Page.Address, u"", u"", Page.Level, Fetch);
      return;
    }
    const std::u16string& PageURL = Done.Location;
    const std::vector<std::u16string> Links = Rules.FirstPass(Rules.CollectLinks(PageURL), PageURL);
    Fetch.LinksLeftOut = Rules.LinksLeftOut();
    Rules.Harvest();
    const int32_t Level = NextCrawlLevel(Page.Level);
    for (const std::u16string& Link : Links) {
      if (Rules.HarvestContactLink(Link)) continue;
      if (MaxLevel > 0 && Level > MaxLevel) continue;
      Frontier.push_back({Link, Level});
    }
    Reports.Report(Page.Address, PageURL, u"", Page.Level, Fetch);
  }

  int32_t LowestLevelInFlight() const {
    int32_t Lowest = InFlight.begin()->second.Level;
    for (const auto& [Tag, Page] : InFlight) Lowest = std::min(Lowest, Page.Level);
    return Lowest;
  }

  // ---- The delay between two requests to one host part ----

  int DelayLeftMs(const std::u16string& Address) const {
    if (DelayMs == 0) return 0;
    const auto Last = LastStart.find(HostPart(Address));
    if (Last == LastStart.end()) return 0;
    const auto Left = Last->second + std::chrono::milliseconds(DelayMs) - Clock::now();
    return static_cast<int>(std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(Left).count(), 0));
  }

  void NoteStart(const std::u16string& Address) {
    if (DelayMs == 0) return;
    const std::u16string_view Host = HostPart(Address);
    const auto Last = LastStart.find(Host);
    if (Last != LastStart.end())
      Last->second = Clock::now();
    else
      LastStart.emplace(std::u16string(Host), Clock::now());
  }

  const TCrawlContext Context;
  const std::u16string& CurRefere;
  TCrawlRules Rules;
  TCrawlReports Reports;
  const int32_t MaxLevel;
  const int32_t DelayMs;
  TMultiFetch Fetch;  // requests go out as Context.Client's would
  const TParallelAborts::TEntry Abortable;

  std::deque<TQueued> Frontier;              // pages to fetch, in the order found
  std::unordered_map<uint64_t, TQueued> InFlight;  // pages asked for, by their request's tag
  uint64_t NextTag = 0;
  bool StartTaken = false;
  std::map<std::u16string, Clock::time_point, std::less<>> LastStart;  // by host part, with a delay only
  // The page being visited: its text as decoded, then as prepared.
  std::u16string Text;
};

void CrawlSiteInParallel(const TCrawlContext& Context, const std::u16string& CurURL, const std::u16string& CurRefere,
                         const TCrawlTargets& Targets, int32_t CurLevel, int32_t MaxLevel,
                         const TParallelCrawlOptions& Options) {
  if (Targets.URLList == nullptr) return;
  TParallelCrawl(Context, CurRefere, Targets, MaxLevel, Options).Run(CurURL, CurLevel);
}
