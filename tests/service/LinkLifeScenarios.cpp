/*
 * Runs end-to-end scenarios against running service processes: requests go in over HTTP, operator
 * commands go through the admin command line on the same database, and the results are checked
 * from both sides. The unnamed namespace holds helpers for JSON requests, for requests from
 * another loopback address and for admin runs whose exit code and error output matter. Within a
 * scenario the steps build on each other: codes made early are visited, ended, listed or exported
 * later. Sleeps and repeated requests give an instance time to write its visits or to notice a
 * change made elsewhere, so the order of steps and the waits belong together.
 */
#include "LinkLifeScenarios.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "OpsScenarios.h"
#include "service/LinkViews.h"

namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Parsing runs without exceptions: a body that is not JSON gives a discarded value, which then
// fails the caller's comparison.
json GetJson(int Port, const std::string& Target, unsigned Status = 200) {
  const HttpReply Reply = HttpGet(Port, Target);
  EXPECT_EQ(Reply.result_int(), Status) << Target << ": " << Reply.body();
  EXPECT_EQ(Reply[http::field::content_type], "application/json") << Target;
  return json::parse(Reply.body(), nullptr, false);
}

// GET Target from the loopback address From, with Key as a bearer key when it is not empty.
HttpReply GetFrom(int Port, const char* From, const std::string& Target, const std::string& Key = "") {
  HttpTestClient Client(Port, From);
  std::string Request = "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!Key.empty()) Request += "Authorization: Bearer " + Key + "\r\n";
  EXPECT_TRUE(Client.Send(Request + "\r\n"));
  std::optional<HttpReply> Reply = Client.Read();
  if (!Reply) {
    ADD_FAILURE() << "no answer to " << Target;
    return {};
  }
  return std::move(*Reply);
}

// The codes of a JSON creation's answer, in order ("" for a refused link).
std::vector<std::string> CreatedCodes(int Port, const std::string& Body) {
  const HttpReply Reply = PostJson(Port, Body);
  EXPECT_EQ(Reply.result_int(), 200u) << Reply.body();
  std::vector<std::string> Codes;
  const json Answer = json::parse(Reply.body());
  // A refused link keeps its place as "", so Codes[i] belongs to the i-th link of the request.
  for (const json& Link : Answer["links"]) Codes.push_back(Link.value("code", ""));
  return Codes;
}

