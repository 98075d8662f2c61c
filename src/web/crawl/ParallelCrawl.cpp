#include "web/crawl/ParallelCrawl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/SysUtils.h"
#include "web/download/BodyDecoding.h"
#include "web/crawl/CrawlContext.h"
#include "web/crawl/CrawlObserver.h"
#include "web/crawl/CrawlRules.h"
#include "web/crawl/PageWorkers.h"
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

// A page that was answered, from the end of its transfer to the moment its finds are added: what the
// transfer brought, then what the page's work read of it.
struct TPageJob {
  TFetchResult Fetched;
  TPageFinds Finds;
  std::string Failure;  // why the page's work did not read it ("" when it did)
};

// What the page work of one thread keeps from page to page.
struct TPageWorkState {
  explicit TPageWorkState(const TPageReader& Model) : Reader(Model) {}
  TPageReader Reader;
  std::u16string Text;  // the page being read: as decoded, then as prepared
};

// The page work: the body decoded (a body that is not valid UTF-8 leaves its ANSI text, as the
// stream-client download answers it) and read. Once Abandoned (when given) is set, no page is read
// further: it is reported as aborted.
void ReadPage(TPageJob& Job, TPageWorkState& State, const std::atomic<bool>* Abandoned) {
  Job.Failure.clear();
  THarvestPreparation How = THarvestPreparation::Text;
  const auto Stopped = [Abandoned] { return Abandoned != nullptr && Abandoned->load(); };
  if (Job.Fetched.Ok && !Stopped()) {
    ReusePageText(State.Text);
    DecodeResponseBodyForHarvest(Job.Fetched.Body, Job.Fetched.ContentType, State.Text, How);
  } else {
    ClearPageText(State.Text);
  }
  // The buffer goes back to a transfer with the job (TMultiFetch gives back one that grew large).
  Job.Fetched.Body.Clear();
  if (Stopped()) State.Text.clear();
  State.Reader.Read(State.Text, How, Job.Fetched.Location, Job.Finds, Abandoned);
  if (Stopped() && Job.Fetched.Ok) Job.Failure = "aborted";
}

}  // namespace

// One run of CrawlSiteInParallel.
class TParallelCrawl {
public:
  TParallelCrawl(const TCrawlContext& AContext, const std::u16string& ACurRefere, const TCrawlTargets& Targets,
                 int32_t AMaxLevel, const TParallelCrawlOptions& AOptions)
      : Context(AContext), CurRefere(ACurRefere), Rules(Context.Budget, Context.MaxLinksPerPage, Targets),
        Reports(Rules, Context.Observer), MaxLevel(AMaxLevel), DelayMs(std::max<int32_t>(AOptions.DelayMs, 0)),
        Fetch(ClientWithLimits(Context), static_cast<size_t>(std::max(AOptions.Jobs, 1))),
        Abortable(Context.Aborts, Fetch, Abandoned) {
    const int Threads = std::clamp(AOptions.Threads, 1, std::max(AOptions.Jobs, 1));
    if (Threads == 1) {
      States.push_back(std::make_unique<TPageWorkState>(Rules.Reader()));
      return;
    }
    for (int I = 0; I < Threads; ++I) States.push_back(std::make_unique<TPageWorkState>(Rules.ThreadReader()));
    // Pages waiting for a worker hold their bodies: no more are asked for than the workers can take
    // up beside the transfers.
    MaxInFlight = Fetch.Slots() + static_cast<size_t>(Threads);
    Workers.emplace(
        static_cast<size_t>(Threads), [this](size_t Worker, TPageJob& Job) { ReadPage(Job, *States[Worker], &Abandoned); },
        [this] { Fetch.Wake(); });
  }

  TParallelCrawl(const TParallelCrawl&) = delete;
  TParallelCrawl& operator=(const TParallelCrawl&) = delete;

