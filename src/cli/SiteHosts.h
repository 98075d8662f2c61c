// The hosts of one site's crawl and what the crawl keeps for them: the rules of each host's
// robots.txt, read once, when the crawl first wants a page there, and the pause between two fetches
// when the plan gives it to them (one page at a time).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli/CrawlPlan.h"
#include "cli/RobotsTxt.h"
#include "web/http/HttpCli.h"

class TInterruptWatch;

class TSiteHosts {
public:
  // Obey: whether robots.txt is read and obeyed (false: every page is allowed). PauseMs: waited before
  // every fetch but the first (0: none). The robots.txt downloads get the time-outs of a page and are
  // made by a client of Plan's (ConfigureCrawlClient), which outlives this; the groups of a robots.txt
  // are matched by the product token of Plan's User-Agent.
  TSiteHosts(bool AObey, int32_t APauseMs, int32_t HeadTimeoutMs, int32_t TotalTimeoutMs, const TCrawlPlan& Plan);

  // Whether the crawl may fetch Address, reading its host's robots.txt when it is not known yet. Only
  // the crawling thread calls it.
  bool Allows(const std::string& Address);
  // Whether the rules read so far allow Address: false for a host whose robots.txt is not read yet.
  // Any thread.
  bool KnownToAllow(const std::string& Address);
  // Why the last robots.txt read could not be had ("" when it could): an HTTP status, or what ended
  // the download.
  const std::string& LastFailure() const { return Failure; }

  // Waits the pause that comes before a fetch; false when the crawl was stopped meanwhile.
  bool AwaitTurn(TInterruptWatch& Interrupt);

  // Stops a robots.txt download under way, and any later one. Any thread.
  void Abort();

private:
  TRobotsRules Read(const std::string& Origin);

  const bool Obey;
  const int32_t PauseMs;
  const int32_t HeadTimeoutMs, TotalTimeoutMs;
  const TCrawlPlan& Plan;
  bool FetchedBefore = false;
  // The client of the robots.txt download under way: made for it and let go after it, so that a
  // running site holds no second connection and client for a file read once. Guarded by ClientMutex.
  std::unique_ptr<THttpCli> Client;
  bool Aborted = false;
  std::mutex ClientMutex;
  const std::string Token;
  std::mutex Mutex;  // guards Rules
  std::map<std::string, TRobotsRules> Rules;  // by origin
  std::string Failure;
};
