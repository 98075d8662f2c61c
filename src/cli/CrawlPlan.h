// What the options of `webtk crawl` come to, worked out once before anything starts, so that no layer
// below tests the same combination of options again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/CrawlFilter.h"
#include "web/http/HttpCli.h"
#include "web/http/IdHTTPStandins.h"

// Where the sites of a run come from.
enum class TCrawlScope { OneSite, List, Queue };

struct TCrawlPlan {
  const TCrawlOptions& Options;
  TCrawlScope Scope = TCrawlScope::OneSite;

  // Many pages of a site in flight at once, breadth first; else one at a time, depth first.
  bool Parallel = false;
  // Threads that read a parallel crawl's pages, at most its jobs: as asked, else one per processor for
  // one site, and one for each site of many (the sites keep the processors busy).
  int Threads = 1;
  // Who keeps --delay: nobody (none asked), the site's hosts (one page at a time: a pause before every
  // fetch but the first), or the parallel crawl (between two starts at one host part).
  enum class TDelayKeeper { None, Hosts, Crawl } DelayKeeper = TDelayKeeper::None;
  // Idle threads of a list may fetch a site's pages ahead of its crawl. Only where that cannot change
  // what is fetched: a list, one page at a time, without a delay to keep or a page cap to reach.
  bool FetchAhead = false;
  // What --time-limit bounds: nothing, the whole run (past it, what is in flight is stopped as Ctrl-C
  // stops it), or each site (its crawl's time budget; a site still running past it has failed).
  enum class TTimeBound { None, Run, EachSite } TimeBound = TTimeBound::None;
  // The site's progress line is shown (one site); among many, the pool shows the sites' line.
  bool PageProgress = false;
  bool ObeyRobots = true;
  // How every fetch of the run speaks TLS (CommandTls: checked once, before anything starts).
  TTlsSettings Tls{};
  // What every request of the run says of itself: the User-Agent (--user-agent, else the toolkit's),
  // whose product token robots.txt groups are matched by, and further header lines (--header).
  std::u16string Agent{};
  std::vector<std::u16string> Headers{};
  // Which pages past each site's start page are fetched (--no-parent, --accept, --reject and their
  // regular expressions); null when no option asks.
  std::shared_ptr<const TCrawlFilter> Filter{};
};

// A client of the crawl's: the stream client's settings, the run's TLS, User-Agent and header lines.
void ConfigureCrawlClient(const TCrawlPlan& Plan, THttpCli& Client);

TCrawlPlan PlanCrawl(const TCrawlOptions& Options, TCrawlScope Scope);
