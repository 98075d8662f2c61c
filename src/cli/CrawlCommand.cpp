// webtk crawl: the toolkit's crawl (depth first, or with --jobs many pages at once), with its finds
// streamed as records, and what only the command line adds (a page cap, a delay between requests, the
// site's robots.txt, progress, Ctrl-C) done by the crawl's observer.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CrawlPlan.h"
#include "cli/CrawlProgress.h"
#include "cli/Interrupt.h"
#include "cli/Records.h"
#include "cli/RobotsTxt.h"
#include "cli/SiteCrawl.h"
#include "cli/SiteHosts.h"
#include "cli/SitePrefetch.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "web/crawl/CrawlObserver.h"
#include "web/crawl/CrawlPrefetch.h"
#include "web/download/HarvestFetch.h"
#include "web/http/HttpCli.h"
#include "web/MyHTMLUnit.h"
#include "web/crawl/ParallelCrawl.h"

namespace {

// The crawl's observer: says which pages may be fetched, and writes what each page added. A page's
// record goes out when the crawl has visited it, with how it was fetched; the pages found and never
// fetched go out at the end.
class TCrawlReporter : public TCrawlObserver {
public:
  TCrawlReporter(const TCrawlPlan& APlan, TRecordSink& AWriter, TInterruptWatch& AInterrupt, TSiteHosts& AHosts,
                 TCrawlTally* ATally)
      : Plan(APlan), Options(APlan.Options), Writer(AWriter), Interrupt(AInterrupt), Hosts(AHosts), Tally(ATally) {}

  bool BeforeFetch(std::u16string_view Address, int32_t) override {
    const bool Start = Asked++ == 0;
    if (Interrupt.Stopped()) return false;
    if (Options.MaxPages > 0 && Fetching >= Options.MaxPages) return false;
    if (Plan.Filter) {
      if (Start)
        SiteStart = WideToUtf8(Address);
      else if (!Plan.Filter->Allows(WideToUtf8(Address), SiteStart))
        return false;
    }
    if (!Hosts.Allows(WideToUtf8(Address))) {
      if (Start)
        StartRefusal = Hosts.LastFailure().empty()
                           ? "the site's robots.txt does not allow fetching " + WideToUtf8(Address)
                           : "cannot read the robots.txt of " + RobotsOrigin(WideToUtf8(Address)) + ": " +
                                 Hosts.LastFailure() + " (--ignore-robots crawls without it)";
      return false;
    }
    if (Plan.DelayKeeper == TCrawlPlan::TDelayKeeper::Hosts && !Hosts.AwaitTurn(Interrupt)) return false;
    ++Fetching;
    return true;
  }

  void AfterPage(const TCrawlStep& Step) override {
    Found(Step.URLs, Step.Page);
    if (Step.Link.empty()) Visited(Step);
    WriteAdded("email", Step.Emails, Step.Page);
    WriteAdded("qq", Step.QQs, Step.Page);
    WriteAdded("msn", Step.MSNs, Step.Page);
    WriteAdded("skype", Step.Skypes, Step.Page);
    Writer.Flush();
    Contacts += Step.Emails.Count + Step.QQs.Count + Step.MSNs.Count + Step.Skypes.Count;
    if (Plan.PageProgress) Progress.Update(Fetched, Failed, static_cast<int64_t>(Pages.size()), Contacts, false);
  }

  // Writes the pages found and not fetched.
  void Finish() {
    for (size_t I = 0; I < Pages.size(); ++I)
      if (!Pages[I].Written) Writer.WritePage((*Addresses)[static_cast<int>(I)], FoundOnPages[Pages[I].FoundOn], std::nullopt);
    if (Plan.PageProgress) Progress.Update(Fetched, Failed, static_cast<int64_t>(Pages.size()), Contacts, true);
  }
  // Why the start page gave nothing ("" when it did, or when the crawl was interrupted).
  std::string StartFailure() const { return Interrupt.Interrupted() ? std::string() : StartRefusal; }

private:
  // A page address of the crawl's list, by its place there: the crawl reports every address it adds,
  // in order, so the list holds the addresses and this only where each stands.
  struct TPage {
    uint32_t FoundOn = 0;  // in FoundOnPages
    bool Written = false;
  };

  // The addresses that the crawl recorded, found on Page (the start page on no page).
  void Found(const TCrawlAdded& Added, std::u16string_view Page) {
    if (Added.Count == 0) return;
    Addresses = Added.List;
    for (int I = Added.First; I < Added.First + Added.Count; ++I) {
      if (FoundOnPages.empty() || (!Pages.empty() && FoundOnPages.back() != Page))
        FoundOnPages.emplace_back(Pages.empty() ? std::u16string_view() : Page);
      Pages.push_back({static_cast<uint32_t>(FoundOnPages.size() - 1), false});
    }
  }

