// webtk crawl -i run as a process against several sites on 127.0.0.1: each site of the list crawled
// as its own crawl would be, its records marked with the site, failing sites reported in a record of
// their own, the sites crawled side by side, and Ctrl-C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/WebtkProcess.h"
#include "support/ScriptedHttpServer.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A small site: robots.txt keeps /private/ out; the start page links a page, a private page, a page
// of another site and a contact of its own.
void ServeSite(ScriptedHttpServer& Site, const std::string& Name) {
  Site.Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n",
                                                 "User-agent: *\nDisallow: /private/\n"));
  Site.Script("/index.html", ScriptedReply::Ok("<a href=\"a.html\">A</a> <a href=\"private/p.html\">P</a> "
                                               "<a href=\"http://other.test/\">O</a> <p>" + Name + "@example.com</p>"));
  Site.Script("/a.html", ScriptedReply::Ok("<a href=\"b.html\">B</a> QQ:" + std::to_string(Name.size() * 11111)));
  Site.Script("/b.html", ScriptedReply::Ok("<a href=\"index.html\">home</a> Skype: " + Name + ".x"));
  Site.Script("/private/p.html", ScriptedReply::Ok("hidden@example.com"));
}

std::vector<std::string> Targets(const ScriptedHttpServer& Server) {
  std::vector<std::string> Result;
  for (const RecordedRequest& Request : Server.Requests()) Result.push_back(Request.Target);
  return Result;
}

std::vector<nlohmann::json> JsonLines(const std::string& Out) {
  std::vector<nlohmann::json> Records;
  std::istringstream Lines(Out);
  for (std::string Line; std::getline(Lines, Line);) Records.push_back(nlohmann::json::parse(Line));
  return Records;
}

// The records of one site, in their order, with the site left out.
std::vector<nlohmann::json> RecordsOf(const std::vector<nlohmann::json>& Records, const std::string& Site) {
  std::vector<nlohmann::json> Result;
  for (nlohmann::json Record : Records) {
    if (Record.at("site") != Site) continue;
    Record.erase("site");
    Result.push_back(Record);
  }
  return Result;
}

// An address where nothing listens.
std::string DeadAddress() { return ClosedUrl("/index.html"); }

TEST(WebtkCrawlList, EachSiteIsCrawledAsItsOwnCrawlWouldBe) {
  struct Row {
    std::vector<std::string> Options;
  };
  const Row Rows[] = {{{}}, {{"--sites", "1"}}, {{"--jobs", "3", "--sites", "3"}}, {{"--max-pages", "2"}},
                      {{"--depth", "1", "--ignore-robots"}}};
  const std::string Dead = DeadAddress();
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Options));
    ScriptedHttpServer Sites[3], Alone[3];
    const char* Names[3] = {"ann", "bob", "carol"};
    for (int I = 0; I < 3; ++I) {
      ServeSite(Sites[I], Names[I]);
      ServeSite(Alone[I], Names[I]);
    }
    const std::string List = "  " + Sites[0].Url("/index.html") + "  \n\n# a comment\n" + Sites[1].Url("/index.html") +
                             "\r\nftp://files.example.com/\n" + Dead + "\n" + Sites[2].Url("/index.html") + "\n" +
                             Sites[0].Url("/index.html") + "\n";
    std::vector<std::string> Args = {"crawl", "-i", "-"};
    Args.insert(Args.end(), R.Options.begin(), R.Options.end());
    const TResult Many = RunWebtk(Args, List);
    EXPECT_EQ(Many.Exit, 1);
    EXPECT_EQ(Many.Err, "webtk: 2 of 5 sites failed (the records of kind site say why)\n");
    const std::vector<nlohmann::json> Records = JsonLines(Many.Out);

    for (int I = 0; I < 3; ++I) {
      SCOPED_TRACE(Names[I]);
      std::vector<std::string> One = {"crawl", Alone[I].Url("/index.html")};
      One.insert(One.end(), R.Options.begin(), R.Options.end());
      const TResult Single = RunWebtk(One);
      ASSERT_EQ(Single.Exit, 0) << Single.Err;
      std::string Expected = Single.Out;
      for (size_t At; (At = Expected.find(Alone[I].Url(""))) != std::string::npos;)
        Expected.replace(At, Alone[I].Url("").size(), Sites[I].Url(""));
      EXPECT_EQ(RecordsOf(Records, Sites[I].Url("/index.html")), JsonLines(Expected));
      EXPECT_THAT(Targets(Sites[I]), ::testing::UnorderedElementsAreArray(Targets(Alone[I])));  // once each
    }

    // Each failing site: its start page as the crawl records it, and one record that says why.
    const std::vector<nlohmann::json> Ftp = RecordsOf(Records, "ftp://files.example.com/");
    ASSERT_EQ(Ftp.size(), 1u);
    EXPECT_EQ(Ftp[0], nlohmann::json::parse(R"({"kind":"site","value":"the start page of a crawl must be an http:// or https:// address: )"
                                            R"(ftp://files.example.com/","found_on":""})"));
    const std::vector<nlohmann::json> Refused = RecordsOf(Records, Dead);
    ASSERT_FALSE(Refused.empty());
    EXPECT_EQ(Refused.back().at("kind"), "site");
    EXPECT_THAT(Refused.back().at("value").get<std::string>(), HasSubstr(Dead.substr(0, Dead.find("/index.html"))));
    EXPECT_EQ(std::count_if(Records.begin(), Records.end(), [](const nlohmann::json& J) { return J.at("kind") == "site"; }),
              2);
  }
}

