// webtk run as a process against sites and services served on 127.0.0.1: its records against golden
// files, its requests as the server recorded them, robots.txt, Ctrl-C during a crawl, and its errors
// and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/uvernum.h>

#include "ProjectVersion.h"
#include "platform/CodePage.h"
#include "cli/WebtkProcess.h"
#include "support/BrokenTlsPeer.h"
#include "support/CrawlSites.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestText.h"
#include "web/MyHTMLUnit.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::filesystem::path Data = WEBTK_TEST_DATA;

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream File(Path, std::ios::binary);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

// A golden file with "{root}" standing for the server's scheme and host.
std::string Golden(const std::string& Name, const ScriptedHttpServer& Server) {
  std::string Text = ReadFile(Data / Name);
  const std::string Root = Server.Url("");
  for (size_t At = Text.find("{root}"); At != std::string::npos; At = Text.find("{root}", At + Root.size()))
    Text.replace(At, 6, Root);
  return Text;
}

// The site of the crawl tests: contacts in text and in links, a link to another site, a page that
// robots.txt keeps out, a page that fails.
void ServeSite(ScriptedHttpServer& Site, const std::string& Robots = "User-agent: *\nDisallow: /private/\n") {
  Site.Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", Robots));
  Site.Script("/index.html",
      ScriptedReply::Ok("<html><body><h1>首页</h1><a href=\"a.html\">A</a> <a href=\"private/secret.html\">S</a>\n"
                        "<a href=\"http://other.test/x.html\">X</a> <a href=\"mailto:sales@example.com\">写信</a>\n"
                        "<a href=\"gone.html\">gone</a> <p>联系：info@example.com QQ:12345</p></body></html>"));
  Site.Script("/a.html", ScriptedReply::Ok("<a href=\"b.html\">B</a> <a href=\"index.html\">home</a>\n"
                                           "<td>MSN: someone@example.net</td> <td>Skype: john.doe</td>"));
  Site.Script("/b.html", ScriptedReply::Ok("<a href=\"skype:carol?call\">call</a> <a href=\"c.html?x=1,2\">c</a> <p>b</p>"));
  Site.Script("/private/secret.html", ScriptedReply::Ok("secret@example.com"));
  Site.Script("/gone.html", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", "gone"));
}

// ---------------------------------------------------------------------------------------------------
// crawl

TEST(WebtkCrawl, RecordsMatchTheGoldenFilesInEveryFormat) {
  for (const std::string Format : {"jsonl", "csv", "text"}) {
    SCOPED_TRACE(Format);
    ScriptedHttpServer Site;
    ServeSite(Site);
    const TResult R = RunWebtk({"crawl", Site.Url("/index.html"), "--format", Format});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Err, "");  // no progress when standard error is not a terminal
    EXPECT_EQ(R.Out, Golden("crawl." + Format, Site));
    EXPECT_THAT(Targets(Site),
                ElementsAre("/robots.txt", "/index.html", "/a.html", "/b.html", "/c.html?x=1,2", "/gone.html"));
  }
}

// The records hold exactly the lists of the library's crawl: the contacts in their order, the pages in
// the order visited (each written once the crawl has been there), so compared as a set.
TEST(WebtkCrawl, FindsWhatTheLibraryCallFinds) {
  ScriptedHttpServer Site;
  ServeSite(Site);
  TMyHTML Toolkit;
  TStringList URLList, EmailList, QQList, MSNList, SkypeList;
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), u"", &URLList, &EmailList, &QQList, &MSNList, &SkypeList, 0, 0);
  std::map<std::string, std::vector<std::string>> Expected;
  const std::pair<const char*, TStringList*> Lists[] = {
      {"page", &URLList}, {"email", &EmailList}, {"qq", &QQList}, {"msn", &MSNList}, {"skype", &SkypeList}};
  for (const auto& [Kind, List] : Lists)
    for (int I = 0; I < List->Count(); ++I) Expected[Kind].push_back(WideToUtf8((*List)[I]));

  const TResult R = RunWebtk({"crawl", Site.Url("/index.html"), "--ignore-robots"});
  ASSERT_EQ(R.Exit, 0) << R.Err;
  std::map<std::string, std::vector<std::string>> Found;
  std::istringstream Lines(R.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    const nlohmann::json Record = nlohmann::json::parse(Line);
    Found[Record.at("kind").get<std::string>()].push_back(Record.at("value").get<std::string>());
  }
  std::sort(Found["page"].begin(), Found["page"].end());
  std::sort(Expected["page"].begin(), Expected["page"].end());
  EXPECT_EQ(Found, Expected);
  EXPECT_THAT(Expected["page"], ::testing::Contains(Site.Url("/private/secret.html")));
}

// A small site with the forms of real manuals (tests/cli/data/site): in-page links and links to
// sections of other pages, mailto and tel links, character references in a link, a named anchor,
// addresses at a line's end and with "+" or a leading "_", UTF-8 pages whose first letter beyond
// ASCII comes after 4 KB (declared by a meta tag, and not declared), a GBK page declared gb2312, and
// a robots.txt saved with a byte-order mark.
void ServeFormsSite(ScriptedHttpServer& Site) {
  const std::pair<const char*, const char*> Pages[] = {
      {"/index.html", "index.html"}, {"/guide.html", "guide.html"},     {"/people.html", "people.html"},
      {"/gbk.html", "gbk.html"},     {"/list.php?a=1&b=2", "list.html"}, {"/private/notes.html", "notes.html"}};
  for (const auto& [Target, File] : Pages)
    Site.Script(Target, ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Type: text/html\r\n", ReadFile(Data / "site" / File)));
  Site.Script("/robots.txt",
              ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", ReadFile(Data / "site" / "robots.txt")));
}

std::vector<std::string> Sorted(std::vector<std::string> Items) {
  std::sort(Items.begin(), Items.end());
  return Items;
}

TEST(FormsSite, TheCrawlFetchesEachDocumentOnceAndFindsWhatThePagesSay) {
  ScriptedHttpServer Site;
  ServeFormsSite(Site);
  TMyHTML Toolkit;
  TStringList URLList, EmailList;
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), u"", &URLList, &EmailList, nullptr, nullptr, nullptr, 0, 0);

  // Each document once, and nothing that is not a document of the site.
  EXPECT_EQ(Sorted(Targets(Site)), Sorted({"/index.html", "/guide.html", "/list.php?a=1&b=2", "/people.html",
                                           "/gbk.html", "/private/notes.html"}));
  std::vector<std::string> Pages;
  for (int I = 0; I < URLList.Count(); ++I) Pages.push_back(WideToUtf8(URLList[I]));
  EXPECT_EQ(Pages, (std::vector<std::string>{Site.Url("/index.html"), Site.Url("/private/notes.html"),
                                             Site.Url("/gbk.html"), Site.Url("/people.html"),
                                             Site.Url("/list.php?a=1&b=2"), Site.Url("/guide.html")}));
  std::vector<std::string> Emails;
  for (int I = 0; I < EmailList.Count(); ++I) Emails.push_back(WideToUtf8(EmailList[I]));
  EXPECT_EQ(Emails, (std::vector<std::string>{"info@example.com", "author@example.com", "peter@localhost.localdomain",
                                              "bugs+manual@example.org", "_archive@example.net", "zoe@example.com",
                                              "zhang@example.com", "service@example.cn", "secret@example.com"}));
}

TEST(FormsSite, PagesShowTheirCharacters) {
  ScriptedHttpServer Site;
  ServeFormsSite(Site);
  TMyHTML Toolkit;
  const std::pair<const char*, std::u16string> Pages[] = {
      {"/guide.html", u"Install\u00B6"}, {"/guide.html", u">\u4E2D\u6587</a>"},
      {"/people.html", u"Zo\u00EB Jensen \u2014"}, {"/people.html", u"\u5F20\u4E09"},
      {"/gbk.html", u"\u8054\u7CFB\u6211\u4EEC\uFF1A"}};
  for (const auto& [Target, Text] : Pages) {
    SCOPED_TRACE(Target);
    EXPECT_NE(Toolkit.GetWebCode(Site.Url16(Target), u"", u"", nullptr, false, u"").find(Text), std::u16string::npos);
    EXPECT_NE(Toolkit.GetWebCode(Site.Url16(Target), u"", u"", nullptr, false, nullptr, nullptr, nullptr, u"").find(Text),
              std::u16string::npos);
  }
}

// webtk crawl keeps out of what the robots.txt with its byte-order mark forbids.
TEST(FormsSite, WebtkCrawlReadsTheRobotsTxtWithAByteOrderMark) {
  ScriptedHttpServer Site;
  ServeFormsSite(Site);
  const TResult R = RunWebtk({"crawl", Site.Url("/index.html"), "--format", "text"});
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(Sorted(Targets(Site)), Sorted({"/robots.txt", "/index.html", "/guide.html", "/list.php?a=1&b=2",
                                           "/people.html", "/gbk.html"}));
  EXPECT_THAT(R.Out, HasSubstr("bugs+manual@example.org\n"));
  EXPECT_THAT(R.Out, ::testing::Not(HasSubstr("secret@example.com")));
  EXPECT_THAT(R.Out, ::testing::Not(HasSubstr("mailto:")));
}

TEST(WebtkCrawl, PageCapDepthAndOutputFile) {
  struct Row {
    std::vector<std::string> Options;
    std::vector<std::string> Fetched;
  };
  const Row Rows[] = {
      {{"--max-pages", "2"}, {"/robots.txt", "/index.html", "/a.html"}},
      {{"--depth", "1"}, {"/robots.txt", "/index.html", "/a.html", "/gone.html"}},
      {{"--depth", "1", "--ignore-robots"}, {"/index.html", "/a.html", "/private/secret.html", "/gone.html"}},
      {{"--delay", "50", "--max-pages", "3"}, {"/robots.txt", "/index.html", "/a.html", "/b.html"}},
      // 0 is no time limit, not one already spent.
      {{"--time-limit", "0", "--max-pages", "3"}, {"/robots.txt", "/index.html", "/a.html", "/b.html"}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Options));
    ScriptedHttpServer Site;
    ServeSite(Site);
    std::vector<std::string> Args = {"crawl", Site.Url("/index.html")};
    Args.insert(Args.end(), R.Options.begin(), R.Options.end());
    const TResult Result = RunWebtk(Args);
    EXPECT_EQ(Result.Exit, 0) << Result.Err;
    EXPECT_EQ(Targets(Site), R.Fetched);
  }

  ScriptedHttpServer Site;
  ServeSite(Site);
  const std::filesystem::path File = std::filesystem::temp_directory_path() / ("webtk-test-" + std::to_string(getpid()));
  const TResult Result = RunWebtk({"crawl", Site.Url("/index.html"), "--format", "csv", "-o", File.string()});
  EXPECT_EQ(Result.Exit, 0) << Result.Err;
  EXPECT_EQ(Result.Out, "");
  EXPECT_EQ(ReadFile(File), Golden("crawl.csv", Site));
  std::filesystem::remove(File);
}

