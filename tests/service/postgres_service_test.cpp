// Several shortlink-service instances on one PostgreSQL database, end to end through HTTP: they
// behave as one service, and a restart of the database costs 503s for a moment but no restart of
// the instances and nothing that was answered.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "LinkLifeScenarios.h"
#include "OpsScenarios.h"
#include "ServiceTestSupport.h"
#include "support/PostgresServer.h"

namespace {

// Answers to GET Targets over one kept-alive connection, sent in pipelined groups.
std::vector<HttpReply> GetAllOnOneConnection(int Port, std::span<const std::string> Targets) {
  constexpr size_t Group = 100;
  std::vector<HttpReply> Replies;
  HttpTestClient Client(Port);
  for (size_t First = 0; First < Targets.size(); First += Group) {
    const size_t End = std::min(Targets.size(), First + Group);
    std::string Requests;
    for (size_t I = First; I < End; ++I) Requests += "GET " + Targets[I] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!Client.Send(Requests)) {
      ADD_FAILURE() << "connection closed";
      break;
    }
    for (size_t I = First; I < End; ++I) {
      std::optional<HttpReply> Reply = Client.Read();
      if (!Reply) {
        ADD_FAILURE() << "no answer to GET " << Targets[I];
        return Replies;
      }
      Replies.push_back(std::move(*Reply));
    }
  }
  return Replies;
}

// Answers to GET Targets, in their order, over a few connections at once (each code not in the
// service's cache is a round trip to the database: one connection alone would wait for each).
std::vector<HttpReply> GetAll(int Port, const std::vector<std::string>& Targets) {
  constexpr size_t Connections = 4;
  const size_t Share = (Targets.size() + Connections - 1) / Connections;
  std::vector<std::vector<HttpReply>> Parts(Connections);
  std::vector<std::thread> Threads;
  for (size_t K = 0; K < Connections && K * Share < Targets.size(); ++K)
    Threads.emplace_back([&, K] {
      const std::span<const std::string> Mine(Targets.data() + K * Share, std::min(Share, Targets.size() - K * Share));
      Parts[K] = GetAllOnOneConnection(Port, Mine);
    });
  for (std::thread& Thread : Threads) Thread.join();
  std::vector<HttpReply> Replies;
  Replies.reserve(Targets.size());
  for (std::vector<HttpReply>& Part : Parts)
    for (HttpReply& Reply : Part) Replies.push_back(std::move(Reply));
  return Replies;
}

std::string Location(const HttpReply& Reply) { return std::string(Reply[boost::beast::http::field::location]); }

// Codes and visits as stored, by code.
std::map<std::string, int64_t> StoredVisits(const std::string& Database) {
  std::map<std::string, int64_t> Visits;
  // Each row comes as code, space, visits: "AbC123x 12" gives 12 under AbC123x. The last row must
  // end in a newline too, because the next one is taken to start right after it. An empty table
  // gives an empty map.
  const std::string Rows = SharedPostgres().Sql(Database, "SELECT code || ' ' || visits FROM links");
  size_t Start = 0;
  while (Start < Rows.size()) {
    const size_t End = Rows.find('\n', Start);
    const std::string Row = Rows.substr(Start, End - Start);
    Visits[Row.substr(0, Row.find(' '))] = std::stoll(Row.substr(Row.find(' ') + 1));
    Start = End + 1;
  }
  return Visits;
}

std::string PasswordOf(const std::string& Uri) {
  // The search for the colon starts after the //, past the one that ends the scheme. With u:pw@h
  // after the //, the colon behind u and the @ enclose pw. The URI must hold a user and a
  // password.
  const size_t Colon = Uri.find(':', Uri.find("//") + 2);
  return Uri.substr(Colon + 1, Uri.find('@') - Colon - 1);
}

}  // namespace

