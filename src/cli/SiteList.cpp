// webtk crawl -i: the sites of a list crawled side by side, each by its own thread exactly as
// `webtk crawl URL` crawls it, their records going to one output with the site added to each.
#include "cli/SiteList.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Records.h"
#include "cli/SiteCrawl.h"
#include "cli/SitePrefetch.h"
#include "platform/CodePage.h"
#include "web/download/HarvestFetch.h"
#include "web/http/HttpCli.h"

std::vector<std::string> ParseSiteList(std::string_view Text) {
  std::vector<std::string> Sites;
  std::unordered_set<std::string_view> Seen;
  while (!Text.empty()) {
    const size_t End = std::min(Text.find('\n'), Text.size());
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(std::min(End + 1, Text.size()));
    const size_t First = Line.find_first_not_of(" \t\r\f\v");
    if (First == std::string_view::npos) continue;
    Line = Line.substr(First, Line.find_last_not_of(" \t\r\f\v") + 1 - First);
    if (Line.front() == '#' || !Seen.insert(Line).second) continue;
    Sites.emplace_back(Line);
  }
  return Sites;
}

std::vector<std::string> ReadSiteList(const std::string& Source) {
  constexpr int64_t MaxListBytes = int64_t(256) << 20;
  std::vector<std::string> Sites = ParseSiteList(ReadSource(Source, MaxListBytes));
  if (Sites.empty()) throw TCliError(ExitUsage, "no start pages in " + (Source == "-" ? "standard input" : Source));
  return Sites;
}

namespace {

// The records of every site, written to one output one record at a time, each with its site.
class TSharedOutput {
public:
  explicit TSharedOutput(TRecordWriter& AWriter) : Writer(AWriter) {}

  void Write(std::string_view Kind, std::u16string_view Value, std::u16string_view FoundOn, std::u16string_view Site) {
    const std::lock_guard<std::mutex> Guard(Lock);
    Writer.Write(Kind, Value, FoundOn, Site);
  }
  void WritePage(std::u16string_view Value, std::u16string_view FoundOn, std::optional<int> Status,
                 std::u16string_view Site) {
    const std::lock_guard<std::mutex> Guard(Lock);
    Writer.WritePage(Value, FoundOn, Status, Site);
  }
  void Flush() {
    const std::lock_guard<std::mutex> Guard(Lock);
    Writer.Flush();
  }

private:
  TRecordWriter& Writer;
  std::mutex Lock;
};

// One site's way to the shared output.
class TSiteRecords : public TRecordSink {
public:
  TSiteRecords(TSharedOutput& AOutput, std::u16string ASite, TCrawlTally& ATally)
      : Output(AOutput), Site(std::move(ASite)), Tally(ATally) {}
  void Write(std::string_view Kind, std::u16string_view Value, std::u16string_view FoundOn) override {
    Output.Write(Kind, Value, FoundOn, Site);
    ++Tally.Records;
  }
  void WritePage(std::u16string_view Value, std::u16string_view FoundOn, std::optional<int> Status) override {
    Output.WritePage(Value, FoundOn, Status, Site);
    ++Tally.Records;
  }
  void Flush() override { Output.Flush(); }

private:
  TSharedOutput& Output;
  const std::u16string Site;
  TCrawlTally& Tally;
};

}  // namespace

std::u16string LineText(const std::string& Line) {
  std::u16string Text;
  return Utf8ToWideStrict(Line, Text) ? Text : AnsiBytesToWide(Line);
}

std::string CrawlListedSite(const TCrawlOptions& Options, const std::string& Url, TRecordSink& Sink, TInterruptWatch& Interrupt,
                     TAbortRegistry& Aborts, TCrawlTally& Tally, TPrefetchPool* Prefetch) {
  std::string Failure;
  const auto Began = std::chrono::steady_clock::now();
  try {
    Failure = CrawlSite(Options, Url, Sink, Interrupt, Aborts, &Tally, Prefetch);
    if (Failure.empty() && !Interrupt.Interrupted() && Options.TimeLimitSeconds > 0 &&
        std::chrono::steady_clock::now() - Began >= std::chrono::seconds(Options.TimeLimitSeconds))
      Failure = "the time limit ran out before the crawl of " + Url + " ended";
  } catch (const std::exception& Error) {
    Failure = Error.what();
  }
  if (Failure.empty()) return Failure;
  Sink.Write("site", LineText(Failure), u"");
  Sink.Flush();
  return Failure;
}

