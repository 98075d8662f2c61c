// webtk crawl: the toolkit's crawl (depth first, or with --jobs many pages at once), with its finds
// streamed as records, and what only the command line adds (a page cap, a delay between requests, the
// site's robots.txt, progress, Ctrl-C) done by the crawl's observer.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <memory>
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Records.h"
#include "cli/RobotsTxt.h"
#include "cli/SiteCrawl.h"
#include "cli/SitePrefetch.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "web/crawl/CrawlObserver.h"
#include "web/crawl/CrawlPrefetch.h"
#include "web/download/HarvestFetch.h"
#include "web/http/HttpCli.h"
#include "web/MyHTMLUnit.h"
#include "web/crawl/ParallelCrawl.h"
#include "web/download/StreamClientAgent.h"

namespace {

// Receives a robots.txt: keeps its first TRobotsRules::MaxBytes bytes and stops the transfer there,
// as the rest is not read, so that no answer can make the crawl hold or wait for more.
class TRobotsBody : public TStream {
public:
  int64_t Size() const override { return static_cast<int64_t>(Bytes.size()); }
  int64_t Position() const override { return Size(); }
  void SetPosition(int64_t) override {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    const auto Room = static_cast<int64_t>(TRobotsRules::MaxBytes) - Size();
    Bytes.append(static_cast<const char*>(Buffer), static_cast<size_t>(std::min(Room, Count)));
    if (Count <= Room) return Count;
    Full = true;
    return 0;  // the client ends the transfer
  }

  std::string Bytes;
  bool Full = false;  // the body went on past what is read
};

// The rules of each host's robots.txt, each read once, when the crawl first wants a page there.
class TRobotsBook {
public:
  explicit TRobotsBook(THttpCli& AClient) : Client(AClient), Token(ProductToken(WideToUtf8(StreamClientUserAgent))) {}

  // Reads the robots.txt of Address's site when it is not known yet. Only the crawling thread calls it.
  bool Allows(const std::string& Address) {
    const std::string Origin = RobotsOrigin(Address);
    if (Origin.empty()) return true;
    {
      const std::lock_guard<std::mutex> Guard(Mutex);
      if (const auto Known = Rules.find(Origin); Known != Rules.end()) return Known->second.Allows(RobotsPath(Address));
    }
    TRobotsRules Fresh = Read(Origin);
    const std::lock_guard<std::mutex> Guard(Mutex);
    return Rules.emplace(Origin, std::move(Fresh)).first->second.Allows(RobotsPath(Address));
  }

  // Whether the rules read so far allow Address: false for a site whose robots.txt is not read yet.
  // Any thread.
  bool KnownToAllow(const std::string& Address) {
    const std::string Origin = RobotsOrigin(Address);
    if (Origin.empty()) return true;
    const std::lock_guard<std::mutex> Guard(Mutex);
    const auto Known = Rules.find(Origin);
    return Known != Rules.end() && Known->second.Allows(RobotsPath(Address));
  }

  // Why the last robots.txt read could not be had ("" when it could): an HTTP status, or what ended
  // the download.
  const std::string& LastFailure() const { return Failure; }

private:
  TRobotsRules Read(const std::string& Origin) {
    TRobotsBody Body;
    Utf8ToWideStrict(Origin + "/robots.txt", Client.URL);  // made of the start address, which is UTF-8
    Client.RcvdStream = &Body;
    int Status = 0;
    std::string Error;
    try {
      Client.Get();
      Status = Client.StatusCode();
    } catch (const std::exception& Failed) {
      // Cut short where the reading stops, the answer stands as far as it was read. Otherwise the
      // download failed: a final status of 400 or more counts; a body broken off does not.
      Status = Client.StatusCode();
      if (!Body.Full && Status < 400) Status = 0;
      Error = Failed.what();
    }
    Client.RcvdStream = nullptr;
    Failure = Status == 0 ? Error : Status >= 500 ? "HTTP " + std::to_string(Status) : std::string();
    return TRobotsRules::FromReply(Status, Body.Bytes, Token);
  }

