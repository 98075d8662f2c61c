// The real program against faults of what it runs on, with its SQLite file: signals, a database
// file removed or replaced under it, a store that does not answer in time; and the answers that say
// when to come back, and requests of older or proxy-style clients.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "OpsScenarios.h"
#include "ServiceTestSupport.h"
#include "service/storage/OpenLinkStore.h"

namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Waits until Condition holds, for up to Within.
bool Eventually(const std::function<bool()>& Condition, std::chrono::milliseconds Within = 10s) {
  const auto Deadline = TClock::now() + Within;
  while (!Condition()) {
    if (TClock::now() > Deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> Addresses(const std::string& Prefix, int Count) {
  std::vector<std::string> Lines;
  for (int I = 0; I < Count; ++I) Lines.push_back("https://" + Prefix + ".example/" + std::to_string(I));
  return Lines;
}

// The visits stored for Code, read from the file as another process does.
int64_t StoredVisits(const std::string& DbPath, const std::string& Code) {
  const std::unique_ptr<TLinkStore> Store = OpenLinkStore(DbPath);
  const std::optional<TStoredLink> Link = Store->Find(Code);
  return Link ? Link->Visits : -1;
}

size_t Count(const std::string& Text, const std::string& Part) {
  size_t Found = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Found;
  return Found;
}

class ServiceFaultTest : public ::testing::Test {
protected:
  ServiceProcess Service{SHORTLINK_SERVICE_PATH};
};

TEST_F(ServiceFaultTest, HangUpKeepsServingAndWritesTheVisits) {
  Service.Start({"--rate-limit", "0"});
  const std::string Code = CodeOf(ReplyLines(HttpPost(Service.Port(), AddAllTarget, BulkBody({"https://hup.example/"})).body())[0]);
  for (int I = 0; I < 200; ++I) ASSERT_EQ(HttpGet(Service.Port(), "/" + Code).result_int(), 302u);
  ASSERT_EQ(kill(Service.ProcessId(), SIGHUP), 0);
  EXPECT_TRUE(Eventually([&] { return Service.Log().find("hang-up") != std::string::npos; })) << Service.Log();
  EXPECT_EQ(HttpGet(Service.Port(), "/" + Code).result_int(), 302u) << "still serving after SIGHUP";
  EXPECT_TRUE(Eventually([&] { return StoredVisits(Service.DbPath(), Code) == 201; }, 3s));
  EXPECT_EQ(Count(Service.Log(), "hang-up"), 1u) << "one line";
  EXPECT_EQ(Service.Stop(), 0);
}

// SIGTERM while a batch of 100,000 addresses is being stored: the batch is answered in full, a
// connection that only waits is closed, new ones are refused, and the service exits 0 with the
// links and the visits stored.
TEST_F(ServiceFaultTest, TerminationAnswersTheBatchInFlightAndKeepsEverything) {
  Service.Start({"--rate-limit", "0", "--addresses-per-minute", "0"});
  const std::string Visited = CodeOf(ReplyLines(HttpPost(Service.Port(), AddAllTarget, BulkBody({"https://term.example/"})).body())[0]);
  for (int I = 0; I < 50; ++I) ASSERT_EQ(HttpGet(Service.Port(), "/" + Visited).result_int(), 302u);

  HttpTestClient Idle(Service.Port());
  ASSERT_TRUE(Idle.Send("GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(Idle.Read());

  // Another program holds the write lock for a moment, so that the batch is surely being stored
  // when the signal comes.
  sqlite3* Holder = nullptr;
  ASSERT_EQ(sqlite3_open(Service.DbPath().c_str(), &Holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::vector<std::string> Lines = Addresses("term", 100000);
  const std::string Body = BulkBody(Lines);
  HttpTestClient Batch(Service.Port());
  ASSERT_TRUE(Batch.Send("POST /index.php?m=api&a=addall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                         "application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(Body.size()) + "\r\n\r\n" + Body));
  std::this_thread::sleep_for(300ms);  // the body is read: the batch waits for the lock
  ASSERT_EQ(kill(Service.ProcessId(), SIGTERM), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(HttpTestClient::CanConnect(Service.Port())) << "a new connection while stopping";
  ASSERT_EQ(sqlite3_exec(Holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(Holder);

  const std::optional<HttpReply> Reply = Batch.Read(30s);
  ASSERT_TRUE(Reply) << "the batch got no answer: " << Service.Log();
  EXPECT_EQ(Reply->result_int(), 200u);
  EXPECT_FALSE(Reply->keep_alive()) << "the answer says the connection ends";
  const std::vector<std::string> Links = ReplyLines(Reply->body());
  ASSERT_EQ(Links.size(), Lines.size());
  EXPECT_TRUE(Idle.ClosedWithin(5s)) << "a connection that only waited is closed";

  int Status = -1;
  ASSERT_EQ(waitpid(Service.ProcessId(), &Status, 0), Service.ProcessId());
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;

  const std::unique_ptr<TLinkStore> Store = OpenLinkStore(Service.DbPath());
  EXPECT_EQ(Store->CountLinks(), 100001);
  for (const size_t I : {size_t{0}, size_t{4711}, Lines.size() - 1}) {
    const std::optional<TStoredLink> Link = Store->Find(CodeOf(Links[I]));
    ASSERT_TRUE(Link) << Links[I];
    EXPECT_EQ(Link->Address, Lines[I]);
  }
  EXPECT_EQ(Store->Find(Visited)->Visits, 50);
}

// The file is removed (a clean-up job, a mistaken rm) and later another one is put in its place:
// from the moment the file is gone no batch is answered with links, /healthz says why, and what
// was answered before is saved for the operator to put back.
TEST_F(ServiceFaultTest, ARemovedOrReplacedFileAnswersNoLinkAndLosesNone) {
  Service.Start({"--rate-limit", "0"});
  const std::vector<std::string> Before = Addresses("before", 100);
  const std::vector<std::string> Answered = ReplyLines(HttpPost(Service.Port(), AddAllTarget, BulkBody(Before)).body());
  ASSERT_EQ(Answered.size(), 100u);

  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Service.DbPath() + Suffix);
  const HttpReply Refused = HttpPost(Service.Port(), AddAllTarget, BulkBody(Addresses("after", 100)));
  EXPECT_EQ(Refused.result_int(), 503u) << Refused.body();
  EXPECT_EQ(Refused[http::field::retry_after], "1");
  EXPECT_EQ(Refused.body().find("http://"), std::string::npos) << "a link was answered";
  const HttpReply Health = HttpGet(Service.Port(), "/healthz");
  EXPECT_EQ(Health.result_int(), 503u);
  EXPECT_NE(Health.body().find("removed or replaced"), std::string::npos) << Health.body();
  EXPECT_EQ(Count(Service.Log(), "was removed or replaced while in use"), 1u) << Service.Log();

  // The operator puts the saved file back in place: another file than the one the service opened,
  // so it still stores nothing until it is restarted on it.
  std::vector<std::filesystem::path> Saved;
  for (const auto& Entry : std::filesystem::directory_iterator(Service.Folder()))
    if (Entry.path().filename().string().starts_with("links.db.rescued-")) Saved.push_back(Entry.path());
  ASSERT_EQ(Saved.size(), 1u) << Service.Log();
  std::filesystem::copy_file(Saved[0], Service.DbPath());
  EXPECT_EQ(HttpPost(Service.Port(), AddAllTarget, BulkBody({"https://replaced.example/"})).result_int(), 503u);

  Service.Kill();
  Service.Start({"--rate-limit", "0"});
  const std::vector<std::string> Again = ReplyLines(HttpPost(Service.Port(), AddAllTarget, BulkBody(Before)).body());
  ASSERT_EQ(Again.size(), Answered.size());
  for (size_t I = 0; I < Again.size(); ++I)
    EXPECT_EQ(CodeOf(Again[I]), CodeOf(Answered[I])) << "a link answered before the file went is lost: " << Before[I];
  EXPECT_EQ(HttpGet(Service.Port(), "/index.php?m=api&a=count").body(), "100") << "nothing was stored after it went";
}

// Another program holds the file's write lock longer than a batch may wait: the batch gets 503
// with Retry-After in its deadline, /healthz says writes fail, redirects and pages go on; once the
// lock is gone the same batch is stored and the health is back.
TEST_F(ServiceFaultTest, ABatchThatCannotBeWrittenInTimeGets503AndReadsGoOn) {
  Service.Start({"--rate-limit", "0", "--write-deadline-ms", "700"});
  const std::string Code = CodeOf(ReplyLines(HttpPost(Service.Port(), AddAllTarget, BulkBody({"https://held.example/"})).body())[0]);
  ASSERT_EQ(HttpGet(Service.Port(), "/" + Code).result_int(), 302u);

  sqlite3* Holder = nullptr;
  ASSERT_EQ(sqlite3_open(Service.DbPath().c_str(), &Holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto Start = TClock::now();
  const HttpReply Late = HttpPost(Service.Port(), AddAllTarget, BulkBody({"https://late.example/"}));
  const auto Took = TClock::now() - Start;
  EXPECT_EQ(Late.result_int(), 503u);
  EXPECT_EQ(Late[http::field::retry_after], "1");
  EXPECT_LT(Took, 3s);
  const HttpReply JsonLate = PostJson(Service.Port(), R"({"links":[{"url":"https://late.example/json"}]})");
  EXPECT_EQ(JsonLate.result_int(), 503u);
  EXPECT_EQ(nlohmann::json::parse(JsonLate.body())["error"], "unavailable") << JsonLate.body();
  EXPECT_EQ(HttpGet(Service.Port(), "/" + Code).result_int(), 302u);
  EXPECT_EQ(HttpGet(Service.Port(), "/" + Code + "+").result_int(), 200u);
  EXPECT_EQ(HttpGet(Service.Port(), "/healthz").result_int(), 503u) << "writes do not go through";

  ASSERT_EQ(sqlite3_exec(Holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(Holder);
  EXPECT_EQ(HttpPost(Service.Port(), AddAllTarget, BulkBody({"https://late.example/"})).result_int(), 200u);
  EXPECT_EQ(HttpGet(Service.Port(), "/healthz").result_int(), 200u);
  EXPECT_EQ(HttpGet(Service.Port(), "/index.php?m=api&a=count").body(), "3");
}

// Errors of the JSON API are JSON, and every 429 and 503 says when to come back.
TEST_F(ServiceFaultTest, RefusalsSayWhatAndWhenToComeBack) {
  Service.Start({"--rate-limit", "1", "--create-from", "127.0.0.1/32"});
  const HttpReply First = PostJson(Service.Port(), R"({"links":[{"url":"https://one.example/"}]})");
  ASSERT_EQ(First.result_int(), 200u) << First.body();
  struct TCase {
    const char* What;
    HttpReply Reply;
    unsigned Status;
    const char* Error;  // of the JSON body; empty: a plain-text answer
  } Cases[] = {
      {"JSON over the batch limit", PostJson(Service.Port(), R"({"links":[{"url":"https://two.example/"}]})"), 429,
       "rate-limited"},
      {"bulk over the batch limit", HttpPost(Service.Port(), AddAllTarget, BulkBody({"https://two.example/"})), 429, ""},
      {"JSON with a wrong key", PostJson(Service.Port(), R"({"links":[]})", "not-a-key"), 401, "unauthorized"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(Case.Reply.result_int(), Case.Status) << Case.Reply.body();
    if (Case.Status == 429) {
      const std::string After(Case.Reply[http::field::retry_after]);
      ASSERT_FALSE(After.empty());
      EXPECT_GE(std::stoi(After), 1);
      EXPECT_LE(std::stoi(After), 60);
    }
    if (*Case.Error) {
      EXPECT_EQ(Case.Reply[http::field::content_type], "application/json");
      const nlohmann::json Body = nlohmann::json::parse(Case.Reply.body());
      EXPECT_EQ(Body["error"], Case.Error);
      EXPECT_TRUE(Body["message"].is_string());
    }
  }
  // From an address outside the creation ranges.
  HttpTestClient Other(Service.Port(), "127.0.0.2");
  const std::string Body = R"({"links":[{"url":"https://three.example/"}]})";
  ASSERT_TRUE(Other.Send("POST /api/v1/links HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body));
  const std::optional<HttpReply> Forbidden = Other.Read();
  ASSERT_TRUE(Forbidden);
  EXPECT_EQ(Forbidden->result_int(), 403u);
  EXPECT_EQ(nlohmann::json::parse(Forbidden->body())["error"], "forbidden");
}

// A request target in absolute form (as proxies send it) is served as its path when it names the
// service, whatever its Host header says, and refused with 421 when it names another host; an
// HTTP/1.0 client that asks to keep its connection gets it kept.
TEST_F(ServiceFaultTest, AbsoluteTargetsAndKeptHttp10Connections) {
  Service.Start({"--rate-limit", "0"});
  const std::string Code = CodeOf(ReplyLines(HttpPost(Service.Port(), AddAllTarget, BulkBody({"https://abs.example/"})).body())[0]);
  const std::string Own = "http://" + Service.HostPort();
  struct TCase {
    std::string Target, Host;
    unsigned Status;
  } Cases[] = {
      {Own + "/" + Code, "127.0.0.1", 302},
      {Own + "/" + Code, "elsewhere.example", 302},
      {"HTTP://" + Service.HostPort() + "/tj.html", "", 200},
      {Own + "/index.php?m=api&a=count", "127.0.0.1", 200},
      {Own, "127.0.0.1", 200},  // no path: the home page
      {"http://elsewhere.example/" + Code, "127.0.0.1", 421},
      {"https://elsewhere.example:" + std::to_string(Service.Port()) + "/" + Code, "127.0.0.1", 421},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Target + " Host: " + Case.Host);
    HttpTestClient Client(Service.Port());
    std::string Request = "GET " + Case.Target + " HTTP/1.1\r\n";
    if (!Case.Host.empty()) Request += "Host: " + Case.Host + "\r\n";
    ASSERT_TRUE(Client.Send(Request + "\r\n"));
    const std::optional<HttpReply> Reply = Client.Read();
    ASSERT_TRUE(Reply);
    EXPECT_EQ(Reply->result_int(), Case.Status);
    if (Case.Status == 302) {
      EXPECT_EQ((*Reply)[http::field::location], "https://abs.example/");
    }
  }

  // HTTP/1.0: with keep-alive, several answers on one connection, each saying so; without it, the
  // connection ends after the answer.
  HttpTestClient Old(Service.Port());
  for (const std::string& Target : {"/" + Code, std::string("/no/such/page"), std::string("/tj.html")}) {
    SCOPED_TRACE(Target);
    ASSERT_TRUE(Old.Send("GET " + Target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n"));
    const std::optional<HttpReply> Reply = Old.Read(5s);
    ASSERT_TRUE(Reply) << "closed without an answer";
    EXPECT_EQ(Reply->version(), 10u);
    EXPECT_EQ((*Reply)[http::field::connection], "keep-alive");
  }
  ASSERT_TRUE(Old.Send("GET /tj.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(Old.Read(5s));
  EXPECT_TRUE(Old.ClosedWithin(2s));
}

}  // namespace