// -U names the crawler in every request, robots.txt included, and robots.txt groups are matched by its
// product token; --header lines go with every request too, with one page at a time or many.
TEST(WebtkCrawl, SaysWhoItIsAsTold) {
  const std::string Robots = "User-agent: *\nDisallow: /\n\nUser-agent: mybot\nDisallow: /b.html\n";
  const struct {
    std::vector<std::string> Options;
    std::vector<std::string> Fetched;
  } Rows[] = {
      // The toolkit's own agent, a desktop browser, falls under "*".
      {{}, {"/robots.txt"}},
      {{"-U", "MyBot/2.1 (+http://bot.example/)", "--header", "X-Crawl: 7", "--header", "Accept-Language: zh-CN"},
       {"/robots.txt", "/index.html", "/a.html", "/private/secret.html", "/gone.html"}},
      {{"--user-agent", "MyBot/2.1 (+http://bot.example/)", "--header", "X-Crawl: 7", "--header",
        "Accept-Language: zh-CN", "--jobs", "4"},
       {"/robots.txt", "/index.html", "/a.html", "/private/secret.html", "/gone.html"}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(::testing::PrintToString(Row.Options));
    ScriptedHttpServer Site;
    ServeSite(Site, Robots);
    std::vector<std::string> Args = {"crawl", Site.Url("/index.html"), "-q"};
    Args.insert(Args.end(), Row.Options.begin(), Row.Options.end());
    const TResult R = RunWebtk(Args);
    std::vector<std::string> Fetched = Targets(Site);
    std::sort(Fetched.begin(), Fetched.end());
    std::vector<std::string> Expected = Row.Fetched;
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Fetched, Expected) << R.Err;
    if (Row.Options.empty()) continue;
    EXPECT_EQ(R.Exit, 0) << R.Err;
    for (const RecordedRequest& Request : Site.Requests()) {
      SCOPED_TRACE(Request.Target);
      EXPECT_EQ(Request.Header("User-Agent"), "MyBot/2.1 (+http://bot.example/)");
      EXPECT_EQ(Request.Header("X-Crawl"), "7");
      EXPECT_EQ(Request.Header("Accept-Language"), "zh-CN");
    }
  }
  const TResult Bad = RunWebtk({"crawl", "http://127.0.0.1:9/", "--header", "X: a\nY: b"});
  EXPECT_EQ(Bad.Exit, 2);
  EXPECT_THAT(Bad.Err, StartsWith("webtk: --header takes a header line 'Name: value' without line breaks (got "));
}

// wget2's choice of pages: --no-parent (-np) keeps to the start page's folder, --accept and --reject
// take suffixes or patterns of the file name (the query aside), the regular expressions the whole
// address; what they keep out is not fetched, and the start page always is.
TEST(WebtkCrawl, FetchesOnlyThePagesTheFiltersLetThrough) {
  const struct {
    std::vector<std::string> Options;
    std::vector<std::string> Fetched;
  } Rows[] = {
      {{"--reject-regex", "c\\.html"}, {"/index.html", "/a.html", "/b.html", "/private/secret.html", "/gone.html"}},
      {{"--accept-regex", "/(a|b)\\.html$"}, {"/index.html", "/a.html", "/b.html"}},
      {{"-R", "gone.html,secret*"}, {"/index.html", "/a.html", "/b.html", "/c.html?x=1,2"}},
      {{"--reject", "gone.html", "--reject", "*.html"}, {"/index.html"}},
      {{"-A", "a.html"}, {"/index.html", "/a.html"}},
      {{"--accept", "[ab].html", "--reject-regex", "b"}, {"/index.html", "/a.html"}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(::testing::PrintToString(Row.Options));
    ScriptedHttpServer Site;
    ServeSite(Site);
    std::vector<std::string> Args = {"crawl", Site.Url("/index.html"), "--ignore-robots"};
    Args.insert(Args.end(), Row.Options.begin(), Row.Options.end());
    const TResult R = RunWebtk(Args);
    EXPECT_EQ(R.Exit, 0) << R.Err;
    std::vector<std::string> Fetched = Targets(Site), Expected = Row.Fetched;
    std::sort(Fetched.begin(), Fetched.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Fetched, Expected);
  }
  for (const char* NoParent : {"--no-parent", "-np"}) {
    SCOPED_TRACE(NoParent);
    ScriptedHttpServer Site;
    Site.Script("/docs/guide/index.html",
                ScriptedReply::Ok("<a href='../intro.html'>up</a> <a href='sub/page.html'>down</a> "
                                  "<a href='/top.html'>top</a> <a href='next.html'>next</a>"));
    for (const char* Page : {"/docs/intro.html", "/docs/guide/sub/page.html", "/top.html", "/docs/guide/next.html"})
      Site.Script(Page, ScriptedReply::Ok("<p>page</p>"));
    const TResult R = RunWebtk({"crawl", Site.Url("/docs/guide/index.html"), "--ignore-robots", NoParent});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(Targets(Site), (std::vector<std::string>{"/docs/guide/index.html", "/docs/guide/sub/page.html",
                                                       "/docs/guide/next.html"}));
    // The pages kept out are records of pages found and not fetched.
    EXPECT_THAT(R.Out, HasSubstr("{\"kind\":\"page\",\"value\":\"" + Site.Url("/top.html") + "\",\"found_on\":\"" +
                                 Site.Url("/docs/guide/index.html") + "\",\"status\":null}"));
  }
}

// What the answer to /robots.txt means for the crawl.
TEST(WebtkCrawl, ObeysRobotsTxtByItsStatus) {
  struct Row {
    const char* Why;
    ScriptedReply Robots;
    std::vector<std::string> Fetched;
    int Exit;
  };
  const std::vector<std::string> All = {"/robots.txt", "/index.html", "/a.html", "/b.html", "/c.html?x=1,2",
                                        "/private/secret.html", "/gone.html"};
  const Row Rows[] = {
      {"not there: everything allowed", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", ""), All, 0},
      {"forbidden to read: everything allowed", ScriptedReply::Make("HTTP/1.1 403 Forbidden", "", ""), All, 0},
      {"server error: nothing allowed", ScriptedReply::Make("HTTP/1.1 503 Unavailable", "", ""), {"/robots.txt"}, 1},
      {"the crawler's group keeps it off a.html",
       ScriptedReply::Ok("User-agent: *\nDisallow: /\n\nUser-agent: Mozilla\nDisallow: /a.html\n"),
       {"/robots.txt", "/index.html", "/private/secret.html", "/gone.html"}, 0},
      {"the start page disallowed", ScriptedReply::Ok("User-agent: *\nDisallow: /index\n"), {"/robots.txt"}, 1},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Why);
    ScriptedHttpServer Site;
    Site.Script("/robots.txt", R.Robots);
    ServeSite(Site, "");
    const TResult Result = RunWebtk({"crawl", Site.Url("/index.html")});
    EXPECT_EQ(Result.Exit, R.Exit);
    EXPECT_EQ(Targets(Site), R.Fetched);
    // The start page is recorded all the same.
    EXPECT_THAT(Result.Out, StartsWith("{\"kind\":\"page\",\"value\":\"" + Site.Url("/index.html") + "\""));
    if (R.Exit != 0) {
      EXPECT_THAT(Result.Err, StartsWith("webtk: "));
      EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
    }
  }
}

// Ctrl-C while a page is being fetched: the crawl ends at once, every record found so far is out, and
// the exit code is 130.
TEST(WebtkCrawl, CtrlCEndsTheCrawlAndKeepsTheRecords) {
  ScriptedHttpServer Site;
  Site.Script("/b.html", ScriptedReply::Ok("late").PauseFirst(30000));  // first in b's queue
  ServeSite(Site);
  TWebtk Program({"crawl", Site.Url("/index.html"), "--format", "csv"});
  ASSERT_TRUE(Site.WaitForRequests(4, 10000));  // robots.txt, index, a, and b under way
  ASSERT_TRUE(Program.ReadUntil([](const std::string& Out) { return Out.find("skype,john.doe") != std::string::npos; },
                                std::chrono::seconds(10)));
  const auto Sent = std::chrono::steady_clock::now();
  Program.Signal(SIGINT);
  const int Exit = Program.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - Sent, std::chrono::seconds(5));
  EXPECT_EQ(Exit, 130) << Program.Err;
  // Everything up to the stalled page, and nothing after it: the golden file up to a's records, then the
  // stalled page as a failed fetch and the pages found and never fetched.
  std::string Expected = Golden("crawl.csv", Site);
  Expected.erase(Expected.find('\n', Expected.find("skype,john.doe,")) + 1);
  const std::string Root = Site.Url("");
  Expected += "page," + Root + "/b.html," + Root + "/a.html,0\n"
              "page," + Root + "/gone.html," + Root + "/index.html,\n"
              "page," + Root + "/private/secret.html," + Root + "/index.html,\n";
  EXPECT_EQ(Program.Out, Expected);
}

// The records of a crawl with several pages in flight: the same kinds and values as one page at a time
// (each first found on a page that may differ, so found_on is left out), the page cap kept exactly,
// and Ctrl-C ending every request in flight.
std::multiset<std::pair<std::string, std::string>> KindsAndValues(const std::string& Jsonl) {
  std::multiset<std::pair<std::string, std::string>> Result;
  std::istringstream Lines(Jsonl);
  for (std::string Line; std::getline(Lines, Line);) {
    const nlohmann::json Record = nlohmann::json::parse(Line);
    Result.emplace(Record.at("kind").get<std::string>(), Record.at("value").get<std::string>());
  }
  return Result;
}

TEST(WebtkCrawl, ManyJobsFindTheSameRecordsAsOne) {
  ScriptedHttpServer One, Many;
  ServeSite(One);
  ServeSite(Many);
  const TResult R1 = RunWebtk({"crawl", One.Url("/index.html"), "--jobs", "1"});
  const TResult R4 = RunWebtk({"crawl", Many.Url("/index.html"), "--jobs", "4"});
  ASSERT_EQ(R1.Exit, 0) << R1.Err;
  ASSERT_EQ(R4.Exit, 0) << R4.Err;
  auto Local = [](std::string Out, const ScriptedHttpServer& Site) {
    for (size_t At; (At = Out.find(Site.Url(""))) != std::string::npos;) Out.replace(At, Site.Url("").size(), "~");
    return Out;
  };
  EXPECT_EQ(KindsAndValues(Local(R4.Out, Many)), KindsAndValues(Local(R1.Out, One)));
  EXPECT_GT(KindsAndValues(R1.Out).size(), 8u);
  // The start page's record comes first either way.
  EXPECT_THAT(R4.Out, StartsWith("{\"kind\":\"page\",\"value\":\"" + Many.Url("/index.html") +
                                 "\",\"found_on\":\"\",\"status\":200}"));
  EXPECT_THAT(Targets(Many), ::testing::UnorderedElementsAreArray(Targets(One)));

  for (const char* Cap : {"1", "3"}) {
    SCOPED_TRACE(Cap);
    ScriptedHttpServer Site;
    ServeSite(Site);
    const TResult R = RunWebtk({"crawl", Site.Url("/index.html"), "--jobs", "4", "--max-pages", Cap});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(Targets(Site).size(), 1u + static_cast<size_t>(std::stoi(Cap)));  // and robots.txt
  }
}