  THttpCli& Client;
  const std::string Token;
  std::mutex Mutex;  // guards Rules
  std::map<std::string, TRobotsRules> Rules;
  std::string Failure;
};

// Pages fetched, failures, pages per second, addresses and contacts found, time elapsed: one line on
// standard error when it is a terminal, rewritten in place at most five times a second and cut to the
// terminal's width, so that it never wraps.
class TProgress {
public:
  TProgress() : Shown(isatty(STDERR_FILENO) == 1), Began(std::chrono::steady_clock::now()) {}

  void Update(int64_t Fetched, int64_t Failed, int64_t Addresses, int64_t Contacts, bool Final) {
    if (!Shown) return;
    const auto Now = std::chrono::steady_clock::now();
    if (!Final && Now - LastShown < std::chrono::milliseconds(200)) return;
    LastShown = Now;
    const double Seconds = std::chrono::duration<double>(Now - Began).count();
    char Line[256];
    std::snprintf(Line, sizeof Line, "fetched %lld pages (%lld failed, %.1f/s), found %lld addresses and %lld contacts, %.1f s",
                  static_cast<long long>(Fetched), static_cast<long long>(Failed), Seconds > 0 ? Fetched / Seconds : 0.0,
                  static_cast<long long>(Addresses), static_cast<long long>(Contacts), Seconds);
    std::string Text = Line;
    winsize Size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 1 && Text.size() >= Size.ws_col)
      Text.resize(Size.ws_col - 1u);
    std::fprintf(stderr, "\r%s\x1b[K%s", Text.c_str(), Final ? "\n" : "");
  }

  // A message line that the progress line does not run into.
  void Say(const std::string& Message) const {
    std::fprintf(stderr, "%swebtk: %s\n", Shown ? "\r\x1b[K" : "", Message.c_str());
  }

private:
  const bool Shown;
  const std::chrono::steady_clock::time_point Began;
  std::chrono::steady_clock::time_point LastShown;
};

// The crawl's observer: says which pages may be fetched, and writes what each page added. A page's
// record goes out when the crawl has visited it, with how it was fetched; the pages found and never
// fetched go out at the end.
class TCrawlReporter : public TCrawlObserver {
public:
  TCrawlReporter(const TCrawlOptions& AOptions, TRecordSink& AWriter, TInterruptWatch& AInterrupt,
                 TRobotsBook* ARobots, TCrawlTally* ATally)
      : Options(AOptions), Writer(AWriter), Interrupt(AInterrupt), Robots(ARobots), Tally(ATally) {}

  bool BeforeFetch(std::u16string_view Address, int32_t) override {
    const bool Start = Asked++ == 0;
    if (Interrupt.Stopped()) return false;
    if (Options.MaxPages > 0 && Fetching >= Options.MaxPages) return false;
    if (Robots != nullptr && !Robots->Allows(WideToUtf8(Address))) {
      if (Start)
        StartRefusal = Robots->LastFailure().empty()
                           ? "the site's robots.txt does not allow fetching " + WideToUtf8(Address)
                           : "cannot read the robots.txt of " + RobotsOrigin(WideToUtf8(Address)) + ": " +
                                 Robots->LastFailure() + " (--ignore-robots crawls without it)";
      return false;
    }
    // With several pages in flight the crawl keeps the delay itself, per host.
    if (Options.Jobs <= 1 && Options.DelayMs > 0 && Fetching > 0 &&
        !Interrupt.Sleep(std::chrono::milliseconds(Options.DelayMs)))
      return false;
    ++Fetching;
    return true;
  }

