// A list of sites shared by crawls on any number of machines, kept in a PostgreSQL database: the
// sites with their state (left, running under a lease, done, failed), and the records of the sites
// that ended. A crawl takes a site with FOR UPDATE SKIP LOCKED and a lease that it renews while it
// crawls; a site whose holder died is taken again once its lease has run out; a site's records go in
// with its end, in one transaction, and only while the site is still the holder's, so that each site
// is either wholly there, once, or taken again.
//
// Every call throws the errors of database/DatabaseErrors.h: EDatabaseUnavailable when the database
// cannot be reached (the connection is made again on the next call), another EDatabaseError when it
// refuses a statement or holds a schema this webtk does not know.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TPgConnection;

struct TQueuedRecord {
  std::string Kind, Value, FoundOn;  // UTF-8
};

struct TQueueCounts {
  int64_t Done = 0, Running = 0, Failed = 0, Left = 0, Records = 0;
};

struct TClaimedSite {
  int64_t Id = 0;
  std::string Site;
};

class TCrawlQueue {
public:
  // Connects on first use. Holder names the crawl that takes sites (unique among crawls); it may be
  // empty for a queue that only adds, counts or exports.
  TCrawlQueue(std::string AConnInfo, std::string AHolder);
  ~TCrawlQueue();
  TCrawlQueue(const TCrawlQueue&) = delete;
  TCrawlQueue& operator=(const TCrawlQueue&) = delete;

  // Makes the schema when the database has none (under an advisory lock, so that crawls starting
  // together make it once); refuses a schema newer than this program knows.
  void Prepare();
  // Adds the sites that the queue does not hold yet, in their order; gives how many were new.
  int64_t Add(const std::vector<std::string>& Sites);
  // Takes the first site that is left or whose lease has run out, for LeaseSeconds.
  std::optional<TClaimedSite> Claim(int LeaseSeconds);
  // Extends the lease of every site that this holder has running; gives their ids.
  std::vector<int64_t> Renew(int LeaseSeconds);
  // Ends a site: its records and its state in one transaction, if the site is still this holder's
  // (false when it is not: its lease ran out and another crawl took it). Failure: "" when the site
  // was crawled, else why it failed.
  bool Finish(int64_t Id, const std::string& Site, const std::vector<TQueuedRecord>& Records,
              const std::string& Failure);
  // Whether a site that Finish may or may not have ended (the connection was lost during its commit)
  // is ended by this holder.
  bool EndedByMe(int64_t Id);
  // Gives a running site back to the queue (an interrupted crawl), for anyone to take at once.
  void Release(int64_t Id);
  TQueueCounts Counts();
  // Every record, in the order written, handed to Each in slices.
  void ExportRecords(const std::function<void(const TQueuedRecord& Record, std::string_view Site)>& Each);

private:
  TPgConnection& Connection();

  const std::string ConnInfo;
  const std::string Holder;
  std::unique_ptr<TPgConnection> Conn;
};

// Runs Step, and again while the database cannot be reached, with a growing pause between attempts
// (100 ms up to 2 s) that Wait spends (false: stop trying, and the last EDatabaseUnavailable goes on).
void RetryWhileUnavailable(const std::function<void()>& Step, const std::function<bool(std::chrono::milliseconds)>& Wait);