// The pages read on one thread or on eight give the same records; so does the depth-first crawl.
TEST(WebtkCrawl, ThreadsReadingThePagesFindTheSameRecords) {
  const std::vector<std::vector<std::string>> Runs = {
      {"--jobs", "1"}, {"--jobs", "8", "--threads", "1"}, {"--jobs", "8", "--threads", "8"}};
  std::vector<std::multiset<std::pair<std::string, std::string>>> Found;
  for (const std::vector<std::string>& Options : Runs) {
    SCOPED_TRACE(Options.back());
    ScriptedHttpServer Site;
    Site.SetFallback(GeneratedCrawlSite(300));
    std::vector<std::string> Args = {"crawl", Site.Url("/p0.html")};
    Args.insert(Args.end(), Options.begin(), Options.end());
    TResult R = RunWebtk(Args);
    EXPECT_EQ(R.Exit, 0) << R.Err;
    for (size_t At; (At = R.Out.find(Site.Url(""))) != std::string::npos;) R.Out.replace(At, Site.Url("").size(), "~");
    Found.push_back(KindsAndValues(R.Out));
  }
  EXPECT_GT(Found[0].size(), 300u);
  EXPECT_EQ(Found[1], Found[0]);
  EXPECT_EQ(Found[2], Found[0]);
}

// Ctrl-C while every thread reads a page of its own: the crawl ends within a second, and every record
// written is whole, the pages found and not fetched included.
TEST(WebtkCrawl, CtrlCEndsAThreadedCrawlWithEveryThreadBusyWithinASecond) {
  // Slow to read and quick to write: the same contacts on every line.
  std::string Heavy;
  while (Heavy.size() < (size_t{3} << 20)) Heavy += "QQ:12345, someone@example.com\n";
  ScriptedHttpServer Site;
  Site.SetFallback([&Heavy](const RecordedRequest& Request) -> ScriptedReply {
    if (Request.Target == "/robots.txt") return ScriptedReply::Make("HTTP/1.1 404 Not Found", "", "");
    if (Request.Target == "/index.html") {
      std::string Html;
      for (int I = 0; I < 200; ++I) Html += "<a href='h" + std::to_string(I) + ".html'>h</a> ";
      return ScriptedReply::Ok(Html);
    }
    return ScriptedReply::Ok("<a href='index.html'>home</a> " + Request.Target + "@example.com\n" + Heavy);
  });
  TWebtk Program({"crawl", Site.Url("/index.html"), "--jobs", "8", "--threads", "4"});
  ASSERT_TRUE(Program.ReadUntil([&Site](const std::string&) { return Site.Requests().size() >= 30; },
                                std::chrono::seconds(20)));
  const auto Sent = std::chrono::steady_clock::now();
  Program.Signal(SIGINT);
  const int Exit = Program.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - Sent, std::chrono::seconds(1));
  EXPECT_EQ(Exit, 130) << Program.Err;
  ASSERT_FALSE(Program.Out.empty());
  EXPECT_EQ(Program.Out.back(), '\n');
  std::set<std::string> Pages;
  std::istringstream Lines(Program.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    const nlohmann::json Record = nlohmann::json::parse(Line);
    if (Record.at("kind") == "page") Pages.insert(Record.at("value").get<std::string>());
  }
  EXPECT_EQ(Pages.size(), 201u);  // each page once: fetched, failed or not fetched
}

TEST(WebtkCrawl, CtrlCEndsAManyJobsCrawlAndKeepsTheRecords) {
  ScriptedHttpServer Site;
  Site.Script("/b.html", ScriptedReply::Ok("late").PauseFirst(30000));
  Site.Script("/gone.html", ScriptedReply::Ok("late").PauseFirst(30000));
  ServeSite(Site);
  TWebtk Program({"crawl", Site.Url("/index.html"), "--format", "csv", "--jobs", "4"});
  ASSERT_TRUE(Program.ReadUntil([](const std::string& Out) { return Out.find("skype,john.doe") != std::string::npos; },
                                std::chrono::seconds(10)));
  ASSERT_TRUE(Site.WaitForRequests(5, 10000));  // robots.txt, index, a, and gone and b under way
  const auto Sent = std::chrono::steady_clock::now();
  Program.Signal(SIGINT);
  const int Exit = Program.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - Sent, std::chrono::seconds(5));
  EXPECT_EQ(Exit, 130) << Program.Err;
  EXPECT_THAT(Program.Out, HasSubstr("email,info@example.com,"));
  EXPECT_THAT(Program.Out, ::testing::Not(HasSubstr("late")));
}

// ---------------------------------------------------------------------------------------------------
// A hostile site: pages made to hurt a crawler and the terminal or spreadsheet its records end up in.
// Every case ends within its bound of time and memory and keeps what it found.

struct TBoundedRun {
  TResult Result;
  std::chrono::milliseconds Took;
  long MaxRssKb;
};

TBoundedRun RunBounded(const std::vector<std::string>& Args) {
  const auto Began = std::chrono::steady_clock::now();
  TWebtk Program(Args);
  const int Exit = Program.Wait();
  TBoundedRun Run{{Exit, Program.Out, Program.Err},
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Began),
                  Program.MaxRssKb};
  // The figures of each case go in the test's log.
  std::string Command;
  for (const std::string& Arg : Args) Command += (Command.empty() ? "" : " ") + Arg;
  std::ostringstream Figures;  // one write, as cases may run side by side
  Figures << "webtk " << Command << ": exit " << Exit << ", " << Run.Took.count() << " ms, peak resident "
          << Run.MaxRssKb / 1024 << " MiB\n";
  std::cout << Figures.str() << std::flush;
  return Run;
}

// AddressSanitizer's shadow memory and redzones, and its quarantine of freed memory (up to 256 MiB),
// take up to about three times a program's own memory again at these sizes (643 MiB for 185 MB), so
// its builds get a bound of the same shape, scaled; the plain build holds the real bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr long SanitizerMemoryFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long SanitizerMemoryFactor = 4;
#else
constexpr long SanitizerMemoryFactor = 1;
#endif
#else
constexpr long SanitizerMemoryFactor = 1;
#endif
constexpr long MemoryBoundKb = 200 * 1024 * SanitizerMemoryFactor;
// A guard against a hang, not a speed goal: generous, as test machines are often loaded.
constexpr std::chrono::seconds TimeBound(120);

