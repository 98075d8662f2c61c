// The crawl with many pages in flight against small sites served on 127.0.0.1: the same sets as the
// depth-first crawl, breadth-first depths, the observer's veto (a page cap, a robots refusal, an
// interrupt from another thread), the time budget, the delay per host, and hostile pages that must not
// hold the others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "support/CrawlSites.h"
#include "support/ScriptedHttpServer.h"
#include "web/crawl/CrawlObserver.h"
#include "web/MyHTMLUnit.h"
#include "web/crawl/PageWorkers.h"
#include "web/crawl/ParallelCrawl.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Clock = std::chrono::steady_clock;
using TSite = std::function<ScriptedReply(const RecordedRequest&)>;

const std::u16string& Referer = CrawlReferer;

// Addresses on the site as "~/path", the others as they are.
std::string Local(const ScriptedHttpServer& Site, std::u16string_view Address) {
  std::string Utf8 = WideToUtf8(Address);
  const std::string Root = Site.Url("");
  if (Utf8.compare(0, Root.size(), Root) == 0) Utf8 = "~" + Utf8.substr(Root.size());
  return Utf8;
}

std::vector<std::string> Entries(const ScriptedHttpServer& Site, const TStrings& List) {
  std::vector<std::string> Result;
  for (int I = 0; I < List.Count(); ++I) Result.push_back(Local(Site, List[I]));
  return Result;
}

// What one crawl found and asked for.
struct TFound {
  std::vector<std::string> Targets, URLs, Emails, QQs, MSNs, Skypes;
};

// Crawls Pages from Start, depth first (Jobs 0) or with Jobs pages in flight, read on Threads threads.
TFound Crawl(const TSite& Pages, int Jobs, const std::string& Start = "/index.html", int32_t MaxLevel = 0,
             int Threads = 1) {
  ScriptedHttpServer Site;
  Site.SetFallback(Pages);
  TMyHTML Toolkit;
  Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount()), INT32_MAX);
  TStringList URLList, EmailList, QQList, MSNList, SkypeList;
  if (Jobs == 0) {
    Toolkit.CrawlWebPage(Site.Url16(Start), Referer, &URLList, &EmailList, &QQList, &MSNList, &SkypeList, 0,
        MaxLevel);
  } else {
    TParallelCrawlOptions Options;
    Options.Jobs = Jobs;
    Options.Threads = Threads;
    CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16(Start), Referer,
        {&URLList, &EmailList, &QQList, &MSNList, &SkypeList}, 0, MaxLevel, Options);
  }
  return {Targets(Site), Entries(Site, URLList), Entries(Site, EmailList), Entries(Site, QQList),
          Entries(Site, MSNList), Entries(Site, SkypeList)};
}

// Each list holds each entry once, so equal sets are equal lists up to order.
void ExpectSameSets(const TSite& Pages, const std::string& Start = "/index.html") {
  const TFound DepthFirst = Crawl(Pages, 0, Start);
  for (const auto& [Jobs, Threads] : {std::pair{1, 1}, std::pair{4, 1}, std::pair{8, 8}}) {
    SCOPED_TRACE("Jobs " + std::to_string(Jobs) + ", threads " + std::to_string(Threads));
    const TFound Parallel = Crawl(Pages, Jobs, Start, 0, Threads);
    EXPECT_THAT(Parallel.Targets, UnorderedElementsAreArray(DepthFirst.Targets));
    EXPECT_THAT(Parallel.URLs, UnorderedElementsAreArray(DepthFirst.URLs));
    EXPECT_THAT(Parallel.Emails, UnorderedElementsAreArray(DepthFirst.Emails));
    EXPECT_THAT(Parallel.QQs, UnorderedElementsAreArray(DepthFirst.QQs));
    EXPECT_THAT(Parallel.MSNs, UnorderedElementsAreArray(DepthFirst.MSNs));
    EXPECT_THAT(Parallel.Skypes, UnorderedElementsAreArray(DepthFirst.Skypes));
    // The start address first, as the caller gave it.
    ASSERT_FALSE(Parallel.URLs.empty());
    EXPECT_EQ(Parallel.URLs[0], "~" + Start);
  }
  EXPECT_GT(DepthFirst.Targets.size(), 1u);
}

