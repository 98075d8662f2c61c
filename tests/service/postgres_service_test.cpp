// Several shortlink-service instances on one PostgreSQL database, end to end through HTTP: they
// behave as one service, and a restart of the database costs 503s for a moment but no restart of
// the instances and nothing that was answered.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <span>
#include <thread>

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
  std::vector<std::string> Sent[2];
  std::vector<std::string> Links[2];
  std::atomic<int> Ready{0};
  auto Send = [&](int Side) {
    std::vector<std::vector<std::string>> Bodies;
    for (int Batch = 0; Batch < Batches; ++Batch) {
      std::vector<std::string> Lines;
      for (int I = 0; I < Own + Shared; ++I) {
        const int Number = Batch * (Own + Shared) + I;
        Lines.push_back(I % 5 == 0 ? "https://shared.example/" + std::to_string(Number)
                                   : "https://only" + std::to_string(Side) + ".example/" + std::to_string(Number));
      }
      Sent[Side].insert(Sent[Side].end(), Lines.begin(), Lines.end());
      Bodies.push_back(std::move(Lines));
    }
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
      ASSERT_EQ(Links[Side][I].rfind(Instances[Side].Url("/"), 0), 0u) << Links[Side][I];
      const auto [Entry, New] = CodeOfAddress.emplace(Sent[Side][I], CodeOf(Links[Side][I]));
      if (!New) {
        EXPECT_EQ(Entry->second, CodeOf(Links[Side][I])) << "two codes for " << Sent[Side][I];
      }
    }
  }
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
      ++Visits[Targets[I].substr(1)];
    }
  }
  // A few codes many times, through both instances in turn.
  for (int Round = 0; Round < 6; ++Round) {
    std::vector<std::string> Targets;
    for (size_t I = 0; I < 50; ++I) Targets.push_back("/" + CodeOfAddress[Sent[0][I]]);
    for (const HttpReply& Reply : GetAll(Instances[Round % 2].Port(), Targets)) EXPECT_EQ(Reply.result_int(), 302u);
    for (const std::string& Target : Targets) ++Visits[Target.substr(1)];
  }

  // After clean stops every visit is stored, from both instances, added up.
  for (ServiceProcess& Instance : Instances) EXPECT_EQ(Instance.Stop(), 0);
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
  int64_t Redirects = 0;
  std::vector<std::string> Unexpected;
  std::thread Client([&] {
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
      const HttpReply Redirect = HttpGet(Instance.Port(), "/" + CodeOf(Links[0]));
      if (Redirect.result_int() == 302)
        ++Redirects;
      else if (Redirect.result_int() != 503)
        Unexpected.push_back("GET: " + std::to_string(Redirect.result_int()));
    }
  });
  auto WaitFor = [](const std::function<bool()>& Condition) {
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
    EXPECT_NE(Said.find("schema version 7, newer than version 4"), std::string::npos) << Said;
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
  SharedPostgres().Resume();
  EXPECT_EQ(Away.result_int(), 503u) << Away.body();
  EXPECT_NE(HttpGet(Instance.Port(), "/metrics").body().find("\nshortlink_store_errors_total 1\n"), std::string::npos);
  EXPECT_EQ(AwaitStatus(Instance.Port(), "/healthz", 200, std::chrono::seconds(20)).result_int(), 200u);
}
