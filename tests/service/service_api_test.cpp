// The real program end to end: the window's bulk request, redirects, durability, the limits and
// the version page.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "ProjectVersion.h"
#include "ServiceTestSupport.h"

namespace {

// The window's exact request body for these lines (see BuildBatchBody of the window): each line
// URL-encoded as UTF-8, blanks as '+', joined by %0A.
//   http://example.com/path?q=1&r=2
//   https://例子.测试/路径 空格
//   ftp://example.com/file
//   not an address
//   http://example.com/path?q=1&r=2
constexpr const char* WindowBody =
    "multiurl=http%3A%2F%2Fexample.com%2Fpath%3Fq%3D1%26r%3D2"
    "%0Ahttps%3A%2F%2F%E4%BE%8B%E5%AD%90.%E6%B5%8B%E8%AF%95%2F%E8%B7%AF%E5%BE%84+%E7%A9%BA%E6%A0%BC"
    "%0Aftp%3A%2F%2Fexample.com%2Ffile"
    "%0Anot+an+address"
    "%0Ahttp%3A%2F%2Fexample.com%2Fpath%3Fq%3D1%26r%3D2"
    "&access_type=web";

class ServiceTest : public ::testing::Test {
protected:
  void SetUp() override { Service.Start({"--rate-limit", "0"}); }

  // Posts Body to the bulk API and returns its reply lines, checking status and type.
  std::vector<std::string> Create(const std::string& Body) {
    const HttpReply Reply = HttpPost(Service.Port(), AddAllTarget, Body);
    EXPECT_EQ(Reply.result_int(), 200u) << Reply.body();
    EXPECT_EQ(Reply[boost::beast::http::field::content_type], "text/plain; charset=utf-8");
    return ReplyLines(Reply.body());
  }

  // Where Code redirects to ("" when it does not).
  std::string Target(const std::string& Code) {
    const HttpReply Reply = HttpGet(Service.Port(), "/" + Code);
    if (Reply.result_int() != 302) return "";
    return std::string(Reply[boost::beast::http::field::location]);
  }