// Writes down the observer's calls and the threads they came on; refuses what Allow refuses.
class TWatchingObserver : public TCrawlObserver {
public:
  explicit TWatchingObserver(std::function<bool(const std::string&)> AAllow = nullptr) : Allow(std::move(AAllow)) {}

  bool BeforeFetch(std::u16string_view Address, int32_t Level) override {
    Threads.insert(std::this_thread::get_id());
    const std::string Path = WideToUtf8(Address);
    Asked.push_back({Path, Level});
    AskedAt.push_back(Clock::now());
    return !Allow || Allow(Path.substr(Path.find('/', 7)));
  }

  void AfterPage(const TCrawlStep& Step) override {
    Threads.insert(std::this_thread::get_id());
    const std::string Page = WideToUtf8(Step.Page);
    Reported.push_back(Page.substr(Page.find('/', 7)) + (Step.Location.empty() ? " failed" : ""));
    Levels.push_back({Page.substr(Page.find('/', 7)), Step.Level});
    for (const TCrawlAdded* Added : {&Step.URLs, &Step.Emails, &Step.QQs, &Step.MSNs, &Step.Skypes})
      Entries += Added->Count;
  }

  std::function<bool(const std::string&)> Allow;
  std::set<std::thread::id> Threads;
  std::vector<std::pair<std::string, int32_t>> Asked;
  std::vector<Clock::time_point> AskedAt;
  std::vector<std::string> Reported;  // "/path", with " failed" when nothing was received
  std::vector<std::pair<std::string, int32_t>> Levels;
  int Entries = 0;
};

// ---------------------------------------------------------------------------------------------------
// The same finds as the depth-first crawl.

TEST(ParallelCrawl, FindsWhatTheDepthFirstCrawlFindsOnABranchingSite) { ExpectSameSets(BranchingCrawlSite()); }

TEST(ParallelCrawl, FindsWhatTheDepthFirstCrawlFindsDespiteFailuresRedirectsAndContactLinks) {
  ExpectSameSets(MixedCrawlSite);
  ExpectSameSets(MixedCrawlSite, "/start");  // the start relocated: its links resolve against /index.html
}

TEST(ParallelCrawl, FindsWhatTheDepthFirstCrawlFindsOnAGeneratedSite) { ExpectSameSets(GeneratedCrawlSite(300), "/p0.html"); }

// Every request goes out byte for byte as the stream client's, and each page once.
TEST(ParallelCrawl, SendsTheStreamClientsRequests) {
  ScriptedHttpServer DepthFirst, Parallel;
  DepthFirst.SetFallback(BranchingCrawlSite());
  Parallel.SetFallback(BranchingCrawlSite());
  TMyHTML Toolkit;
  TStringList URLs1, URLs2;
  Toolkit.CrawlWebPage(DepthFirst.Url16("/index.html"), Referer, &URLs1, nullptr, nullptr, nullptr, nullptr, 0, 0);
  CrawlSiteInParallel(Toolkit.CrawlContext(), Parallel.Url16("/index.html"), Referer,
      {&URLs2}, 0, 0, TParallelCrawlOptions{});
  auto Heads = [](const ScriptedHttpServer& Site) {
    std::vector<std::string> Result;
    for (const RecordedRequest& Request : Site.Requests()) {
      std::string Head = Request.Head();
      const std::string Host = Site.HostPort();
      Head.replace(Head.find(Host), Host.size(), "HOST");
      Result.push_back(Head);
    }
    return Result;
  };
  EXPECT_THAT(Heads(Parallel), UnorderedElementsAreArray(Heads(DepthFirst)));
}

