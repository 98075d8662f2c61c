// Slow and hostile clients against the real program: they are cut off or refused, and the
// service keeps answering everyone else and stores nothing half-sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"

namespace {

using namespace std::chrono_literals;

class HostileClientTest : public ::testing::Test {
protected:
  // Short time-outs, so that the tests need not wait the real 30 s and 60 s.
  void SetUp() override { Service.Start({"--rate-limit", "0", "--head-timeout-ms", "400", "--idle-timeout-ms", "400"}); }

  bool StillServes() { return HttpGet(Service.Port(), "/tj.html").result_int() == 200; }
  std::string LinkCount() { return HttpGet(Service.Port(), "/index.php?m=api&a=count").body(); }

  ServiceProcess Service{SHORTLINK_SERVICE_PATH};
};

TEST_F(HostileClientTest, UnfinishedHeadAndIdleKeepAliveAreClosed) {
  HttpTestClient Slow(Service.Port());
  Slow.Send("GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // the blank line never comes
  EXPECT_TRUE(Slow.ClosedWithin(10s));

  HttpTestClient Idle(Service.Port());
  Idle.Send("GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(Idle.Read());
  EXPECT_TRUE(Idle.ClosedWithin(10s));
}

// The time-outs are not early: a kept-alive connection that asks again within its idle time
// (400 ms here), and a head that takes part of its time to come, are served.
TEST_F(HostileClientTest, ConnectionsWithinTheirTimeOutsAreServed) {
  HttpTestClient Client(Service.Port());
  for (int I = 0; I < 4; ++I) {
    ASSERT_TRUE(Client.Send("GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(Client.Send("\r\n"));
    const std::optional<HttpReply> Reply = Client.Read(10s);
    ASSERT_TRUE(Reply) << "request " << I;
    EXPECT_EQ(Reply->result_int(), 200u);
    std::this_thread::sleep_for(250ms);
  }
}

TEST_F(HostileClientTest, DrippingConnectionsDoNotHoldUpAnAnswer) {
  Service.Stop();
  // The real time-outs, and room for all of them from one address: the drippers stay connected.
  Service.Start({"--rate-limit", "0", "--connections-per-client", "1000"});
  std::vector<std::unique_ptr<HttpTestClient>> Drippers;
  const std::string Head = "GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int I = 0; I < 500; ++I) {
    Drippers.push_back(std::make_unique<HttpTestClient>(Service.Port()));
    Drippers.back()->Send(Head.substr(0, 1));
  }
  for (size_t Byte = 1; Byte < 4; ++Byte) {
    for (auto& Dripper : Drippers) Dripper->Send(Head.substr(Byte, 1));
    const auto Start = std::chrono::steady_clock::now();
    const HttpReply Reply = HttpGet(Service.Port(), "/tj.html");
    const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    EXPECT_EQ(Reply.result_int(), 200u);
    std::cout << "answer beside 500 dripping connections: " << Took.count() << " ms\n";
  }
}

TEST_F(HostileClientTest, OversizeLinesAndGarbageGetA4xxOrAClose) {
  struct Case {
    const char* What;
    std::string Bytes;
    unsigned Status;  // 0: a close without an answer is fine too
  } Cases[] = {
      {"request line over 8 KB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414},
      {"header line over 64 KB", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n", 431},
      {"TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(100, '\x07') + "\r\n\r\n", 400},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"binary zeros", std::string(64, '\0'), 0},
      {"bad Content-Length", "POST /index.php?m=api&a=addall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n", 400},
  };
  for (const Case& Row : Cases) {
    SCOPED_TRACE(Row.What);
    HttpTestClient Client(Service.Port());
    Client.Send(Row.Bytes);
    const std::optional<HttpReply> Reply = Client.Read(10s);
    if (Reply) {
      EXPECT_EQ(Reply->result_int(), Row.Status ? Row.Status : 400u);
      EXPECT_TRUE(Client.ClosedWithin(10s));
    } else {
      EXPECT_EQ(Row.Status, 0u) << "no answer";
    }
    EXPECT_TRUE(StillServes());
  }
}

TEST_F(HostileClientTest, PipelinedRequestsAreAnsweredInOrder) {
  const std::string Body = BulkBody({"http://pipe.example/"});
  HttpTestClient Client(Service.Port());
  Client.Send("GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
              "POST /index.php?m=api&a=addall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(Body.size()) +
              "\r\n\r\n" + Body +
              "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
              "GET /index.php?m=api&a=count HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::vector<std::optional<HttpReply>> Replies;
  for (int I = 0; I < 4; ++I) Replies.push_back(Client.Read());
  for (const auto& Reply : Replies) ASSERT_TRUE(Reply);
  EXPECT_EQ(Replies[0]->body(), "<html><head><title>1.0</title></head></html>");
  EXPECT_EQ(Replies[1]->body().rfind(Service.Url("/"), 0), 0u) << Replies[1]->body();
  EXPECT_EQ(Replies[2]->result_int(), 404u);
  EXPECT_EQ(Replies[3]->body(), "1");
}

// The bytes of pipelined answers as they go out: a HEAD answer is its head alone (with the length
// of the GET answer), a redirect has no body, an HTTP/1.0 request gets an HTTP/1.0 answer and the
// connection ends after it.
TEST_F(HostileClientTest, AnswersAreFramedOnTheWire) {
  const HttpReply Created = HttpPost(Service.Port(), "/index.php?m=api&a=addall", BulkBody({"http://wire.example/page"}));
  ASSERT_EQ(Created.result_int(), 200u);
  const std::string Code = CodeOf(Created.body());
  HttpTestClient Client(Service.Port());
  Client.Send("HEAD /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
              "GET /" + Code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
              "GET /tj.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  const std::optional<std::string> Bytes = Client.ReadUntilClosed();
  ASSERT_TRUE(Bytes) << "the connection stays open after an HTTP/1.0 answer";
  std::vector<std::string> Parts;  // heads, and the last answer's body
  for (size_t From = 0;;) {
    const size_t End = Bytes->find("\r\n\r\n", From);
    if (End == std::string::npos) {
      Parts.push_back(Bytes->substr(From));
      break;
    }
    Parts.push_back(Bytes->substr(From, End + 2 - From));
    From = End + 4;
  }
  ASSERT_EQ(Parts.size(), 4u) << *Bytes;
  EXPECT_EQ(Parts[0].rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Parts[0];
  EXPECT_NE(Parts[0].find("\r\nContent-Length: 44\r\n"), std::string::npos) << Parts[0];
  EXPECT_EQ(Parts[1], "HTTP/1.1 302 Found\r\nLocation: http://wire.example/page\r\nContent-Length: 0\r\n");
  EXPECT_EQ(Parts[2].rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << Parts[2];
  EXPECT_NE(Parts[2].find("\r\nContent-Length: 44\r\n"), std::string::npos) << Parts[2];
  EXPECT_EQ(Parts[3], "<html><head><title>1.0</title></head></html>");
}

// The resident memory of the service, from /proc, in bytes.
size_t ResidentBytes(pid_t Pid) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmRSS:", 0) == 0) return std::stoul(Line.substr(6)) * 1024;
  return 0;
}

// Uploads that will be refused are answered from their heads: a hundred 16 MiB bodies from an
// address outside the creation ranges are never read, so they cost the service nothing like
// their size, and it answers others meanwhile.
TEST_F(HostileClientTest, RefusedUploadsAreAnsweredBeforeTheirBodies) {
  Service.Stop();
  Service.Start({"--rate-limit", "0", "--create-from", "10.0.0.0/8"});
  const std::string Head = "POST /index.php?m=api&a=addall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16777216\r\n\r\n";
  std::vector<std::unique_ptr<HttpTestClient>> Uploads;
  for (int I = 0; I < 100; ++I) {
    Uploads.push_back(std::make_unique<HttpTestClient>(Service.Port()));
    Uploads.back()->Send(Head + "multiurl=" + std::string(60000, 'a'));
  }
  for (auto& Upload : Uploads) {
    const std::optional<HttpReply> Reply = Upload->Read(10s);
    ASSERT_TRUE(Reply);
    EXPECT_EQ(Reply->result_int(), 403u);
  }
  EXPECT_TRUE(StillServes());
  const size_t Resident = ResidentBytes(Service.ProcessId());
  std::cout << "resident memory with 100 refused 16 MiB uploads open: " << Resident / 1024 << " KiB\n";
  EXPECT_LT(Resident, 64u << 20);
  // So are a path that does not exist and a method the route does not take.
  for (const auto& [Target, Status] : {std::pair<std::string, unsigned>{"/nothing", 405}, {"/abcdefg", 405}}) {
    HttpTestClient Client(Service.Port());
    Client.Send("PUT " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16777216\r\n\r\nxyz");
    const std::optional<HttpReply> Reply = Client.Read(10s);
    ASSERT_TRUE(Reply) << Target;
    EXPECT_EQ(Reply->result_int(), Status) << Target;
  }
}

// A Host that is not the service's (the mark of DNS rebinding) gets 421; the service's own pass.
TEST_F(HostileClientTest, ForeignHostGets421) {
  for (const auto& [Host, Status] : {std::pair<std::string, unsigned>{"attacker.example", 421},
                                     {"attacker.example:" + std::to_string(Service.Port()), 421},
                                     {"127.0.0.1:" + std::to_string(Service.Port()), 200},
                                     {"localhost:" + std::to_string(Service.Port()), 200}}) {
    HttpTestClient Client(Service.Port());
    Client.Send("GET /tj.html HTTP/1.1\r\nHost: " + Host + "\r\nConnection: close\r\n\r\n");
    const std::optional<HttpReply> Reply = Client.Read(10s);
    ASSERT_TRUE(Reply) << Host;
    EXPECT_EQ(Reply->result_int(), Status) << Host;
  }
}

// Idle connections from one address stop at its cap, and others are still served.
TEST_F(HostileClientTest, IdleSocketsFromOneAddressLeaveOthersServed) {
  Service.Stop();
  Service.Start({"--rate-limit", "0", "--connections-per-client", "20"});
  std::vector<std::unique_ptr<HttpTestClient>> Idle;
  for (int I = 0; I < 60; ++I) Idle.push_back(std::make_unique<HttpTestClient>(Service.Port()));
  int Closed = 0;
  for (auto& Socket : Idle) Closed += Socket->ClosedWithin(200ms) ? 1 : 0;
  EXPECT_GE(Closed, 40) << "connections beyond the cap of one address are closed";
  HttpTestClient Other(Service.Port(), "127.0.0.2");
  Other.Send("GET /tj.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::optional<HttpReply> Reply = Other.Read(10s);
  ASSERT_TRUE(Reply);
  EXPECT_EQ(Reply->result_int(), 200u);
}

// The database may hold private addresses: under the usual umask the folders the service makes are
// its user's alone, and so are the file and its log.
TEST_F(HostileClientTest, DatabaseIsPrivateWhateverTheUmask) {
  Service.Stop();
  const mode_t Old = umask(022);
  const std::string Folder = Service.Folder() + "/made/here";
  Service.UseDatabase(Folder + "/links.db");
  Service.Start({"--rate-limit", "0"});
  umask(Old);
  ASSERT_EQ(HttpPost(Service.Port(), AddAllTarget, BulkBody({"http://private.example/?token=1"})).result_int(), 200u);
  const auto ModeOf = [](const std::string& Path) {
    struct stat Info {};
    return stat(Path.c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(ModeOf(Service.Folder() + "/made"), 0700u);
  EXPECT_EQ(ModeOf(Folder), 0700u);
  for (const char* File : {"/links.db", "/links.db-wal", "/links.db-shm"}) EXPECT_EQ(ModeOf(Folder + File), 0600u) << File;
}

TEST_F(HostileClientTest, BodyCutOffHalfWayStoresNothing) {
  const std::string Body = BulkBody({"http://half-1.example/", "http://half-2.example/", "http://half-3.example/"});
  const std::string Head = "POST /index.php?m=api&a=addall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(Body.size()) + "\r\n\r\n";
  {
    HttpTestClient Client(Service.Port());
    Client.Send(Head + Body.substr(0, Body.size() / 2));
  }  // closed half way
  HttpTestClient Stalled(Service.Port());
  Stalled.Send(Head + Body.substr(0, Body.size() / 2));
  EXPECT_FALSE(Stalled.Read(1500ms)) << "no answer to half a body";
  EXPECT_EQ(LinkCount(), "0");
  EXPECT_TRUE(StillServes());
}

}  // namespace
