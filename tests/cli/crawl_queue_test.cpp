// webtk crawl --queue run as processes against a real PostgreSQL server and sites on 127.0.0.1: two
// crawls share one list, a crawl killed in the middle of a site, the database restarting under the
// crawls; each site crawled to its end once and its records stored once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/WebtkProcess.h"
#include "support/PostgresServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificates.h"

namespace {

using ::testing::HasSubstr;

// A site of three pages with an e-mail address: five records. Its start page answers after
// StartDelayMs, so that crawls take a while, and the first request for its second page after
// FirstADelayMs. With Tls it is an https:// site (the test authority's).
std::unique_ptr<ScriptedHttpServer> NewSite(int Number, int StartDelayMs, bool Tls = false, int FirstADelayMs = 0) {
  auto Site = std::make_unique<ScriptedHttpServer>(Tls);
  const std::string Name = "site" + std::to_string(Number);
  Site->Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", ""));
  Site->Script("/index.html", ScriptedReply::Ok("<a href=\"a.html\">A</a> " + Name + "@example.com").PauseFirst(StartDelayMs));
  if (FirstADelayMs > 0) Site->Script("/a.html", ScriptedReply::Ok("<a href=\"b.html\">B</a>").PauseFirst(FirstADelayMs));
  Site->Script("/a.html", ScriptedReply::Ok("<a href=\"b.html\">B</a>"));
  Site->Script("/b.html", ScriptedReply::Ok("<a href=\"index.html\">home</a>"));
  return Site;
}
constexpr int RecordsPerSite = 4;  // three pages and the e-mail address

std::vector<std::string> Targets(const ScriptedHttpServer& Server) {
  std::vector<std::string> Result;
  for (const RecordedRequest& Request : Server.Requests()) Result.push_back(Request.Target);
  return Result;
}

std::string ListOf(const std::vector<std::unique_ptr<ScriptedHttpServer>>& Sites) {
  std::string List;
  for (const auto& Site : Sites) List += Site->Url("/index.html") + "\n";
  return List;
}

std::string Sql(const std::string& Database, const std::string& Statement) {
  std::string Out = SharedPostgres().Sql(Database, Statement);
  while (!Out.empty() && Out.back() == '\n') Out.pop_back();
  return Out;
}

// Waits until the query gives Expected; false after 20 s.
bool WaitForSql(const std::string& Database, const std::string& Statement, const std::string& Expected) {
  for (int I = 0; I < 200; ++I) {
    try {
      if (Sql(Database, Statement) == Expected) return true;
    } catch (const std::exception&) {
      // the schema is not there yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Every site: crawled, its records there once (the start page's record once, RecordsPerSite in all),
// and each of its pages requested once.
void ExpectEachSiteOnce(const std::string& Database, const std::vector<std::unique_ptr<ScriptedHttpServer>>& Sites,
                        const std::string& Uri) {
  const TResult Status = RunWebtk({"queue", "status", Uri});
  EXPECT_EQ(Status.Exit, 0) << Status.Err;
  EXPECT_EQ(Status.Out, "sites: " + std::to_string(Sites.size()) + " done, 0 running, 0 failed, 0 left; " +
                            std::to_string(Sites.size() * RecordsPerSite) + " records\n");
  const TResult Export = RunWebtk({"queue", "export", Uri});
  ASSERT_EQ(Export.Exit, 0) << Export.Err;
  std::map<std::string, int> RecordsOfSite, StartRecords;
  std::istringstream Lines(Export.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    const nlohmann::json Record = nlohmann::json::parse(Line);
    const std::string Site = Record.at("site");
    ++RecordsOfSite[Site];
    if (Record.at("value") == Site) ++StartRecords[Site];
  }
  for (const auto& Site : Sites) {
    const std::string Start = Site->Url("/index.html");
    SCOPED_TRACE(Start);
    EXPECT_EQ(RecordsOfSite[Start], RecordsPerSite);
    EXPECT_EQ(StartRecords[Start], 1);
  }
  EXPECT_EQ(Sql(Database, "SELECT count(*) FROM crawl_records"), std::to_string(Sites.size() * RecordsPerSite));
}

TEST(WebtkCrawlQueue, TwoCrawlsShareTheListWithNoSiteTwiceAndNoneLost) {
  const std::string Database = "crawl_queue_two";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  std::vector<std::unique_ptr<ScriptedHttpServer>> Sites;
  for (int I = 0; I < 40; ++I) Sites.push_back(NewSite(I, 150));

  TWebtk First({"crawl", "-i", "-", "--queue", Uri, "--sites", "3"}, ListOf(Sites));
  ASSERT_TRUE(WaitForSql(Database, "SELECT count(*) FROM crawl_sites", "40"));
  TWebtk Second({"crawl", "--queue", Uri, "--sites", "3"});
  EXPECT_EQ(First.Wait(), 0) << First.Err;
  EXPECT_EQ(Second.Wait(), 0) << Second.Err;

  ExpectEachSiteOnce(Database, Sites, Uri);
  for (const auto& Site : Sites) {
    SCOPED_TRACE(Site->Url("/"));
    EXPECT_THAT(Targets(*Site), ::testing::UnorderedElementsAre("/robots.txt", "/index.html", "/a.html", "/b.html"));
  }
  // Both crawls took sites.
  EXPECT_EQ(Sql(Database, "SELECT count(DISTINCT holder) FROM crawl_sites"), "2");

  // The same list again adds nothing, and nothing is crawled again.
  const TResult Again = RunWebtk({"crawl", "-i", "-", "--queue", Uri}, ListOf(Sites));
  EXPECT_EQ(Again.Exit, 0) << Again.Err;
  EXPECT_EQ(Sql(Database, "SELECT count(*) FROM crawl_sites"), "40");
  ExpectEachSiteOnce(Database, Sites, Uri);
}

// https:// sites of the queue are crawled over TLS beside http:// ones, with the authority given.
TEST(WebtkCrawlQueue, HttpsSitesAreCrawledOverTls) {
  const std::string Database = "crawl_queue_tls";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  std::vector<std::unique_ptr<ScriptedHttpServer>> Sites;
  for (int I = 0; I < 6; ++I) Sites.push_back(NewSite(I, 0, I % 2 == 0));
  const TResult Run = RunWebtk({"crawl", "-i", "-", "--queue", Uri, "--sites", "3", "--ca-certificate",
                                TTestCertificates::Get().CaFile},
                               ListOf(Sites));
  EXPECT_EQ(Run.Exit, 0) << Run.Err;
  ExpectEachSiteOnce(Database, Sites, Uri);
}

TEST(WebtkCrawlQueue, ASiteOfAKilledCrawlIsTakenAgainAfterItsLease) {
  const std::string Database = "crawl_queue_killed";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  std::vector<std::unique_ptr<ScriptedHttpServer>> Sites;
  // The first crawl of the first site stalls on its second page (for no longer than the test may
  // wait); the next request for that page is answered at once.
  Sites.push_back(NewSite(0, 0, false, 5000));
  for (int I = 1; I < 3; ++I) Sites.push_back(NewSite(I, 0));

  TWebtk Doomed({"crawl", "-i", "-", "--queue", Uri, "--sites", "1", "--lease", "2"}, ListOf(Sites));
  ASSERT_TRUE(Sites[0]->WaitForRequests(3, 10000));  // robots.txt, the start page, a.html under way
  Doomed.Signal(SIGKILL);
  EXPECT_EQ(Doomed.Wait(), 128 + SIGKILL);
  EXPECT_EQ(Sql(Database, "SELECT state FROM crawl_sites ORDER BY id"), "running\nleft\nleft");

  const auto Began = std::chrono::steady_clock::now();
  const TResult Heir = RunWebtk({"crawl", "--queue", Uri, "--sites", "2", "--lease", "2"});
  EXPECT_EQ(Heir.Exit, 0) << Heir.Err;
  EXPECT_LT(std::chrono::steady_clock::now() - Began, std::chrono::seconds(20));
  ExpectEachSiteOnce(Database, Sites, Uri);
  EXPECT_EQ(Sql(Database, "SELECT attempts FROM crawl_sites ORDER BY id"), "2\n1\n1");
}

TEST(WebtkCrawlQueue, CrawlsWaitForARestartingDatabaseAndLoseNothing) {
  const std::string Database = "crawl_queue_restart";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  std::vector<std::unique_ptr<ScriptedHttpServer>> Sites;
  for (int I = 0; I < 12; ++I) Sites.push_back(NewSite(I, 300));

  TWebtk First({"crawl", "-i", "-", "--queue", Uri, "--sites", "2"}, ListOf(Sites));
  ASSERT_TRUE(WaitForSql(Database, "SELECT count(*) >= 2 FROM crawl_sites WHERE state = 'done'", "t"));
  TWebtk Second({"crawl", "--queue", Uri, "--sites", "2"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SharedPostgres().Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  SharedPostgres().Resume();
  EXPECT_EQ(First.Wait(), 0) << First.Err;
  EXPECT_EQ(Second.Wait(), 0) << Second.Err;
  ExpectEachSiteOnce(Database, Sites, Uri);
}

TEST(WebtkCrawlQueue, SitesThatFailAreCountedOnStderrWithExit1) {
  const std::string Database = "crawl_queue_failed";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  std::vector<std::unique_ptr<ScriptedHttpServer>> Sites;
  for (int I = 0; I < 2; ++I) Sites.push_back(NewSite(I, 0));
  auto Gone = std::make_unique<ScriptedHttpServer>();
  Gone->Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", ""));
  Gone->Script("/index.html", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", "gone"));
  Sites.push_back(std::move(Gone));
  const std::string List = ListOf(Sites) + ClosedUrl("/index.html") + "\n";

  const TResult Run = RunWebtk({"crawl", "-i", "-", "--queue", Uri, "--sites", "2"}, List);
  EXPECT_EQ(Run.Exit, 1);
  EXPECT_EQ(Run.Err, "webtk: 2 of 4 sites failed (the records of kind site say why)\n");
  EXPECT_EQ(Sql(Database, "SELECT state FROM crawl_sites ORDER BY id"), "done\ndone\nfailed\nfailed");

  // A crawl that finds nothing left to take has nothing that failed.
  const TResult Again = RunWebtk({"crawl", "--queue", Uri});
  EXPECT_EQ(Again.Exit, 0) << Again.Err;
  EXPECT_EQ(Again.Err, "");
}

TEST(WebtkCrawlQueue, AnUnreachableDatabaseAtTheStartIsOneLineAndExit1) {
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"crawl", "--queue", "postgresql://nobody:x@127.0.0.1:1/none"},
           {"queue", "status", "postgresql://nobody:x@127.0.0.1:1/none"}}) {
    SCOPED_TRACE(Args[0]);
    const TResult R = RunWebtk(Args);
    EXPECT_EQ(R.Exit, 1);
    EXPECT_THAT(R.Err, ::testing::StartsWith("webtk: PostgreSQL: cannot connect to postgresql://nobody@127.0.0.1:1/none"));
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
    EXPECT_THAT(R.Err, ::testing::Not(HasSubstr(":x@")));  // no password shown
  }
}

}  // namespace
