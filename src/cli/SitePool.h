// The crawl of many sites: a pool of threads that take sites from a source (a list, a shared queue),
// crawl each as its own crawl would be, count them and show the sites' progress line, and the end of
// such a run: its exit code, and one line when sites failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/CrawlPlan.h"
#include "cli/Interrupt.h"
#include "cli/Records.h"

struct TCrawlTally;

// A site taken from a source, for the time of its crawl.
class TTakenSite {
public:
  virtual ~TTakenSite() = default;
  virtual const std::string& Url() const = 0;
  // Where the site's records go while it is crawled.
  virtual TRecordSink& Records() = 0;
  // Its crawl has ended (or was interrupted): Failure is why it failed, "" when it did not.
  virtual void End(const std::string& Failure) = 0;
};

// One thread's way of taking sites (a queue gives each thread its own connection).
class TSiteTaker {
public:
  virtual ~TSiteTaker() = default;
  // The next site, or none when this thread is to take no more (the source is through, the run was
  // interrupted or stopped). May wait for one; an exception stops the whole run.
  virtual std::unique_ptr<TTakenSite> Take() = 0;
};

class TSiteSource {
public:
  virtual ~TSiteSource() = default;
  virtual std::unique_ptr<TSiteTaker> NewTaker() = 0;
  // Sites left to start; below 0 when not known.
  virtual int64_t Left() = 0;
  // The run stops after a fault: takers waiting for sites give up.
  virtual void Stop() = 0;
};

struct TPoolResult {
  int64_t Crawled = 0, Failed = 0;
  std::string Fault;  // what stopped the run ("" when nothing did)
};

// Crawls the sites of Source, Plan.Options.Sites at once (at most Source.Left() threads when it is
// known), each site's records going to its own sink, a site that fails leaving one record of kind site
// with the reason. Once no site is left to take, threads fetch pages ahead for the sites still running
// when the plan allows it.
TPoolResult CrawlSites(const TCrawlPlan& Plan, TSiteSource& Source, TInterruptWatch& Interrupt, TAbortRegistry& Aborts,
                       TCrawlTally& Tally);

// The exit code of a run of many sites: 130 when interrupted; a TCliError with the fault, or with how
// many sites failed ("2 of 5 sites failed ..."); else 0.
int SitesExitCode(const TPoolResult& Result, const TInterruptWatch& Interrupt);
