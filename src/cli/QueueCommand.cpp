// webtk crawl --queue: a crawl that takes its sites from a queue in PostgreSQL that crawls on other
// machines share, and writes each site's records there when the site ends; webtk queue: the queue's
// counts and its records.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CrawlPlan.h"
#include "cli/CrawlQueue.h"
#include "cli/Interrupt.h"
#include "cli/Records.h"
#include "cli/SiteCrawl.h"
#include "cli/SiteList.h"
#include "cli/SitePool.h"
#include "database/DatabaseErrors.h"
#include "platform/CodePage.h"

namespace {

// This crawl among all that share the queue: host, process and a random part.
std::string HolderName() {
  char Host[256] = {};
  gethostname(Host, sizeof Host - 1);
  std::random_device Random;
  char Tail[17];
  std::snprintf(Tail, sizeof Tail, "%08x%08x", Random(), Random());
  return std::string(Host) + ":" + std::to_string(getpid()) + ":" + Tail;
}

// One site's records, held until the site ends. Page records keep no status here.
class TSiteBuffer : public TRecordSink {
public:
  explicit TSiteBuffer(TCrawlTally& ATally) : Tally(ATally) {}
  void Write(std::string_view Kind, std::u16string_view Value, std::u16string_view FoundOn) override {
    Records.push_back({std::string(Kind), WideToUtf8(Value), WideToUtf8(FoundOn)});
    ++Tally.Records;
  }
  void WritePage(std::u16string_view Value, std::u16string_view FoundOn, std::optional<int>) override {
    Write("page", Value, FoundOn);
  }
  void Flush() override {}
  std::vector<TQueuedRecord> Records;

private:
  TCrawlTally& Tally;
};

// libpq's messages may run over several lines; the program says what went wrong in one.
std::string OneLine(std::string Message) {
  for (char& C : Message)
    if (C == '\n' || C == '\t' || C == '\r') C = ' ';
  for (size_t At; (At = Message.find("  ")) != std::string::npos;) Message.erase(At, 1);
  return Message;
}

std::u16string Wide(std::string_view Utf8) {
  std::u16string Text;
  Utf8ToWideStrict(Utf8, Text);  // written from toolkit texts, so UTF-8
  return Text;
}

// A site taken from the queue: its records are held until it ends, and go in with its end.
class TQueuedSite : public TTakenSite {
public:
  TQueuedSite(TCrawlQueue& AQueue, TClaimedSite AClaim, TCrawlTally& Tally, TInterruptWatch& AInterrupt)
      : Queue(AQueue), Claim(std::move(AClaim)), Sink(Tally), Interrupt(AInterrupt) {}
  const std::string& Url() const override { return Claim.Site; }
  TRecordSink& Records() override { return Sink; }

  void End(const std::string& Failure) override {
    const auto Wait = [&](std::chrono::milliseconds Pause) { return Interrupt.Sleep(Pause); };
    try {
      if (Interrupt.Interrupted()) {
        Queue.Release(Claim.Id);  // anyone may take it at once; else after its lease
        return;
      }
      // A lost connection may have cut the commit short: the site may be ended already.
      bool Tried = false;
      RetryWhileUnavailable(
          [&] {
            if (Tried && Queue.EndedByMe(Claim.Id)) return;
            Tried = true;
            Queue.Finish(Claim.Id, Claim.Site, Sink.Records, Failure);
          },
          Wait);
    } catch (const EDatabaseUnavailable&) {
      // Interrupted while the database was away (or, releasing, not there): the lease runs out.
    } catch (const EDatabaseError&) {
      if (!Interrupt.Interrupted()) throw;
    }
  }

private:
  TCrawlQueue& Queue;
  const TClaimedSite Claim;
  TSiteBuffer Sink;
  TInterruptWatch& Interrupt;
};

// The sites of the shared queue: each thread takes them on a connection of its own, while one more
// keeps the leases of the sites under way, at a third of their length.
class TQueueSource : public TSiteSource {
public:
  TQueueSource(const TCrawlOptions& AOptions, std::string AHolder, TCrawlTally& ATally, TInterruptWatch& AInterrupt)
      : Options(AOptions), Holder(std::move(AHolder)), Tally(ATally), Interrupt(AInterrupt),
        Renewer([this] { RenewLeases(); }) {}
  ~TQueueSource() override {
    Stop();
    Renewer.join();
  }
  TQueueSource(const TQueueSource&) = delete;
  TQueueSource& operator=(const TQueueSource&) = delete;

  std::unique_ptr<TSiteTaker> NewTaker() override { return std::make_unique<TQueueTaker>(*this); }
  int64_t Left() override { return -1; }  // other crawls take sites too
  void Stop() override {
    {
      const std::lock_guard<std::mutex> Guard(Lock);
      Stopping = true;
    }
    Changed.notify_all();
  }

private:
  class TQueueTaker : public TSiteTaker {
  public:
    explicit TQueueTaker(TQueueSource& ASource) : Source(ASource), Sites(Source.Options.Queue, Source.Holder) {}