// Once no site is left to start, the threads left free fetch pages ahead for the sites still running.
// Here the second site of the list fails at once, so its thread helps the first, whose pages are slow
// to come: the first site's records are still those of its own crawl, each of its pages (a redirect, a
// missing page and pages its robots.txt forbids among them) is asked for once and the forbidden ones
// never, and the pages came over more connections than robots.txt's and the crawl's own.
TEST(WebtkCrawlList, FreeThreadsFetchAheadWithoutChangingTheRecords) {
  auto Serve = [](ScriptedHttpServer& Site) {
    Site.Script("/robots.txt", ScriptedReply::Make("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n",
                                                   "User-agent: *\nDisallow: /private/\n"));
    std::string Index = "<a href=\"private/x.html\">X</a> <a href=\"gone.html\">gone</a> <a href=\"moved.html#top\">M</a>";
    for (int I = 1; I <= 6; ++I) {
      const std::string Page = "p" + std::to_string(I) + ".html";
      Index += " <a href=\"" + Page + "\">" + Page + "</a>";
      Site.Script("/" + Page, ScriptedReply::Ok("<a href=\"index.html\">home</a> <a href=\"private/y.html\">Y</a> user" +
                                                std::to_string(I) + "@example.com")
                                  .PauseFirst(150));
    }
    Site.Script("/index.html", ScriptedReply::Ok(Index));
    Site.Script("/gone.html", ScriptedReply::Make("HTTP/1.1 404 Not Found", "", "").PauseFirst(150));
    Site.Script("/moved.html", ScriptedReply::Redirect(302, "/deep/moved.html").PauseFirst(150));
    Site.Script("/deep/moved.html", ScriptedReply::Ok("<a href=\"../p1.html\">1</a> <a href=\"next.html\">N</a>"));
    Site.Script("/deep/next.html", ScriptedReply::Ok("mover@example.com").PauseFirst(150));
  };
  ScriptedHttpServer Site, Alone;
  Serve(Site);
  Serve(Alone);

  const TResult Many = RunWebtk({"crawl", "-i", "-", "--sites", "2"}, Site.Url("/index.html") + "\n" + DeadAddress() + "\n");
  EXPECT_EQ(Many.Exit, 1);
  const TResult Single = RunWebtk({"crawl", Alone.Url("/index.html")});
  ASSERT_EQ(Single.Exit, 0) << Single.Err;
  std::string Expected = Single.Out;
  for (size_t At; (At = Expected.find(Alone.Url(""))) != std::string::npos;)
    Expected.replace(At, Alone.Url("").size(), Site.Url(""));
  EXPECT_EQ(RecordsOf(JsonLines(Many.Out), Site.Url("/index.html")), JsonLines(Expected));
  EXPECT_THAT(Targets(Site), ::testing::UnorderedElementsAreArray(Targets(Alone)));
  const std::vector<std::string> Asked = Targets(Site);
  EXPECT_EQ(std::count_if(Asked.begin(), Asked.end(), [](const std::string& T) { return T.find("private") != std::string::npos; }),
            0);
  EXPECT_EQ(Alone.AcceptedConnections(), 2);  // robots.txt's and the crawl's
  EXPECT_GT(Site.AcceptedConnections(), 2);
}

