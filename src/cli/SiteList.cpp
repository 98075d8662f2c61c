// webtk crawl -i: the sites of a list crawled side by side by the site pool, each exactly as
// `webtk crawl URL` crawls it, their records going to one output with the site added to each.
#include "cli/SiteList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CrawlPlan.h"
#include "cli/Interrupt.h"
#include "cli/Records.h"
#include "cli/SiteCrawl.h"
#include "cli/SitePool.h"
#include "platform/CodePage.h"
#include "scan/Trim.h"

std::vector<std::string> ParseSiteList(std::string_view Text) {
  std::vector<std::string> Sites;
  std::unordered_set<std::string_view> Seen;
  while (!Text.empty()) {
    const size_t End = std::min(Text.find('\n'), Text.size());
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(std::min(End + 1, Text.size()));
    Line = TrimView(Line);
    if (Line.empty() || Line.front() == '#' || !Seen.insert(Line).second) continue;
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

std::u16string LineText(const std::string& Line) { return Utf8OrAnsiToWide(Line); }

namespace {

// A site of the list while it is crawled: its records go to the shared output as they come.
class TListedSite : public TTakenSite {
public:
  TListedSite(const std::string& AUrl, TSharedOutput& Output, TCrawlTally& Tally)
      : Address(AUrl), Sink(Output, LineText(AUrl), Tally) {}
  const std::string& Url() const override { return Address; }
  TRecordSink& Records() override { return Sink; }
  void End(const std::string&) override {}  // the site record of a failure is written already

private:
  const std::string& Address;
  TSiteRecords Sink;
};

// The sites of a list, each taken once, in the list's order.
class TListSource : public TSiteSource {
public:
  TListSource(const std::vector<std::string>& ASites, TSharedOutput& AOutput, TCrawlTally& ATally, TInterruptWatch& AInterrupt)
      : Sites(ASites), Output(AOutput), Tally(ATally), Interrupt(AInterrupt) {}

  std::unique_ptr<TSiteTaker> NewTaker() override { return std::make_unique<TTakerOf>(*this); }
  int64_t Left() override {
    const std::lock_guard<std::mutex> Guard(Lock);
    return static_cast<int64_t>(Sites.size() - Next);
  }
  void Stop() override {}

private:
  // Every thread takes from the one list.
  class TTakerOf : public TSiteTaker {
  public:
    explicit TTakerOf(TListSource& ASource) : Source(ASource) {}
    std::unique_ptr<TTakenSite> Take() override { return Source.TakeNext(); }

  private:
    TListSource& Source;
  };

  std::unique_ptr<TTakenSite> TakeNext() {
    const std::lock_guard<std::mutex> Guard(Lock);
    if (Next == Sites.size() || Interrupt.Interrupted()) return nullptr;
    return std::make_unique<TListedSite>(Sites[Next++], Output, Tally);
  }

  const std::vector<std::string>& Sites;
  TSharedOutput& Output;
  TCrawlTally& Tally;
  TInterruptWatch& Interrupt;
  std::mutex Lock;
  size_t Next = 0;  // guarded by Lock
};

}  // namespace

int RunCrawlList(const TCrawlOptions& Options) {
  const TCrawlPlan Plan = PlanCrawl(Options, TCrawlScope::List);
  const std::vector<std::string> Sites = ReadSiteList(Options.ListFile);
  TOutput Output(Options.OutputFile);
  TRecordWriter Writer(Output.Stream(), Options.Format,
                       {"site", "page fetched", "page not fetched", "email", "qq", "msn", "skype"}, true, true);
  TSharedOutput Shared(Writer);

  // Before any thread starts, so that every thread leaves the signals to the watch.
  TAbortRegistry Aborts;
  TInterruptWatch Interrupt([&] { Aborts.AbortAll(); });
  TCrawlTally Tally;
  TListSource Source(Sites, Shared, Tally, Interrupt);
  const TPoolResult Result = CrawlSites(Plan, Source, Interrupt, Aborts, Tally);

  if (!Writer.Finish()) throw TCliError(ExitFailed, std::string("cannot write the records: ") + std::strerror(errno));
  return SitesExitCode(Result, Interrupt);
}