  // The place of Address among the pages recorded, or Pages.size().
  size_t PlaceOf(std::u16string_view Address) const {
    if (Addresses == nullptr) return Pages.size();
    const std::u16string Wanted(Address);
    const int Place = Addresses->IndexOf(Wanted);  // ignores letter case: the spelling must match too
    if (Place < 0 || static_cast<size_t>(Place) >= Pages.size() || (*Addresses)[Place] != Wanted) return Pages.size();
    return static_cast<size_t>(Place);
  }

  // The crawl's report of a page of its own: written now when the page was asked for.
  void Visited(const TCrawlStep& Step) {
    const bool First = Visits++ == 0;
    const TPageFetch& Fetch = Step.Fetch;
    // A final answer counts by its status; a body broken off, or no answer, is a failed fetch.
    const int Status = Fetch.Failure.empty() || Fetch.Status >= 400 ? Fetch.Status : 0;
    if (First && Step.Location.empty() && StartRefusal.empty()) {
      if (Interrupt.TimedOut())
        StartRefusal = "the time limit passed before " + WideToUtf8(Step.Page) + " could be fetched";
      else if (Fetch.Asked)
        StartRefusal = "cannot fetch " + WideToUtf8(Step.Page) + ": " +
                       (Status >= 400   ? "HTTP " + std::to_string(Status)
                        : Status != 0   ? std::string("an empty page")
                                        : EscapeControls(std::string(Fetch.Failure)));
      else
        StartRefusal = "cannot fetch " + WideToUtf8(Step.Page);
    }
    if (Fetch.LinksLeftOut > 0 && !ToldLinksLeftOut) {
      ToldLinksLeftOut = true;
      Progress.Say(EscapeControls(WideToUtf8(Step.Page)) + " has more than " + std::to_string(Options.MaxLinksPerPage) +
                   " links; the rest of its links, and of any such page, are not followed (--max-links)");
    }
    if (!Fetch.Asked) return;
    ++Fetched;
    if (Tally != nullptr) ++Tally->Pages;
    if (Status == 0 || Status >= 400) ++Failed;
    const size_t Place = PlaceOf(Step.Page);
    if (Place == Pages.size()) {
      Writer.WritePage(Step.Page, {}, Status);
      return;
    }
    TPage& Page = Pages[Place];
    if (Page.Written) return;
    Page.Written = true;
    Writer.WritePage(Step.Page, FoundOnPages[Page.FoundOn], Status);
  }

  // The entries of one list that a step added.
  void WriteAdded(const char* Kind, const TCrawlAdded& Added, std::u16string_view Page) {
    for (int I = Added.First; I < Added.First + Added.Count; ++I) Writer.Write(Kind, (*Added.List)[I], Page);
  }

  const TCrawlPlan& Plan;
  const TCrawlOptions& Options;
  TRecordSink& Writer;
  TInterruptWatch& Interrupt;
  TSiteHosts& Hosts;
  TCrawlTally* Tally;
  TPageProgress Progress{Plan.Options.Quiet};
  std::string SiteStart;  // the first page asked for, which the filter measures --no-parent from
  std::string StartRefusal;
  // The crawl's list of page addresses, and where each of them stands; the pages they were found on.
  const TStrings* Addresses = nullptr;
  std::vector<TPage> Pages;
  std::vector<std::u16string> FoundOnPages;
  bool ToldLinksLeftOut = false;
  int64_t Asked = 0, Visits = 0, Fetching = 0, Fetched = 0, Failed = 0, Contacts = 0;
};

// The observer of a site of a list whose pages may be fetched ahead (see SitePrefetch.h).
class TPrefetchingReporter : public TCrawlReporter, public TCrawlPrefetch {
public:
  TPrefetchingReporter(const TCrawlPlan& APlan, TRecordSink& AWriter, TInterruptWatch& AInterrupt, TSiteHosts& AHosts,
                       TCrawlTally* ATally, TSitePrefetch& AAhead)
      : TCrawlReporter(APlan, AWriter, AInterrupt, AHosts, ATally), Ahead(AAhead) {}

  void Upcoming(const std::vector<std::u16string>& Addresses) override { Ahead.Upcoming(Addresses); }
  bool TakeFetched(const std::u16string& Address, TFetchedPage& Page) override { return Ahead.Take(Address, Page); }

private:
  TSitePrefetch& Ahead;
};

// A site's place among the sites whose pages are fetched ahead, for as long as its crawl runs.
class TPrefetchMembership {
public:
  TPrefetchMembership(TPrefetchPool& APool, std::shared_ptr<TSitePrefetch> ASite) : Pool(APool), Site(std::move(ASite)) {
    Pool.Join(Site);
  }
  ~TPrefetchMembership() {
    Pool.Leave(Site.get());
    Site->Close();
  }
  TPrefetchMembership(const TPrefetchMembership&) = delete;
  TPrefetchMembership& operator=(const TPrefetchMembership&) = delete;

private:
  TPrefetchPool& Pool;
  const std::shared_ptr<TSitePrefetch> Site;
};

}  // namespace

std::u16string CrawlStartPage(const std::string& Url) {
  return ArgumentText(WebAddressArgument(Url, {"http", "https"}, "the start page of a crawl"), "the address");
}

