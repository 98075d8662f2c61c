/*
 * Settles the crawl's options and the kind of run into one plan, then applies its HTTP part to a
 * client. PlanCrawl resolves the combinations, converts the text arguments and builds the filter,
 * so an expression that does not compile throws here. The plan refers to the options without
 * copying them, so they must outlive it.
 */
#include "cli/CrawlPlan.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "cli/CliSupport.h"
#include "web/download/HarvestFetch.h"
#include "web/download/StreamClientAgent.h"

TCrawlPlan PlanCrawl(const TCrawlOptions& Options, TCrawlScope Scope) {
  TCrawlPlan Plan{Options};
  Plan.Scope = Scope;
  Plan.Parallel = Options.Jobs > 1;
  // The processors this process may run on (taskset limits them), else all of the machine's.
  cpu_set_t Allowed;
  const int Processors = sched_getaffinity(0, sizeof Allowed, &Allowed) == 0
                             ? std::max(1, CPU_COUNT(&Allowed))
                             : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // With 8 processors, 4 jobs and no thread count given, one site wants 8 threads and gets 4; a
  // list or a queue wants 1. The inner max keeps the upper bound at 1 or more, as std::clamp
  // needs.
  const int Wanted = Options.Threads > 0 ? Options.Threads : Scope == TCrawlScope::OneSite ? Processors : 1;
  Plan.Threads = std::clamp(Wanted, 1, std::max(Options.Jobs, 1));
  if (Options.DelayMs > 0) Plan.DelayKeeper = Plan.Parallel ? TCrawlPlan::TDelayKeeper::Crawl : TCrawlPlan::TDelayKeeper::Hosts;
  Plan.FetchAhead = Scope == TCrawlScope::List && !Plan.Parallel && Options.DelayMs <= 0 && Options.MaxPages <= 0;
  if (Options.TimeLimitSeconds > 0)
    Plan.TimeBound = Scope == TCrawlScope::OneSite ? TCrawlPlan::TTimeBound::Run : TCrawlPlan::TTimeBound::EachSite;
  Plan.PageProgress = Scope == TCrawlScope::OneSite;
  Plan.ObeyRobots = !Options.IgnoreRobots;
  Plan.Tls = CommandTls(Options.Tls);
  Plan.Agent = Options.UserAgent.empty() ? std::u16string(StreamClientUserAgent)
                                         : ArgumentText(Options.UserAgent, "the user agent");
  for (const std::string& Line : Options.Headers) Plan.Headers.push_back(ArgumentText(Line, "the header"));
  if (auto Filter = std::make_shared<const TCrawlFilter>(Options); Filter->Any()) Plan.Filter = std::move(Filter);
  return Plan;
}

void ConfigureCrawlClient(const TCrawlPlan& Plan, THttpCli& Client) {
  // The general settings go first, so that the run's own TLS, agent and headers have the last
  // word.
  ConfigureAsStreamClient(Client);
  Client.Tls = Plan.Tls;
  Client.Agent = Plan.Agent;
  Client.ExtraHeaders = Plan.Headers;
}