size_t LineCount(const std::string& Text) { return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')); }

TEST(WebtkHostileSite, FormulasAndTerminalEscapesComeOutAsText) {
  ScriptedHttpServer Site;
  Site.Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", ""));
  Site.Script("/index.html",
      ScriptedReply::Ok("<a href=\"callto:=2*21\">a</a> <a href=\"skype:@SUM(1+1)*cmd|' /C calc'!A0\">b</a>\n"
                        "<a href=\"x\x1b]0;pwned\a\x1b[2J.html\">c</a> <p>Skype: -cmd</p>"));
  const std::string Root = Site.Url("");
  const TBoundedRun Csv = RunBounded({"crawl", Site.Url("/index.html"), "--format", "csv"});
  EXPECT_EQ(Csv.Result.Exit, 0) << Csv.Result.Err;
  EXPECT_THAT(Csv.Result.Out, HasSubstr("\nskype,\"'=2*21\"," + Root + "/index.html,\n"));
  EXPECT_THAT(Csv.Result.Out, HasSubstr("\nskype,\"'@SUM(1+1)*cmd|' /C calc'!A0\"," + Root + "/index.html,\n"));
  // The client refuses the address; its record says so.
  EXPECT_THAT(Csv.Result.Out, HasSubstr("\npage," + Root + "/x\\x1b]0;pwned\\x07\\x1b[2J.html," + Root + "/index.html,0\n"));
  const TBoundedRun Text = RunBounded({"crawl", Site.Url("/index.html"), "--format", "text"});
  EXPECT_EQ(Text.Result.Exit, 0) << Text.Result.Err;
  EXPECT_THAT(Text.Result.Out, HasSubstr("failed " + Root + "/x\\x1b]0;pwned\\x07\\x1b[2J.html\n"));
  for (const TBoundedRun* Run : {&Csv, &Text}) {
    EXPECT_EQ(Run->Result.Out.find_first_of("\x1b\a"), std::string::npos) << Run->Result.Out;
    EXPECT_LT(Run->Took, TimeBound);
    EXPECT_LT(Run->MaxRssKb, MemoryBoundKb);
  }
}

// A server that sends its answer a byte at a time holds no download past its limit, and no crawl past
// its time limit.
TEST(WebtkHostileSite, TricklingServersAreCutOffInTime) {
  const std::string Trickle = "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + std::string(400, 'a');
  struct Row {
    std::vector<std::string> Args;  // after the command, with "{root}" for the site
    bool TrickleRobots;
    std::string Says;
  };
  const Row Rows[] = {
      {{"crawl", "{root}/index.html", "--time-limit", "3"}, false, "the time limit passed before {root}/index.html could be fetched"},
      {{"crawl", "{root}/index.html", "--time-limit", "3", "--jobs", "4"}, false, "the time limit passed before"},
      {{"crawl", "{root}/index.html", "--page-timeout", "2"}, false, "cannot fetch {root}/index.html: the download took too long"},
      {{"crawl", "{root}/index.html", "--page-timeout", "2"}, true,
       "cannot read the robots.txt of {root}: the download took too long"},
      {{"fetch", "{root}/index.html", "--page-timeout", "2"}, false, "cannot fetch {root}/index.html"},
      {{"harvest", "{root}/index.html", "--page-timeout", "2"}, false, "cannot fetch {root}/index.html"},
  };
  // The rows run side by side, each with a site of its own: each waits out its own limit.
  std::vector<std::unique_ptr<ScriptedHttpServer>> Sites;
  std::vector<std::vector<std::string>> ArgsOfRow;
  std::vector<TBoundedRun> Runs(std::size(Rows));
  std::vector<std::thread> Running;
  const auto Local = [&](size_t Case, std::string Text) {
    for (size_t At; (At = Text.find("{root}")) != std::string::npos;) Text.replace(At, 6, Sites[Case]->Url(""));
    return Text;
  };
  for (const Row& R : Rows) {
    auto Site = std::make_unique<ScriptedHttpServer>();
    Site->Script("/robots.txt", R.TrickleRobots ? ScriptedReply::Drip(Trickle, 300).ThenClose()
                                                : ScriptedReply::Make("HTTP/1.1 404 Not Found", "", ""));
    Site->Script("/index.html", ScriptedReply::Drip(Trickle, 300).ThenClose());
    Sites.push_back(std::move(Site));
    ArgsOfRow.emplace_back();
    for (const std::string& Arg : R.Args) ArgsOfRow.back().push_back(Local(Sites.size() - 1, Arg));
  }
  for (size_t Case = 0; Case < std::size(Rows); ++Case)
    Running.emplace_back([&, Case] { Runs[Case] = RunBounded(ArgsOfRow[Case]); });
  for (std::thread& Thread : Running) Thread.join();
  for (size_t Case = 0; Case < std::size(Rows); ++Case) {
    const Row& R = Rows[Case];
    const TBoundedRun& Run = Runs[Case];
    SCOPED_TRACE(::testing::PrintToString(R.Args));
    EXPECT_EQ(Run.Result.Exit, 1);
    EXPECT_THAT(Run.Result.Err, StartsWith("webtk: " + Local(Case, R.Says)));
    EXPECT_EQ(LineCount(Run.Result.Err), 1u) << Run.Result.Err;
    EXPECT_LT(Run.Took, TimeBound);
    EXPECT_LT(Run.MaxRssKb, MemoryBoundKb);
    // The crawl keeps its record of the start page, fetched and failed or never fetched.
    if (R.Args[0] == "crawl") {
      EXPECT_THAT(Run.Result.Out, StartsWith("{\"kind\":\"page\",\"value\":\"" + Sites[Case]->Url("/index.html")));
    }
  }
}

// Pages of 2 million links each (49 MB): the first 100,000 of a page are followed, the run says once
// that the rest are not, and the memory stays within the bound of every case however many such pages
// come: a page is held once as received and once as its UTF-16 text (three times its size) while it is
// decoded, and its 100,000 links besides.
TEST(WebtkHostileSite, PagesWithMillionsOfLinksStayBounded) {
  std::string Links;
  Links.reserve(2000000 * 22);
  for (int I = 0; I < 2000000; ++I) Links += "<a href='p" + std::to_string(I) + "'>x</a>\n";
  ScriptedHttpServer Site;
  Site.Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", ""));
  Site.Script("/index.html", ScriptedReply::Ok("<a href=\"big1.html\">1</a> <a href=\"big2.html\">2</a>\n" + Links));
  Site.Script("/big1.html", ScriptedReply::Ok(Links));
  Site.Script("/big2.html", ScriptedReply::Ok(Links));
  const TBoundedRun Run = RunBounded({"crawl", Site.Url("/index.html"), "--max-pages", "3", "--format", "csv"});
  EXPECT_EQ(Run.Result.Exit, 0) << Run.Result.Err;
  EXPECT_EQ(Run.Result.Err, "webtk: " + Site.Url("/index.html") +
                                " has more than 100000 links; the rest of its links, and of any such page, are not "
                                "followed (--max-links)\n");
  // Depth first: the start page, big1.html, and big1's first new link.
  const std::string Fetched[] = {"page," + Site.Url("/index.html") + ",,200\n",
                                 "page," + Site.Url("/big1.html") + "," + Site.Url("/index.html") + ",200\n",
                                 "page," + Site.Url("/p99998") + "," + Site.Url("/big1.html") + ",404\n"};
  for (const std::string& Record : Fetched) EXPECT_NE(Run.Result.Out.find(Record), std::string::npos) << Record;
  // The header, the start page, big1 and big2, p0 to p99999 (the start page's first links, and two more
  // of big1's): never the links past the first 100,000 of a page.
  EXPECT_EQ(LineCount(Run.Result.Out), 1u + 3u + 100000u);
  EXPECT_EQ(Run.Result.Out.find("/p100000,"), std::string::npos);
  EXPECT_LT(Run.Took, TimeBound);
  EXPECT_LT(Run.MaxRssKb, MemoryBoundKb);
}

// The same page as a file to harvest: every one of its links is written, with the memory bounded
// as for the crawl (before, the page was held three times and every link kept: 423 MB).
TEST(WebtkHostileSite, HarvestOfAPageWithMillionsOfLinksStaysBounded) {
  const std::filesystem::path Page = std::filesystem::temp_directory_path() / ("webtk-links-" + std::to_string(getpid()));
  {
    std::ofstream File(Page, std::ios::binary);
    for (int I = 0; I < 2000000; ++I) File << "<a href='p" << I << "'>x</a>\n";
    File << "<a href='mailto:a@example.com'>a@example.com</a> QQ:12345678\n";
  }
  const TBoundedRun Run = RunBounded({"harvest", Page.string(), "--base", "http://h.example/d/", "--format", "csv"});
  std::filesystem::remove(Page);
  EXPECT_EQ(Run.Result.Exit, 0) << Run.Result.Err;
  EXPECT_EQ(LineCount(Run.Result.Out), 1u + 2000000u + 2u);  // the header, the links, the e-mail and QQ
  EXPECT_NE(Run.Result.Out.find("link,http://h.example/d/p1999999," + Page.string() + "\n"), std::string::npos);
  EXPECT_NE(Run.Result.Out.find("email,a@example.com,"), std::string::npos);
  EXPECT_NE(Run.Result.Out.find("qq,12345678,"), std::string::npos);
  EXPECT_LT(Run.Took, TimeBound);
  EXPECT_LT(Run.MaxRssKb, MemoryBoundKb);
}

// A robots.txt far over the size that is read: its first 500 KiB are obeyed and the rest ignored.
TEST(WebtkHostileSite, AnOversizedRobotsTxtIsReadInPart) {
  std::string Robots = "User-agent: *\nDisallow: /private/\n";
  while (Robots.size() < 17 * 1024 * 1024) Robots += "# a comment line to make the file large, and larger still\n";
  Robots += "User-agent: *\nDisallow: /\n";  // past what is read
  ScriptedHttpServer Site;
  ServeSite(Site, Robots);
  const TBoundedRun Run = RunBounded({"crawl", Site.Url("/index.html")});
  EXPECT_EQ(Run.Result.Exit, 0) << Run.Result.Err;
  EXPECT_THAT(Targets(Site), ElementsAre("/robots.txt", "/index.html", "/a.html", "/b.html", "/c.html?x=1,2", "/gone.html"));
  EXPECT_LT(Run.Took, TimeBound);
  EXPECT_LT(Run.MaxRssKb, MemoryBoundKb);
}

// ---------------------------------------------------------------------------------------------------
// over TLS

// The test authority's file, for --ca-certificate.
std::string TestAuthority() { return TTestCertificates::Get().CaFile; }

// The crawl of an https:// site finds what the crawl of the same site over plain HTTP finds, one page
// at a time, with many jobs and from a list.
TEST(WebtkTls, CrawlsAnHttpsSiteInEveryMode) {
  const std::vector<std::vector<std::string>> Modes = {{}, {"--jobs", "3"}, {"-i", "-"}};
  for (const std::vector<std::string>& Mode : Modes) {
    SCOPED_TRACE(Mode.empty() ? "one page at a time" : Mode[0]);
    ScriptedHttpServer Site(/*Tls=*/true);
    ServeSite(Site);
    std::vector<std::string> Args = {"crawl", "--ca-certificate", TestAuthority()};
    Args.insert(Args.end(), Mode.begin(), Mode.end());
    const bool FromList = !Mode.empty() && Mode[0] == "-i";
    if (!FromList) Args.push_back(Site.Url("/index.html"));
    const TResult R = RunWebtk(Args, FromList ? Site.Url("/index.html") + "\n" : "");
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    if (Mode.empty()) {
      EXPECT_EQ(R.Out, Golden("crawl.jsonl", Site));
    }
    EXPECT_EQ(KindsAndValues(R.Out), KindsAndValues(Golden("crawl.jsonl", Site)));
    EXPECT_THAT(Targets(Site), ::testing::UnorderedElementsAre("/robots.txt", "/index.html", "/a.html", "/b.html",
                                                               "/c.html?x=1,2", "/gone.html"));
  }
}

// A site whose http:// pages all relocate to https:// is crawled on https://: its start page is
// recorded as given, every other page by its https:// address. A page's address includes its scheme:
// the https:// index that a page links to is another page than the http:// start page.
TEST(WebtkTls, FollowsAPlainSiteOnToHttps) {
  ScriptedHttpServer Secure(/*Tls=*/true);
  ServeSite(Secure);
  ScriptedHttpServer Plain;
  Plain.SetFallback([&Secure](const RecordedRequest& Request) {
    return ScriptedReply::Redirect(301, Secure.Url(Request.Target));
  });
  const TResult R = RunWebtk({"crawl", Plain.Url("/index.html"), "--ca-certificate", TestAuthority()});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  std::vector<std::string> Pages;
  for (const auto& [Kind, Value] : KindsAndValues(R.Out))
    if (Kind == "page") Pages.push_back(Value);
  EXPECT_THAT(Pages, ::testing::UnorderedElementsAre(Plain.Url("/index.html"), Secure.Url("/index.html"),
                                                     Secure.Url("/a.html"), Secure.Url("/b.html"),
                                                     Secure.Url("/c.html?x=1,2"), Secure.Url("/gone.html"),
                                                     Secure.Url("/private/secret.html")));
  EXPECT_THAT(Targets(Plain), ElementsAre("/robots.txt", "/index.html"));
  // Each origin's robots.txt once (the plain one relocated too), the index once for each scheme.
  EXPECT_THAT(Targets(Secure), ::testing::UnorderedElementsAre("/robots.txt", "/robots.txt", "/index.html",
                                                               "/index.html", "/a.html", "/b.html", "/c.html?x=1,2",
                                                               "/gone.html"));
}

// robots.txt is read for each scheme, host and port: the rules of one origin never apply to another.
// The crawl moves from http:// to https:// through a relocation (the same-site rule compares the host
// with its port), and each side's rules keep out only their own page.
TEST(WebtkTls, RobotsOfEachSchemeApplyToItsOwnPages) {
  ScriptedHttpServer Plain, Secure(/*Tls=*/true);
  const auto Serve = [](ScriptedHttpServer& Site, const std::string& Disallowed) {
    Site.Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n",
                                                   "User-agent: *\nDisallow: " + Disallowed + "\n"));
    Site.Script("/a.html", ScriptedReply::Ok("a"));
    Site.Script("/b.html", ScriptedReply::Ok("b"));
  };
  Serve(Plain, "/a.html");
  Serve(Secure, "/b.html");
  const std::string Links = "<a href=\"a.html\">a</a> <a href=\"b.html\">b</a>";
  Plain.Script("/index.html", ScriptedReply::Ok(Links + " <a href=\"hop.html\">on</a>"));
  Plain.Script("/hop.html", ScriptedReply::Redirect(301, Secure.Url("/hop.html")));
  Secure.Script("/hop.html", ScriptedReply::Ok(Links));
  const TResult R = RunWebtk({"crawl", Plain.Url("/index.html"), "--ca-certificate", TestAuthority()});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_THAT(Targets(Plain), ::testing::UnorderedElementsAre("/robots.txt", "/index.html", "/b.html", "/hop.html"));
  EXPECT_THAT(Targets(Secure), ::testing::UnorderedElementsAre("/hop.html", "/robots.txt", "/a.html"));
}