TEST(PostgresService, TwoInstancesOnOneDatabaseAreOneService) {
  const std::string Database = "two_instances";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  ServiceProcess Instances[2] = {ServiceProcess(SHORTLINK_SERVICE_PATH), ServiceProcess(SHORTLINK_SERVICE_PATH)};
  for (ServiceProcess& Instance : Instances) {
    Instance.UseDatabase(Uri);
    Instance.Start({"--rate-limit", "0"});
    ASSERT_TRUE(Instance.Running());
    EXPECT_EQ(Instance.Log().find(PasswordOf(Uri)), std::string::npos) << "the password is in the log";
  }

  // 10,000 addresses for each instance, 2,000 of them for both. Batch i of each instance holds the
  // same 200 shared addresses, and both instances get their batches at the same time, so that
  // both insert the same addresses at the same moment.
  constexpr int Batches = 10, Shared = 200, Own = 800;
  // Each thread writes just the entries of its own Side, so these need no lock; the test reads
  // them after both joins.
  std::vector<std::string> Sent[2];
  std::vector<std::string> Links[2];
  std::atomic<int> Ready{0};
  auto Send = [&](int Side) {
    std::vector<std::vector<std::string>> Bodies;
    for (int Batch = 0; Batch < Batches; ++Batch) {
      std::vector<std::string> Lines;
      for (int I = 0; I < Own + Shared; ++I) {
        // Number runs on across batches and is the same on both sides: in batch 3, I = 5 gives
        // shared address 3005 to both, and I = 6 gives 3006 under only0 or only1. I % 5 == 0 picks
        // 200 of 1,000, so it must change along with Own and Shared.
        const int Number = Batch * (Own + Shared) + I;
        Lines.push_back(I % 5 == 0 ? "https://shared.example/" + std::to_string(Number)
                                   : "https://only" + std::to_string(Side) + ".example/" + std::to_string(Number));
      }
      Sent[Side].insert(Sent[Side].end(), Lines.begin(), Lines.end());
      Bodies.push_back(std::move(Lines));
    }
    // Counted up once the addresses are built, so after the wait both threads have nothing left
    // but to encode and post, and their batches meet at the database.
    ++Ready;
    while (Ready < 2) std::this_thread::yield();
    for (const std::vector<std::string>& Lines : Bodies) {
      const HttpReply Reply = HttpPost(Instances[Side].Port(), AddAllTarget, BulkBody(Lines));
      EXPECT_EQ(Reply.result_int(), 200u) << Reply.body().substr(0, 200);
      for (const std::string& Line : ReplyLines(Reply.body())) Links[Side].push_back(Line);
    }
  };
  std::thread First(Send, 0), Second(Send, 1);
  First.join();
  Second.join();
  ASSERT_EQ(Links[0].size(), Sent[0].size());
  ASSERT_EQ(Links[1].size(), Sent[1].size());

  std::map<std::string, std::string> CodeOfAddress;
  for (int Side = 0; Side < 2; ++Side) {
    for (size_t I = 0; I < Sent[Side].size(); ++I) {
      // rfind from position 0 tests for a prefix: each instance hands out links under its own URL.
      // That is why the two sides are compared by code and not by whole link.
      ASSERT_EQ(Links[Side][I].rfind(Instances[Side].Url("/"), 0), 0u) << Links[Side][I];
      const auto [Entry, New] = CodeOfAddress.emplace(Sent[Side][I], CodeOf(Links[Side][I]));
      if (!New) {
        EXPECT_EQ(Entry->second, CodeOf(Links[Side][I])) << "two codes for " << Sent[Side][I];
      }
    }
  }
  // 8,000 addresses of each side's own and 2,000 shared ones counted once: 2 * 8,000 + 2,000.
  EXPECT_EQ(CodeOfAddress.size(), 18000u);

  // Every code redirects from the other instance at once; the shared ones from both.
  std::map<std::string, int64_t> Visits;
  for (int Side = 0; Side < 2; ++Side) {
    std::vector<std::string> Targets;
    for (const std::string& Address : Sent[Side]) Targets.push_back("/" + CodeOfAddress[Address]);
    const std::vector<HttpReply> Replies = GetAll(Instances[1 - Side].Port(), Targets);
    ASSERT_EQ(Replies.size(), Targets.size());
    for (size_t I = 0; I < Replies.size(); ++I) {
      ASSERT_EQ(Replies[I].result_int(), 302u) << Targets[I];
      EXPECT_EQ(Location(Replies[I]), Sent[Side][I]);
      // The slash is taken off to match the stored code. A shared code is met on both sides and
      // stands at 2 after this loop, the others at 1.
      ++Visits[Targets[I].substr(1)];
    }
  }
  // A few codes many times, through both instances in turn.
  for (int Round = 0; Round < 6; ++Round) {
    std::vector<std::string> Targets;
    // The first 50 addresses hold 10 shared and 40 own ones. Six rounds, three through each
    // instance, bring them to 8 and 7 visits.
    for (size_t I = 0; I < 50; ++I) Targets.push_back("/" + CodeOfAddress[Sent[0][I]]);
    for (const HttpReply& Reply : GetAll(Instances[Round % 2].Port(), Targets)) EXPECT_EQ(Reply.result_int(), 302u);
    for (const std::string& Target : Targets) ++Visits[Target.substr(1)];
  }

  // After clean stops every visit is stored, from both instances, added up.
  for (ServiceProcess& Instance : Instances) EXPECT_EQ(Instance.Stop(), 0);
  // Whole maps are compared, so a stored link that was not expected fails the test just as a lost
  // or doubled visit does.
  EXPECT_EQ(StoredVisits(Database), Visits);
}