void ShowSitesProgress(int64_t Done, int64_t Running, int64_t Left, const TCrawlTally& Tally,
                       std::chrono::steady_clock::time_point Began, bool Final) {
  static const bool Shown = isatty(STDERR_FILENO) == 1;
  if (!Shown) return;
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
  const std::string LeftText = Left < 0 ? std::string() : ", " + std::to_string(Left) + " left";
  std::fprintf(stderr, "\rsites: %lld done, %lld running%s; %lld pages, %lld records, %.1f s\x1b[K%s",
               static_cast<long long>(Done), static_cast<long long>(Running), LeftText.c_str(),
               static_cast<long long>(Tally.Pages.load()), static_cast<long long>(Tally.Records.load()), Seconds,
               Final ? "\n" : "");
}

int RunCrawlList(const TCrawlOptions& Options) {
  const std::vector<std::string> Sites = ReadSiteList(Options.ListFile);
  TOutput Output(Options.OutputFile);
  TRecordWriter Writer(Output.Stream(), Options.Format,
                       {"site", "page fetched", "page not fetched", "email", "qq", "msn", "skype"}, true, true);
  TSharedOutput Shared(Writer);

  // Before any thread starts, so that every thread leaves the signals to the watch.
  TAbortRegistry Aborts;
  TInterruptWatch Interrupt([&] { Aborts.AbortAll(); });
  TCrawlTally Tally;
  std::mutex Lock;
  std::condition_variable SiteEnded;
  size_t Next = 0;
  int Running = 0, Done = 0, Failed = 0;

  TPrefetchPool Prefetch;
  // A site that fails leaves one record of kind site with the reason; the others go on.
  auto CrawlOne = [&](const std::string& Url) {
    TSiteRecords Records(Shared, LineText(Url), Tally);
    return CrawlListedSite(Options, Url, Records, Interrupt, Aborts, Tally, &Prefetch).empty();
  };
  // Each thread crawls sites while any is left to start, then fetches pages ahead for the sites still
  // running, on the connection it no longer needs for a site of its own.
  auto Help = [&] {
    THttpCli Client;
    ConfigureAsStreamClient(Client);
    const TAbortRegistry::TEntry Stop(Aborts, [&Client] { Client.Abort(); });
    Prefetch.Help(Client, [&] {
      const std::lock_guard<std::mutex> Guard(Lock);
      return Running == 0 || Interrupt.Interrupted();
    });
  };
  auto Work = [&] {
    std::unique_lock<std::mutex> Guard(Lock);
    while (Next < Sites.size() && !Interrupt.Interrupted()) {
      const std::string& Url = Sites[Next++];
      ++Running;
      Guard.unlock();
      const bool Crawled = CrawlOne(Url);
      Guard.lock();
      --Running;
      ++Done;
      if (!Crawled) ++Failed;
      SiteEnded.notify_all();
    }
    const bool Helping = Running > 0 && !Interrupt.Interrupted();
    Guard.unlock();
    if (Helping) Help();
    Prefetch.Wake();  // the helpers' work may be over
  };

  const auto Began = std::chrono::steady_clock::now();
  std::vector<std::thread> Workers;
  const int Threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(Options.Sites, 1)), Sites.size()));
  for (int I = 0; I < Threads; ++I) Workers.emplace_back(Work);
  {
    std::unique_lock<std::mutex> Guard(Lock);
    const auto Left = [&] { return static_cast<int>(Sites.size() - Next); };
    while (Running > 0 || (Next < Sites.size() && !Interrupt.Interrupted())) {
      ShowSitesProgress(Done, Running, Left(), Tally, Began, false);
      SiteEnded.wait_for(Guard, std::chrono::milliseconds(200));
    }
    ShowSitesProgress(Done, Running, Left(), Tally, Began, true);
  }
  for (std::thread& Worker : Workers) Worker.join();

  if (!Writer.Finish()) throw TCliError(ExitFailed, std::string("cannot write the records: ") + std::strerror(errno));
  if (Interrupt.Interrupted()) return ExitInterrupted;
  if (Failed > 0)
    throw TCliError(ExitFailed, std::to_string(Failed) + " of " + std::to_string(Sites.size()) +
                                    " sites failed (the records of kind site say why)");
  return ExitOk;
}
