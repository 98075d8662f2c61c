#include "cli/SitePool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CrawlProgress.h"
#include "cli/SiteCrawl.h"
#include "cli/SiteList.h"
#include "cli/SitePrefetch.h"
#include "web/download/HarvestFetch.h"
#include "web/http/HttpCli.h"

namespace {

// Crawls one site as CrawlSite does; a site that fails (its start page, an address that cannot be
// crawled, the time limit) gets one record of kind site with the reason, which is given back ("" for
// a site that did not fail).
std::string CrawlTakenSite(const TCrawlPlan& Plan, TTakenSite& Site, TInterruptWatch& Interrupt, TAbortRegistry& Aborts,
                           TCrawlTally& Tally, TPrefetchPool& Prefetch) {
  std::string Failure;
  const auto Began = std::chrono::steady_clock::now();
  try {
    Failure = CrawlSite(Plan, Site.Url(), Site.Records(), Interrupt, Aborts, &Tally, &Prefetch);
    if (Failure.empty() && !Interrupt.Interrupted() && Plan.TimeBound == TCrawlPlan::TTimeBound::EachSite &&
        std::chrono::steady_clock::now() - Began >= std::chrono::seconds(Plan.Options.TimeLimitSeconds))
      Failure = "the time limit ran out before the crawl of " + Site.Url() + " ended";
  } catch (const std::exception& Error) {
    Failure = Error.what();
  }
  if (Failure.empty()) return Failure;
  Site.Records().Write("site", LineText(Failure), u"");
  Site.Records().Flush();
  return Failure;
}

// The counts of a run, guarded by Lock; Changed tells the thread that shows them.
struct TPoolState {
  std::mutex Lock;
  std::condition_variable Changed;
  int64_t Running = 0, Done = 0, Failed = 0;
  int Ended = 0;  // threads that have ended
  bool Stopping = false;
  std::string Fault;
};

// Counts a site as running for as long as it lives.
class TRunningSite {
public:
  explicit TRunningSite(TPoolState& AState) : State(AState) {
    const std::lock_guard<std::mutex> Guard(State.Lock);
    ++State.Running;
  }
  ~TRunningSite() {
    {
      const std::lock_guard<std::mutex> Guard(State.Lock);
      --State.Running;
      ++State.Done;
      if (Failed) ++State.Failed;
    }
    State.Changed.notify_all();
  }
  TRunningSite(const TRunningSite&) = delete;
  TRunningSite& operator=(const TRunningSite&) = delete;
  bool Failed = false;

private:
  TPoolState& State;
};

}  // namespace

TPoolResult CrawlSites(const TCrawlPlan& Plan, TSiteSource& Source, TInterruptWatch& Interrupt, TAbortRegistry& Aborts,
                       TCrawlTally& Tally) {
  TPoolState State;
  TPrefetchPool Prefetch;
  const auto Stopped = [&] {
    const std::lock_guard<std::mutex> Guard(State.Lock);
    return State.Stopping || Interrupt.Interrupted();
  };
  // Once no site is left to start, a thread fetches pages ahead for the sites still running, on the
  // connection it no longer needs for a site of its own.
  auto Help = [&] {
    THttpCli Client;
    ConfigureAsStreamClient(Client);
    const TAbortRegistry::TEntry Stop(Aborts, [&Client] { Client.Abort(); });
    Prefetch.Help(Client, [&] {
      const std::lock_guard<std::mutex> Guard(State.Lock);
      return State.Running == 0 || Interrupt.Interrupted();
    });
  };
  auto Work = [&] {
    try {
      const std::unique_ptr<TSiteTaker> Taker = Source.NewTaker();
      while (!Stopped()) {
        const std::unique_ptr<TTakenSite> Site = Taker->Take();
        if (!Site) break;
        TRunningSite Running(State);
        const std::string Failure = CrawlTakenSite(Plan, *Site, Interrupt, Aborts, Tally, Prefetch);
        Running.Failed = !Failure.empty();
        Site->End(Failure);
      }
    } catch (const std::exception& Error) {
      {
        const std::lock_guard<std::mutex> Guard(State.Lock);
        if (State.Fault.empty()) State.Fault = Error.what();
        State.Stopping = true;
      }
      Source.Stop();
    }
    bool Helping = false;
    if (Plan.FetchAhead) {
      const std::lock_guard<std::mutex> Guard(State.Lock);
      Helping = State.Running > 0 && !Interrupt.Interrupted();
    }
    if (Helping) Help();
    Prefetch.Wake();  // the helpers' work may be over
    {
      const std::lock_guard<std::mutex> Guard(State.Lock);
      ++State.Ended;
    }
    State.Changed.notify_all();
  };

  const auto Began = std::chrono::steady_clock::now();
  int64_t Threads = std::max(Plan.Options.Sites, 1);
  if (const int64_t Left = Source.Left(); Left >= 0) Threads = std::min(Threads, Left);
  std::vector<std::thread> Workers;
  for (int64_t I = 0; I < Threads; ++I) Workers.emplace_back(Work);
  {
    std::unique_lock<std::mutex> Guard(State.Lock);
    while (State.Ended < static_cast<int>(Workers.size())) {
      ShowSitesProgress(State.Done, State.Running, Source.Left(), Tally, Began, false, Plan.Options.Quiet);
      State.Changed.wait_for(Guard, std::chrono::milliseconds(200));
    }
    ShowSitesProgress(State.Done, State.Running, Source.Left(), Tally, Began, true, Plan.Options.Quiet);
  }
  for (std::thread& Worker : Workers) Worker.join();
  Source.Stop();
  return {State.Done, State.Failed, State.Fault};
}

int SitesExitCode(const TPoolResult& Result, const TInterruptWatch& Interrupt) {
  if (Interrupt.Interrupted()) return ExitInterrupted;
  if (!Result.Fault.empty()) throw TCliError(ExitFailed, Result.Fault);
  if (Result.Failed > 0)
    throw TCliError(ExitFailed, std::to_string(Result.Failed) + " of " + std::to_string(Result.Crawled) +
                                    " sites failed (the records of kind site say why)");
  return ExitOk;
}