// ---------------------------------------------------------------------------------------------------
// Depths.

// a leads to x and x to y, but c leads to y directly: depth first, y is found below x at depth 3 and,
// with a limit of 2, never fetched; breadth first its depth is 2.
TEST(ParallelCrawl, GivesEachPageItsShortestDistanceFromTheStart) {
  const TSite Pages = StaticCrawlSite({
      {"/index.html", "<a href='a.html'>A</a> <a href='c.html'>C</a>"},
      {"/a.html", "<a href='x.html'>X</a>"},
      {"/x.html", "<a href='y.html'>Y</a>"},
      {"/c.html", "<a href='y.html'>Y</a>"},
      {"/y.html", "<a href='z.html'>Z</a>"},
      {"/z.html", "z"},
  });
  EXPECT_THAT(Crawl(Pages, 0, "/index.html", 2).Targets,
      UnorderedElementsAre("/index.html", "/a.html", "/x.html", "/c.html"));
  for (const auto& [Jobs, Threads] : {std::pair{1, 1}, std::pair{4, 1}, std::pair{4, 4}}) {
    SCOPED_TRACE("Jobs " + std::to_string(Jobs) + ", threads " + std::to_string(Threads));
    ScriptedHttpServer Site;
    Site.SetFallback(Pages);
    TMyHTML Toolkit;
    TWatchingObserver Observer;
    Toolkit.SetCrawlObserver(&Observer);
    TStringList URLList;
    CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/index.html"), Referer,
        {&URLList}, 0, 2, TParallelCrawlOptions{Jobs, 0, Threads});
    EXPECT_THAT(Targets(Site), UnorderedElementsAre("/index.html", "/a.html", "/c.html", "/x.html", "/y.html"));
    EXPECT_THAT(Observer.Levels, UnorderedElementsAre(std::pair<std::string, int32_t>{"/index.html", 0},
                                                      std::pair<std::string, int32_t>{"/a.html", 1},
                                                      std::pair<std::string, int32_t>{"/c.html", 1},
                                                      std::pair<std::string, int32_t>{"/x.html", 2},
                                                      std::pair<std::string, int32_t>{"/y.html", 2}));
    // z is recorded, one level beyond the limit, and not fetched.
    EXPECT_EQ(Entries(Site, URLList).back(), "~/z.html");
  }
}

// ---------------------------------------------------------------------------------------------------
// The observer's veto, the budget and the delay.

// A page cap as webtk keeps it: exactly that many pages are fetched, never one more, although four
// are in flight at a time.
TEST(ParallelCrawl, APageCapFetchesExactlyThatManyPages) {
  for (const int Threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(Threads));
    ScriptedHttpServer Site;
    Site.SetFallback(GeneratedCrawlSite(300));
    TMyHTML Toolkit;
    int Fetched = 0;
    TWatchingObserver Observer([&Fetched](const std::string&) { return Fetched < 25 && ++Fetched > 0; });
    Toolkit.SetCrawlObserver(&Observer);
    TStringList URLList;
    CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/p0.html"), Referer,
        {&URLList}, 0, 0, TParallelCrawlOptions{4, 0, Threads});
    EXPECT_EQ(Site.Requests().size(), 25u);
    EXPECT_EQ(Fetched, 25);
    // Every entry reported once, on the thread that called the crawl, whichever threads read the pages.
    EXPECT_EQ(Observer.Entries, URLList.Count());
    EXPECT_THAT(Observer.Threads, ElementsAre(std::this_thread::get_id()));
  }
}