    std::unique_ptr<TTakenSite> Take() override {
      TInterruptWatch& Interrupt = Source.Interrupt;
      const auto Wait = [&](std::chrono::milliseconds Pause) { return Interrupt.Sleep(Pause); };
      const int LeaseSeconds = Source.Options.LeaseSeconds;
      try {
        while (!Interrupt.Interrupted() && !Source.Stopped()) {
          std::optional<TClaimedSite> Site;
          RetryWhileUnavailable([&] { Site = Sites.Claim(LeaseSeconds); }, Wait);
          if (Site) return std::make_unique<TQueuedSite>(Sites, std::move(*Site), Source.Tally, Interrupt);
          // Nothing to take now: the queue is through, or other crawls hold the rest.
          TQueueCounts Counts;
          RetryWhileUnavailable([&] { Counts = Sites.Counts(); }, Wait);
          if (Counts.Running == 0 && Counts.Left == 0) break;
          if (!Interrupt.Sleep(std::chrono::milliseconds(std::min(1000, LeaseSeconds * 250)))) break;
        }
      } catch (const EDatabaseUnavailable&) {
        // Interrupted while the database was away.
      }
      return nullptr;
    }

  private:
    TQueueSource& Source;
    TCrawlQueue Sites;
  };

  bool Stopped() {
    const std::lock_guard<std::mutex> Guard(Lock);
    return Stopping;
  }

  void RenewLeases() {
    TCrawlQueue Leases(Options.Queue, Holder);
    const auto Period = std::chrono::milliseconds(Options.LeaseSeconds * 1000 / 3);
    for (;;) {
      {
        std::unique_lock<std::mutex> Guard(Lock);
        if (Changed.wait_for(Guard, Period, [&] { return Stopping; })) return;
      }
      try {
        Leases.Renew(Options.LeaseSeconds);
      } catch (const EDatabaseError&) {
        // Unavailable: tried again at the next turn; a site whose lease runs out meanwhile is not ended here.
      }
    }
  }

  const TCrawlOptions& Options;
  const std::string Holder;
  TCrawlTally& Tally;
  TInterruptWatch& Interrupt;
  std::mutex Lock;
  std::condition_variable Changed;
  bool Stopping = false;  // guarded by Lock
  std::thread Renewer;    // last: it starts with the rest in place
};

}  // namespace

int RunCrawlQueue(const TCrawlOptions& Options) {
  const TCrawlPlan Plan = PlanCrawl(Options, TCrawlScope::Queue);
  const std::string Holder = HolderName();
  // Before any thread starts, so that every thread leaves the signals to the watch.
  TAbortRegistry Aborts;
  TInterruptWatch Interrupt([&] { Aborts.AbortAll(); });

  // The database must be there at the start: a wrong address or login is an error, not a wait.
  TCrawlQueue Queue(Options.Queue, Holder);
  try {
    Queue.Prepare();
    if (!Options.ListFile.empty()) Queue.Add(ReadSiteList(Options.ListFile));
  } catch (const EDatabaseError& Error) {
    throw TCliError(ExitFailed, OneLine(Error.what()));
  }

  TCrawlTally Tally;
  TPoolResult Result;
  {
    TQueueSource Source(Options, Holder, Tally, Interrupt);
    Result = CrawlSites(Plan, Source, Interrupt, Aborts, Tally);
  }
  Result.Fault = OneLine(Result.Fault);
  return SitesExitCode(Result, Interrupt);
}

int RunQueue(const TQueueOptions& Options) {
  TCrawlQueue Queue(Options.Database, "");
  try {
    Queue.Prepare();
    if (!Options.Export) {
      const TQueueCounts Counts = Queue.Counts();
      WriteOutput("sites: " + std::to_string(Counts.Done) + " done, " + std::to_string(Counts.Running) + " running, " +
                  std::to_string(Counts.Failed) + " failed, " + std::to_string(Counts.Left) + " left; " +
                  std::to_string(Counts.Records) + " records\n");
      return ExitOk;
    }
    TOutput Output(Options.OutputFile);
    TRecordWriter Writer(Output.Stream(), Options.Format, {"site", "page", "email", "qq", "msn", "skype"}, false, true);
    Queue.ExportRecords([&](const TQueuedRecord& Record, std::string_view Site) {
      Writer.Write(Record.Kind, Wide(Record.Value), Wide(Record.FoundOn), Wide(Site));
    });
    if (!Writer.Finish()) throw TCliError(ExitFailed, std::string("cannot write the records: ") + std::strerror(errno));
    return ExitOk;
  } catch (const EDatabaseError& Error) {
    throw TCliError(ExitFailed, OneLine(Error.what()));
  }
}