std::string CrawlSite(const TCrawlPlan& Plan, const std::string& Url, TRecordSink& Sink, TInterruptWatch& Interrupt,
                      TAbortRegistry& Aborts, TCrawlTally* Tally, TPrefetchPool* Prefetch) {
  const TCrawlOptions& Options = Plan.Options;
  const std::u16string Start = CrawlStartPage(Url);

  TMyHTML Toolkit;
  Toolkit.Limits.TotalTimeoutMs = Options.PageTimeoutSeconds * 1000;
  Toolkit.MaxLinksPerPage = Options.MaxLinksPerPage;
  Toolkit.SetTls(Plan.Tls);
  Toolkit.SetRequestIdentity(Plan.Agent, Plan.Headers);
  // robots.txt comes with the limits of a page.
  TSiteHosts Hosts(Plan.ObeyRobots, Plan.DelayKeeper == TCrawlPlan::TDelayKeeper::Hosts ? Options.DelayMs : 0,
                   Toolkit.Limits.HeadTimeoutMs, Toolkit.Limits.TotalTimeoutMs, Plan);
  std::shared_ptr<TSitePrefetch> Ahead;
  THttpCli AheadHttp;
  ConfigureCrawlClient(Plan, AheadHttp);
  if (Prefetch != nullptr && Plan.FetchAhead)
    Ahead = std::make_shared<TSitePrefetch>(
        *Prefetch, AheadHttp, [&Hosts](const std::u16string& Address) { return Hosts.KnownToAllow(WideToUtf8(Address)); },
        [&Toolkit, &Plan](THttpCli& Client, const std::u16string& Address, TFetchedPage& Page) {
          // A helper of the pool fetches for sites of every run's plan.
          Client.Tls = Toolkit.Tls();
          Client.Agent = Plan.Agent;
          Client.ExtraHeaders = Plan.Headers;
          FetchPageAhead(Toolkit.Limits, Client, Address, u"", Page);
        });
  std::unique_ptr<TCrawlReporter> Reporting =
      Ahead ? std::make_unique<TPrefetchingReporter>(Plan, Sink, Interrupt, Hosts, Tally, *Ahead)
            : std::make_unique<TCrawlReporter>(Plan, Sink, Interrupt, Hosts, Tally);
  TCrawlReporter& Reporter = *Reporting;
  Toolkit.SetCrawlObserver(&Reporter);
  // Ends before the toolkit and the robots rules that its fetches use.
  std::optional<TPrefetchMembership> Member;
  if (Ahead) Member.emplace(*Prefetch, Ahead);
  // A time limit of 0 is none: the toolkit's budget then outlasts any crawl (24 days).
  Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount()),
                     Options.TimeLimitSeconds > 0 ? Options.TimeLimitSeconds * 1000 : INT32_MAX);
  const TAbortRegistry::TEntry Stop(Aborts, [&] {
    Toolkit.ForceAbort();
    Hosts.Abort();
    AheadHttp.Abort();
  });
  if (Plan.TimeBound == TCrawlPlan::TTimeBound::Run)
    Interrupt.StopAt(std::chrono::steady_clock::now() + std::chrono::seconds(Options.TimeLimitSeconds));

  TStringList URLList, EmailList, QQList, MSNList, SkypeList;
  if (Plan.Parallel) {
    TParallelCrawlOptions Parallel;
    Parallel.Jobs = Options.Jobs;
    Parallel.DelayMs = Plan.DelayKeeper == TCrawlPlan::TDelayKeeper::Crawl ? Options.DelayMs : 0;
    Parallel.Threads = Plan.Threads;
    CrawlSiteInParallel(Toolkit.CrawlContext(), Start, u"", {&URLList, &EmailList, &QQList, &MSNList, &SkypeList}, 0,
                        Options.Depth, Parallel);
  } else {
    Toolkit.CrawlWebPage(Start, u"", &URLList, &EmailList, &QQList, &MSNList, &SkypeList, 0, Options.Depth);
  }
  Reporter.Finish();
  return Reporter.StartFailure();
}

int RunCrawl(const TCrawlOptions& Options) {
  const TCrawlPlan Plan = PlanCrawl(Options, TCrawlScope::OneSite);
  CrawlStartPage(Options.Url);
  TOutput Output(Options.OutputFile);
  TRecordWriter Writer(Output.Stream(), Options.Format,
                       {"page fetched", "page not fetched", "email", "qq", "msn", "skype"}, true);

  // Before any thread starts, so that every thread leaves the signals to the watch.
  TAbortRegistry Aborts;
  TInterruptWatch Interrupt([&] { Aborts.AbortAll(); });
  const std::string Failure = CrawlSite(Plan, Options.Url, Writer, Interrupt, Aborts, nullptr);

  if (!Writer.Finish()) throw TCliError(ExitFailed, std::string("cannot write the records: ") + std::strerror(errno));
  if (Interrupt.Interrupted()) return ExitInterrupted;
  if (!Failure.empty()) throw TCliError(ExitFailed, Failure);
  return ExitOk;
}