TEST(PostgresService, ADatabaseRestartCosts503sButNoRestartAndNothingAnswered) {
  const std::string Database = "restart_run";
  ServiceProcess Instance(SHORTLINK_SERVICE_PATH);
  Instance.UseDatabase(SharedPostgres().NewDatabase(Database));
  Instance.Start({"--rate-limit", "0"});

  // A client that keeps making links and following them, until told to stop.
  std::atomic<bool> Stopping{false};
  std::atomic<int> Answered{0}, Unavailable{0}, AnsweredAfterOutage{0};
  std::map<std::string, std::string> Made;  // code -> address, of answered batches
  // Made, Redirects and Unexpected have no lock: the client's thread writes them, and the test
  // reads them after the join. The counters that the test watches meanwhile are atomic.
  int64_t Redirects = 0;
  std::vector<std::string> Unexpected;
  std::thread Client([&] {
    // The batch number goes into the addresses and rises after a failure too, so a batch refused
    // with 503 is not tried again and its addresses stay out of Made.
    for (int Batch = 0; !Stopping; ++Batch) {
      std::vector<std::string> Lines;
      for (int I = 0; I < 20; ++I)
        Lines.push_back("https://restart.example/" + std::to_string(Batch) + "/" + std::to_string(I));
      const HttpReply Reply = HttpPost(Instance.Port(), AddAllTarget, BulkBody(Lines));
      if (Reply.result_int() == 503) {
        ++Unavailable;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if (Reply.result_int() != 200) {
        Unexpected.push_back("POST: " + std::to_string(Reply.result_int()) + " " + Reply.body());
        continue;
      }
      ++Answered;
      if (Unavailable > 0) ++AnsweredAfterOutage;
      const std::vector<std::string> Links = ReplyLines(Reply.body());
      for (size_t I = 0; I < Links.size() && I < Lines.size(); ++I) Made[CodeOf(Links[I])] = Lines[I];
      // The database may go away between the two requests, so a 503 is accepted here; it adds
      // nothing to Redirects, as no visit is expected for it.
      const HttpReply Redirect = HttpGet(Instance.Port(), "/" + CodeOf(Links[0]));
      if (Redirect.result_int() == 302)
        ++Redirects;
      else if (Redirect.result_int() != 503)
        Unexpected.push_back("GET: " + std::to_string(Redirect.result_int()));
    }
  });
  auto WaitFor = [](const std::function<bool()>& Condition) {
    // Looks each 20 ms for up to 60 s, then asks the condition once more for the result. The
    // counters it reads only grow, so a true answer stays true.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Condition() && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Condition();
  };

  EXPECT_TRUE(WaitFor([&] { return Answered >= 5; }));
  SharedPostgres().Stop();
  EXPECT_TRUE(WaitFor([&] { return Unavailable >= 3; })) << "no 503 while the database was down";
  SharedPostgres().Resume();
  EXPECT_TRUE(WaitFor([&] { return AnsweredAfterOutage >= 5; })) << "the instance did not reconnect";
  Stopping = true;
  Client.join();
  EXPECT_TRUE(Instance.Running());
  // The message after << is evaluated just when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(Unexpected.empty()) << Unexpected.front();

  // Every link that was answered redirects; every redirect made is counted once.
  std::vector<std::string> Targets;
  for (const auto& [Code, Address] : Made) Targets.push_back("/" + Code);
  const std::vector<HttpReply> Replies = GetAll(Instance.Port(), Targets);
  ASSERT_EQ(Replies.size(), Targets.size());
  size_t Index = 0;
  for (const auto& [Code, Address] : Made) {
    EXPECT_EQ(Replies[Index].result_int(), 302u) << Code;
    EXPECT_EQ(Location(Replies[Index++]), Address);
  }
  EXPECT_EQ(Instance.Stop(), 0);
  int64_t Stored = 0;
  for (const auto& [Code, Visits] : StoredVisits(Database)) Stored += Visits;
  // The check above followed each link in Made once more: 10 answered batches of 20 links, with 8
  // redirects counted by the client, give 8 + 200 = 208 visits.
  EXPECT_EQ(Stored, Redirects + static_cast<int64_t>(Made.size()));
}

TEST(PostgresService, ADatabaseWithANewerSchemaIsRefusedAtStart) {
  const std::string Database = "newer_schema";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  ServiceProcess Instance(SHORTLINK_SERVICE_PATH);
  Instance.UseDatabase(Uri);
  Instance.Start();  // makes the current schema
  // Answered: the instance is serving (and handles SIGTERM) before it is stopped.
  EXPECT_EQ(HttpGet(Instance.Port(), "/tj.html").result_int(), 200u);
  EXPECT_EQ(Instance.Stop(), 0);
  SharedPostgres().Sql(Database, "UPDATE shortlink_schema SET version = 7");
  try {
    RunProgram(SHORTLINK_SERVICE_PATH, {"--listen", "127.0.0.1:0", "--db", Uri});
    FAIL() << "shortlink-service started on a newer schema";
  } catch (const std::runtime_error& Error) {
    const std::string Said = Error.what();
    EXPECT_NE(Said.find("exit code 1:"), std::string::npos) << Said;
    EXPECT_NE(Said.find("schema version 7, newer than version 5"), std::string::npos) << Said;
    EXPECT_EQ(Said.find(PasswordOf(Uri)), std::string::npos) << Said;
  }
}

TEST(PostgresService, AStoppedLinkIsGoneOnEveryInstanceWithinASecond) {
  const std::string Uri = SharedPostgres().NewDatabase("stopped_link");
  ServiceProcess First(SHORTLINK_SERVICE_PATH), Second(SHORTLINK_SERVICE_PATH);
  for (ServiceProcess* Instance : {&First, &Second}) {
    Instance->UseDatabase(Uri);
    Instance->Start({"--rate-limit", "0"});
    ASSERT_TRUE(Instance->Running());
  }
  DisableAndEnableAcrossInstances(First, Second, Uri);
}

TEST(PostgresService, JsonApiKeysAndNames) {
  const std::string Uri = SharedPostgres().NewDatabase("json_api");
  ServiceProcess Open(SHORTLINK_SERVICE_PATH), Closed(SHORTLINK_SERVICE_PATH);
  Open.UseDatabase(Uri);
  Open.Start({"--rate-limit", "0"});
  JsonApiAnswersEachLink(Open, Uri);
  Closed.UseDatabase(Uri);
  Closed.Start({"--rate-limit", "0", "--create-from", "10.0.0.0/8"});
  KeysLetOtherClientsCreate(Closed, Uri);
}

// /healthz follows the database: 503 while it is away (also as a store error in the metrics), 200
// once it is back, without a restart of the instance.
TEST(PostgresService, HealthFollowsTheDatabase) {
  ServiceProcess Instance(SHORTLINK_SERVICE_PATH);
  Instance.UseDatabase(SharedPostgres().NewDatabase("health"));
  Instance.Start();
  EXPECT_EQ(HttpGet(Instance.Port(), "/healthz").result_int(), 200u);
  SharedPostgres().Stop();
  const HttpReply Away = HttpGet(Instance.Port(), "/healthz");
  // Resumed before the checks, so the server that the other tests share is down for one request.
  SharedPostgres().Resume();
  EXPECT_EQ(Away.result_int(), 503u) << Away.body();
  // The newlines make this match a whole line, so a count of 10 would not pass for 1. It must come
  // before the polling below, whose own failed checks could raise the count.
  EXPECT_NE(HttpGet(Instance.Port(), "/metrics").body().find("\nshortlink_store_errors_total 1\n"), std::string::npos);
  EXPECT_EQ(AwaitStatus(Instance.Port(), "/healthz", 200, std::chrono::seconds(20)).result_int(), 200u);
}

TEST(PostgresService, DailyCountsAddUpAcrossMidnightAndInstances) {
  DailyCountsAddUpAcrossMidnightAndInstances(SharedPostgres().NewDatabase("daily_visits"));
}

TEST(PostgresService, EndsAreSeenByEveryInstance) {
  const std::string Uri = SharedPostgres().NewDatabase("link_ends");
  ServiceProcess First(SHORTLINK_SERVICE_PATH), Second(SHORTLINK_SERVICE_PATH);
  First.UseDatabase(Uri);
  Second.UseDatabase(Uri);
  First.Start({"--rate-limit", "0"});
  Second.Start({"--rate-limit", "0"});
  EndsAreSeenByEveryInstance(First, Second, Uri);
}

TEST(PostgresService, ListingPagesThroughAKnownSet) {
  const std::string Uri = SharedPostgres().NewDatabase("listing");
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  Service.UseDatabase(Uri);
  Service.Start({"--rate-limit", "0", "--create-from", "127.0.0.1/32"});
  ListingPagesThroughAKnownSet(Service, Uri);
}

TEST(PostgresService, ImportGivesBackTheExportAndBackupRefusesWithTheHint) {
  const std::string Source = SharedPostgres().NewDatabase("export_source"), Target = SharedPostgres().NewDatabase("import_target");
  ServiceProcess SourceService(SHORTLINK_SERVICE_PATH), TargetService(SHORTLINK_SERVICE_PATH);
  SourceService.UseDatabase(Source);
  TargetService.UseDatabase(Target);
  SourceService.Start({"--rate-limit", "0"});
  TargetService.Start({"--rate-limit", "0"});
  ImportGivesBackTheExport(SourceService, Source, TargetService, Target);
  try {
    Admin(Source, {"backup", TargetService.Folder() + "/copy.db"});
    FAIL() << "a PostgreSQL store was copied";
  } catch (const std::runtime_error& Error) {
    EXPECT_NE(std::string(Error.what()).find("exit code 1:"), std::string::npos) << Error.what();
    EXPECT_NE(std::string(Error.what()).find("pg_dump --format=custom"), std::string::npos) << Error.what();
  }
}

namespace {

// Lets a paused server go on when the test ends, whatever failed.
struct TPauseOf {
  TPostgresServer& Server;
  explicit TPauseOf(TPostgresServer& AServer) : Server(AServer) { Server.Pause(); }
  ~TPauseOf() { Server.Continue(); }
};

// GET Target on a connection of its own: the answer and how long it took (none within 5 s: 599).
std::pair<HttpReply, std::chrono::milliseconds> TimedGet(int Port, const std::string& Target) {
  const auto Start = std::chrono::steady_clock::now();
  HttpTestClient Client(Port);
  Client.Send("GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::optional<HttpReply> Reply = Client.Read(std::chrono::seconds(5));
  const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
  if (!Reply) {
    Reply.emplace();
    Reply->result(599);
  }
  return {std::move(*Reply), Took};
}

}  // namespace

// The database freezes (SIGSTOP, as a stuck disk or a failover does) for longer than the read
// deadline while 30 clients follow links and read pages: redirects of links in memory go on at
// once (a link stopped before the freeze stays stopped), pages and /healthz get 503 in their time,
// everything is back when the database is, and every visit is counted.
TEST(PostgresService, AFrozenDatabaseLeavesRedirectsFromMemoryAndAnswersTheRestInTime) {
  const std::string Database = "frozen";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  ServiceProcess Instance(SHORTLINK_SERVICE_PATH);
  Instance.UseDatabase(Uri);
  Instance.Start({"--rate-limit", "0", "--read-deadline-ms", "1000", "--write-deadline-ms", "1500"});
  std::vector<std::string> Lines;
  for (int I = 0; I < 30; ++I) Lines.push_back("https://frozen.example/" + std::to_string(I));
  const std::vector<std::string> Links = ReplyLines(HttpPost(Instance.Port(), AddAllTarget, BulkBody(Lines)).body());
  ASSERT_EQ(Links.size(), Lines.size());
  std::map<std::string, int64_t> Visits;
  const std::string Stopped = CodeOf(Links[0]);
  Admin(Uri, {"links", "disable", Stopped});
  ASSERT_EQ(AwaitStatus(Instance.Port(), "/" + Stopped, 410).result_int(), 410u);
  for (size_t I = 1; I < Links.size(); ++I) {
    ASSERT_EQ(HttpGet(Instance.Port(), "/" + CodeOf(Links[I])).result_int(), 302u);
    ++Visits[CodeOf(Links[I])];
  }

  std::atomic<int> Redirects{0}, SlowRedirects{0}, PagesRefused{0};
  std::vector<std::string> Wrong[30];
  {
    TPauseOf Frozen(SharedPostgres());
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::vector<std::thread> Clients;
    for (int C = 0; C < 30; ++C)
      Clients.emplace_back([&, C] {
        const std::string Code = CodeOf(Links[C]);
        for (int Round = 0; std::chrono::steady_clock::now() < Until; ++Round) {
          if (Round % 4 == 3) {  // a page that needs the database
            const auto [Reply, Took] = TimedGet(Instance.Port(), "/" + Code + "+");
            if (Reply.result_int() != 503 || Reply[boost::beast::http::field::retry_after].empty())
              Wrong[C].push_back("page: " + std::to_string(Reply.result_int()));
            else if (Took > std::chrono::milliseconds(2500))
              Wrong[C].push_back("page answered after " + std::to_string(Took.count()) + " ms");
            else
              ++PagesRefused;
            continue;
          }
          const auto [Reply, Took] = TimedGet(Instance.Port(), "/" + Code);
          if (Reply.result_int() != (C == 0 ? 410u : 302u)) {
            Wrong[C].push_back("redirect: " + std::to_string(Reply.result_int()));
            continue;
          }
          if (C != 0) {
            ++Redirects;
            ++Visits[Code];
          }
          if (Took > std::chrono::milliseconds(100)) ++SlowRedirects;
          if (Took > std::chrono::seconds(1)) Wrong[C].push_back("redirect after " + std::to_string(Took.count()) + " ms");
        }
      });
    const auto [Health, HealthTook] = TimedGet(Instance.Port(), "/healthz");
    EXPECT_EQ(Health.result_int(), 503u) << Health.body();
    EXPECT_LT(HealthTook, std::chrono::milliseconds(1000));
    const auto Start = std::chrono::steady_clock::now();
    const HttpReply Batch = HttpPost(Instance.Port(), AddAllTarget, BulkBody({"https://frozen.example/new"}));
    EXPECT_EQ(Batch.result_int(), 503u);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(3000));
    // A key to look up is a read: refused within the read deadline, as JSON.
    const auto KeyStart = std::chrono::steady_clock::now();
    const HttpReply Keyed = PostJson(Instance.Port(), R"({"links":[{"url":"https://frozen.example/key"}]})", "some-key");
    EXPECT_EQ(Keyed.result_int(), 503u);
    EXPECT_NE(Keyed.body().find("\"unavailable\""), std::string::npos) << Keyed.body();
    EXPECT_LT(std::chrono::steady_clock::now() - KeyStart, std::chrono::milliseconds(2000));
    for (std::thread& Client : Clients) Client.join();
  }
  for (const std::vector<std::string>& Of : Wrong) EXPECT_TRUE(Of.empty()) << Of.front();
  EXPECT_GT(Redirects, 150) << "redirects from memory went on";
  EXPECT_LT(SlowRedirects * 20, Redirects) << "more than 1 in 20 redirects from memory took over 100 ms";
  EXPECT_GT(PagesRefused, 30);

  EXPECT_EQ(AwaitStatus(Instance.Port(), "/healthz", 200, std::chrono::seconds(20)).result_int(), 200u);
  EXPECT_EQ(HttpGet(Instance.Port(), "/" + CodeOf(Links[1]) + "+").result_int(), 200u);
  EXPECT_EQ(HttpPost(Instance.Port(), AddAllTarget, BulkBody({"https://frozen.example/new"})).result_int(), 200u);
  EXPECT_EQ(Instance.Stop(), 0);
  std::map<std::string, int64_t> Stored = StoredVisits(Database);
  std::erase_if(Stored, [](const auto& Entry) { return Entry.second == 0; });
  EXPECT_EQ(Stored, Visits);
}

// SIGTERM while the database is frozen, with a batch waiting on it and visits counted in memory:
// the stop ends within the drain time and the few seconds the last visits get, exits 1, says how
// many visits it could not write, and every link it answered is there once the database goes on.
TEST(PostgresService, AStopWhileTheDatabaseIsFrozenEndsInTimeAndSaysWhatItCouldNotWrite) {
  const std::string Database = "frozen_stop";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  ServiceProcess Instance(SHORTLINK_SERVICE_PATH);
  Instance.UseDatabase(Uri);
  Instance.Start({"--rate-limit", "0", "--drain-ms", "1000"});
  std::vector<std::string> Lines;
  for (int I = 0; I < 20; ++I) Lines.push_back("https://frozen-stop.example/" + std::to_string(I));
  const std::vector<std::string> Links = ReplyLines(HttpPost(Instance.Port(), AddAllTarget, BulkBody(Lines)).body());
  ASSERT_EQ(Links.size(), Lines.size());
  const std::string Visited = CodeOf(Links[0]);
  ASSERT_EQ(HttpGet(Instance.Port(), "/" + Visited).result_int(), 302u);  // now in memory
  for (int Wait = 0; Wait < 100 && StoredVisits(Database)[Visited] != 1; ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(StoredVisits(Database)[Visited], 1) << "the first visit is written before the freeze";

  std::future<int> Exit;
  std::chrono::milliseconds StopTook{0};
  std::optional<HttpReply> Unanswered;
  {
    TPauseOf Frozen(SharedPostgres());
    for (int I = 0; I < 25; ++I) ASSERT_EQ(HttpGet(Instance.Port(), "/" + Visited).result_int(), 302u);
    HttpTestClient Batch(Instance.Port());
    const std::string Body = BulkBody({"https://frozen-stop.example/late"});
    ASSERT_TRUE(Batch.Send("POST /index.php?m=api&a=addall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                           "application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(Body.size()) + "\r\n\r\n" + Body));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the batch waits on the database
    const auto Start = std::chrono::steady_clock::now();
    Exit = std::async(std::launch::async, [&] { return Instance.Stop(); });
    // Given up on after 15 s; the database then goes on, and so does the stop.
    EXPECT_EQ(Exit.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the stop waits for the database";
    StopTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    Unanswered = Batch.Read(std::chrono::seconds(1));
  }
  EXPECT_EQ(Exit.get(), 1) << Instance.Log();
  EXPECT_LT(StopTook, std::chrono::milliseconds(6000)) << "1 s to drain and 3 s for the visits";
  EXPECT_FALSE(Unanswered && Unanswered->result_int() == 200) << "a batch answered that was not stored";
  EXPECT_NE(Instance.Log().find("stopped uncleanly: 25 visits could not be written; requests still waiting on the "
                                "store were left unanswered"),
            std::string::npos)
      << Instance.Log();

  const std::map<std::string, int64_t> Stored = StoredVisits(Database);
  EXPECT_EQ(Stored.size(), Links.size()) << "the batch that was not answered left nothing";
  for (const std::string& Link : Links) EXPECT_TRUE(Stored.contains(CodeOf(Link))) << Link;
  EXPECT_EQ(Stored.at(Visited), 1);
}

// Three instances make links while one of them is killed in the middle of a batch, the database
// freezes for a while and then is killed and started again: every link that was answered is
// stored, once, and the instances that live go on serving throughout.
TEST(PostgresService, InstancesKilledAndADatabaseFrozenAndKilledLoseNoAnsweredLink) {
  const std::string Database = "three_faults";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  ServiceProcess Instances[3] = {ServiceProcess(SHORTLINK_SERVICE_PATH), ServiceProcess(SHORTLINK_SERVICE_PATH),
                                 ServiceProcess(SHORTLINK_SERVICE_PATH)};
  for (ServiceProcess& Instance : Instances) {
    Instance.UseDatabase(Uri);
    Instance.Start({"--rate-limit", "0", "--addresses-per-minute", "0", "--read-deadline-ms", "1000",
                    "--write-deadline-ms", "2000"});
  }
  std::atomic<bool> Stopping{false};
  std::mutex AnsweredMutex;
  std::map<std::string, std::set<std::string>> AnsweredCodes;  // address -> codes answered for it
  std::atomic<int> Answered[3] = {0, 0, 0};
  std::atomic<bool> FirstKilled{false};
  // Instance 0 is killed by its own client once its body is sent, after a few answered batches.
  auto MakeLinks = [&](int Side) {
    for (int Batch = 0; !Stopping; ++Batch) {
      std::vector<std::string> Lines;
      for (int I = 0; I < 500; ++I)  // a fifth of them shared by all instances
        Lines.push_back(I % 5 == 0 ? "https://all.example/" + std::to_string(Batch) + "/" + std::to_string(I)
                                   : "https://side" + std::to_string(Side) + ".example/" + std::to_string(Batch) + "/" +
                                         std::to_string(I));
      HttpTestClient Client(Instances[Side].Port());
      const std::string Body = BulkBody(Lines);
      if (!Client.Send("POST /index.php?m=api&a=addall HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(Body.size()) + "\r\n\r\n" + Body))
        return;
      if (Side == 0 && Batch == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Instances[0].Kill();
        FirstKilled = true;
        return;
      }
      const std::optional<HttpReply> Reply = Client.Read(std::chrono::seconds(10));
      if (!Reply) {
        ADD_FAILURE() << "instance " << Side << " did not answer";
        continue;
      }
      if (Reply->result_int() != 200) {
        EXPECT_EQ(Reply->result_int(), 503u) << Reply->body();
        EXPECT_FALSE((*Reply)[boost::beast::http::field::retry_after].empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      const std::vector<std::string> Links = ReplyLines(Reply->body());
      EXPECT_EQ(Links.size(), Lines.size());
      std::lock_guard Lock(AnsweredMutex);
      for (size_t I = 0; I < Links.size() && I < Lines.size(); ++I) AnsweredCodes[Lines[I]].insert(CodeOf(Links[I]));
      ++Answered[Side];
    }
  };
  struct TMakers {
    std::atomic<bool>& Stopping;
    std::vector<std::thread> Threads;
    ~TMakers() {
      Stopping = true;
      for (std::thread& Thread : Threads) Thread.join();
    }
  } Makers{Stopping, {}};
  for (int Side = 0; Side < 3; ++Side) Makers.Threads.emplace_back(MakeLinks, Side);
  auto WaitFor = [](const std::function<bool()>& Condition) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Condition() && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Condition();
  };
  ASSERT_TRUE(WaitFor([&] { return FirstKilled && Answered[1] >= 3 && Answered[2] >= 3; }));

  // A link the others hold in memory, followed while the database is frozen.
  std::string Known;
  {
    std::lock_guard Lock(AnsweredMutex);
    Known = *AnsweredCodes.begin()->second.begin();
  }
  for (int Side : {1, 2}) ASSERT_EQ(HttpGet(Instances[Side].Port(), "/" + Known).result_int(), 302u) << Side;
  {
    TPauseOf Frozen(SharedPostgres());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int Side : {1, 2}) {
      const auto [Reply, Took] = TimedGet(Instances[Side].Port(), "/" + Known);
      EXPECT_EQ(Reply.result_int(), 302u) << "instance " << Side << " while the database is frozen";
      EXPECT_LT(Took, std::chrono::seconds(1));
    }
  }
  const int Before[2] = {Answered[1], Answered[2]};
  ASSERT_TRUE(WaitFor([&] { return Answered[1] > Before[0] && Answered[2] > Before[1]; })) << "after the freeze";
  SharedPostgres().Kill();  // in the middle of batches
  SharedPostgres().Resume();
  const int After[2] = {Answered[1], Answered[2]};
  ASSERT_TRUE(WaitFor([&] { return Answered[1] > After[0] + 2 && Answered[2] > After[1] + 2; })) << "after the crash";
  Stopping = true;
  for (std::thread& Maker : Makers.Threads) Maker.join();
  Makers.Threads.clear();
  EXPECT_EQ(Instances[1].Stop(), 0);
  EXPECT_EQ(Instances[2].Stop(), 0);

  std::map<std::string, std::string> Stored;  // address -> code
  const std::string Rows = SharedPostgres().Sql(Database, "SELECT code || ' ' || address FROM links");
  size_t RowCount = 0;
  for (size_t Start = 0; Start < Rows.size();) {
    const size_t End = Rows.find('\n', Start);
    const std::string Row = Rows.substr(Start, End - Start);
    Stored[Row.substr(Row.find(' ') + 1)] = Row.substr(0, Row.find(' '));
    ++RowCount;
    Start = End == std::string::npos ? Rows.size() : End + 1;
  }
  EXPECT_EQ(RowCount, Stored.size()) << "an address stored twice";
  for (const auto& [Address, Codes] : AnsweredCodes) {
    ASSERT_EQ(Codes.size(), 1u) << Address << " was answered with two codes";
    const auto Found = Stored.find(Address);
    ASSERT_NE(Found, Stored.end()) << "answered but lost: " << Address;
    EXPECT_EQ(Found->second, *Codes.begin()) << Address;
  }
}

// The database's disk fills up: batches get 503 with Retry-After (never 500), /healthz says that
// writes fail, nothing answered is lost, and creating works again once there is room. The data
// folder lives on a small tmpfs that the test mounts, so it needs root (as CI runs).
TEST(PostgresService, AFullDiskGets503AndCreationComesBackWithRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system for the database";
  char Template[] = "/tmp/shortlink-full.XXXXXX";
  ASSERT_TRUE(mkdtemp(Template));
  const std::string Mount = Template;
  if (std::system(("mount -t tmpfs -o size=96m shortlink-full " + Mount + " 2>/dev/null").c_str()) != 0) {
    rmdir(Mount.c_str());
    GTEST_SKIP() << "cannot mount a tmpfs here (no CAP_SYS_ADMIN?)";
  }
  struct TMounted {
    std::string Path;
    ~TMounted() {
      [[maybe_unused]] const int Ignored = std::system(("umount -l " + Path).c_str());
      rmdir(Path.c_str());
    }
  } Mounted{Mount};
  chmod(Mount.c_str(), 0777);

  TPostgresServer Small(Mount);
  const std::string Uri = Small.NewDatabase("full");
  ServiceProcess Instance(SHORTLINK_SERVICE_PATH);
  Instance.UseDatabase(Uri);
  Instance.Start({"--rate-limit", "0", "--addresses-per-minute", "0"});
  auto Batch = [&](int Number) {
    std::vector<std::string> Lines;
    for (int I = 0; I < 2000; ++I)
      Lines.push_back("https://full.example/" + std::to_string(Number) + "/" + std::string(200, 'x') + std::to_string(I));
    return HttpPost(Instance.Port(), AddAllTarget, BulkBody(Lines));
  };
  const HttpReply First = Batch(0);
  ASSERT_EQ(First.result_int(), 200u);

  // What is left of the disk is taken by a file.
  const std::string Filler = Mount + "/filler";
  {
    std::ofstream Out(Filler, std::ios::binary);
    const std::string Block(1 << 20, 'f');
    while (Out.write(Block.data(), static_cast<std::streamsize>(Block.size())) && Out.flush()) {
    }
  }
  unsigned Refused = 0;
  for (int Attempt = 1; Attempt <= 20 && Refused == 0; ++Attempt) {
    const HttpReply Reply = Batch(Attempt);
    if (Reply.result_int() == 200) continue;  // pages that were free still took it
    EXPECT_EQ(Reply.result_int(), 503u) << Reply.body();
    EXPECT_EQ(Reply[boost::beast::http::field::retry_after], "1");
    Refused = Reply.result_int();
  }
  ASSERT_EQ(Refused, 503u) << "a full disk took every batch";
  const HttpReply Health = HttpGet(Instance.Port(), "/healthz");
  EXPECT_EQ(Health.result_int(), 503u) << Health.body();

  std::filesystem::remove(Filler);
  EXPECT_EQ(AwaitStatus(Instance.Port(), "/healthz", 503, std::chrono::seconds(1)).result_int(), 503u)
      << "still unhealthy until a write goes through";
  unsigned Back = 0;
  for (int Attempt = 0; Attempt < 100 && Back != 200; ++Attempt) {
    Back = Batch(1000).result_int();
    if (Back != 200) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(Back, 200u);
  EXPECT_EQ(HttpGet(Instance.Port(), "/healthz").result_int(), 200u);
  const std::vector<std::string> Again = ReplyLines(Batch(0).body());
  EXPECT_EQ(Again, ReplyLines(First.body())) << "the links answered before the disk filled are kept";
  EXPECT_EQ(Instance.Stop(), 0);
}