// Each bad certificate fails fetch, harvest and crawl with one line that names its reason, and is
// taken with --no-check-certificate, which says so once.
TEST(WebtkTls, EachBadCertificateIsAOneLineFailure) {
  const TTestCertificates& Certs = TTestCertificates::Get();
  const std::string Unchecked =
      "webtk: certificates are not checked (--no-check-certificate): anyone between here and the server can read "
      "and change what is fetched\n";
  struct Row {
    const TTestIdentity& Identity;
    const char* Reason;
  };
  for (const Row& Bad : {Row{Certs.SelfSigned, "certificate not trusted"},
                         Row{Certs.OtherHost, "certificate is for another host"},
                         Row{Certs.Expired, "certificate expired"}}) {
    SCOPED_TRACE(Bad.Reason);
    ScriptedHttpServer Site(Bad.Identity);
    ServeSite(Site);
    const std::string Page = Site.Url("/a.html");
    const std::vector<std::string> Trust = {"--ca-certificate", TestAuthority()};
    const std::vector<std::vector<std::string>> Commands = {
        {"fetch", Page}, {"harvest", Page}, {"crawl", Page, "--ignore-robots"}};
    for (std::vector<std::string> Args : Commands) {
      SCOPED_TRACE(Args[0]);
      Args.insert(Args.end(), Trust.begin(), Trust.end());
      const TResult Refused = RunWebtk(Args);
      EXPECT_EQ(Refused.Exit, 1);
      EXPECT_EQ(Refused.Err, "webtk: cannot fetch " + Page + ": " + Bad.Reason + "\n");
      Args.push_back("--no-check-certificate");
      const TResult Taken = RunWebtk(Args);
      EXPECT_EQ(Taken.Exit, 0) << Taken.Err;
      EXPECT_EQ(Taken.Err, Unchecked);
      EXPECT_FALSE(Taken.Out.empty());
    }
    // The page's record of a crawl tells that it was not fetched.
    const TResult Crawl = RunWebtk({"crawl", Page, "--ignore-robots", "--ca-certificate", TestAuthority()});
    EXPECT_EQ(Crawl.Out, "{\"kind\":\"page\",\"value\":\"" + Page + "\",\"found_on\":\"\",\"status\":0}\n");
  }
  // Without the test authority the system's store does not know the server's own certificate.
  ScriptedHttpServer Site(/*Tls=*/true);
  ServeSite(Site);
  EXPECT_EQ(RunWebtk({"fetch", Site.Url("/a.html")}).Err,
            "webtk: cannot fetch " + Site.Url("/a.html") + ": certificate not trusted\n");
  // An authority file that holds no certificate is bad usage, before anything is fetched.
  const TResult NoPem = RunWebtk({"crawl", Site.Url("/index.html"), "--ca-certificate", WEBTK_TEST_DATA "/ascii.txt"});
  EXPECT_EQ(NoPem.Exit, 2);
  EXPECT_THAT(NoPem.Err, HasSubstr("holds no PEM certificate"));
  EXPECT_THAT(Targets(Site), ::testing::IsEmpty());
}

// A server that takes the connection and never finishes the handshake holds a download no longer
// than its page time-out.
TEST(WebtkTls, AStalledHandshakeEndsWithinThePageTimeout) {
  TBrokenTlsPeer Peer(TBrokenTlsPeer::TMode::Silent);
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"crawl", Peer.Url("/"), "--ignore-robots", "--page-timeout", "1"},
        std::vector<std::string>{"fetch", Peer.Url("/"), "--page-timeout", "1"}}) {
    SCOPED_TRACE(Args[0]);
    const auto Start = std::chrono::steady_clock::now();
    const TResult R = RunWebtk(Args);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
    EXPECT_EQ(R.Exit, 1);
    EXPECT_THAT(R.Err, HasSubstr(": TLS handshake failed"));
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  }
}

// ---------------------------------------------------------------------------------------------------
// harvest

TEST(WebtkHarvest, FileStandardInputAndAddress) {
  const std::string Page = (Data / "page.html").string();
  TResult R = RunWebtk({"harvest", Page, "--base", "http://www.example.com/dir/index.html"});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  std::string Expected = ReadFile(Data / "harvest.jsonl");
  for (size_t At = Expected.find("{source}"); At != std::string::npos; At = Expected.find("{source}"))
    Expected.replace(At, 8, Page);
  EXPECT_EQ(R.Out, Expected);

  R = RunWebtk({"harvest", "--format", "csv", "--base", "http://www.example.com/dir/index.html"}, ReadFile(Data / "page.html"));
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, ReadFile(Data / "harvest.csv"));

  ScriptedHttpServer Server;
  Server.Script("/dir/index.html", ScriptedReply::Ok(ReadFile(Data / "page.html")));
  R = RunWebtk({"harvest", Server.Url("/dir/index.html"), "--format", "text"});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_THAT(R.Out, HasSubstr("# link\n" + Server.Url("/dir/about.html") + "\n"));
  EXPECT_THAT(R.Out, HasSubstr("# email\nsales@example.com\n"));
}

// A file without --base has no address to resolve against: its relative links come out as written
// (never as made-up addresses such as "/../contents.html"), absolute ones as ever, the links that no
// page check passes not at all, and one line on stderr says how to resolve them.
TEST(WebtkHarvest, AFileWithoutABaseKeepsItsRelativeLinksAsWritten) {
  const std::string Page = "<a href=\"../contents.html\">c</a> <a href=' /abs/x.html '>a</a> <a href=\"http://h.example/p\">p</a>"
                           "<a href=\"javascript:go()\">j</a> <a href=\"//cdn.example/y\">y</a> <a href=\"a&amp;b.html\">b</a>"
                           "<frame src=\"menu.html\"> <area href=\"http://h.example/map\">";
  TResult R = RunWebtk({"harvest", "--format", "text"}, Page);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "# link\n../contents.html\n/abs/x.html\nhttp://h.example/p\nhttp://cdn.example/y\na&b.html\n"
                   "# frame\nmenu.html\n# area\nhttp://h.example/map\n");
  EXPECT_EQ(R.Err, "webtk: 4 relative links are kept as written; --base URL resolves them\n");
  // Only absolute links: nothing to say.
  R = RunWebtk({"harvest", "--format", "text"}, "<a href=\"http://h.example/p\">p</a>");
  EXPECT_EQ(R.Exit, 0);
  EXPECT_EQ(R.Err, "");
}

// A page reached through relocations is read where it finally came from: its relative links resolve
// against that address, not the one asked for (/old/index.html would make /old/intro.html).
// Contacts on lines of their own, in UTF-8 (read by its lines) and in GBK (read as it is): harvest and
// both crawls find each one whole, none glued to the next line.
TEST(WebtkHarvest, ContactsEndAtTheEndOfTheirLine) {
  const std::string Page = "<html><body><p>联系我们</p>\n<p>MSN: li.si@hotmail.com\nhello</p>\n"
                           "<p>Skype: zhang.san\r\nQQ：12345\n6789 号</p>\n</body></html>\n";
  std::string Gbk;
  ASSERT_TRUE(WideToCodePage(U(Page), CP_GBK, Gbk));
  for (const std::string& Body : {Page, Gbk}) {
    ScriptedHttpServer Site;
    Site.Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", ""));
    Site.Script("/index.html", ScriptedReply::Make("HTTP/1.1 200 OK", "", Body));
    const std::string Contacts = "# qq\n12345\n6789\n# msn\nli.si@hotmail.com\n# skype\nzhang.san\n";
    const TResult Harvest = RunWebtk({"harvest", Site.Url("/index.html"), "--format", "text"});
    EXPECT_EQ(Harvest.Exit, 0) << Harvest.Err;
    EXPECT_THAT(Harvest.Out, HasSubstr("# email\nli.si@hotmail.com\n" + Contacts));
    for (const char* Jobs : {"1", "4"}) {
      const TResult Crawl = RunWebtk({"crawl", Site.Url("/index.html"), "--jobs", Jobs, "--format", "text"});
      EXPECT_EQ(Crawl.Exit, 0) << Crawl.Err;
      EXPECT_THAT(Crawl.Out, HasSubstr(Contacts)) << Jobs << " jobs";
    }
  }
}

TEST(WebtkHarvest, LinksResolveAgainstTheAddressAfterRelocations) {
  ScriptedHttpServer Server;
  Server.Script("/old/index.html", ScriptedReply::Redirect(302, "/moved"));
  Server.Script("/moved", ScriptedReply::Redirect(301, Server.Url("/docs/library/")));
  Server.Script("/docs/library/", ScriptedReply::Ok("<a href='intro.html'>i</a> <a href='../up.html'>u</a> "
                                                    "<a href='/top.html'>t</a>"));
  TResult R = RunWebtk({"harvest", Server.Url("/old/index.html"), "--format", "csv"});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  const std::string On = "," + Server.Url("/old/index.html") + "\n";
  EXPECT_EQ(R.Out, "kind,value,found_on\nlink," + Server.Url("/docs/library/intro.html") + On + "link," +
                       Server.Url("/docs/up.html") + On + "link," + Server.Url("/top.html") + On);
  // A base given on the command line still comes first.
  R = RunWebtk({"harvest", Server.Url("/old/index.html"), "--format", "csv", "--base", "http://b.example/x/"});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_THAT(R.Out, HasSubstr("link,http://b.example/x/intro.html" + On));
}

// A GB page from a file is decoded as a download would be: its contacts come out as UTF-8.
TEST(WebtkHarvest, DecodesAFileAsADownload) {
  std::string Gb;
  ASSERT_TRUE(WideToCodePage(U("<p>联系人：王小明 电子邮件：wang@example.cn QQ：345678</p>"), CP_GBK, Gb));
  const TResult R = RunWebtk({"harvest", "--format", "text"}, Gb);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "# email\nwang@example.cn\n# qq\n345678\n");
}

// ---------------------------------------------------------------------------------------------------
// fetch

TEST(WebtkFetch, PrintsThePageAndSendsWhatItIsTold) {
  ScriptedHttpServer Server;
  Server.Script("/page", ScriptedReply::Ok("<p>中文网页</p>\n<p>第二行</p>"));
  Server.Script("/form", ScriptedReply::Make("HTTP/1.1 200 OK", "X-Answer: 42\r\n", "done"));
  TResult R = RunWebtk({"fetch", Server.Url("/page")});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "<p>中文网页</p>\n<p>第二行</p>\n");

  R = RunWebtk({"fetch", Server.Url("/form"), "--post", "a=1&b=2", "--referer", "http://ref.example/", "--cookie", "s=xyz",
           "-i"});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "done\nX-Answer: 42\nContent-Length: 4\n");
  const RecordedRequest Sent = Server.Requests().back();
  EXPECT_EQ(Sent.Method, "POST");
  EXPECT_EQ(Sent.Body(), "a=1&b=2");
  EXPECT_EQ(Sent.Header("Referer"), "http://ref.example/");
  EXPECT_EQ(Sent.Header("Cookie"), "s=xyz");
}