TEST(WebtkCrawlList, CsvHasTheSiteColumnAndAFileListWorks) {
  ScriptedHttpServer Site;
  ServeSite(Site, "dora");
  const std::string ListFile = ::testing::TempDir() + "webtk-list-" + std::to_string(getpid());
  {
    std::FILE* File = std::fopen(ListFile.c_str(), "w");
    ASSERT_NE(File, nullptr);
    std::fprintf(File, "%s\n", Site.Url("/index.html").c_str());
    std::fclose(File);
  }
  const TResult R = RunWebtk({"crawl", "-i", ListFile, "--format", "csv"});
  std::remove(ListFile.c_str());
  EXPECT_EQ(R.Exit, 0) << R.Err;
  const std::string Start = Site.Url("/index.html");
  EXPECT_THAT(R.Out, ::testing::StartsWith("kind,value,found_on,status,site\npage," + Start + ",,200," + Start + "\n"));
  EXPECT_THAT(R.Out, HasSubstr("\nemail,dora@example.com," + Start + ",," + Start + "\n"));
  std::istringstream Lines(R.Out);
  int Rows = 0;
  for (std::string Line; std::getline(Lines, Line); ++Rows) EXPECT_THAT(Line, ::testing::EndsWith("," + (Rows ? Start : "site")));
  EXPECT_GT(Rows, 5);
}

// A site that keeps its start page waiting holds one of the --sites places; the other sites of the
// list go through the other one meanwhile. Ctrl-C then ends the run with every record written, and
// the interrupted site is not called a failure.
TEST(WebtkCrawlList, SitesRunSideBySideAndCtrlCKeepsTheRecords) {
  ScriptedHttpServer Slow, Quick[3];
  Slow.Script("/index.html", ScriptedReply::Ok("late").PauseFirst(30000));
  ServeSite(Slow, "slow");
  std::string List = Slow.Url("/index.html") + "\n";
  const char* Names[3] = {"eve", "fay", "gus"};
  for (int I = 0; I < 3; ++I) {
    ServeSite(Quick[I], Names[I]);
    List += Quick[I].Url("/index.html") + "\n";
  }
  TWebtk Program({"crawl", "-i", "-", "--sites", "2"}, List);
  ASSERT_TRUE(Program.ReadUntil(
      [](const std::string& Out) { return Out.find("\"gus.x\"") != std::string::npos; }, std::chrono::seconds(20)))
      << Program.Out;
  ASSERT_TRUE(Slow.WaitForRequests(2, 5000));  // robots.txt and the start page, still waiting
  const auto Sent = std::chrono::steady_clock::now();
  Program.Signal(SIGINT);
  const int Exit = Program.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - Sent, std::chrono::seconds(5));
  EXPECT_EQ(Exit, 130) << Program.Err;
  const std::vector<nlohmann::json> Records = JsonLines(Program.Out);  // every line whole
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE(Names[I]);
    const std::vector<nlohmann::json> Site = RecordsOf(Records, Quick[I].Url("/index.html"));
    EXPECT_EQ(Site.size(), 7u);  // four pages, the e-mail address, the QQ number and the Skype name
  }
  EXPECT_THAT(Program.Out, ::testing::Not(HasSubstr("\"kind\":\"site\"")));
  EXPECT_THAT(Program.Out, ::testing::Not(HasSubstr("late")));
}

TEST(WebtkCrawlList, BadListsAreBadUsage) {
  struct Row {
    std::vector<std::string> Args;
    std::string Input, Message;
  };
  const Row Rows[] = {
      {{"crawl", "-i", "-"}, "\n# nothing\n  \n", "webtk: no start pages in standard input\n"},
      {{"crawl", "-i", "/nonexistent/list"}, "", "webtk: no such file: /nonexistent/list\n"},
      {{"crawl"}, "", "webtk: crawl needs a start page URL, -i FILE or --queue (see webtk crawl --help)\n"},
      {{"crawl", "-i", "-", "--sites", "0"}, "http://127.0.0.1:1/\n", ""},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Args.back());
    const TResult Result = RunWebtk(R.Args, R.Input);
    EXPECT_EQ(Result.Exit, 2);
    EXPECT_EQ(Result.Out, "");
    if (!R.Message.empty()) {
      EXPECT_EQ(Result.Err, R.Message);
    }
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  }
}

}  // namespace
