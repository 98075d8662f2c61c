// webtk crawl: the toolkit's crawl (depth first, or with --jobs many pages at once), with its finds
// streamed as records, and what only the command line adds (a page cap, a delay between requests, the
// site's robots.txt, progress, Ctrl-C) done by the crawl's observer.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Records.h"
#include "cli/RobotsTxt.h"
#include "cli/SiteCrawl.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "web/crawl/CrawlObserver.h"
#include "web/http/HttpCli.h"
#include "web/MyHTMLUnit.h"
#include "web/crawl/ParallelCrawl.h"
#include "web/download/StreamClientAgent.h"

namespace {

// Receives a robots.txt: keeps its first TRobotsRules::MaxBytes bytes, lets a longer one run on up to
// a bound and stops the transfer there, so that no answer can make the crawl hold or wait for more.
class TRobotsBody : public TStream {
public:
  int64_t Size() const override { return static_cast<int64_t>(Bytes.size()); }
  int64_t Position() const override { return Size(); }
  void SetPosition(int64_t) override {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if ((Received += Count) > Bound) return 0;  // the client fails the transfer
    const auto Room = static_cast<int64_t>(TRobotsRules::MaxBytes) - Size();
    if (Room > 0) Bytes.append(static_cast<const char*>(Buffer), static_cast<size_t>(std::min(Room, Count)));
    return Count;
  }

  std::string Bytes;

private:
  static constexpr int64_t Bound = 16 * 1024 * 1024;
  int64_t Received = 0;
};

// The rules of each host's robots.txt, each read once, when the crawl first wants a page there.
class TRobotsBook {
public:
  explicit TRobotsBook(THttpCli& AClient) : Client(AClient), Token(ProductToken(WideToUtf8(StreamClientUserAgent))) {}

  bool Allows(const std::string& Address) {
    const std::string Origin = RobotsOrigin(Address);
    if (Origin.empty()) return true;
    auto Known = Rules.find(Origin);
    if (Known == Rules.end()) Known = Rules.emplace(Origin, Read(Origin)).first;
    return Known->second.Allows(RobotsPath(Address));
  }

private:
  TRobotsRules Read(const std::string& Origin) {
    TRobotsBody Body;
    Utf8ToWideStrict(Origin + "/robots.txt", Client.URL);  // made of the start address, which is UTF-8
    Client.RcvdStream = &Body;
    int Status = 0;
    try {
      Client.Get();
      Status = Client.StatusCode();
    } catch (...) {
      Status = Client.StatusCode();  // a final status of 400 or more; 0 when no answer came
    }
    Client.RcvdStream = nullptr;
    return TRobotsRules::FromReply(Status, Body.Bytes, Token);
  }

  THttpCli& Client;
  const std::string Token;
  std::map<std::string, TRobotsRules> Rules;
};

// Pages fetched, pages per second, addresses and contacts found, time elapsed: one line on standard
// error, rewritten in place at most five times a second.
class TProgress {
public:
  TProgress() : Shown(isatty(STDERR_FILENO) == 1), Began(std::chrono::steady_clock::now()) {}

  void Update(int64_t Fetched, int64_t Addresses, int64_t Contacts, bool Final) {
    if (!Shown) return;
    const auto Now = std::chrono::steady_clock::now();
    if (!Final && Now - LastShown < std::chrono::milliseconds(200)) return;
    LastShown = Now;
    const double Seconds = std::chrono::duration<double>(Now - Began).count();
    std::fprintf(stderr, "\rfetched %lld pages (%.1f/s), found %lld addresses and %lld contacts, %.1f s\x1b[K%s",
                 static_cast<long long>(Fetched), Seconds > 0 ? Fetched / Seconds : 0.0,
                 static_cast<long long>(Addresses), static_cast<long long>(Contacts), Seconds, Final ? "\n" : "");
  }

private:
  const bool Shown;
  const std::chrono::steady_clock::time_point Began;
  std::chrono::steady_clock::time_point LastShown;
};

// The crawl's observer: says which pages may be fetched, and writes what each page added.
class TCrawlReporter : public TCrawlObserver {
public:
  TCrawlReporter(const TCrawlOptions& AOptions, TRecordSink& AWriter, TInterruptWatch& AInterrupt,
                 TRobotsBook* ARobots, TCrawlTally* ATally)
      : Options(AOptions), Writer(AWriter), Interrupt(AInterrupt), Robots(ARobots), Tally(ATally) {}

  bool BeforeFetch(std::u16string_view Address, int32_t) override {
    const bool Start = Asked++ == 0;
    if (Interrupt.Interrupted()) return false;
    if (Options.MaxPages > 0 && Fetched >= Options.MaxPages) return false;
    if (Robots != nullptr && !Robots->Allows(WideToUtf8(Address))) {
      if (Start) StartRefusal = "the site's robots.txt does not allow fetching ";
      return false;
    }
    // With several pages in flight the crawl keeps the delay itself, per host.
    if (Options.Jobs <= 1 && Options.DelayMs > 0 && Fetched > 0 &&
        !Interrupt.Sleep(std::chrono::milliseconds(Options.DelayMs)))
      return false;
    ++Fetched;
    if (Tally != nullptr) ++Tally->Pages;
    return true;
  }