// curl's everyday options: -I sends HEAD and prints the header lines, -A the User-Agent, -H further
// lines (one replacing a line of the same name, "Name:" sending none), -o a file made only once the
// page came; a header line that is none, or that would add lines of its own, is refused.
TEST(WebtkFetch, TakesCurlsEverydayOptions) {
  ScriptedHttpServer Server;
  Server.Script("/page", ScriptedReply::Make("HTTP/1.1 200 OK", "X-Answer: 42\r\n", "body"));
  Server.Script("/missing", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", "not here"));
  const std::filesystem::path File = std::filesystem::temp_directory_path() / ("webtk-fetch-" + std::to_string(getpid()));
  std::filesystem::remove(File);
  TResult R = RunWebtk({"fetch", "-I", "-A", "mybot/2.0 (+http://bot.example/)", "-H", "X-Trace: 7", "-H", "Accept:",
                        "-H", "referer: http://other.example/", Server.Url("/page"), "-o", File.string()});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(ReadFile(File), "X-Answer: 42\nContent-Length: 4\n");
  ASSERT_EQ(Server.Requests().size(), 1u);
  const RecordedRequest Sent = Server.Requests()[0];
  EXPECT_EQ(Sent.Method, "HEAD");
  EXPECT_EQ(Sent.Header("User-Agent"), "mybot/2.0 (+http://bot.example/)");
  EXPECT_EQ(Sent.Header("X-Trace"), "7");
  EXPECT_EQ(Sent.Header("Accept"), "");
  EXPECT_EQ(Sent.Header("Referer"), "http://other.example/");
  std::filesystem::remove(File);

  R = RunWebtk({"fetch", Server.Url("/missing"), "--fail", "-o", File.string()});
  EXPECT_EQ(R.Exit, 1);
  EXPECT_FALSE(std::filesystem::exists(File));

  for (const char* Line : {"no colon here", ": no name", "Two Words: x", "X: a\r\nY: b"}) {
    SCOPED_TRACE(Line);
    R = RunWebtk({"fetch", Server.Url("/page"), "-H", Line});
    EXPECT_EQ(R.Exit, 2);
    EXPECT_THAT(R.Err, StartsWith("webtk: --header takes a header line 'Name: value' without line breaks (got "));
  }
}

// An empty page, an error status and a refused connection each say what they are. An error status's
// page is printed as any other, as curl prints it; with --fail (-f) it is a failure and prints nothing.
TEST(WebtkFetch, TellsAnEmptyPageAnErrorStatusAndNoAnswerApart) {
  const std::string Refused = ClosedUrl("/page");
  ScriptedHttpServer Server;
  Server.Script("/empty", ScriptedReply::Ok(""));
  Server.Script("/missing", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", "not here"));
  TResult R = RunWebtk({"fetch", Server.Url("/empty")});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "");
  R = RunWebtk({"fetch", Server.Url("/missing")});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "not here");
  EXPECT_EQ(R.Err, "");
  for (const char* Fail : {"--fail", "-f"}) {
    R = RunWebtk({"fetch", Fail, Server.Url("/missing")});
    EXPECT_EQ(R.Exit, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "webtk: cannot fetch " + Server.Url("/missing") + ": HTTP 404\n");
  }
  R = RunWebtk({"fetch", Refused});
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_THAT(R.Err, StartsWith("webtk: cannot fetch " + Refused + ": cannot connect to 127.0.0.1:"));
  EXPECT_THAT(R.Err, HasSubstr(": connection refused\n"));
}

// ---------------------------------------------------------------------------------------------------
// detect and convert

TEST(WebtkDetect, NamesTheEncodingOfEachFile) {
  std::vector<std::string> Args = {"detect"};
  for (const char* Name : {"utf8.txt", "gbk.txt", "big5.txt", "utf16le.txt", "utf16be.txt", "ascii.txt",
                           "binary.bin", "italian.txt"})
    Args.push_back((Data / Name).string());
  const TResult R = RunWebtk(Args);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  std::string Expected;
  for (const auto& [Name, Encoding] : std::vector<std::pair<const char*, const char*>>{
           {"utf8.txt", "utf-8"}, {"gbk.txt", "gbk"}, {"big5.txt", "big5"}, {"utf16le.txt", "utf-16le"},
           {"utf16be.txt", "utf-16be"}, {"ascii.txt", "ascii"}, {"binary.bin", "binary"}, {"italian.txt", "utf-8"}})
    Expected += (Data / Name).string() + ": " + Encoding + "\n";
  EXPECT_EQ(R.Out, Expected);
}

// Each fixture as a file for detect and as a page served without a charset for fetch: detect names
// the encoding in which the text comes back exactly, and fetch decodes it so. GB text with sequences
// beyond GBK is gb18030; a byte-order mark decides; a page whose first 4 KB are ASCII (a style sheet)
// is judged by the text after them.
TEST(WebtkDetect, NamesTheEncodingThatGivesTheTextBack) {
  const std::string Simplified =
      "中文网页的编码检测在下载之后进行。程序读取正文的前几千个字节，统计双字节字符的特征，判断它是简体还是繁体。"
      "我们的网址缩短服务把很长的网址变成短链接，用户只要粘贴地址并点击按钮，结果就会显示在文本框里。\n";
  const std::string Traditional =
      "中文網頁的編碼檢測在下載之後進行。程式讀取正文的前幾千個位元組，統計雙位元組字元的特徵，判斷它是簡體還是繁體。"
      "我們的網址縮短服務把很長的網址變成短連結，使用者只要貼上地址並點擊按鈕，結果就會顯示在文字方塊裡。\n";
  const std::string Mixed = "第1章 Introduction: 网址缩短服务 (short links), version 2.0\n" + Simplified;
  // Characters beyond GBK: a rare name (𠀀 U+20000), Tibetan and Uyghur, all four-byte sequences.
  const std::string Beyond = Simplified + "𠀀姓名 བོད་ཡིག ئۇيغۇرچە\n";
  const auto In = [](const std::string& Utf8, int32_t CodePage) {
    std::string Bytes;
    EXPECT_TRUE(WideToCodePage(U(Utf8), CodePage, Bytes));
    return Bytes;
  };
  const auto Utf16 = [](const std::string& Utf8, bool BigEndian, bool Mark) {
    std::u16string Text = (Mark ? u"\uFEFF" : u"") + U(Utf8);
    std::string Bytes;
    for (const char16_t Unit : Text) {
      const char High = static_cast<char>(Unit >> 8), Low = static_cast<char>(Unit & 0xFF);
      Bytes += BigEndian ? std::string{High, Low} : std::string{Low, High};
    }
    return Bytes;
  };
  const std::string Style = "<html><head><style>\n" + [] {
    std::string Rules;
    while (Rules.size() < 5000) Rules += "p.note { color: #333; margin: 0 0 1em 0; }\n";
    return Rules;
  }() + "</style></head><body>\n";
  ASSERT_EQ(In("𠀀", CP_GB18030), "\x95\x32\x82\x36");
  struct Row {
    std::string Name;
    std::string Bytes;
    const char* Answer;
    std::string Text;  // what fetch prints
  };
  std::vector<Row> Rows;
  for (const bool Late : {false, true}) {
    const std::string Head = Late ? Style : "";
    const std::string Tag = Late ? "late-" : "";
    Rows.push_back({Tag + "gb18030", In(Head + Beyond, CP_GB18030), "gb18030", Head + Beyond});
    Rows.push_back({Tag + "gbk", In(Head + Simplified, CP_GBK), "gbk", Head + Simplified});
    Rows.push_back({Tag + "big5", In(Head + Traditional, CP_BIG5), "big5", Head + Traditional});
    Rows.push_back({Tag + "utf8", Head + Simplified, "utf-8", Head + Simplified});
    Rows.push_back({Tag + "utf16le-marked", Utf16(Head + Simplified, false, true), "utf-16le", Head + Simplified});
    Rows.push_back({Tag + "utf16be-marked", Utf16(Head + Simplified, true, true), "utf-16be", Head + Simplified});
    // Without a mark UTF-16 shows by the NUL bytes of its ASCII characters.
    Rows.push_back({Tag + "utf16le", Utf16(Head + Mixed, false, false), "utf-16le", Head + Mixed});
    Rows.push_back({Tag + "utf16be", Utf16(Head + Mixed, true, false), "utf-16be", Head + Mixed});
  }
  // A mark decides even before text that reads as something else, and a short marked file is no
  // binary; an empty file is empty.
  Rows.push_back({"marked-short", "\xFF\xFE" "\x2D\x4E", "utf-16le", "中\n"});
  Rows.push_back({"utf8-marked-gbk-like", "\xEF\xBB\xBF" + Simplified, "utf-8", Simplified});
  Rows.push_back({"empty", "", "empty", ""});
  // A GB18030 sequence that comes only after the detector's sample still names the file.
  Rows.push_back({"gb18030-late-sequence", In(Simplified + std::string(6000, ' ') + "𠀀", CP_GB18030), "gb18030",
                  Simplified + std::string(6000, ' ') + "𠀀"});

  const std::filesystem::path Folder = std::filesystem::temp_directory_path() / ("webtk-detect-" + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  ScriptedHttpServer Server;
  std::vector<std::string> Args = {"detect"};
  std::string Expected;
  for (const Row& R : Rows) {
    const std::string Path = (Folder / R.Name).string();
    std::ofstream(Path, std::ios::binary) << R.Bytes;
    Args.push_back(Path);
    Expected += Path + ": " + R.Answer + "\n";
    Server.Script("/" + R.Name, ScriptedReply::Make("HTTP/1.1 200 OK", "", R.Bytes));
  }
  Args.push_back("/dev/null");
  Expected += "/dev/null: empty\n";
  const TResult Detect = RunWebtk(Args);
  std::filesystem::remove_all(Folder);
  EXPECT_EQ(Detect.Exit, 0) << Detect.Err;
  EXPECT_EQ(Detect.Out, Expected);
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    const TResult Fetch = RunWebtk({"fetch", Server.Url("/" + R.Name)});
    EXPECT_EQ(Fetch.Exit, 0) << Fetch.Err;
    EXPECT_EQ(Fetch.Out, R.Text);
  }
}

// Every file that can be read is answered, in order; each one that cannot is reported on its own line,
// and the exit code tells that one failed. Only the first bytes are read: a sparse file of 1 GiB is
// answered from them.
TEST(WebtkDetect, AnswersTheFilesItCanAndReportsTheOthers) {
  const std::filesystem::path Large = std::filesystem::temp_directory_path() / ("webtk-large-" + std::to_string(getpid()));
  {
    std::ofstream File(Large, std::ios::binary);
    for (const std::string Gbk = ReadFile(Data / "gbk.txt"); File.tellp() < 8192;) File << Gbk;
  }
  std::filesystem::resize_file(Large, int64_t{1} << 30);
  const std::string Utf8 = (Data / "utf8.txt").string(), Big5 = (Data / "big5.txt").string();
  const TResult R = RunWebtk({"detect", Utf8, "/nonexistent/missing.html", Big5, Data.string(), Large.string()});
  std::filesystem::remove(Large);
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Out, Utf8 + ": utf-8\n" + Big5 + ": big5\n" + Large.string() + ": gbk\n");
  EXPECT_EQ(R.Err, "webtk: no such file: /nonexistent/missing.html\nwebtk: " + Data.string() + " is a folder, not a file\n");
}