  void Run(const std::u16string& CurURL, int32_t CurLevel) {
    std::u16string Address = Rules.RecordVisit(CurURL, CurLevel, MaxLevel);
    if (Address.empty()) return;
    Frontier.push_back({std::move(Address), CurLevel});

    TFetchResult Done;
    for (;;) {
      AddWhatWasRead();
      const int WaitMs = StartWhatMay();
      if (InFlight.empty() && Frontier.empty()) break;
      if (Workers && Fetch.Running() == 0) {
        // Nothing on the wire: the pages under work bring what comes next.
        std::exception_ptr Thrown;
        if (TPageJob* Job = Workers->WaitDone(Thrown, std::chrono::milliseconds(WaitMs))) Add(*Job, Thrown);
        continue;
      }
      if (!Fetch.Next(Done, WaitMs)) continue;
      // The slot of this page goes back to work before the page is harvested.
      StartWhatMay();
      Fetch.Send();
      HandOver(Done);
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
    while (Fetch.HasRoom() && InFlight.size() < MaxInFlight && !Frontier.empty()) {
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

  // A page that was answered goes to its work: on this thread, at once, with one thread; else to the
  // workers, and its finds are added when the loop takes it back.
  void HandOver(TFetchResult& Done) {
    std::unique_ptr<TPageJob> Job;
    if (Spare.empty()) {
      Job = std::make_unique<TPageJob>();
    } else {
      Job = std::move(Spare.back());
      Spare.pop_back();
    }
    std::swap(Job->Fetched, Done);
    TPageJob& Taken = *Job;
    Jobs.push_back(std::move(Job));
    if (!Workers) {
      ReadPage(Taken, *States[0], nullptr);
      Add(Taken, nullptr);
      return;
    }
    Workers->Submit(Taken);
  }

  void AddWhatWasRead() {
    if (!Workers) return;
    std::exception_ptr Thrown;
    while (TPageJob* Job = Workers->TakeDone(Thrown)) Add(*Job, Thrown);
  }

  // What a page's work read, added to the lists as CrawlWebPage adds it: its links, its text and its
  // contact links; its new same-site links go to the back of the frontier. A page whose work threw
  // (with several threads) is a page that could not be read; the crawl goes on.
  void Add(TPageJob& Job, const std::exception_ptr& Thrown) {
    const auto Found = InFlight.find(Job.Fetched.Tag);
    const TQueued Page = std::move(Found->second);
    InFlight.erase(Found);
    // The job goes back to the spares whatever happens below.
    const auto Owned = std::find_if(Jobs.begin(), Jobs.end(), [&](const auto& Held) { return Held.get() == &Job; });
    Spare.push_back(std::move(*Owned));
    Jobs.erase(Owned);
    if (Thrown) {
      Job.Finds.Blank = true;
      Job.Failure = FailureOf(Thrown);
    }
    TPageFetch PageFetch;
    PageFetch.Asked = true;
    PageFetch.Status = Job.Fetched.StatusCode;
    PageFetch.Failure = Job.Failure.empty() ? std::string_view(Job.Fetched.Error) : std::string_view(Job.Failure);
    if (Job.Finds.Blank) {
      Reports.Report(Page.Address, u"", u"", Page.Level, PageFetch);
      return;
    }
    const std::u16string& PageURL = Job.Fetched.Location;
    std::vector<std::u16string> Links = Rules.Add(Job.Finds);
    PageFetch.LinksLeftOut = Job.Finds.LinksLeftOut;
    const int32_t Level = NextCrawlLevel(Page.Level);
    for (std::u16string& Link : Links) {
      if (Rules.HarvestContactLink(Link)) continue;
      if (MaxLevel > 0 && Level > MaxLevel) continue;
      Frontier.push_back({std::move(Link), Level});
    }
    Reports.Report(Page.Address, PageURL, u"", Page.Level, PageFetch);
  }

  static std::string FailureOf(const std::exception_ptr& Thrown) {
    try {
      std::rethrow_exception(Thrown);
    } catch (const std::exception& Error) {
      return std::string("the page could not be read: ") + Error.what();
    } catch (...) {
    }
    return "the page could not be read";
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
  std::atomic<bool> Abandoned{false};  // set by ForceAbort: pages not read yet are not read
  TMultiFetch Fetch;  // requests go out as Context.Client's would
  const TParallelAborts::TEntry Abortable;

  std::deque<TQueued> Frontier;              // pages to fetch, in the order found
  // Pages asked for and not added yet (on the wire or under work), by their request's tag.
  std::unordered_map<uint64_t, TQueued> InFlight;
  size_t MaxInFlight = SIZE_MAX;
  uint64_t NextTag = 0;
  bool StartTaken = false;
  std::map<std::u16string, Clock::time_point, std::less<>> LastStart;  // by host part, with a delay only
  // The page jobs under way and the spare ones, and each thread's state of the page work.
  std::vector<std::unique_ptr<TPageJob>> Jobs, Spare;
  std::vector<std::unique_ptr<TPageWorkState>> States;
  std::optional<TPageWorkers<TPageJob>> Workers;  // last: they end before what they work on
};

void CrawlSiteInParallel(const TCrawlContext& Context, const std::u16string& CurURL, const std::u16string& CurRefere,
                         const TCrawlTargets& Targets, int32_t CurLevel, int32_t MaxLevel,
                         const TParallelCrawlOptions& Options) {
  if (Targets.URLList == nullptr) return;
  TParallelCrawl(Context, CurRefere, Targets, MaxLevel, Options).Run(CurURL, CurLevel);
}