// Refused pages (robots rules, say) are not fetched and not crawled below; they are reported as pages
// that were not received.
TEST(ParallelCrawl, ARefusedPageIsNeitherFetchedNorCrawled) {
  ScriptedHttpServer Site;
  Site.SetFallback(BranchingCrawlSite());
  TMyHTML Toolkit;
  TWatchingObserver Observer([](const std::string& Path) { return Path != "/a.html" && Path != "/c.html"; });
  Toolkit.SetCrawlObserver(&Observer);
  TStringList URLList;
  CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/index.html"), Referer,
      {&URLList}, 0, 0, TParallelCrawlOptions{4, 0});
  EXPECT_THAT(Targets(Site), UnorderedElementsAre("/index.html", "/b.html", "/b1.html"));
  EXPECT_THAT(Observer.Reported, UnorderedElementsAre("/index.html", "/a.html failed", "/b.html", "/c.html failed",
                                                      "/b1.html"));
  // b1 links to a, recorded already: nothing below a or c is fetched.
  EXPECT_THAT(Entries(Site, URLList),
      UnorderedElementsAre("~/index.html", "~/a.html", "~/b.html", "~/c.html", "~/b1.html"));
}

// The budget stops the crawl from starting pages; the pages in flight end as they would.
TEST(ParallelCrawl, StopsStartingPagesOnceTheBudgetIsSpent) {
  {
    SCOPED_TRACE("spent at the start: only the start page");
    ScriptedHttpServer Site;
    Site.SetFallback(BranchingCrawlSite());
    TMyHTML Toolkit;
    Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount() - 10000u), 1000);
    TStringList URLList;
    CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/index.html"), Referer,
        {&URLList}, 0, 0, TParallelCrawlOptions{4, 0});
    EXPECT_THAT(Targets(Site), ElementsAre("/index.html"));
    EXPECT_EQ(URLList.Count(), 4);  // its links are recorded
  }
  {
    SCOPED_TRACE("spent during the crawl: it ends soon after");
    ScriptedHttpServer Site;
    const TSite Pages = GeneratedCrawlSite(2000);
    Site.SetFallback([&Pages](const RecordedRequest& Request) { return Pages(Request).PauseFirst(20); });
    TMyHTML Toolkit;
    Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount()), 300);
    TStringList URLList;
    const auto Began = Clock::now();
    CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/p0.html"), Referer,
        {&URLList}, 0, 0, TParallelCrawlOptions{4, 0});
    EXPECT_LT(Clock::now() - Began, std::chrono::seconds(3));
    EXPECT_GT(Site.Requests().size(), 4u);
    EXPECT_LT(Site.Requests().size(), 200u);
  }
}

// With a delay, two requests to one host start at least that far apart, however many may be in flight.
TEST(ParallelCrawl, KeepsTheDelayBetweenRequestsToOneHost) {
  ScriptedHttpServer Site;
  Site.SetFallback(BranchingCrawlSite());
  TMyHTML Toolkit;
  TWatchingObserver Observer;
  Toolkit.SetCrawlObserver(&Observer);
  TStringList URLList;
  CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/index.html"), Referer,
      {&URLList}, 0, 0, TParallelCrawlOptions{4, 60});
  ASSERT_EQ(Observer.AskedAt.size(), 9u);
  for (size_t I = 1; I < Observer.AskedAt.size(); ++I)
    EXPECT_GE(Observer.AskedAt[I] - Observer.AskedAt[I - 1], std::chrono::milliseconds(59)) << I;
}

// ---------------------------------------------------------------------------------------------------
// Interrupts and hostile pages.

