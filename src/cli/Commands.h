// The subcommands of webtk: each a function from its parsed options to the program's exit code. The
// command line parser (main.cpp) only fills these structs; everything a subcommand does starts here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Records.h"

// Exit codes, the same for every subcommand.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;       // a fetch, the service or writing the output failed
inline constexpr int ExitUsage = 2;        // bad usage: options, names, files that are not there
inline constexpr int ExitInterrupted = 130;

// How the commands that go on the web speak TLS.
struct TTlsOptions {
  std::string CaCertificate;   // a PEM file of authorities trusted besides the system's; empty: none
  bool NoCheckCertificate = false;  // take any certificate (said once on standard error)
  bool Http11 = false;         // never HTTP/2, which the crawl's fetches offer by ALPN over TLS
};

struct TCrawlOptions {
  std::string Url;
  std::string ListFile;        // a list of start pages, one a line ("-": standard input); empty: Url
  int Sites = 8;               // sites of the list (or of the queue) crawled at once
  std::string Queue;           // a PostgreSQL connection URI: crawl the sites of the shared queue there
  int LeaseSeconds = 60;       // how long a site taken from the queue stays this crawl's without renewal
  int32_t Depth = 0;           // 0: no limit
  int32_t TimeLimitSeconds = 300;
  int32_t PageTimeoutSeconds = 60;  // each download, robots.txt included
  int64_t MaxLinksPerPage = 100000; // links of one page followed at most
  int64_t MaxPages = 0;        // 0: no limit
  int32_t DelayMs = 0;
  int Jobs = 1;                // pages in flight at once; 1: the toolkit's depth-first crawl
  int Threads = 0;             // with Jobs above 1, threads that read the pages; 0: the plan's choice
  bool IgnoreRobots = false;
  std::string UserAgent;             // empty: the toolkit's own
  std::vector<std::string> Headers;  // further header lines of every request, "Name: value"
  bool Quiet = false;                // no progress and no notes on stderr, only errors
  // Which pages are fetched (CrawlFilter.h).
  bool NoParent = false;
  std::vector<std::string> Accept, Reject;  // suffixes or patterns of file names
  std::string AcceptRegex, RejectRegex;     // POSIX extended expressions on the whole address
  TRecordFormat Format = TRecordFormat::Jsonl;
  std::string OutputFile;      // empty: standard output
  TTlsOptions Tls;
};

struct TQueueOptions {
  std::string Database;        // a PostgreSQL connection URI
  bool Export = false;         // false: the counts of sites; true: the records
  TRecordFormat Format = TRecordFormat::Jsonl;
  std::string OutputFile;      // empty: standard output
};

struct THarvestOptions {
  std::string Source = "-";    // a file, an http(s) address, or "-" for standard input
  std::string Base;            // the address that links are resolved against
  int32_t PageTimeoutSeconds = 60;
  TRecordFormat Format = TRecordFormat::Jsonl;
  TTlsOptions Tls;
};

struct TFetchOptions {
  std::string Url;
  std::string Post;
  std::string Referer;
  std::string Cookie;
  std::string UserAgent;              // empty: the toolkit's own
  std::vector<std::string> Headers;   // further header lines, "Name: value"
  bool Head = false;                  // a HEAD request; the header lines are printed
  bool Include = false;               // the header lines printed after the text
  bool Fail = false;                  // an error status is a failure, and nothing is printed
  std::string OutputFile;             // empty: standard output
  int32_t PageTimeoutSeconds = 60;
  TTlsOptions Tls;
};

struct TDetectOptions {
  std::vector<std::string> Files;
  bool LocaleTieBreak = false;
};

enum class TScript { Traditional, Simplified };
enum class TOutputEncoding { Utf8, Gbk, Big5 };

struct TConvertOptions {
  TScript To = TScript::Traditional;
  TOutputEncoding Encoding = TOutputEncoding::Utf8;
  bool Replace = false;        // characters that the output code page lacks get its replacement
  std::string Source = "-";
};

struct TShortenOptions {
  std::string Source = "-";
  std::string Service;         // scheme and host of the short-link service
  std::string ApiKey;          // sent as the service's Bearer key; empty: $SHORTLINK_API_KEY, if set
  TTlsOptions Tls;
};

int RunCrawl(const TCrawlOptions& Options);
int RunCrawlList(const TCrawlOptions& Options);
int RunCrawlQueue(const TCrawlOptions& Options);
int RunQueue(const TQueueOptions& Options);
int RunHarvest(const THarvestOptions& Options);
int RunFetch(const TFetchOptions& Options);
int RunDetect(const TDetectOptions& Options);
int RunConvert(const TConvertOptions& Options);
int RunShorten(const TShortenOptions& Options);