  ServiceProcess Service{SHORTLINK_SERVICE_PATH};
};

const std::regex ShortLinkShape("http://127\\.0\\.0\\.1:[0-9]+/[0-9A-Za-z]{7}");

TEST_F(ServiceTest, WindowBodyGetsOneReplyLinePerAddressInOrder) {
  const std::vector<std::string> Lines = Create(WindowBody);
  ASSERT_EQ(Lines.size(), 5u);
  for (const size_t I : {0, 1, 4}) {
    EXPECT_TRUE(std::regex_match(Lines[I], ShortLinkShape)) << Lines[I];
    EXPECT_EQ(Lines[I].rfind(Service.Url("/"), 0), 0u) << Lines[I];
  }
  EXPECT_EQ(Lines[2], "无效网址: ftp://example.com/file");
  EXPECT_EQ(Lines[3], "无效网址: not an address");
  EXPECT_EQ(Lines[4], Lines[0]) << "the same address twice in one batch";
  EXPECT_NE(Lines[1], Lines[0]);

  EXPECT_EQ(Target(CodeOf(Lines[0])), "http://example.com/path?q=1&r=2");
  EXPECT_EQ(Target(CodeOf(Lines[1])),
            "https://%E4%BE%8B%E5%AD%90.%E6%B5%8B%E8%AF%95/%E8%B7%AF%E5%BE%84%20%E7%A9%BA%E6%A0%BC");

  // The same address keeps its code in a later batch.
  const std::vector<std::string> Again = Create(BulkBody({"https://new.example/x", "http://example.com/path?q=1&r=2"}));
  ASSERT_EQ(Again.size(), 2u);
  EXPECT_EQ(Again[1], Lines[0]);
  EXPECT_EQ(HttpGet(Service.Port(), "/index.php?m=api&a=count").body(), "3");
}

TEST_F(ServiceTest, RefusesWhatIsNoAddressOrPointsAtTheService) {
  const std::string Long = "http://example.com/" + std::string(4096, 'a');
  const std::vector<std::string> Cases = {
      "http://example.com/ok",          // accepted, for contrast
      "javascript:alert(1)",            // no http or https
      "http://",                        // no host
      "http:///path",                   // no host
      Long,                             // over 4,096 bytes
      "http://example.com/a\x01" "b",   // a control character
      Service.Url("/abcdefg"),          // the service itself
      "HTTP://127.0.0.1:" + std::to_string(Service.Port()) + "/x",
  };
  const std::vector<std::string> Lines = Create(BulkBody(Cases));
  ASSERT_EQ(Lines.size(), Cases.size());
  EXPECT_TRUE(std::regex_match(Lines[0], ShortLinkShape)) << Lines[0];
  for (size_t I = 1; I < Cases.size(); ++I) EXPECT_EQ(Lines[I], "无效网址: " + Cases[I]) << I;
}

TEST_F(ServiceTest, UnknownCodesAndPathsGetTheNotFoundPage) {
  for (const char* Path : {"/zzzzzzz", "/zzzzzzz+", "/nothing.html", "/abc"}) {
    const HttpReply Reply = HttpGet(Service.Port(), Path);
    EXPECT_EQ(Reply.result_int(), 404u) << Path;
    EXPECT_NE(Reply.body().find("短网址不存在"), std::string::npos) << Path;
  }
}

TEST_F(ServiceTest, InfoPageShowsAddressAndVisitsAndEscapesMarkup) {
  const std::string Address = "http://example.com/?q=<script>alert(1)</script>&x=\"y\"";
  const std::string Code = CodeOf(Create(BulkBody({Address}))[0]);
  for (int I = 0; I < 3; ++I) EXPECT_EQ(HttpGet(Service.Port(), "/" + Code).result_int(), 302u);
  const HttpReply Info = HttpGet(Service.Port(), "/" + Code + "+");
  EXPECT_EQ(Info.result_int(), 200u);
  EXPECT_NE(Info.body().find("http://example.com/?q=&lt;script&gt;alert(1)&lt;/script&gt;&amp;x=&quot;y&quot;"),
            std::string::npos);
  EXPECT_EQ(Info.body().find("<script>"), std::string::npos);
  EXPECT_NE(Info.body().find("<td id=\"visits\">3</td>"), std::string::npos);
}

TEST_F(ServiceTest, VersionPageCarriesTheClientVersion) {
  HttpReply Reply = HttpGet(Service.Port(), "/tj.html");
  EXPECT_EQ(Reply.result_int(), 200u);
  EXPECT_EQ(Reply.body(), "<html><head><title>1.0</title></head></html>");
  Service.Stop();
  Service.Start({"--client-version", "2.5"});
  EXPECT_EQ(HttpGet(Service.Port(), "/tj.html").body(), "<html><head><title>2.5</title></head></html>");
}

TEST_F(ServiceTest, AnsweredLinksSurviveKillAndRestart) {
  const std::vector<std::string> Lines = Create(BulkBody({"http://a.example/1", "http://b.example/2"}));
  Service.Kill();  // straight after the answer: no clean stop
  Service.Start();
  EXPECT_EQ(Target(CodeOf(Lines[0])), "http://a.example/1");
  EXPECT_EQ(Target(CodeOf(Lines[1])), "http://b.example/2");
  EXPECT_EQ(Create(BulkBody({"http://a.example/1"}))[0].substr(Lines[0].rfind('/')), Lines[0].substr(Lines[0].rfind('/')));
}

TEST_F(ServiceTest, CleanStopWritesEveryVisit) {
  const std::string Code = CodeOf(Create(BulkBody({"http://visits.example/"}))[0]);
  HttpTestClient Client(Service.Port());
  for (int I = 0; I < 25; ++I) {
    ASSERT_TRUE(Client.Send("GET /" + Code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(Client.Read()) << I;
  }
  EXPECT_EQ(Service.Stop(), 0);  // SIGTERM: the counts still in memory are written
  Service.Start();
  EXPECT_NE(HttpGet(Service.Port(), "/" + Code + "+").body().find("<td id=\"visits\">25</td>"), std::string::npos);
}

// A stop ends at once a kept-alive connection that waits for its next request, also one whose last
// answer was still on its way when the stop came, instead of waiting out the drain (10 s).
TEST_F(ServiceTest, AStopEndsAKeptAliveConnectionThatWaits) {
  const std::string Code = CodeOf(Create(BulkBody({"http://kept.example/"}))[0]);
  // The race is narrow: several rounds, each a stop and a start.
  for (int Round = 0; Round < 12; ++Round) {
    SCOPED_TRACE(Round);
    {
      HttpTestClient Client(Service.Port());
      for (int I = 0; I < 10; ++I) {
        ASSERT_TRUE(Client.Send("GET /" + Code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const std::optional<HttpReply> Reply = Client.Read();
        ASSERT_TRUE(Reply);
        EXPECT_EQ(Reply->result_int(), 302u);
      }
      EXPECT_EQ(Service.Stop(), 0);
      EXPECT_TRUE(Client.ClosedWithin(std::chrono::seconds(1)));
    }
    EXPECT_EQ(Service.Log().find("still open"), std::string::npos) << Service.Log();
    Service.Start({"--rate-limit", "0"});
  }
}

TEST_F(ServiceTest, LimitsGiveTheirStatusAndServingGoesOn) {
  std::string TooManyLines;
  for (int I = 0; I <= 100000; ++I) TooManyLines += (I ? "%0A" : "") + std::string("http%3A%2F%2Fa.cn%2F") + std::to_string(I);
  struct Case {
    const char* What;
    std::string Body;
    unsigned Status;
  } Cases[] = {
      {"100,001 lines", "multiurl=" + TooManyLines, 413},
      {"a bad percent escape", "multiurl=http%3A%2F%2Fa.cn%2%0A", 400},
      {"a percent sign at the end", "multiurl=http%3", 400},
      {"no multiurl field", "access_type=web", 400},
      {"an empty body", "", 400},
  };
  for (const Case& Row : Cases) {
    SCOPED_TRACE(Row.What);
    const HttpReply Reply = HttpPost(Service.Port(), AddAllTarget, Row.Body);
    EXPECT_EQ(Reply.result_int(), Row.Status) << Reply.body();
  }
  // A body over 16 MiB is refused from its Content-Length, before it is read.
  HttpTestClient Client(Service.Port());
  Client.Send("POST /index.php?m=api&a=addall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16777217\r\n\r\nmultiurl=");
  const std::optional<HttpReply> Big = Client.Read();
  ASSERT_TRUE(Big);
  EXPECT_EQ(Big->result_int(), 413u);
  EXPECT_EQ(HttpGet(Service.Port(), "/index.php?m=api&a=count").body(), "0") << "nothing stored";
  EXPECT_EQ(Create(BulkBody({"http://after.example/"})).size(), 1u);
  EXPECT_EQ(HttpGet(Service.Port(), "/index.php?m=api&a=addall").result_int(), 405u);
}

TEST_F(ServiceTest, CreationIsLimitedPerClientAndByAddressRange) {
  const std::string Code = CodeOf(Create(BulkBody({"http://open.example/"}))[0]);
  Service.Stop();
  Service.Start({"--rate-limit", "3"});
  for (int I = 0; I < 3; ++I) EXPECT_EQ(HttpPost(Service.Port(), AddAllTarget, BulkBody({"http://r.example/"})).result_int(), 200u);
  EXPECT_EQ(HttpPost(Service.Port(), AddAllTarget, BulkBody({"http://r.example/"})).result_int(), 429u);
  EXPECT_EQ(HttpGet(Service.Port(), "/" + Code).result_int(), 302u) << "redirects are not limited";

  Service.Stop();
  Service.Start({"--create-from", "10.0.0.0/8,fd00::/8"});
  EXPECT_EQ(HttpPost(Service.Port(), AddAllTarget, BulkBody({"http://spam.example/"})).result_int(), 403u);
  EXPECT_EQ(HttpGet(Service.Port(), "/" + Code).result_int(), 302u);
  EXPECT_EQ(HttpGet(Service.Port(), "/" + Code + "+").result_int(), 200u);
  EXPECT_EQ(HttpGet(Service.Port(), "/tj.html").result_int(), 200u);
  EXPECT_EQ(HttpGet(Service.Port(), "/index.php?m=api&a=count").body(), "2");
}

TEST_F(ServiceTest, RedirectStatusIsSettable) {
  const std::string Code = CodeOf(Create(BulkBody({"http://moved.example/"}))[0]);
  Service.Stop();
  Service.Start({"--redirect", "301"});
  const HttpReply Reply = HttpGet(Service.Port(), "/" + Code);
  EXPECT_EQ(Reply.result_int(), 301u);
  EXPECT_EQ(Reply[boost::beast::http::field::location], "http://moved.example/");
}

// Runs the program with Args and returns its exit status and what it printed (both streams).
std::pair<int, std::string> RunProgram(const std::string& Args) {
  std::string Output;
  FILE* Pipe = popen((std::string(SHORTLINK_SERVICE_PATH) + " " + Args + " 2>&1").c_str(), "r");
  char Chunk[4096];
  size_t Got;
  while ((Got = fread(Chunk, 1, sizeof Chunk, Pipe)) > 0) Output.append(Chunk, Got);
  const int Status = pclose(Pipe);
  return {WEXITSTATUS(Status), Output};
}

TEST(ServiceCommandLine, VersionHelpAndWrongOptions) {
  EXPECT_EQ(RunProgram("--version"), std::make_pair(0, std::string("shortlink-service ") + ProjectVersion + "\n"));
  const auto [HelpStatus, Help] = RunProgram("--help");
  EXPECT_EQ(HelpStatus, 0);
  for (const char* Option : {"--listen", "--public-url", "--db", "--client-version", "--redirect", "--rate-limit", "--create-from"})
    EXPECT_NE(Help.find(Option), std::string::npos) << Option;
  // Each refusal is one line that names the option and what it takes, or the nearest name; exit code 2.
  const std::pair<const char*, const char*> Wrong[] = {
      {"--lisen 127.0.0.1:1", "unknown option --lisen (did you mean --listen?)"},
      {"--listen nowhere", "--listen takes a numeric HOST:PORT or [IPv6]:PORT, the port from 0 to 65535 (got nowhere)"},
      {"--listen", "--listen takes a numeric HOST:PORT or [IPv6]:PORT, the port from 0 to 65535 (none given)"},
      {"--db", "--db takes a file name (none given)"},
      {"--redirect 303", "--redirect takes 302 or 301 (got 303)"},
      {"--create-from 10.0.0.0/33", "--create-from takes address ranges in CIDR notation, comma-separated (got 10.0.0.0/33)"},
      {"--rate-limit -1", "--rate-limit takes a number of 0 or more (got -1)"},
      {"--body-memory 0", "--body-memory takes a whole number from 1 to 1048576 (got 0)"},
      {"--bogus", "unknown option --bogus (see shortlink-service --help)"},
      {"--open-monitoring lnks", "unknown command lnks (did you mean shortlink-service links?)"},
      {"links", "shortlink-service links needs a command: disable, enable, list, show, expire or import (see shortlink-service links --help)"},
      {"links lst", "unknown command lst (did you mean shortlink-service links list?)"},
      {"links show", "shortlink-service links show needs CODE (see shortlink-service links show --help)"},
      {"links list --limit many", "--limit takes a whole number of 0 or more (got many)"},
      {"keys create 'a b'", "NAME takes 1 to 64 of A-Z a-z 0-9 . _ - (got a b)"},
  };
  for (const auto& [Arguments, Says] : Wrong) {
    SCOPED_TRACE(Arguments);
    EXPECT_EQ(RunProgram(Arguments), std::make_pair(2, "shortlink-service: " + std::string(Says) + "\n"));
  }
}

// A port that another program holds: one line saying so, exit code 1, and no database made.
TEST(ServiceCommandLine, ATakenPortIsOneLineAndMakesNoDatabase) {
  boost::asio::io_context Io;
  boost::asio::ip::tcp::acceptor Holder(Io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string Port = std::to_string(Holder.local_endpoint().port());
  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("taken-port-" + std::to_string(getpid()));
  std::filesystem::remove_all(Folder);
  EXPECT_EQ(RunProgram("--listen 127.0.0.1:" + Port + " --db " + (Folder / "links.db").string()),
            std::make_pair(1, "shortlink-service: cannot listen on 127.0.0.1:" + Port + ": the address is in use\n"));
  EXPECT_FALSE(std::filesystem::exists(Folder));
}

}  // namespace