// Ctrl-C as webtk takes it: another thread sets a flag that the observer obeys and calls ForceAbort,
// which ends every request in flight at once, here four that would never be answered.
TEST(ParallelCrawl, ForceAbortFromAnotherThreadEndsEveryRequestInFlight) {
  for (const int Threads : {1, 4}) {
  SCOPED_TRACE("threads " + std::to_string(Threads));
  ScriptedHttpServer Site;
  Site.SetFallback([](const RecordedRequest& Request) -> ScriptedReply {
    if (Request.Target == "/index.html") {
      std::string Html;
      for (int I = 0; I < 20; ++I) Html += "<a href='s" + std::to_string(I) + ".html'>s</a> ";
      return ScriptedReply::Ok(Html);
    }
    return ScriptedReply::Silent();
  });
  TMyHTML Toolkit;
  std::atomic<bool> Interrupted{false};
  TWatchingObserver Observer([&Interrupted](const std::string&) { return !Interrupted.load(); });
  Toolkit.SetCrawlObserver(&Observer);
  std::thread Interrupt([&] {
    ASSERT_TRUE(Site.WaitForRequests(5));
    Interrupted.store(true);
    Toolkit.ForceAbort();
  });
  TStringList URLList;
  const auto Began = Clock::now();
  CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/index.html"), Referer,
      {&URLList}, 0, 0, TParallelCrawlOptions{4, 0, Threads});
  Interrupt.join();
  EXPECT_LT(Clock::now() - Began, std::chrono::seconds(5));
  EXPECT_EQ(Site.Requests().size(), 5u);
  EXPECT_EQ(URLList.Count(), 21);
  }
}

// A page that stalls does not hold the others: they are all answered before it gives up; a page
// whose body passes the toolkit's limit fails, and nothing else does.
TEST(ParallelCrawl, AStalledOrHugePageDoesNotHoldTheOthers) {
  ScriptedHttpServer Site;
  Site.SetFallback([](const RecordedRequest& Request) -> ScriptedReply {
    if (Request.Target == "/index.html") {
      std::string Html = "<a href='stalled.html'>s</a> <a href='huge.html'>h</a> ";
      for (int I = 0; I < 20; ++I) Html += "<a href='p" + std::to_string(I) + ".html'>p</a> ";
      return ScriptedReply::Ok(Html);
    }
    if (Request.Target == "/stalled.html") return ScriptedReply::Silent();
    if (Request.Target == "/huge.html") return ScriptedReply::EndlessBody();
    return ScriptedReply::Ok("page " + Request.Target + " mail@example.com");
  });
  TMyHTML Toolkit;
  Toolkit.Limits.HeadTimeoutMs = 1500;
  Toolkit.Limits.MaxBodySize = 256 * 1024;
  TWatchingObserver Observer;
  Toolkit.SetCrawlObserver(&Observer);
  TStringList URLList, EmailList;
  CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/index.html"), Referer,
      {&URLList, &EmailList}, 0, 0, TParallelCrawlOptions{4, 0});
  ASSERT_EQ(Observer.Reported.size(), 23u);
  EXPECT_EQ(Observer.Reported.back(), "/stalled.html failed");
  EXPECT_EQ(std::count(Observer.Reported.begin(), Observer.Reported.end(), "/huge.html failed"), 1);
  EXPECT_EQ(std::count_if(Observer.Reported.begin(), Observer.Reported.end(),
                          [](const std::string& R) { return R.find("failed") != std::string::npos; }),
            2);
  EXPECT_THAT(Entries(Site, EmailList), ElementsAre("mail@example.com"));
}

// A page that takes long to read does not hold the crawl while other threads are free: a chain of
// small pages, whose first is answered only once the long page is on its way, is fetched and read to
// its end meanwhile. Read on the crawl's thread, the long page would come before the chain's end.
TEST(ParallelCrawl, APageThatTakesLongToReadDoesNotHoldTheOthers) {
  constexpr int Chain = 30;
  std::string Long;
  for (int I = 0; Long.size() < (size_t{16} << 20); ++I)
    Long += "QQ:" + std::to_string(I) + ", x" + std::to_string(I) + "@example.com\n";
  std::atomic<bool> LongAsked{false};
  ScriptedHttpServer Site;
  Site.SetFallback([&](const RecordedRequest& Request) -> ScriptedReply {
    if (Request.Target == "/index.html") return ScriptedReply::Ok("<a href='long.html'>L</a> <a href='c0.html'>c</a>");
    if (Request.Target == "/long.html") {
      LongAsked = true;
      return ScriptedReply::Ok(Long);
    }
    const int N = std::stoi(Request.Target.substr(2));
    if (N == 0) {
      while (!LongAsked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the long page has arrived by then
    }
    return ScriptedReply::Ok(N + 1 < Chain ? "<a href='c" + std::to_string(N + 1) + ".html'>next</a>" : "end");
  });
  TMyHTML Toolkit;
  TWatchingObserver Observer;
  Toolkit.SetCrawlObserver(&Observer);
  TStringList URLList, EmailList, QQList;
  CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/index.html"), Referer, {&URLList, &EmailList, &QQList}, 0,
                      0, TParallelCrawlOptions{4, 0, 4});
  ASSERT_EQ(Observer.Reported.size(), 2u + Chain);
  EXPECT_EQ(Observer.Reported.back(), "/long.html");
  EXPECT_GT(EmailList.Count(), 100000);
  EXPECT_EQ(QQList.Count(), EmailList.Count());
}