// What `shortlink-service --db Db Args...` writes to stdout and stderr, and its exit code.
struct TRun {
  // -1 stays when the program could not be spawned, and is also set when a signal ended it.
  int Exit = -1;
  std::string Out, Err;
};
// Runs the service binary as a child, waits for its end and then reads back the two files its
// output went to. Each run overwrites admin.out and admin.err in Folder, so two runs with the same
// Folder must not overlap.
TRun RunAdmin(const std::string& Db, const std::vector<std::string>& Args, const std::string& Folder) {
  const std::string OutPath = Folder + "/admin.out", ErrPath = Folder + "/admin.err";
  std::vector<std::string> All = {SHORTLINK_SERVICE_PATH, "--db", Db};
  All.insert(All.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  // Argv points into the strings of All, so All must not change from here until the child is
  // spawned. The closing null pointer is required by posix_spawn().
  for (std::string& Arg : All) Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Files;
  posix_spawn_file_actions_init(&Files);
  // Descriptors 1 and 2 of the child go to files. With pipes, a child that writes more than a pipe
  // holds would block while the parent sits in waitpid().
  posix_spawn_file_actions_addopen(&Files, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&Files, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t Pid = -1;
  TRun Run;
  if (posix_spawn(&Pid, Argv[0], &Files, nullptr, Argv.data(), environ) == 0) {
    int Status = 0;
    waitpid(Pid, &Status, 0);
    Run.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  posix_spawn_file_actions_destroy(&Files);
  const auto Read = [](const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  };
  Run.Out = Read(OutPath);
  Run.Err = Read(ErrPath);
  return Run;
}

// The temporary stream is flushed and closed at the end of the statement, so a command started
// next reads the complete text. An existing file is replaced.
void WriteFile(const std::string& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

// Counts line feeds; a last line without one does not count.
size_t Lines(const std::string& Text) { return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')); }

}  // namespace

// Two instances on one database count visits to the same link on both sides of midnight. The daily
// figures must agree in the JSON answer, on the info page and in the admin output.
void DailyCountsAddUpAcrossMidnightAndInstances(const std::string& Db) {
  // Both clocks start 4 s before midnight; each runs from its own start on.
  const std::string ClockStart = "2031-05-17T23:59:56Z";
  constexpr auto ToMidnight = 4s;
  ServiceProcess First(SHORTLINK_SERVICE_PATH), Second(SHORTLINK_SERVICE_PATH);
  First.UseDatabase(Db);
  Second.UseDatabase(Db);
  // Taken before either process starts, so visits finished within 4 s of it fall before midnight
  // on both clocks. SecondStarted is taken after both have started, so 4 s after that midnight has
  // passed on both. One shared time stamp could not give both bounds.
  const auto FirstStarting = std::chrono::steady_clock::now();
  First.Start({"--rate-limit", "0", "--clock-start", ClockStart});
  Second.Start({"--rate-limit", "0", "--clock-start", ClockStart});
  const auto SecondStarted = std::chrono::steady_clock::now();
  const std::string Code = CreatedCodes(First.Port(), R"({"links":[{"url":"https://days.example/"}]})").at(0);
  ASSERT_FALSE(Code.empty());
  for (int I = 0; I < 3; ++I) EXPECT_EQ(HttpGet(First.Port(), "/" + Code).result_int(), 302u);
  for (int I = 0; I < 2; ++I) EXPECT_EQ(HttpGet(Second.Port(), "/" + Code).result_int(), 302u);
  // A slow machine could push a visit past midnight and shift the counts; this stops the test with
  // a clear reason before the figures are compared.
  ASSERT_LT(std::chrono::steady_clock::now() - FirstStarting, ToMidnight) << "the visits before midnight came too late";
  // The extra 300 ms keep the next visits clear of the day's edge.
  std::this_thread::sleep_until(SecondStarted + ToMidnight + 300ms);
  EXPECT_EQ(HttpGet(First.Port(), "/" + Code).result_int(), 302u);
  for (int I = 0; I < 3; ++I) EXPECT_EQ(HttpGet(Second.Port(), "/" + Code).result_int(), 302u);

  // The first instance's answer holds its own visits at once, the other's once they are written.
  const std::string Days = "/api/v1/links/" + Code + "/visits?from=2031-05-16&to=2031-05-18";
  // Before midnight 3 visits through First and 2 through Second make 5; after it 1 and 3 make 4.
  // The 16th is asked for as well, to show that a day without visits is listed with 0.
  const json Expected = json::parse(R"({"code":")" + Code + R"(","from":"2031-05-16","to":"2031-05-18","days":[
      {"day":"2031-05-16","visits":0},{"day":"2031-05-17","visits":5},{"day":"2031-05-18","visits":4}]})");
  json Answer;
  // Asks up to 30 times, 100 ms apart and without a pause before the first, so it gives up after
  // about 3 s. The check after the loop then prints the last answer.
  for (int Try = 0; Try < 30 && Answer != Expected; ++Try) {
    if (Try) std::this_thread::sleep_for(100ms);
    Answer = GetJson(First.Port(), Days);
  }
  EXPECT_EQ(Answer, Expected);
  EXPECT_EQ(GetJson(Second.Port(), Days), Expected);
  // Without from and to: the 30 days up to the instance's today.
  const json Month = GetJson(Second.Port(), "/api/v1/links/" + Code + "/visits");
  // Both ends count: 12 days from 19 to 30 April and 18 days in May make 30.
  EXPECT_EQ(Month["from"], "2031-04-19");
  EXPECT_EQ(Month["to"], "2031-05-18");
  EXPECT_EQ(Month["days"].size(), 30u);

  const std::string Info = HttpGet(First.Port(), "/" + Code + "+").body();
  EXPECT_NE(Info.find(R"(data-day="2031-05-17" data-visits="5")"), std::string::npos) << Info;
  EXPECT_NE(Info.find(R"(data-day="2031-05-18" data-visits="4")"), std::string::npos) << Info;
  // 18 February is the first of 90 days when today is included: 11 in February, 31 in March, 30 in
  // April and 18 in May.
  EXPECT_NE(Info.find(R"(data-day="2031-02-18" data-visits="0")"), std::string::npos) << "the chart starts 89 days back";
  EXPECT_NE(Info.find("<td id=\"visits\">9</td>"), std::string::npos);
  // In turn: an end before its start, a day that 2031 lacks because it is no leap year, a word in
  // place of a date, a range of eleven years, and a broken percent escape.
  for (const std::string Wrong :
       {"from=2031-05-18&to=2031-05-17", "from=2031-02-29", "to=yesterday", "from=2020-01-01&to=2031-01-01", "from=%zz"})
    EXPECT_EQ(GetJson(First.Port(), "/api/v1/links/" + Code + "/visits?" + Wrong, 400)["error"], "bad-request") << Wrong;
  EXPECT_EQ(GetJson(First.Port(), "/api/v1/links/NoSuchX/visits", 404)["error"], "not-found");

  // Both instances end before the admin command runs, so its figures must come from what they left
  // in the database.
  First.Stop();
  Second.Stop();
  const std::string Shown = Admin(Db, {"links", "show", Code, "--clock-start", "2031-05-19T08:00:00Z"});
  EXPECT_NE(Shown.find("visits: 9\n"), std::string::npos) << Shown;
  // The command's clock stands on 19 May, one day further than the instances, so its 30 days start
  // on 20 April: 11 days in April and 19 in May. The new day shows 0.
  EXPECT_NE(Shown.find("last 30 days):\n  2031-04-20 0\n"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("  2031-05-17 5\n  2031-05-18 4\n  2031-05-19 0\n"), std::string::npos) << Shown;
}

// Ends a link by visits, by time and by the operator, and checks that both instances follow. First
// and Second must already serve Db, because the admin commands write there.
void EndsAreSeenByEveryInstance(const ServiceProcess& First, const ServiceProcess& Second, const std::string& Db) {
  const std::string Address = "https://ends.example/page";
  // Made is in whole seconds and taken before the request, so the timed link lives for at most 3
  // s. Its one visit before the end has to come ahead of the 1200 ms sleep below.
  const int64_t Made = std::time(nullptr);
  const std::string Soon = IsoUtcTime(Made + 3);
  // The order matters, as the codes are checked by index: 0 to 2 are the plain, timed and counted
  // links, 3 repeats the plain one, and 4 to 6 must be refused one by one while the request as a
  // whole succeeds.
  const std::vector<std::string> Codes = CreatedCodes(First.Port(), R"({"links":[
      {"url":")" + Address + R"("},
      {"url":")" + Address + R"(","expires":")" + Soon + R"("},
      {"url":")" + Address + R"(","max_visits":3},
      {"url":")" + Address + R"("},
      {"url":")" + Address + R"(","expires":"2026-01-01T00:00:00Z"},
      {"url":")" + Address + R"(","expires":"tomorrow"},
      {"url":")" + Address + R"(","max_visits":0}]})");
  ASSERT_EQ(Codes.size(), 7u);
  const std::string Plain = Codes[0], Timed = Codes[1], Counted = Codes[2];
  // A link with an end is always a new one; the address keeps its plain link, and vice versa.
  EXPECT_EQ(std::set<std::string>({Plain, Timed, Counted}).size(), 3u);
  EXPECT_EQ(Codes[3], Plain);
  EXPECT_EQ(Codes[4], "") << "an end in the past";
  EXPECT_EQ(Codes[5], "") << "no time";
  EXPECT_EQ(Codes[6], "") << "no positive count";
  // Three links now share this address; a bulk creation through the other instance must still find
  // the plain one and not one with an end.
  EXPECT_EQ(ReplyLines(HttpPost(Second.Port(), AddAllTarget, BulkBody({Address})).body()),
            std::vector<std::string>{Second.Url("/") + Plain});
  // A value of the wrong JSON type fails the whole request with 400, unlike the unusable values
  // above, which cost just their own link.
  for (const std::string Body : {R"({"links":[{"url":"https://ends.example/","max_visits":"3"}]})",
                                 R"({"links":[{"url":"https://ends.example/","expires":5}]})"})
    EXPECT_EQ(PostJson(First.Port(), Body).result_int(), 400u) << Body;

  // By visits: two through First (written within a second), the third through Second; then every
  // instance answers 410 once the last visit is written.
  EXPECT_EQ(HttpGet(Second.Port(), "/" + Timed).result_int(), 302u);
  EXPECT_EQ(HttpGet(First.Port(), "/" + Counted).result_int(), 302u);
  EXPECT_EQ(HttpGet(First.Port(), "/" + Counted).result_int(), 302u);
  // Second has to know of the two visits through First before it can tell that its own is the
  // third and last. Without the wait it might still redirect on the request after that.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(HttpGet(Second.Port(), "/" + Counted).result_int(), 302u);
  const HttpReply Over = HttpGet(Second.Port(), "/" + Counted);
  EXPECT_EQ(Over.result_int(), 410u);
  EXPECT_NE(Over.body().find("此短网址已过期"), std::string::npos) << Over.body();
  EXPECT_EQ(AwaitStatus(First.Port(), "/" + Counted, 410, 1500ms).result_int(), 410u) << "not seen within the flush";
  const json Ended = GetJson(First.Port(), "/api/v1/links/" + Counted);
  EXPECT_EQ(Ended["state"], "expired");
  // The refused requests do not count: 2 visits through First and 1 through Second give 3, however
  // often 410 was answered.
  EXPECT_EQ(Ended["visits"], 3);
  EXPECT_EQ(Ended["max_visits"], 3);

  // By time, on both instances.
  std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(Made + 3) + 100ms);
  for (const ServiceProcess* Instance : {&First, &Second}) {
    const HttpReply Gone = HttpGet(Instance->Port(), "/" + Timed);
    EXPECT_EQ(Gone.result_int(), 410u);
    EXPECT_NE(Gone.body().find("此短网址已过期"), std::string::npos);
    // The QR code ends together with the redirect, while the API and the info page still answer
    // and show the state.
    EXPECT_EQ(HttpGet(Instance->Port(), "/" + Timed + "/qr.svg").result_int(), 410u);
    const json Link = GetJson(Instance->Port(), "/api/v1/links/" + Timed);
    EXPECT_EQ(Link["state"], "expired");
    EXPECT_EQ(Link["expires"], Soon);
  }
  EXPECT_NE(HttpGet(First.Port(), "/" + Timed + "+").body().find("<td id=\"state\">已过期</td>"), std::string::npos);

  // The operator's ends reach both instances within a second, and go again.
  EXPECT_EQ(Admin(Db, {"links", "expire", Plain, "--at", "2020-01-01T00:00:00Z"}), "end set for " + Plain + "\n");
  // Second is asked first here and First in the loop for "--never" below, so each instance is once
  // the one asked soonest after a change.
  for (const ServiceProcess* Instance : {&Second, &First})
    EXPECT_EQ(AwaitStatus(Instance->Port(), "/" + Plain, 410).result_int(), 410u) << "not seen within 1 s";
  EXPECT_EQ(GetJson(Second.Port(), "/api/v1/links/" + Plain)["state"], "expired");
  // The address keeps its ended link, and gets no other.
  EXPECT_EQ(ReplyLines(HttpPost(First.Port(), AddAllTarget, BulkBody({Address})).body()),
            std::vector<std::string>{"已过期: " + Address});
  EXPECT_EQ(json::parse(PostJson(Second.Port(), R"({"links":[{"url":")" + Address + R"("}]})").body())["links"][0]["error"],
            "expired");
  // Taking the end away brings the same code back to life, so an end does not destroy the link.
  EXPECT_EQ(Admin(Db, {"links", "expire", Plain, "--never"}), "no end for " + Plain + "\n");
  for (const ServiceProcess* Instance : {&First, &Second})
    EXPECT_EQ(AwaitStatus(Instance->Port(), "/" + Plain, 302).result_int(), 302u) << "not seen within 1 s";
  // The timed link has already run out and gets a later end. The offset is converted for the
  // listing: midnight at +08:00 on 1 January 2099 is 16:00 UTC on 31 December 2098.
  EXPECT_EQ(Admin(Db, {"links", "expire", Timed, "--after-visits", "100", "--at", "2099-01-01T00:00:00+08:00"}),
            "end set for " + Timed + "\n");
  EXPECT_EQ(AwaitStatus(Second.Port(), "/" + Timed, 302).result_int(), 302u);
  const std::string Shown = Admin(Db, {"links", "show", Timed});
  EXPECT_NE(Shown.find("expires: 2098-12-31T16:00:00Z\nmax visits: 100\n"), std::string::npos) << Shown;
  // An unknown code, no end given at all, "--never" together with a limit, and a time that cannot
  // be read: each must make the command fail, which Admin() reports by throwing.
  for (const std::vector<std::string>& Wrong : std::vector<std::vector<std::string>>{
           {"links", "expire", "NoSuchX", "--never"},
           {"links", "expire", Plain},
           {"links", "expire", Plain, "--never", "--after-visits", "3"},
           {"links", "expire", Plain, "--at", "soon"}})
    EXPECT_THROW(Admin(Db, Wrong), std::runtime_error) << Wrong.back();
}

// Creates 2,500 links, pages through them in two sizes while others are added, then checks search,
// state filters, bad parameters and access. Db must hold no other expired link at the start, as
// the filter for that state has to return exactly one.
void ListingPagesThroughAKnownSet(const ServiceProcess& Service, const std::string& Db) {
  std::vector<std::string> Addresses;
  for (int I = 0; I < 2500; ++I) Addresses.push_back("https://list.example/" + std::to_string(I));
  const std::vector<std::string> Made = ReplyLines(HttpPost(Service.Port(), AddAllTarget, BulkBody(Addresses)).body());
  ASSERT_EQ(Made.size(), Addresses.size());
  std::set<std::string> Known;
  for (const std::string& Link : Made) Known.insert(CodeOf(Link));
  // As many distinct codes as addresses, so no two addresses were given the same link. The paging
  // check below relies on this set.
  ASSERT_EQ(Known.size(), Addresses.size());
  // One disabled and one expired link, next to each other in the batch, for the state filters
  // further down.
  const std::string Stopped = CodeOf(Made[7]), Ended = CodeOf(Made[8]);
  Admin(Db, {"links", "disable", Stopped});
  Admin(Db, {"links", "expire", Ended, "--at", "2020-01-01T00:00:00Z"});

  // Pages of 1,000 (the most) and of 7 while another client adds links all the time.
  std::atomic<bool> Adding = true;
  // The thread captures locals by reference and must be joined before they go. Up to join() the
  // checks are EXPECT ones: an ASSERT that returned early would destroy a joinable thread, which
  // ends the process.
  std::thread Adder([&] {
    for (int Round = 0; Adding; ++Round) {
      std::vector<std::string> More;
      for (int I = 0; I < 20; ++I) More.push_back("https://added.example/" + std::to_string(Round) + "/" + std::to_string(I));
      HttpPost(Service.Port(), AddAllTarget, BulkBody(More));
      std::this_thread::sleep_for(5ms);
    }
  });
  // Follows "next" from page to page until it is null and collects the links in the order they
  // came. With pages of 7 the 2,500 known links alone take 358 requests; the bound of 10,000 keeps
  // a "next" that never ends from hanging the test.
  const auto PageThrough = [&](const std::string& Query, size_t Limit) {
    std::vector<json> Seen;
    std::string After;
    for (int Page = 0; Page < 10000; ++Page) {
      const json Answer = GetJson(Service.Port(), "/api/v1/links?limit=" + std::to_string(Limit) + Query + After);
      EXPECT_LE(Answer["links"].size(), Limit);
      for (const json& Link : Answer["links"]) Seen.push_back(Link);
      if (Answer["next"].is_null()) break;
      After = "&after=" + Answer["next"].get<std::string>();
    }
    return Seen;
  };
  for (const size_t Limit : {size_t{1000}, size_t{7}}) {
    const std::vector<json> Seen = PageThrough("", Limit);
    std::set<std::string> Codes;
    for (size_t I = 0; I < Seen.size(); ++I) {
      // insert() reports whether the code was new, so a link that slid onto a later page because
      // newer ones were added shows up as a repeat.
      EXPECT_TRUE(Codes.insert(Seen[I]["code"]).second) << "twice: " << Seen[I];
      if (I > 0) {
        // Times are compared as text, which follows time order for time stamps of one fixed
        // format. Equal times are allowed, since a bulk request makes many links at about the same
        // moment.
        EXPECT_GE(Seen[I - 1]["created"].get<std::string>(), Seen[I]["created"].get<std::string>()) << "not newest first";
      }
    }
    // Just the codes made before paging began are required; links added meanwhile may or may not
    // appear.
    for (const std::string& Code : Known) EXPECT_TRUE(Codes.count(Code)) << "missed " << Code << " with pages of " << Limit;
  }
  Adding = false;
  Adder.join();

  // Search and state, also over several pages.
  const std::vector<json> Found = PageThrough("&search=list.example/12", 50);
  std::set<std::string> FoundCodes, Expected;
  for (const json& Link : Found) FoundCodes.insert(Link["code"]);
  for (size_t I = 0; I < Addresses.size(); ++I)
    if (Addresses[I].find("list.example/12") != std::string::npos) Expected.insert(CodeOf(Made[I]));
  EXPECT_EQ(FoundCodes, Expected);
  EXPECT_EQ(Expected.size(), 111u);
  const json Disabled = GetJson(Service.Port(), "/api/v1/links?state=disabled&search=list.example");
  ASSERT_EQ(Disabled["links"].size(), 1u);
  EXPECT_EQ(Disabled["links"][0]["code"], Stopped);
  EXPECT_EQ(Disabled["links"][0]["short"], Service.Url("/" + Stopped));
  const json Expired = GetJson(Service.Port(), "/api/v1/links?state=expired");
  ASSERT_EQ(Expired["links"].size(), 1u);
  EXPECT_EQ(Expired["links"][0]["code"], Ended);
  // The disabled and the expired link drop out, which leaves 2,498 over three pages.
  EXPECT_EQ(PageThrough("&state=active&search=list.example/", 1000).size(), Addresses.size() - 2);

  // 0 and 1001 lie just outside the allowed page sizes of 1 to 1,000; the others are unreadable
  // numbers, positions, states and escapes. Each must give 400 and not fall back to a default.
  for (const std::string Wrong : {"limit=0", "limit=1001", "limit=x", "after=nothing", "after=1.a%20b", "state=gone", "search=%g"})
    EXPECT_EQ(GetJson(Service.Port(), "/api/v1/links?" + Wrong, 400)["error"], "bad-request") << Wrong;
  // For the creation ranges and API keys only.
  const HttpReply Outside = GetFrom(Service.Port(), "127.0.0.2", "/api/v1/links");
  EXPECT_EQ(Outside.result_int(), 403u) << Outside.body();
  std::string Key = Admin(Db, {"keys", "create", "dashboard"});
  Key.pop_back();  // the line end
  const HttpReply WithKey = GetFrom(Service.Port(), "127.0.0.2", "/api/v1/links?limit=3", Key);
  EXPECT_EQ(WithKey.result_int(), 200u) << WithKey.body();
  EXPECT_EQ(json::parse(WithKey.body())["links"].size(), 3u);
  EXPECT_EQ(GetFrom(Service.Port(), "127.0.0.2", "/api/v1/links", "wrong-key").result_int(), 401u);
  // The link of a code stays public, like its info page.
  EXPECT_EQ(GetFrom(Service.Port(), "127.0.0.2", "/api/v1/links/" + Stopped).result_int(), 200u);
}

// Exports one store in both formats and imports it into another, then feeds the import with
// conflicts and foreign files. Both stores must start empty, since the totals are compared
// exactly. The files are written to TargetService's folder.
void ImportGivesBackTheExport(const ServiceProcess& Service, const std::string& Source, const ServiceProcess& TargetService,
                              const std::string& Target) {
  const std::string Folder = TargetService.Folder();
  std::vector<std::string> Addresses;
  // The comma in each address forces quoting in the CSV export, so a plain split at commas would
  // break the import.
  for (int I = 0; I < 300; ++I) Addresses.push_back("https://export.example/item?id=" + std::to_string(I) + "&x=a,b");
  const std::vector<std::string> Made = ReplyLines(HttpPost(Service.Port(), AddAllTarget, BulkBody(Addresses)).body());
  ASSERT_EQ(Made.size(), Addresses.size());
  // The second link shares its address with Addresses[1] but has an end, so it is a link of its
  // own. With the 300 bulk links this makes 303. The third tries non-ASCII text and quotes.
  const std::vector<std::string> Special = CreatedCodes(Service.Port(), R"({"links":[
      {"url":"https://export.example/named","name":"export-name"},
      {"url":"https://export.example/item?id=1&x=a,b","expires":"2099-01-01T00:00:00Z","max_visits":50},
      {"url":"https://export.example/中文/\"quoted\""}]})");
  ASSERT_EQ(Special.size(), 3u);
  // Visit counts must survive the trip too: Made[3] gets four, which are looked up in the target
  // store below.
  for (int I = 0; I < 4; ++I) HttpGet(Service.Port(), "/" + CodeOf(Made[3]));
  HttpGet(Service.Port(), "/" + Special[1]);
  // The reason holds a comma, quotes and non-ASCII text, so this free-text field needs CSV quoting
  // as well.
  Admin(Source, {"links", "disable", CodeOf(Made[5]), "--reason", "原因, \"引号\""});
  std::this_thread::sleep_for(1200ms);  // the visits are written

  const std::string Csv = Admin(Source, {"links", "list", "--limit", "0", "--format", "csv"});
  const std::string Jsonl = Admin(Source, {"links", "list", "--limit", "0", "--format", "jsonl"});
  // One header line and 303 links.
  ASSERT_EQ(Lines(Csv), 304u);
  WriteFile(Folder + "/links.csv", Csv);
  WriteFile(Folder + "/links.jsonl", Jsonl);

  // Into the empty store that TargetService serves: the same listing; again, nothing new.
  const TRun First = RunAdmin(Target, {"links", "import", Folder + "/links.jsonl"}, Folder);
  EXPECT_EQ(First.Exit, 0) << First.Err;
  EXPECT_EQ(First.Out, "imported 303, present already 0, skipped 0\n");
  EXPECT_EQ(First.Err, "");
  // Compares the whole text, so order and each exported field must come back unchanged, not just
  // the codes and addresses.
  EXPECT_EQ(Admin(Target, {"links", "list", "--limit", "0", "--format", "jsonl"}), Jsonl);
  // The second import uses the other format, so the CSV reader must recognise the links that came
  // in as JSON lines.
  const TRun Again = RunAdmin(Target, {"links", "import", Folder + "/links.csv", "--format", "csv"}, Folder);
  EXPECT_EQ(Again.Out, "imported 0, present already 303, skipped 0\n") << Again.Err;
  EXPECT_EQ(Admin(Target, {"links", "list", "--limit", "0", "--format", "csv"}), Csv);
  // Still 4 after two imports: links that are present already do not have their visits added
  // again.
  EXPECT_EQ(Admin(Target, {"links", "show", CodeOf(Made[3])}).find("visits: 4\n") != std::string::npos, true);
  const HttpReply Redirect = HttpGet(TargetService.Port(), "/" + CodeOf(Made[9]));
  EXPECT_EQ(Redirect.result_int(), 302u);
  EXPECT_EQ(Redirect[http::field::location], Addresses[9]);
  // The disabled state came along with the import, so the running service answers 410 for this
  // code.
  EXPECT_EQ(HttpGet(TargetService.Port(), "/" + CodeOf(Made[5])).result_int(), 410u);
  // The imported link with an end stands alone: the address gets its plain link.
  EXPECT_EQ(ReplyLines(HttpPost(TargetService.Port(), AddAllTarget, BulkBody({Addresses[1]})).body()),
            std::vector<std::string>{TargetService.Url("/") + CodeOf(Made[1])});

  // Conflicts and bad lines, each told with its line; the rest is stored.
  WriteFile(Folder + "/conflicts.csv",
            "url,code,comment\r\n"
            "https://elsewhere.example/,export-name,code of another address\r\n"
            "\"" + Addresses[2] + "\",NewCode1,address with another code\r\n"
            "https://fresh.example/one,fresh-one,fine\r\n"
            "ftp://bad.example/,bad-addr,\r\n"
            "https://fresh.example/two,a b,bad code\r\n"
            "\"https://fresh.example/three\nbroken\",fresh-three,line break in an address\r\n"
            "https://fresh.example/four,api,reserved\r\n");
  const TRun Conflicts = RunAdmin(Target, {"links", "import", Folder + "/conflicts.csv"}, Folder);
  // Skipped lines do not make the command fail; a file it cannot use at all gives exit code 1, as
  // checked further down.
  EXPECT_EQ(Conflicts.Exit, 0);
  EXPECT_EQ(Conflicts.Out, "imported 1, present already 0, skipped 6\n");
  for (const std::string Told : {"conflicts.csv: line 2: the code export-name belongs to another address; skipped\n",
                                 "conflicts.csv: line 3: the address has another code already; skipped\n",
                                 "conflicts.csv: line 5: the address is not one the service accepts; skipped\n",
                                 "conflicts.csv: line 6: the code a b is not one this service can serve; skipped\n",
                                 "conflicts.csv: line 7: the address is not one the service accepts; skipped\n",
                                 "conflicts.csv: line 9: the code api is a name the service keeps for itself; skipped\n"})
    EXPECT_NE(Conflicts.Err.find(Told), std::string::npos) << Told << " in\n" << Conflicts.Err;
  // Exactly one line for each skipped record: the good one is not mentioned, and the line break
  // inside an address must not split its message.
  EXPECT_EQ(Lines(Conflicts.Err), 6u) << Conflicts.Err;
  EXPECT_LT(Conflicts.Err.find("line 2:"), Conflicts.Err.find("line 3:")) << "not in the order of the lines";
  EXPECT_EQ(HttpGet(TargetService.Port(), "/fresh-one")[http::field::location], "https://fresh.example/one");

  // The CSV exports of two other services, and files that are no export at all.
  WriteFile(Folder + "/shlink.csv", "\xEF\xBB\xBFShort code,Long URL,Title,Tags,Visits\r\nshl-one,https://shlink.example/1,A title,x|y,12\r\n");
  // Here the code carries a leading slash that has to go: the link is looked up as yrl-one. The
  // count comes from the column named hits.
  WriteFile(Folder + "/yourls.csv", "source,target,hits\n/yrl-one,https://yourls.example/1,3\n");
  // Has an address column but none for the code, so the import must refuse the file as a whole and
  // not guess.
  WriteFile(Folder + "/other.csv", "name,address\nx,https://x.example/\n");
  for (const std::string Name : {"shlink.csv", "yourls.csv"}) {
    const TRun Run = RunAdmin(Target, {"links", "import", Folder + "/" + Name}, Folder);
    EXPECT_EQ(Run.Out, "imported 1, present already 0, skipped 0\n") << Name << ": " << Run.Err;
  }
  const std::string Shlink = Admin(Target, {"links", "show", "shl-one"});
  EXPECT_NE(Shlink.find("address: https://shlink.example/1\n"), std::string::npos) << Shlink;
  EXPECT_NE(Shlink.find("visits: 12\n"), std::string::npos) << Shlink;
  EXPECT_NE(Admin(Target, {"links", "show", "yrl-one"}).find("visits: 3\n"), std::string::npos);
  const TRun Other = RunAdmin(Target, {"links", "import", Folder + "/other.csv"}, Folder);
  EXPECT_EQ(Other.Exit, 1);
  EXPECT_NE(Other.Err.find("names no code and address columns"), std::string::npos) << Other.Err;
  // A file that does not exist ends with the same exit code as one with unusable columns.
  EXPECT_EQ(RunAdmin(Target, {"links", "import", Folder + "/missing.csv"}, Folder).Exit, 1);
}
