// The service's shared capacity against the real program: uploads beyond the body budget, clients
// at the connection caps, and a small batch beside another client's big one. Whoever is turned
// away is told so at once, others are served meanwhile, and nothing stored is lost.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OpsScenarios.h"
#include "ServiceTestSupport.h"

namespace {

using namespace std::chrono_literals;

// The head of a bulk request whose body of Length bytes follows; with Continue, the client waits
// for the service's "100 Continue" before it sends the body.
std::string BulkHead(size_t Length, bool Continue = false) {
  return std::string("POST ") + AddAllTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(Length) + "\r\n" +
         (Continue ? "Expect: 100-continue\r\n" : "") + "\r\n";
}

// Count addresses of their own under Prefix ("http://PREFIX.example/N").
std::vector<std::string> Addresses(const std::string& Prefix, size_t Count) {
  std::vector<std::string> Out;
  Out.reserve(Count);
  for (size_t I = 0; I < Count; ++I) Out.push_back("http://" + Prefix + ".example/" + std::to_string(I));
  return Out;
}

// A bulk request under way: its head is in and the service has said "100 Continue", so it holds
// its connection (busy, not idle) and its share of the body budget until Finish sends the body.
class UploadUnderWay {
public:
  UploadUnderWay(int Port, const std::vector<std::string>& Lines, const char* From = nullptr)
      : Client(Port, From), Body(BulkBody(Lines)) {
    Client.Send(BulkHead(Body.size(), true));
    const std::optional<HttpReply> Interim = Client.Read(10s);
    Started = Interim && Interim->result_int() == 100;
  }
  std::optional<HttpReply> Finish() {
    Client.Send(Body);
    return Client.Read();
  }
  HttpTestClient Client;
  std::string Body;
  bool Started = false;
};

// CPU seconds (user and system) that process Pid has used so far.
double CpuSeconds(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  std::istringstream Fields(Text.substr(Text.rfind(')') + 2));  // after the command's name
  std::string Field;
  double Ticks = 0;
  for (int Index = 3; Fields >> Field && Index <= 15; ++Index)
    if (Index >= 14) Ticks += std::stod(Field);  // utime and stime
  return Ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t LinkCount(int Port) { return std::stoul(HttpGet(Port, "/index.php?m=api&a=count").body()); }

// Beyond the budget for bodies being read, an upload gets 503 with Retry-After from its head;
// within it, others go on, and once the budget is free again the refused upload goes through.
TEST(ServiceCapacityTest, UploadBeyondTheBodyBudgetGets503AndLosesNothing) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  Service.Start({"--rate-limit", "0", "--body-memory", "1"});
  const HttpReply Kept = HttpPost(Service.Port(), AddAllTarget, BulkBody({"http://kept.example/"}));
  ASSERT_EQ(Kept.result_int(), 200u);

  // About 0.8 MiB of the 1 MiB held by an upload whose body has not come yet.
  UploadUnderWay Large(Service.Port(), Addresses("large", 20000));
  ASSERT_TRUE(Large.Started);
  ASSERT_GT(Large.Body.size(), 700'000u);
  ASSERT_LT(Large.Body.size(), 1'000'000u);

  const std::string Second = BulkBody(Addresses("second", 10000));  // about 0.4 MiB: too much now
  ASSERT_GT(Second.size(), (1u << 20) - Large.Body.size());
  HttpTestClient Refused(Service.Port());
  Refused.Send(BulkHead(Second.size()));  // the body is not even sent: the head decides
  const std::optional<HttpReply> Busy = Refused.Read(10s);
  ASSERT_TRUE(Busy);
  EXPECT_EQ(Busy->result_int(), 503u);
  EXPECT_EQ((*Busy)[boost::beast::http::field::retry_after], "1");
  EXPECT_TRUE(Refused.ClosedWithin(10s));
  // The JSON API says the same as JSON, with or without a key to look up first.
  const std::string Key = Admin(Service.DbPath(), {"keys", "create", "uploader"});
  for (const std::string& Authorization : {std::string(), "Authorization: Bearer " + Key.substr(0, Key.find_first_of("\r\n")) + "\r\n"}) {
    HttpTestClient Json(Service.Port());
    Json.Send("POST /api/v1/links HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + Authorization +
              "Content-Length: " + std::to_string(Second.size()) + "\r\n\r\n");
    const std::optional<HttpReply> JsonBusy = Json.Read(10s);
    ASSERT_TRUE(JsonBusy) << Authorization;
    EXPECT_EQ(JsonBusy->result_int(), 503u) << JsonBusy->body();
    EXPECT_EQ((*JsonBusy)[boost::beast::http::field::retry_after], "1");
    EXPECT_EQ((*JsonBusy)[boost::beast::http::field::content_type].substr(0, 16), "application/json");
    const nlohmann::json Error = nlohmann::json::parse(JsonBusy->body(), nullptr, false);
    ASSERT_TRUE(Error.is_object()) << JsonBusy->body();
    EXPECT_EQ(Error.value("error", ""), "unavailable");
    EXPECT_NE(Error.value("message", "").find("uploads"), std::string::npos) << JsonBusy->body();
    EXPECT_TRUE(Json.ClosedWithin(10s));
  }

  // What fits in the rest of the budget is served meanwhile.
  EXPECT_EQ(HttpPost(Service.Port(), AddAllTarget, BulkBody({"http://small.example/"})).result_int(), 200u);

  const std::optional<HttpReply> LargeDone = Large.Finish();
  ASSERT_TRUE(LargeDone);
  EXPECT_EQ(LargeDone->result_int(), 200u);
  EXPECT_EQ(ReplyLines(LargeDone->body()).size(), 20000u);
  // The budget is given back: the refused upload goes through when tried again.
  EXPECT_EQ(HttpPost(Service.Port(), AddAllTarget, Second).result_int(), 200u);

  // A body that could never fit in the budget is too large, not a reason to try again; a chunked
  // body, whose length is not told, is held to what fits.
  HttpTestClient Oversize(Service.Port());
  Oversize.Send(BulkHead(2u << 20));
  const std::optional<HttpReply> TooLarge = Oversize.Read(10s);
  ASSERT_TRUE(TooLarge);
  EXPECT_EQ(TooLarge->result_int(), 413u);
  HttpTestClient JsonOversize(Service.Port());
  JsonOversize.Send("POST /api/v1/links HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(2u << 20) + "\r\n\r\n");
  const std::optional<HttpReply> JsonTooLarge = JsonOversize.Read(10s);
  ASSERT_TRUE(JsonTooLarge);
  EXPECT_EQ(JsonTooLarge->result_int(), 413u);
  EXPECT_EQ(nlohmann::json::parse(JsonTooLarge->body(), nullptr, false).value("error", ""), "too-large") << JsonTooLarge->body();
  const std::string Chunk = BulkBody({"http://chunked.example/"});
  char Size[16];
  std::snprintf(Size, sizeof Size, "%zx", Chunk.size());
  HttpTestClient Chunked(Service.Port());
  Chunked.Send(std::string("POST ") + AddAllTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
               Size + "\r\n" + Chunk + "\r\n0\r\n\r\n");
  const std::optional<HttpReply> ChunkedDone = Chunked.Read(10s);
  ASSERT_TRUE(ChunkedDone);
  EXPECT_EQ(ChunkedDone->result_int(), 200u);

  EXPECT_EQ(LinkCount(Service.Port()), 1u + 20000u + 1u + 10000u + 1u);
  const HttpReply Again = HttpPost(Service.Port(), AddAllTarget, BulkBody({"http://kept.example/"}));
  EXPECT_EQ(Again.body(), Kept.body()) << "the link stored before keeps its code";
}

// At --connections-per-client a new connection of the client takes the place of its connection
// idle longest, and is served; connections busy with a request are never closed for it, and when
// all of the client's are busy the new one is closed instead.
TEST(ServiceCapacityTest, ClientAtItsCapReplacesItsOldestIdleConnection) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  Service.Start({"--rate-limit", "0", "--connections-per-client", "4"});

  const char* Client = "127.0.0.2";
  UploadUnderWay Busy(Service.Port(), {"http://busy.example/"}, Client);  // the oldest, but not idle
  ASSERT_TRUE(Busy.Started);
  std::vector<std::unique_ptr<HttpTestClient>> Idle;  // in the order they connect
  for (int I = 0; I < 3; ++I) Idle.push_back(std::make_unique<HttpTestClient>(Service.Port(), Client));

  HttpTestClient Newest(Service.Port(), Client);
  Newest.Send("GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::optional<HttpReply> Served = Newest.Read(10s);
  ASSERT_TRUE(Served);
  EXPECT_EQ(Served->result_int(), 200u);
  EXPECT_TRUE(Idle[0]->ClosedWithin(10s)) << "the client's connection idle longest makes room";
  EXPECT_FALSE(Idle[1]->ClosedWithin(300ms));
  EXPECT_FALSE(Idle[2]->ClosedWithin(300ms));
  const std::optional<HttpReply> BusyDone = Busy.Finish();
  ASSERT_TRUE(BusyDone) << "the busy connection was kept";
  EXPECT_EQ(BusyDone->result_int(), 200u);

  // Every connection of a client busy: a new one is closed, and the busy ones go on.
  const char* Busier = "127.0.0.3";
  std::vector<std::unique_ptr<UploadUnderWay>> AllBusy;
  for (int I = 0; I < 4; ++I) {
    AllBusy.push_back(std::make_unique<UploadUnderWay>(Service.Port(), Addresses("all-busy-" + std::to_string(I), 1), Busier));
    ASSERT_TRUE(AllBusy.back()->Started) << I;
  }
  HttpTestClient TooMany(Service.Port(), Busier);
  TooMany.Send("GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(TooMany.ClosedWithin(10s));
  for (auto& Upload : AllBusy) {
    const std::optional<HttpReply> Done = Upload->Finish();
    ASSERT_TRUE(Done);
    EXPECT_EQ(Done->result_int(), 200u);
  }
}

// With few descriptors the connection cap is derived from them (128 leave room for 64). One host
// opening three times as many idle connections keeps the service accepting: the connections idle
// longest are closed, the newest stay, another client is served, and accept never fails.
TEST(ServiceCapacityTest, AtTheConnectionCapTheOldestIdleConnectionsMakeRoom) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  Service.LimitDescriptors(128);
  Service.Start({"--rate-limit", "0", "--connections-per-client", "1000"});
  ASSERT_NE(Service.Log().find("up to 64 connections"), std::string::npos) << Service.Log();

  std::vector<std::unique_ptr<HttpTestClient>> Sockets;
  for (int I = 0; I < 192; ++I) Sockets.push_back(std::make_unique<HttpTestClient>(Service.Port()));
  HttpTestClient Other(Service.Port(), "127.0.0.2");
  Other.Send("GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::optional<HttpReply> Reply = Other.Read(10s);
  ASSERT_TRUE(Reply);
  EXPECT_EQ(Reply->result_int(), 200u);

  for (int I = 0; I < 100; ++I) EXPECT_TRUE(Sockets[I]->ClosedWithin(10s)) << "socket " << I;
  for (int I = 160; I < 192; ++I) EXPECT_FALSE(Sockets[I]->ClosedWithin(50ms)) << "socket " << I;
  EXPECT_EQ(Service.Log().find("accept:"), std::string::npos) << Service.Log();
}

// Another client's batch of 100,000 addresses is written in slices, each in its own turn: a batch
// of one address sent once the big one is being written is answered before it.
TEST(ServiceCapacityTest, SmallBatchIsNotHeldBehindAnotherClientsBigOne) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  Service.Start({"--rate-limit", "0"});

  // The small batch is sent but for its last byte beforehand, so that it is complete at once.
  const std::string Small = BulkBody({"http://small-beside-big.example/"});
  HttpTestClient SmallClient(Service.Port(), "127.0.0.2");
  SmallClient.Send(BulkHead(Small.size()) + Small.substr(0, Small.size() - 1));

  const std::string Big = BulkBody(Addresses("big", 100000));
  // The big batch is one transaction while nobody waits, so nothing of it shows before it is
  // through: the service's CPU time tells when it is being written. Reading and checking 100,000
  // addresses takes less than half of what the whole batch takes, storing them more; the whole is
  // measured first on another instance of the service, in the same build and on the same machine.
  const double BatchCpu = [&] {
    ServiceProcess Other(SHORTLINK_SERVICE_PATH);
    Other.Start({"--rate-limit", "0"});
    HttpTestClient Client(Other.Port());
    const double Before = CpuSeconds(Other.ProcessId());
    Client.Send(BulkHead(Big.size()) + Big);
    const std::optional<HttpReply> Reply = Client.Read(120s);
    EXPECT_TRUE(Reply && Reply->result_int() == 200u);
    return CpuSeconds(Other.ProcessId()) - Before;
  }();
  HttpTestClient BigClient(Service.Port());
  const double CpuBefore = CpuSeconds(Service.ProcessId());
  BigClient.Send(BulkHead(Big.size()) + Big);
  const auto Deadline = std::chrono::steady_clock::now() + 120s;
  while (CpuSeconds(Service.ProcessId()) < CpuBefore + BatchCpu / 2 && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_FALSE(BigClient.HasBytes()) << "the big batch was answered before the small one was sent";

  const auto Sent = std::chrono::steady_clock::now();
  SmallClient.Send(Small.substr(Small.size() - 1));
  const std::optional<HttpReply> SmallReply = SmallClient.Read(60s);
  const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Sent);
  ASSERT_TRUE(SmallReply);
  EXPECT_EQ(SmallReply->result_int(), 200u);
  const size_t Stored = LinkCount(Service.Port());
  std::cout << "small batch answered " << Took.count() << " ms after it was complete, with " << Stored - 1
            << " of the big batch's 100000 stored before it\n";
  EXPECT_LT(Stored, 100001u) << "the small batch waited for all of the big one";
  EXPECT_FALSE(BigClient.HasBytes()) << "the big batch was answered first";
  const std::optional<HttpReply> BigReply = BigClient.Read(120s);
  ASSERT_TRUE(BigReply);
  EXPECT_EQ(BigReply->result_int(), 200u);
  EXPECT_EQ(ReplyLines(BigReply->body()).size(), 100000u);
  EXPECT_EQ(LinkCount(Service.Port()), 100001u);
}

}  // namespace
