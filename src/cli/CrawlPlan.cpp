#include "cli/CrawlPlan.h"

#include <algorithm>
#include <thread>

#include "cli/CliSupport.h"

TCrawlPlan PlanCrawl(const TCrawlOptions& Options, TCrawlScope Scope) {
  TCrawlPlan Plan{Options};
  Plan.Scope = Scope;
  Plan.Parallel = Options.Jobs > 1;
  const int Processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int Wanted = Options.Threads > 0 ? Options.Threads : Scope == TCrawlScope::OneSite ? Processors : 1;
  Plan.Threads = std::clamp(Wanted, 1, std::max(Options.Jobs, 1));
  if (Options.DelayMs > 0) Plan.DelayKeeper = Plan.Parallel ? TCrawlPlan::TDelayKeeper::Crawl : TCrawlPlan::TDelayKeeper::Hosts;
  Plan.FetchAhead = Scope == TCrawlScope::List && !Plan.Parallel && Options.DelayMs <= 0 && Options.MaxPages <= 0;
  if (Options.TimeLimitSeconds > 0)
    Plan.TimeBound = Scope == TCrawlScope::OneSite ? TCrawlPlan::TTimeBound::Run : TCrawlPlan::TTimeBound::EachSite;
  Plan.PageProgress = Scope == TCrawlScope::OneSite;
  Plan.ObeyRobots = !Options.IgnoreRobots;
  Plan.Tls = CommandTls(Options.Tls);
  return Plan;
}
