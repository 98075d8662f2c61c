// webtk crawl --queue: a crawl that takes its sites from a queue in PostgreSQL that crawls on other
// machines share, and writes each site's records there when the site ends; webtk queue: the queue's
// counts and its records.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CrawlQueue.h"
#include "cli/Interrupt.h"
#include "cli/Records.h"
#include "cli/SiteList.h"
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

}  // namespace

int RunCrawlQueue(const TCrawlOptions& Options) {
  const std::string Holder = HolderName();
  // Before any thread starts, so that every thread leaves the signals to the watch.
  TAbortRegistry Aborts;
  TInterruptWatch Interrupt([&] { Aborts.AbortAll(); });
  const auto Wait = [&](std::chrono::milliseconds Pause) { return Interrupt.Sleep(Pause); };

  // The database must be there at the start: a wrong address or login is an error, not a wait.
  TCrawlQueue Queue(Options.Queue, Holder);
  try {
    Queue.Prepare();
    if (!Options.ListFile.empty()) Queue.Add(ReadSiteList(Options.ListFile));
  } catch (const EDatabaseError& Error) {
    throw TCliError(ExitFailed, OneLine(Error.what()));
  }

  TCrawlTally Tally;
  std::atomic<bool> Stopping{false};
  std::mutex Lock;
  std::condition_variable Changed;
  int64_t Running = 0, Done = 0;
  int Ended = 0;  // workers that have ended
  std::string Fault;  // a statement that the database refused: the crawl stops

  // Keeps the leases of the sites under way, at a third of their length.
  std::thread Renewer([&] {
    TCrawlQueue Leases(Options.Queue, Holder);
    const auto Period = std::chrono::milliseconds(Options.LeaseSeconds * 1000 / 3);
    while (!Stopping) {
      {
        std::unique_lock<std::mutex> Guard(Lock);
        if (Changed.wait_for(Guard, Period, [&] { return Stopping.load(); })) break;
      }
      try {
        Leases.Renew(Options.LeaseSeconds);
      } catch (const EDatabaseError&) {
        // Unavailable: tried again at the next turn; a site whose lease runs out meanwhile is not ended here.
      }
    }
  });

  auto Work = [&] {
    TCrawlQueue Sites(Options.Queue, Holder);
    try {
      while (!Interrupt.Interrupted() && !Stopping) {
        std::optional<TClaimedSite> Site;
        TQueueCounts Counts;
        RetryWhileUnavailable([&] { Site = Sites.Claim(Options.LeaseSeconds); }, Wait);
        if (!Site) {
          // Nothing to take now: the queue is through, or other crawls hold the rest.
          RetryWhileUnavailable([&] { Counts = Sites.Counts(); }, Wait);
          if (Counts.Running == 0 && Counts.Left == 0) break;
          if (!Interrupt.Sleep(std::chrono::milliseconds(std::min(1000, Options.LeaseSeconds * 250)))) break;
          continue;
        }
        {
          const std::lock_guard<std::mutex> Guard(Lock);
          ++Running;
        }
        TSiteBuffer Records(Tally);
        const std::string Failure = CrawlListedSite(Options, Site->Site, Records, Interrupt, Aborts, Tally);
        if (Interrupt.Interrupted()) {
          try {
            Sites.Release(Site->Id);  // anyone may take it at once; else after its lease
          } catch (const EDatabaseError&) {
          }
        } else {
          // A lost connection may have cut the commit short: the site may be ended already.
          bool Tried = false;
          RetryWhileUnavailable(
              [&] {
                if (Tried && Sites.EndedByMe(Site->Id)) return;
                Tried = true;
                Sites.Finish(Site->Id, Site->Site, Records.Records, Failure);
              },
              Wait);
        }
        const std::lock_guard<std::mutex> Guard(Lock);
        --Running;
        ++Done;
        Changed.notify_all();
      }
    } catch (const EDatabaseUnavailable&) {
      // Interrupted while the database was away.
    } catch (const std::exception& Error) {
      const std::lock_guard<std::mutex> Guard(Lock);
      if (Fault.empty()) Fault = Error.what();
      Stopping = true;
    }
    const std::lock_guard<std::mutex> Guard(Lock);
    ++Ended;
    Changed.notify_all();
  };

  const auto Began = std::chrono::steady_clock::now();
  std::vector<std::thread> Workers;
  for (int I = 0; I < std::max(Options.Sites, 1); ++I) Workers.emplace_back(Work);
  {
    std::unique_lock<std::mutex> Guard(Lock);
    while (Ended < static_cast<int>(Workers.size())) {
      ShowSitesProgress(Done, Running, -1, Tally, Began, false);
      Changed.wait_for(Guard, std::chrono::milliseconds(200));
    }
    ShowSitesProgress(Done, Running, -1, Tally, Began, true);
    Stopping = true;
  }
  for (std::thread& Worker : Workers) Worker.join();
  Changed.notify_all();
  Renewer.join();

  if (Interrupt.Interrupted()) return ExitInterrupted;
  if (!Fault.empty()) throw TCliError(ExitFailed, OneLine(Fault));
  return ExitOk;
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