  void AfterPage(const TCrawlStep& Step) override {
    Found(Step.URLs, Step.Page);
    if (Step.Link.empty()) Visited(Step);
    WriteAdded("email", Step.Emails, Step.Page);
    WriteAdded("qq", Step.QQs, Step.Page);
    WriteAdded("msn", Step.MSNs, Step.Page);
    WriteAdded("skype", Step.Skypes, Step.Page);
    Writer.Flush();
    Contacts += Step.Emails.Count + Step.QQs.Count + Step.MSNs.Count + Step.Skypes.Count;
    if (Tally == nullptr) Progress.Update(Fetched, Failed, static_cast<int64_t>(Pages.size()), Contacts, false);
  }

  // Writes the pages found and not fetched.
  void Finish() {
    for (size_t I = 0; I < Pages.size(); ++I)
      if (!Pages[I].Written) Writer.WritePage((*Addresses)[static_cast<int>(I)], FoundOnPages[Pages[I].FoundOn], std::nullopt);
    if (Tally == nullptr) Progress.Update(Fetched, Failed, static_cast<int64_t>(Pages.size()), Contacts, true);
  }
  // Why the start page gave nothing ("" when it did, or when the crawl was interrupted).
  std::string StartFailure() const { return Interrupt.Interrupted() ? std::string() : StartRefusal; }

private:
  // A page address of the crawl's list, by its place there: the crawl reports every address it adds,
  // in order, so the list holds the addresses and this only where each stands.
  struct TPage {
    uint32_t FoundOn = 0;  // in FoundOnPages
    bool Written = false;
  };

  // The addresses that the crawl recorded, found on Page (the start page on no page).
  void Found(const TCrawlAdded& Added, std::u16string_view Page) {
    if (Added.Count == 0) return;
    Addresses = Added.List;
    for (int I = Added.First; I < Added.First + Added.Count; ++I) {
      if (FoundOnPages.empty() || (!Pages.empty() && FoundOnPages.back() != Page))
        FoundOnPages.emplace_back(Pages.empty() ? std::u16string_view() : Page);
      Pages.push_back({static_cast<uint32_t>(FoundOnPages.size() - 1), false});
    }
  }

  // The place of Address among the pages recorded, or Pages.size().
  size_t PlaceOf(std::u16string_view Address) const {
    if (Addresses == nullptr) return Pages.size();
    const std::u16string Wanted(Address);
    const int Place = Addresses->IndexOf(Wanted);  // ignores letter case: the spelling must match too
    if (Place < 0 || static_cast<size_t>(Place) >= Pages.size() || (*Addresses)[Place] != Wanted) return Pages.size();
    return static_cast<size_t>(Place);
  }

  // The crawl's report of a page of its own: written now when the page was asked for.
  void Visited(const TCrawlStep& Step) {
    const bool First = Visits++ == 0;
    const TPageFetch& Fetch = Step.Fetch;
    // A final answer counts by its status; a body broken off, or no answer, is a failed fetch.
    const int Status = Fetch.Failure.empty() || Fetch.Status >= 400 ? Fetch.Status : 0;
    if (First && Step.Location.empty() && StartRefusal.empty()) {
      if (Interrupt.TimedOut())
        StartRefusal = "the time limit passed before " + WideToUtf8(Step.Page) + " could be fetched";
      else if (Fetch.Asked)
        StartRefusal = "cannot fetch " + WideToUtf8(Step.Page) + ": " +
                       (Status >= 400   ? "HTTP " + std::to_string(Status)
                        : Status != 0   ? std::string("an empty page")
                                        : EscapeControls(std::string(Fetch.Failure)));
      else
        StartRefusal = "cannot fetch " + WideToUtf8(Step.Page);
    }
    if (Fetch.LinksLeftOut > 0 && !ToldLinksLeftOut) {
      ToldLinksLeftOut = true;
      Progress.Say(EscapeControls(WideToUtf8(Step.Page)) + " has more than " + std::to_string(Options.MaxLinksPerPage) +
                   " links; the rest of its links, and of any such page, are not followed (--max-links)");
    }
    if (!Fetch.Asked) return;
    ++Fetched;
    if (Tally != nullptr) ++Tally->Pages;
    if (Status == 0 || Status >= 400) ++Failed;
    const size_t Place = PlaceOf(Step.Page);
    if (Place == Pages.size()) {
      Writer.WritePage(Step.Page, {}, Status);
      return;
    }
    TPage& Page = Pages[Place];
    if (Page.Written) return;
    Page.Written = true;
    Writer.WritePage(Step.Page, FoundOnPages[Page.FoundOn], Status);
  }