// Every address argument takes its scheme in any letter case.
TEST(Webtk, SchemesInAnyLetterCase) {
  ScriptedHttpServer Server;
  Server.Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", ""));
  Server.Script("/page", ScriptedReply::Ok("<a href=\"mailto:a@example.com\">a</a>"));
  Server.Script("/index.php?m=api&a=addall", ScriptedReply::Ok("http://s.example/a1\n"));
  const std::string Mixed = "HtTP" + Server.Url("").substr(4);
  EXPECT_EQ(RunWebtk({"fetch", Mixed + "/page"}).Exit, 0);
  // A mailto link is no page link.
  EXPECT_EQ(RunWebtk({"harvest", Mixed + "/page", "--format", "text"}).Out, "# email\na@example.com\n");
  const TResult Crawl = RunWebtk({"crawl", Mixed + "/page", "--format", "text"});
  EXPECT_EQ(Crawl.Exit, 0) << Crawl.Err;
  EXPECT_THAT(Crawl.Out, HasSubstr("# email\na@example.com\n"));
  EXPECT_EQ(RunWebtk({"shorten", "--service", Mixed}, "http://www.example.com/\n").Out, "http://s.example/a1\n");
}

TEST(WebtkConvert, BetweenScriptsAndEncodings) {
  struct Row {
    std::vector<std::string> Args;
    std::string Expected;
  };
  const std::string Traditional = ReadFile(Data / "convert-traditional.txt");
  std::string Big5;
  ASSERT_TRUE(WideToCodePage(U(Traditional), CP_BIG5, Big5));
  const Row Rows[] = {
      {{"--to", "traditional", (Data / "gbk.txt").string()}, Traditional},
      {{"--to", "traditional", (Data / "utf8.txt").string()}, Traditional},
      {{"--to", "simplified", (Data / "big5.txt").string()}, ReadFile(Data / "convert-simplified.txt")},
      {{"--to", "traditional", "--output-encoding", "big5"}, Big5},  // standard input
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Args));
    std::vector<std::string> Args = {"convert"};
    Args.insert(Args.end(), R.Args.begin(), R.Args.end());
    const TResult Result = RunWebtk(Args, ReadFile(Data / "utf8.txt"));
    EXPECT_EQ(Result.Exit, 0) << Result.Err;
    EXPECT_EQ(Result.Out, R.Expected);
  }
}

// No character is changed silently: one that the output code page lacks (no form of its own, not even
// a best fit) ends the command with exit code 1, naming it and where it is, and nothing is written;
// --replace takes the code page's replacement and counts what it replaced. The output ends with a line
// feed only when the input did, whatever the input's encoding.
TEST(WebtkConvert, RefusesWhatTheOutputCannotHoldUnlessAskedToReplace) {
  struct Row {
    std::vector<std::string> Args;
    std::string Input;  // UTF-8
    int Exit;
    std::string Out, Err;
  };
  std::string GbkOf中文, Big5Of中文;
  ASSERT_TRUE(WideToCodePage(u"中文", CP_GBK, GbkOf中文));
  ASSERT_TRUE(WideToCodePage(u"中文", CP_BIG5, Big5Of中文));
  const Row Rows[] = {
      {{"--to", "simplified", "--output-encoding", "gbk"}, "中Ě\n", 1, "",
       "webtk: 'Ě' (U+011A) at line 1, column 2 has no gbk form\n"},
      // Columns count characters: a character beyond the BMP is one.
      {{"--to", "simplified", "--output-encoding", "gbk"}, "中文\n😀a😀\n", 1, "",
       "webtk: '😀' (U+1F600) at line 2, column 1 has no gbk form\n"},
      {{"--to", "traditional", "--output-encoding", "big5"}, "中文\nabcÊ喆堃", 1, "",
       "webtk: 'Ê' (U+00CA) at line 2, column 4 has no big5 form\n"},
      {{"--to", "simplified", "--output-encoding", "gbk", "--replace"}, "中文😀Ě", 0, GbkOf中文 + "?\xA8\xA7",
       "webtk: 2 characters without a gbk form replaced\n"},
      {{"--to", "traditional", "--output-encoding", "big5", "--replace"}, "中文喆", 0, Big5Of中文 + "?",
       "webtk: 1 character without a big5 form replaced\n"},
      {{"--to", "simplified", "--output-encoding", "gbk", "--replace"}, "中文", 0, GbkOf中文, ""},
      // The last line feed: as the input has it, from UTF-8 and from GBK alike.
      {{"--to", "simplified"}, "中文", 0, "中文", ""},
      {{"--to", "simplified"}, "中文\r\n", 0, "中文\n", ""},
      {{"--to", "simplified"}, "a\n\n", 0, "a\n\n", ""},
      {{"--to", "simplified", "-"}, GbkOf中文, 0, "中文", ""},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Args) + " " + R.Input);
    std::vector<std::string> Args = {"convert"};
    Args.insert(Args.end(), R.Args.begin(), R.Args.end());
    const TResult Result = RunWebtk(Args, R.Input);
    EXPECT_EQ(Result.Exit, R.Exit);
    EXPECT_EQ(Result.Out, R.Out);
    EXPECT_EQ(Result.Err, R.Err);
  }
}

// ---------------------------------------------------------------------------------------------------
// shorten

TEST(WebtkShorten, SendsTheWindowsBatchAndPrintsTheReply) {
  ScriptedHttpServer Service;
  Service.Script("/index.php?m=api&a=addall",
                 ScriptedReply::Ok("http://s.example/a1\nhttp://s.example/a2\n"));
  const TResult R = RunWebtk({"shorten", "--service", Service.Url("")},
                        "  http://www.example.com/a b?x=1&y=2  \n\n\t\r\nhttp://例子.cn/网址\r\n");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "http://s.example/a1\nhttp://s.example/a2\n");
  ASSERT_EQ(Service.Requests().size(), 1u);
  const RecordedRequest Sent = Service.Requests()[0];
  EXPECT_EQ(Sent.Method, "POST");
  EXPECT_EQ(Sent.Header("Referer"), Service.Url("/index.php"));
  EXPECT_EQ(Sent.Body(),
            "multiurl=http%3A%2F%2Fwww.example.com%2Fa+b%3Fx%3D1%26y%3D2%0A"
            "http%3A%2F%2F%E4%BE%8B%E5%AD%90.cn%2F%E7%BD%91%E5%9D%80&access_type=web");
}

TEST(WebtkShorten, AFailingServiceIsAFailure) {
  ScriptedHttpServer Service;
  Service.Script("/index.php?m=api&a=addall", ScriptedReply::Make("HTTP/1.1 500 Broken", "", "oops"));
  const TResult R = RunWebtk({"shorten", "--service", Service.Url("")}, "http://www.example.com/\n");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "webtk: the short-link service at " + Service.Url("") + " failed: HTTP 500\n");
}

// An address that got no short link makes the command fail, the reply printed all the same and the
// count on stderr; a reply line short of the addresses counts as one.
TEST(WebtkShorten, AnAddressWithoutAShortLinkIsAFailure) {
  const struct {
    const char* Reply;
    int Exit;
    std::string Err;
  } Rows[] = {
      {"http://s.example/a1\nhttps://s.example/a2\n", 0, ""},
      {"http://s.example/a1\n\xE6\x97\xA0\xE6\x95\x88\xE7\xBD\x91\xE5\x9D\x80: ftp://x/\n", 1,
       "webtk: 1 of 2 addresses got no short link\n"},
      {"http://s.example/a1\n", 1, "webtk: 1 of 2 addresses got no short link\n"},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Reply);
    ScriptedHttpServer Service;
    Service.Script("/index.php?m=api&a=addall", ScriptedReply::Ok(Row.Reply));
    const TResult R = RunWebtk({"shorten", "--service", Service.Url("")}, "http://www.example.com/\nftp://x/\n");
    EXPECT_EQ(R.Exit, Row.Exit);
    EXPECT_EQ(R.Out, Row.Reply);
    EXPECT_EQ(R.Err, Row.Err);
  }
}

// The API key goes as the service's Bearer key, from --api-key or SHORTLINK_API_KEY (the option
// first), and no message repeats it.
TEST(WebtkShorten, SendsTheApiKeyAndNeverShowsIt) {
  const struct {
    std::vector<std::string> Options;
    std::vector<std::string> Environment;
    std::string Sent;
  } Rows[] = {
      {{}, {}, ""},
      {{"--api-key", "opt-Key_1"}, {}, "Bearer opt-Key_1"},
      {{}, {"SHORTLINK_API_KEY=env-Key_2"}, "Bearer env-Key_2"},
      {{"--api-key", "opt-Key_1"}, {"SHORTLINK_API_KEY=env-Key_2"}, "Bearer opt-Key_1"},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(::testing::PrintToString(Row.Options) + ::testing::PrintToString(Row.Environment));
    ScriptedHttpServer Service;
    Service.Script("/index.php?m=api&a=addall", ScriptedReply::Make("HTTP/1.1 401 Unauthorized", "", "no"));
    std::vector<std::string> Args = {"shorten", "--service", Service.Url("")};
    Args.insert(Args.end(), Row.Options.begin(), Row.Options.end());
    const TResult R = RunWebtk(Args, "http://www.example.com/\n", Row.Environment);
    EXPECT_EQ(R.Exit, 1);
    ASSERT_EQ(Service.Requests().size(), 1u);
    EXPECT_EQ(Service.Requests()[0].Header("Authorization"), Row.Sent);
    EXPECT_EQ(R.Err, "webtk: the short-link service at " + Service.Url("") + " failed: HTTP 401\n");
  }
  // A key that cannot go into a header is refused without being repeated.
  for (const char* Key : {"two words", "line\r\nX-Evil: 1"}) {
    const TResult R = RunWebtk({"shorten", "--service", "http://127.0.0.1:9", "--api-key", Key}, "http://a.example/\n");
    EXPECT_EQ(R.Exit, 2);
    EXPECT_EQ(R.Err, "webtk: the API key holds a blank or a control character, which a header cannot carry\n");
  }
}

// Why the service failed is said: no answer, and an answer without a line.
TEST(WebtkShorten, SaysWhyTheServiceFailed) {
  const std::string Gone = ClosedUrl("");
  TResult R = RunWebtk({"shorten", "--service", Gone}, "http://www.example.com/\n");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_NE(R.Err.find("webtk: the short-link service at " + Gone + " failed: cannot connect to 127.0.0.1:"), std::string::npos)
      << R.Err;
  EXPECT_NE(R.Err.find(": connection refused\n"), std::string::npos) << R.Err;

  ScriptedHttpServer Service;
  Service.Script("/index.php?m=api&a=addall", ScriptedReply::Ok(""));
  R = RunWebtk({"shorten", "--service", Service.Url("")}, "http://www.example.com/\n");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Err, "webtk: the short-link service at " + Service.Url("") + " answered nothing\n");
}