  void AfterPage(const TCrawlStep& Step) override {
    // The start page comes first, found on no page.
    const bool First = Reports++ == 0;
    if (First && Step.Location.empty() && StartRefusal.empty()) StartRefusal = "cannot fetch ";
    WriteAdded("page", Step.URLs, Step.Page, First ? Step.Page : std::u16string_view());
    WriteAdded("email", Step.Emails, Step.Page, {});
    WriteAdded("qq", Step.QQs, Step.Page, {});
    WriteAdded("msn", Step.MSNs, Step.Page, {});
    WriteAdded("skype", Step.Skypes, Step.Page, {});
    Writer.Flush();
    Addresses += Step.URLs.Count;
    Contacts += Step.Emails.Count + Step.QQs.Count + Step.MSNs.Count + Step.Skypes.Count;
    if (Tally == nullptr) Progress.Update(Fetched, Addresses, Contacts, false);
  }

  void Finish() {
    if (Tally == nullptr) Progress.Update(Fetched, Addresses, Contacts, true);
  }
  // Why the start page gave nothing ("" when it did, or when the crawl was interrupted): the start of
  // a message that the address completes.
  std::string StartFailure() const { return Interrupt.Interrupted() ? std::string() : StartRefusal; }

private:
  // The entries of one list that a step added; Self, when it is one of them, was found on no page.
  void WriteAdded(const char* Kind, const TCrawlAdded& Added, std::u16string_view Page, std::u16string_view Self) {
    for (int I = Added.First; I < Added.First + Added.Count; ++I) {
      const std::u16string& Value = (*Added.List)[I];
      Writer.Write(Kind, Value, !Self.empty() && Value == Self ? std::u16string_view() : Page);
    }
    if (Tally != nullptr) Tally->Records += Added.Count;
  }

  const TCrawlOptions& Options;
  TRecordSink& Writer;
  TInterruptWatch& Interrupt;
  TRobotsBook* Robots;
  TCrawlTally* Tally;
  TProgress Progress;
  std::string StartRefusal;
  int64_t Asked = 0, Reports = 0, Fetched = 0, Addresses = 0, Contacts = 0;
};

}  // namespace

std::u16string CrawlStartPage(const std::string& Url) {
  return ArgumentText(WebAddressArgument(Url, {"http"}, "the start page of a crawl"), "the address");
}

std::string CrawlSite(const TCrawlOptions& Options, const std::string& Url, TRecordSink& Sink,
                      TInterruptWatch& Interrupt, TAbortRegistry& Aborts, TCrawlTally* Tally) {
  const std::u16string Start = CrawlStartPage(Url);

  THttpCli RobotsHttp;
  RobotsHttp.RequestVer = "1.1";
  RobotsHttp.Agent = StreamClientUserAgent;
  TRobotsBook Robots(RobotsHttp);
  TMyHTML Toolkit;
  TCrawlReporter Reporter(Options, Sink, Interrupt, Options.IgnoreRobots ? nullptr : &Robots, Tally);
  Toolkit.SetCrawlObserver(&Reporter);
  Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount()), Options.TimeLimitSeconds * 1000);
  const TAbortRegistry::TEntry Stop(Aborts, [&] {
    Toolkit.ForceAbort();
    RobotsHttp.Abort();
  });

  TStringList URLList, EmailList, QQList, MSNList, SkypeList;
  if (Options.Jobs > 1) {
    TParallelCrawlOptions Parallel;
    Parallel.Jobs = Options.Jobs;
    Parallel.DelayMs = Options.DelayMs;
    CrawlSiteInParallel(Toolkit, Start, u"", &URLList, &EmailList, &QQList, &MSNList, &SkypeList, 0, Options.Depth,
                        Parallel);
  } else {
    Toolkit.CrawlWebPage(Start, u"", &URLList, &EmailList, &QQList, &MSNList, &SkypeList, 0, Options.Depth);
  }
  Reporter.Finish();
  const std::string Failure = Reporter.StartFailure();
  return Failure.empty() ? Failure : Failure + Url;
}

int RunCrawl(const TCrawlOptions& Options) {
  CrawlStartPage(Options.Url);
  TOutput Output(Options.OutputFile);
  TRecordWriter Writer(Output.Stream(), Options.Format, {"page", "email", "qq", "msn", "skype"});

  // Before any thread starts, so that every thread leaves the signals to the watch.
  TAbortRegistry Aborts;
  TInterruptWatch Interrupt([&] { Aborts.AbortAll(); });
  const std::string Failure = CrawlSite(Options, Options.Url, Writer, Interrupt, Aborts, nullptr);

  if (!Writer.Finish()) throw TCliError(ExitFailed, std::string("cannot write the records: ") + std::strerror(errno));
  if (Interrupt.Interrupted()) return ExitInterrupted;
  if (!Failure.empty()) throw TCliError(ExitFailed, Failure);
  return ExitOk;
}