  // The entries of one list that a step added.
  void WriteAdded(const char* Kind, const TCrawlAdded& Added, std::u16string_view Page) {
    for (int I = Added.First; I < Added.First + Added.Count; ++I) Writer.Write(Kind, (*Added.List)[I], Page);
  }

  const TCrawlOptions& Options;
  TRecordSink& Writer;
  TInterruptWatch& Interrupt;
  TRobotsBook* Robots;
  TCrawlTally* Tally;
  TProgress Progress;
  std::string StartRefusal;
  // The crawl's list of page addresses, and where each of them stands; the pages they were found on.
  const TStrings* Addresses = nullptr;
  std::vector<TPage> Pages;
  std::vector<std::u16string> FoundOnPages;
  bool ToldLinksLeftOut = false;
  int64_t Asked = 0, Visits = 0, Fetching = 0, Fetched = 0, Failed = 0, Contacts = 0;
};

// The observer of a site of a list whose pages may be fetched ahead (see SitePrefetch.h).
class TPrefetchingReporter : public TCrawlReporter, public TCrawlPrefetch {
public:
  TPrefetchingReporter(const TCrawlOptions& AOptions, TRecordSink& AWriter, TInterruptWatch& AInterrupt,
                       TRobotsBook* ARobots, TCrawlTally* ATally, TSitePrefetch& AAhead)
      : TCrawlReporter(AOptions, AWriter, AInterrupt, ARobots, ATally), Ahead(AAhead) {}

  void Upcoming(const std::vector<std::u16string>& Addresses) override { Ahead.Upcoming(Addresses); }
  bool TakeFetched(const std::u16string& Address, TFetchedPage& Page) override { return Ahead.Take(Address, Page); }

private:
  TSitePrefetch& Ahead;
};

// A site's place among the sites whose pages are fetched ahead, for as long as its crawl runs.
class TPrefetchMembership {
public:
  TPrefetchMembership(TPrefetchPool& APool, std::shared_ptr<TSitePrefetch> ASite) : Pool(APool), Site(std::move(ASite)) {
    Pool.Join(Site);
  }
  ~TPrefetchMembership() {
    Pool.Leave(Site.get());
    Site->Close();
  }
  TPrefetchMembership(const TPrefetchMembership&) = delete;
  TPrefetchMembership& operator=(const TPrefetchMembership&) = delete;

private:
  TPrefetchPool& Pool;
  const std::shared_ptr<TSitePrefetch> Site;
};

}  // namespace

std::u16string CrawlStartPage(const std::string& Url) {
  return ArgumentText(WebAddressArgument(Url, {"http"}, "the start page of a crawl"), "the address");
}