// ---------------------------------------------------------------------------------------------------
// Usage, help and errors

TEST(Webtk, ErrorsAreOneLineWithTheirExitCode) {
  ScriptedHttpServer Server;
  Server.Script("/missing", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", ""));
  struct Row {
    std::vector<std::string> Args;
    std::string Input;
    int Exit;
    std::string Says;
  };
  const Row Rows[] = {
      // The parser's refusals, in our words: the option and what it takes, or the nearest name.
      {{}, "", 2, "webtk needs a command: crawl, queue, harvest, fetch, detect, convert or shorten (see webtk --help)"},
      {{"frobnicate"}, "", 2, "unknown command frobnicate (see webtk --help)"},
      {{"crawel", "http://127.0.0.1:9/"}, "", 2, "unknown command crawel (did you mean webtk crawl?)"},
      {{"queue"}, "", 2, "webtk queue needs a command: status or export (see webtk queue --help)"},
      {{"queue", "stat"}, "", 2, "unknown command stat (did you mean webtk queue status?)"},
      {{"queue", "status"}, "", 2, "webtk queue status needs DATABASE (see webtk queue status --help)"},
      {{"crawl"}, "", 2, "URL"},
      {{"crawl", "http://127.0.0.1:9/", "--format", "xml"}, "", 2, "--format takes jsonl, csv or text (got xml)"},
      {{"crawl", "http://127.0.0.1:9/", "--job", "4"}, "", 2, "unknown option --job (did you mean --jobs?)"},
      {{"crawl", "http://127.0.0.1:9/", "--time-limt=4"}, "", 2, "unknown option --time-limt (did you mean --time-limit?)"},
      {{"harvest", "-", "--fromat", "csv"}, "", 2, "unknown option --fromat (did you mean --format?)"},
      {{"crawl", "http://127.0.0.1:9/", "--zzzzzz"}, "", 2, "unknown option --zzzzzz (see webtk crawl --help)"},
      {{"crawl", "http://127.0.0.1:9/", "--depth", "-1"}, "", 2, "--depth takes a whole number of 0 or more (got -1)"},
      {{"crawl", "http://127.0.0.1:9/", "--depth"}, "", 2, "--depth takes a whole number of 0 or more (none given)"},
      {{"crawl", "http://127.0.0.1:9/", "--depth="}, "", 2, "--depth takes a whole number of 0 or more (none given)"},
      {{"crawl", "http://127.0.0.1:9/", "--ignore-robots=maybe"}, "", 2, "--ignore-robots takes no value"},
      {{"crawl", "http://127.0.0.1:9/", "-i", "sites.txt"}, "", 2, "URL and --input-file cannot go together"},
      {{"fetch", "http://127.0.0.1:9/", "http://127.0.0.1:9/b"}, "", 2, "unexpected argument http://127.0.0.1:9/b (see webtk fetch --help)"},
      {{"crawl", "http://127.0.0.1:9/", "--jobs", "0"}, "", 2, "--jobs takes a whole number from 1 to 64 (got 0)"},
      {{"crawl", "http://127.0.0.1:9/", "--jobs", "-2"}, "", 2, "--jobs takes a whole number from 1 to 64 (got -2)"},
      {{"crawl", "http://127.0.0.1:9/", "--jobs", "65"}, "", 2, "--jobs takes a whole number from 1 to 64 (got 65)"},
      {{"crawl", "http://127.0.0.1:9/", "--jobs", "99999999999999999999"}, "", 2, "--jobs takes a whole number from 1 to 64 (got 99999999999999999999)"},
      {{"crawl", "http://127.0.0.1:9/", "--jobs", "many"}, "", 2, "--jobs takes a whole number from 1 to 64 (got many)"},
      {{"convert", "--to", "klingon"}, "", 2, "--to takes traditional or simplified (got klingon)"},
      {{"convert", "--to", "traditional", "--output-encoding", "latin1"}, "", 2, "--output-encoding takes utf-8, gbk or big5 (got latin1)"},
      // The commands' own refusals.
      {{"crawl", "ftp://example.com/"}, "", 2, "the start page of a crawl must be an http:// or https:// address: ftp://example.com/"},
      {{"fetch", "file:///etc/passwd"}, "", 2, "must be an http:// or https:// address"},
      {{"detect", "/nonexistent/file.txt"}, "", 1, "no such file: /nonexistent/file.txt"},
      {{"detect", Data.string()}, "", 1, Data.string() + " is a folder, not a file"},
      {{"convert", "--to", "traditional", Data.string()}, "", 2, Data.string() + " is a folder, not a file"},
      {{"harvest", Data.string()}, "", 2, Data.string() + " is a folder, not a file"},
      {{"harvest", "/nonexistent/page.html"}, "", 2, "no such file: /nonexistent/page.html"},
      {{"shorten", "--service", "http://127.0.0.1:9"}, " \n\t\n", 2, "no address"},
      {{"shorten", "--service", "ftp://x"}, "http://a/\n", 2, "http://"},
      {{"fetch", "not-an-address"}, "", 2, "not-an-address"},
      {{"fetch", "--fail", Server.Url("/missing")}, "", 1, "cannot fetch"},
      {{"harvest", Server.Url("/missing")}, "", 1, "cannot fetch " + Server.Url("/missing") + ": HTTP 404"},
      {{"harvest", "http://127.0.0.1:9/"}, "", 1, "cannot fetch http://127.0.0.1:9/: cannot connect to 127.0.0.1:9: connection refused"},
      {{"crawl", Server.Url("/missing"), "--ignore-robots"}, "", 1, "cannot fetch"},
      {{"crawl", Server.Url("/missing"), "--ignore-robots", "--jobs", "4"}, "", 1, "cannot fetch"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Args));
    const TResult Result = RunWebtk(R.Args, R.Input);
    EXPECT_EQ(Result.Exit, R.Exit);
    EXPECT_THAT(Result.Err, StartsWith("webtk: "));
    EXPECT_THAT(Result.Err, HasSubstr(R.Says));
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  }
}

// libcurl, libpq and ICU's libraries are loaded by the commands that use them, when they first need
// them: with all of them broken (files that are no libraries, found first on the library path) the
// other commands run as ever, and those that need one say in one line which one cannot be loaded.
TEST(Webtk, RunsWithoutTheLibrariesItLoadsUntilACommandNeedsThem) {
  const std::filesystem::path Folder = std::filesystem::temp_directory_path() / ("webtk-libs-" + std::to_string(getpid()));
  const std::string Curl = "libcurl.so.4", Pq = "libpq.so.5";
  const std::string IcuCommon = "libicuuc.so." U_ICU_VERSION_SHORT, Icu = "libicui18n.so." U_ICU_VERSION_SHORT;
  // Runs webtk with the libraries Names broken.
  auto Run = [&](const std::vector<std::string>& Names, const std::vector<std::string>& Args,
                 const std::string& Input = "") {
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    for (const std::string& Name : Names) std::ofstream(Folder / Name) << "not a library\n";
    return RunWebtk(Args, Input, {"LD_LIBRARY_PATH=" + Folder.string()});
  };
  const std::vector<std::string> All = {Curl, Pq, IcuCommon, Icu};

  const TResult Version = Run(All, {"--version"});
  EXPECT_EQ(Version.Exit, 0) << Version.Err;
  EXPECT_EQ(Version.Out, "webtk " PROJECT_VERSION_TEXT "\n");
  std::vector<std::string> Detect = {"detect"};
  std::string Answers;
  for (const auto& [Name, Encoding] : std::vector<std::pair<const char*, const char*>>{
           {"utf8.txt", "utf-8"}, {"gbk.txt", "gbk"}, {"big5.txt", "big5"}, {"ascii.txt", "ascii"}}) {
    Detect.push_back((Data / Name).string());
    Answers += Detect.back() + ": " + Encoding + "\n";
  }
  const TResult Detected = Run(All, Detect);
  EXPECT_EQ(Detected.Exit, 0) << Detected.Err;
  EXPECT_EQ(Detected.Out, Answers);

  auto NoLibrary = [&](const std::string& Name) { return "cannot load " + Name + ": " + (Folder / Name).string(); };
  const struct {
    std::string Broken;
    std::vector<std::string> Args;
    std::string Says;
  } Needing[] = {
      {Curl, {"fetch", "http://127.0.0.1:9/"}, "webtk: cannot fetch http://127.0.0.1:9/: " + NoLibrary(Curl)},
      {Curl, {"harvest", "http://127.0.0.1:9/"}, "webtk: cannot fetch http://127.0.0.1:9/: " + NoLibrary(Curl)},
      {Curl, {"crawl", "http://127.0.0.1:9/", "--jobs", "4"}, "webtk: " + NoLibrary(Curl)},
      {Curl, {"shorten", "--service", "http://127.0.0.1:9"},
       "webtk: the short-link service at http://127.0.0.1:9 failed: " + NoLibrary(Curl)},
      {Pq, {"queue", "status", "postgresql://127.0.0.1:9/queue"}, "webtk: PostgreSQL: " + NoLibrary(Pq)},
      {Icu, {"convert", "--to", "traditional"}, "webtk: " + NoLibrary(Icu)},
      {IcuCommon, {"harvest", "-", "--base", "http://h.example/d/"}, "webtk: " + NoLibrary(IcuCommon)},
  };
  for (const auto& Command : Needing) {
    SCOPED_TRACE(::testing::PrintToString(Command.Args));
    const TResult R = Run({Command.Broken}, Command.Args, "<a href=\"p.html\">p</a> a@example.com\n");
    EXPECT_EQ(R.Exit, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_THAT(R.Err, StartsWith(Command.Says));
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  }
  std::filesystem::remove_all(Folder);
}

TEST(Webtk, HelpForEveryCommandAndVersion) {
  for (const char* Command : {"crawl", "harvest", "fetch", "detect", "convert", "shorten"}) {
    SCOPED_TRACE(Command);
    const TResult R = RunWebtk({Command, "--help"});
    EXPECT_EQ(R.Exit, 0);
    EXPECT_THAT(R.Out, HasSubstr("Example:\n  webtk " + std::string(Command)));
    EXPECT_THAT(R.Out, HasSubstr("Exit codes"));
  }
  const TResult Help = RunWebtk({"--help"});
  EXPECT_EQ(Help.Exit, 0);
  EXPECT_THAT(Help.Out, HasSubstr("crawl"));
  const TResult Version = RunWebtk({"--version"});
  EXPECT_EQ(Version.Exit, 0);
  EXPECT_EQ(Version.Out, "webtk " PROJECT_VERSION_TEXT "\n");
}

}  // namespace
