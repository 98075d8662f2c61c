// Slow and hostile clients against the real program: they are cut off or refused, and the
// service keeps answering everyone else and stores nothing half-sent.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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