std::string CrawlSite(const TCrawlOptions& Options, const std::string& Url, TRecordSink& Sink,
                      TInterruptWatch& Interrupt, TAbortRegistry& Aborts, TCrawlTally* Tally, TPrefetchPool* Prefetch) {
  const std::u16string Start = CrawlStartPage(Url);

  TMyHTML Toolkit;
  Toolkit.Limits.TotalTimeoutMs = Options.PageTimeoutSeconds * 1000;
  Toolkit.MaxLinksPerPage = Options.MaxLinksPerPage;
  // robots.txt comes with the limits of a page; its size is bounded by what is read of it.
  THttpCli RobotsHttp;
  ConfigureAsStreamClient(RobotsHttp);
  RobotsHttp.Limits.HeadTimeoutMs = Toolkit.Limits.HeadTimeoutMs;
  RobotsHttp.Limits.TotalTimeoutMs = Toolkit.Limits.TotalTimeoutMs;
  TRobotsBook Robots(RobotsHttp);
  TRobotsBook* const Obeyed = Options.IgnoreRobots ? nullptr : &Robots;
  // Pages are fetched ahead only where that cannot change what is fetched: one page at a time, without
  // a delay to keep or a page cap to reach.
  std::shared_ptr<TSitePrefetch> Ahead;
  THttpCli AheadHttp;
  ConfigureAsStreamClient(AheadHttp);
  if (Prefetch != nullptr && Options.Jobs <= 1 && Options.DelayMs <= 0 && Options.MaxPages <= 0)
    Ahead = std::make_shared<TSitePrefetch>(
        *Prefetch, AheadHttp,
        [Obeyed](const std::u16string& Address) { return Obeyed == nullptr || Obeyed->KnownToAllow(WideToUtf8(Address)); },
        [&Toolkit](THttpCli& Client, const std::u16string& Address, TFetchedPage& Page) {
          FetchPageAhead(Toolkit.Limits, Client, Address, u"", Page);
        });
  std::unique_ptr<TCrawlReporter> Reporting =
      Ahead ? std::make_unique<TPrefetchingReporter>(Options, Sink, Interrupt, Obeyed, Tally, *Ahead)
            : std::make_unique<TCrawlReporter>(Options, Sink, Interrupt, Obeyed, Tally);
  TCrawlReporter& Reporter = *Reporting;
  Toolkit.SetCrawlObserver(&Reporter);
  // Ends before the toolkit and the robots rules that its fetches use.
  std::optional<TPrefetchMembership> Member;
  if (Ahead) Member.emplace(*Prefetch, Ahead);
  Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount()), Options.TimeLimitSeconds * 1000);
  const TAbortRegistry::TEntry Stop(Aborts, [&] {
    Toolkit.ForceAbort();
    RobotsHttp.Abort();
    AheadHttp.Abort();
  });
  // The time limit of a crawl of one site holds for the whole run: past it, what is in flight is
  // stopped as Ctrl-C stops it. Among many sites (a tally) the watch is shared, and each site has the
  // toolkit's time budget.
  if (Tally == nullptr && Options.TimeLimitSeconds > 0)
    Interrupt.StopAt(std::chrono::steady_clock::now() + std::chrono::seconds(Options.TimeLimitSeconds));

  TStringList URLList, EmailList, QQList, MSNList, SkypeList;
  if (Options.Jobs > 1) {
    TParallelCrawlOptions Parallel;
    Parallel.Jobs = Options.Jobs;
    Parallel.DelayMs = Options.DelayMs;
    CrawlSiteInParallel(Toolkit.CrawlContext(), Start, u"", {&URLList, &EmailList, &QQList, &MSNList, &SkypeList}, 0,
                        Options.Depth, Parallel);
  } else {
    Toolkit.CrawlWebPage(Start, u"", &URLList, &EmailList, &QQList, &MSNList, &SkypeList, 0, Options.Depth);
  }
  Reporter.Finish();
  return Reporter.StartFailure();
}

int RunCrawl(const TCrawlOptions& Options) {
  CrawlStartPage(Options.Url);
  TOutput Output(Options.OutputFile);
  TRecordWriter Writer(Output.Stream(), Options.Format,
                       {"page fetched", "page not fetched", "email", "qq", "msn", "skype"}, true);

  // Before any thread starts, so that every thread leaves the signals to the watch.
  TAbortRegistry Aborts;
  TInterruptWatch Interrupt([&] { Aborts.AbortAll(); });
  const std::string Failure = CrawlSite(Options, Options.Url, Writer, Interrupt, Aborts, nullptr);

  if (!Writer.Finish()) throw TCliError(ExitFailed, std::string("cannot write the records: ") + std::strerror(errno));
  if (Interrupt.Interrupted()) return ExitInterrupted;
  if (!Failure.empty()) throw TCliError(ExitFailed, Failure);
  return ExitOk;
}