// The workers of the page work: a job that throws comes back with its exception, and one that takes
// long holds none of the others.
TEST(PageWorkers, AJobThatThrowsOrTakesLongStopsNoOtherWorker) {
  struct TJob {
    int Number = 0;
    bool Done = false;
  };
  std::mutex Mutex;
  std::condition_variable Released;
  bool Release = false;
  std::atomic<int> Wakes{0};
  std::vector<TJob> Jobs(20);
  for (int I = 0; I < 20; ++I) Jobs[I].Number = I;
  {
    TPageWorkers<TJob> Workers(
        3,
        [&](size_t, TJob& Job) {
          if (Job.Number == 0) {
            std::unique_lock<std::mutex> Guard(Mutex);
            Released.wait(Guard, [&] { return Release; });
          }
          if (Job.Number == 1) throw std::runtime_error("unreadable");
          Job.Done = true;
        },
        [&] { ++Wakes; });
    for (TJob& Job : Jobs) Workers.Submit(Job);
    std::vector<int> Back;
    std::exception_ptr Thrown;
    std::string Message;
    while (Back.size() < 19) {
      TJob* Job = Workers.WaitDone(Thrown, std::chrono::seconds(10));
      ASSERT_NE(Job, nullptr);
      Back.push_back(Job->Number);
      if (Thrown) {
        try {
          std::rethrow_exception(Thrown);
        } catch (const std::runtime_error& Error) {
          Message = Error.what();
        }
      }
    }
    EXPECT_EQ(Message, "unreadable");
    EXPECT_THAT(Back, ::testing::Not(::testing::Contains(0)));
    EXPECT_EQ(std::count_if(Jobs.begin(), Jobs.end(), [](const TJob& Job) { return Job.Done; }), 18);
    {
      const std::lock_guard<std::mutex> Guard(Mutex);
      Release = true;
    }
    Released.notify_all();
    TJob* Last = Workers.WaitDone(Thrown, std::chrono::seconds(10));
    ASSERT_NE(Last, nullptr);
    EXPECT_EQ(Last->Number, 0);
    EXPECT_FALSE(Thrown);
  }
  EXPECT_EQ(Wakes.load(), 20);
}

TEST(ParallelCrawl, DoesNothingWithoutAStartAddressOrAPageList) {
  ScriptedHttpServer Site;
  Site.SetFallback(BranchingCrawlSite());
  TMyHTML Toolkit;
  TStringList URLList;
  CrawlSiteInParallel(Toolkit.CrawlContext(), u" \t ", Referer, {&URLList}, 0, 0, {});
  CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/index.html"), Referer, TCrawlTargets{}, 0, 0, {});
  CrawlSiteInParallel(Toolkit.CrawlContext(), Site.Url16("/index.html"), Referer, {&URLList}, 2, 1, {});
  EXPECT_EQ(URLList.Count(), 0);
  EXPECT_THAT(Targets(Site), IsEmpty());
}

}  // namespace
