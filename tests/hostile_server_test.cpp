// Every download kind against servers that never end, never answer, drip, bomb or flood, over plain
// HTTP and over TLS: each download fails within its limits, holds no more than about its body limit,
// and leaves the toolkit usable for the next download.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TMyHTMLTestAccess.h"
#include "web/http/IdHTTPStandins.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class TKind { RequestObjectText, RequestObjectInflating, RequestObjectStream, StreamClientText, StreamClientStream };

const TKind AllKinds[] = {TKind::RequestObjectText, TKind::RequestObjectInflating, TKind::RequestObjectStream,
                          TKind::StreamClientText, TKind::StreamClientStream};

const char* KindName(TKind Kind) {
  switch (Kind) {
    case TKind::RequestObjectText: return "request-object text";
    case TKind::RequestObjectInflating: return "request-object text with decompressor";
    case TKind::RequestObjectStream: return "request-object stream";
    case TKind::StreamClientText: return "stream-client text";
    case TKind::StreamClientStream: return "stream-client stream";
  }
  return "";
}

// What one download gave: success, and the text or the stream's bytes.
struct TOutcome {
  bool Ok = false;
  std::string Bytes;
};

TOutcome Download(TMyHTML& Html, TKind Kind, const std::u16string& Url, TStream* Into = nullptr) {
  TIdCompressorZLib ZLib;
  TMemoryStream Own;
  TStream* Stream = Into != nullptr ? Into : &Own;
  TOutcome Result;
  switch (Kind) {
    case TKind::RequestObjectText:
    case TKind::RequestObjectInflating: {
      const std::u16string Text = Html.GetWebCode(Url, u"", u"", nullptr, false, nullptr, nullptr,
                                                  Kind == TKind::RequestObjectInflating ? &ZLib : nullptr, u"");
      return {!Text.empty(), WideToUtf8(Text)};
    }
    case TKind::StreamClientText: {
      const std::u16string Text = Html.GetWebCode(Url, u"", u"", nullptr, false, u"");
      return {!Text.empty(), WideToUtf8(Text)};
    }
    case TKind::RequestObjectStream:
      Result.Ok = Html.GetWebCode(Url, u"", u"", Stream, nullptr, nullptr, nullptr, nullptr, u"");
      break;
    case TKind::StreamClientStream:
      Result.Ok = Html.GetWebCode(Url, u"", u"", Stream, nullptr, u"");
      break;
  }
  if (auto* Memory = dynamic_cast<TMemoryStream*>(Stream)) Result.Bytes = Memory->Data();
  return Result;
}

// The process's peak resident memory so far, in bytes.
int64_t PeakMemory() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return static_cast<int64_t>(Usage.ru_maxrss) * 1024;
}

constexpr int64_t BodyLimit = 1 << 20;

// A toolkit with short limits, so that each hostile row ends in well under a second or two, and a
// server over plain HTTP or, with the parameter true, over TLS (the toolkit trusting its authority and
// its stream client speaking TLS).
class HostileServer : public ::testing::TestWithParam<bool> {
protected:
  HostileServer() : Server(GetParam()) {
    TTlsSettings Tls;
    Tls.Enabled = true;
    Tls.Certificates.CAFile = TTestCertificates::Get().CaFile;
    if (GetParam()) MyHTML.SetTls(Tls);
    MyHTML.Limits.MaxBodySize = BodyLimit;
    MyHTML.Limits.StallTimeoutMs = 300;
    MyHTML.Limits.HeadTimeoutMs = 800;
    TMyHTMLTestAccess::HttpCli(MyHTML).Limits.StallTimeoutMs = 300;
    Server.Script("/fine", ScriptedReply::Ok("fine"));
  }

  // Time limits that only guard against a hang, for sound downloads: on a loaded machine a handshake
  // or a thread of the server may wait for longer than the hostile rows' limits.
  void UseGuardTimeLimits() {
    MyHTML.Limits.StallTimeoutMs = MyHTML.Limits.HeadTimeoutMs = 10000;
    TMyHTMLTestAccess::HttpCli(MyHTML).Limits.StallTimeoutMs = 10000;
  }

  // A download from a sound target of Server with the same toolkit, under the guard time limits; the
  // short ones are back for what comes next.
  TOutcome DownloadSound(TKind Kind, const std::string& Target, TStream* Into = nullptr) {
    const THttpLimits Short = MyHTML.Limits;
    const int32_t ShortStreamClientStall = TMyHTMLTestAccess::HttpCli(MyHTML).Limits.StallTimeoutMs;
    UseGuardTimeLimits();
    TOutcome Outcome = Download(MyHTML, Kind, Server.Url16(Target), Into);
    MyHTML.Limits = Short;
    TMyHTMLTestAccess::HttpCli(MyHTML).Limits.StallTimeoutMs = ShortStreamClientStall;
    return Outcome;
  }

  ScriptedHttpServer Server;
  TMyHTML MyHTML;
};

// Each behaviour fails for every kind, in bounded time and memory; the same toolkit then downloads a
// sound page with the same kind.
INSTANTIATE_TEST_SUITE_P(Transport, HostileServer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Tls" : "Plain"; });

TEST_P(HostileServer, EveryKindFailsAndStaysUsable) {
  struct Row {
    const char* Name;
    std::function<ScriptedReply()> Reply;
  };
  const Row Rows[] = {
      {"endless body", [] { return ScriptedReply::EndlessBody(); }},
      {"silence", [] { return ScriptedReply::Silent(); }},
      // the header block arrives byte by byte, then the connection closes inside it
      {"drip in the header block, then close",
       [] { return ScriptedReply::Drip("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-A: 1\r\n", 10).ThenClose(); }},
      // a header line every 50 ms: never silent for the stall limit, never a complete header block
      {"header block dripped without end", [] { return ScriptedReply::DripHeadForever(50); }},
      {"gzip bomb", [] { return ScriptedReply::ZeroBomb("gzip"); }},
      {"deflate bomb", [] { return ScriptedReply::ZeroBomb("deflate"); }},
      {"header block without end", [] { return ScriptedReply::EndlessHead(); }},
  };
  const int64_t MemoryBefore = PeakMemory();
  int Index = 0;
  for (const Row& R : Rows) {
    for (TKind Kind : AllKinds) {
      SCOPED_TRACE(std::string(R.Name) + " / " + KindName(Kind));
      const std::string Target = "/hostile" + std::to_string(++Index);
      Server.Script(Target, R.Reply());
      const auto Start = Clock::now();
      const TOutcome Outcome = Download(MyHTML, Kind, Server.Url16(Target));
      EXPECT_FALSE(Outcome.Ok);
      EXPECT_LT(Clock::now() - Start, std::chrono::seconds(15));  // the servers never end on their own
      EXPECT_LE(static_cast<int64_t>(Outcome.Bytes.size()), BodyLimit);
      EXPECT_EQ(DownloadSound(Kind, "/fine").Bytes, "fine");
    }
  }
  // Each download held at most about its limit (what was counted) and its buffers. Under
  // AddressSanitizer freed memory waits in its quarantine, so the peak says nothing there.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(PeakMemory() - MemoryBefore, 64 * BodyLimit);
#else
  (void)MemoryBefore;
#endif
}

// A body of exactly the limit passes, one byte more fails, whether received or inflated; 0 means no
// limit. The stream keeps what was written before the limit stopped the download.
TEST_P(HostileServer, BodyLimit) {
  UseGuardTimeLimits();  // sizes are checked here, not time
  const std::string AtLimit(BodyLimit, 'a'), Over(BodyLimit + 1, 'a');
  Server.Script("/at", ScriptedReply::Ok(AtLimit));
  Server.Script("/over", ScriptedReply::Ok(Over));
  Server.Script("/gzip-at", ScriptedReply::Gzip(AtLimit));
  Server.Script("/gzip-over", ScriptedReply::Gzip(Over));  // about 1 KB on the wire
  for (TKind Kind : AllKinds) {
    SCOPED_TRACE(KindName(Kind));
    MyHTML.Limits.MaxBodySize = BodyLimit;
    EXPECT_TRUE(Download(MyHTML, Kind, Server.Url16("/at")).Ok);
    const TOutcome Over1 = Download(MyHTML, Kind, Server.Url16("/over"));
    EXPECT_FALSE(Over1.Ok);
    EXPECT_LE(static_cast<int64_t>(Over1.Bytes.size()), BodyLimit);
    MyHTML.Limits.MaxBodySize = 0;
    EXPECT_TRUE(Download(MyHTML, Kind, Server.Url16("/over")).Ok);
  }
  TIdCompressorZLib ZLib;
  MyHTML.Limits.MaxBodySize = BodyLimit;
  EXPECT_EQ(MyHTML.GetWebCode(Server.Url16("/gzip-at"), u"", u"", nullptr, false, nullptr, nullptr, &ZLib, u"").size(),
            AtLimit.size());
  EXPECT_EQ(MyHTML.GetWebCode(Server.Url16("/gzip-over"), u"", u"", nullptr, true, nullptr, nullptr, &ZLib, u""),
            u"\r\n");
  TMemoryStream Stream;
  EXPECT_FALSE(MyHTML.GetWebCode(Server.Url16("/gzip-over"), u"", u"", &Stream, nullptr, nullptr, nullptr, &ZLib, u""));
  EXPECT_EQ(Stream.Size(), BodyLimit - BodyLimit % (64 * 1024));  // inflated pieces up to the limit
  MyHTML.Limits.MaxBodySize = 0;
  EXPECT_TRUE(MyHTML.GetWebCode(Server.Url16("/gzip-over"), u"", u"", &Stream, nullptr, nullptr, nullptr, &ZLib, u""));
  EXPECT_EQ(Stream.Data(), Over);
}

TEST(HostileServerDefaults, LimitsOfANewToolkit) {
  TMyHTML MyHTML;
  EXPECT_EQ(MyHTML.Limits.MaxBodySize, 64 * 1024 * 1024);
  EXPECT_EQ(MyHTML.Limits.ConnectTimeoutMs, 30000);
  EXPECT_EQ(MyHTML.Limits.StallTimeoutMs, 60000);
  EXPECT_EQ(MyHTML.Limits.HeadTimeoutMs, 60000);
  EXPECT_EQ(TMyHTMLTestAccess::HttpCli(MyHTML).Limits.StallTimeoutMs, 30000);
}

// A caller's stream that throws on its first write, then takes bytes.
class TThrowOnceStream : public TMemoryStream {
public:
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (!Thrown) {
      Thrown = true;
      throw std::runtime_error("the disk is full");
    }
    return TMemoryStream::Write(Buffer, Count);
  }
  bool Thrown = false;
};

// The exception stays out of libcurl: the download fails, and the next one on the same toolkit (the
// same stream client) goes out and succeeds.
TEST_P(HostileServer, AStreamThatThrowsFailsItsDownloadOnly) {
  Server.Script("/page", ScriptedReply::Ok("page"));
  for (TKind Kind : {TKind::RequestObjectStream, TKind::StreamClientStream}) {
    SCOPED_TRACE(KindName(Kind));
    TThrowOnceStream Stream;
    EXPECT_FALSE(Download(MyHTML, Kind, Server.Url16("/page"), &Stream).Ok);
    EXPECT_TRUE(Stream.Thrown);
    const TOutcome Next = DownloadSound(Kind, "/page", &Stream);
    EXPECT_TRUE(Next.Ok);
    EXPECT_EQ(Next.Bytes, "page");
    EXPECT_EQ(DownloadSound(TKind::StreamClientText, "/fine").Bytes, "fine");
  }
}

// An idle hook that throws ends its download the same way.
TEST_P(HostileServer, AnIdleHookThatThrowsFailsItsDownloadOnly) {
  Server.Script("/slow", ScriptedReply::Ok("slow").PauseFirst(200));
  MyHTML.SetIdleHook([] { throw std::runtime_error("window gone"); });
  EXPECT_FALSE(Download(MyHTML, TKind::RequestObjectText, Server.Url16("/slow")).Ok);
  MyHTML.SetIdleHook(nullptr);
  EXPECT_EQ(DownloadSound(TKind::RequestObjectText, "/slow").Bytes, "slow");
}

// A listening socket whose queue is full: the kernel drops further connection attempts, so a
// connect waits until the client gives up.
class TFullBacklog {
public:
  TFullBacklog() {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        listen(Listener, 0) != 0 || getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    Port = ntohs(Address.sin_port);
    for (int I = 0; I < 4; ++I) {  // fill the queue; the later ones hang in SYN-SENT, which is fine
      const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
      Fillers.push_back(Fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~TFullBacklog() {
    for (int Fd : Fillers) close(Fd);
    close(Listener);
  }
  std::u16string Url() const { return AnsiBytesToWide("http://127.0.0.1:" + std::to_string(Port) + "/"); }

private:
  int Listener = -1;
  uint16_t Port = 0;
  std::vector<int> Fillers;
};

TEST(HostileServerConnect, ConnectingTakesAtMostTheConnectLimit) {
  TFullBacklog Backlog;
  TMyHTML MyHTML;
  MyHTML.Limits.ConnectTimeoutMs = 300;
  MyHTML.Limits.StallTimeoutMs = 0;  // only the connect limit can end it
  MyHTML.Limits.HeadTimeoutMs = 0;
  const auto Start = Clock::now();
  EXPECT_FALSE(Download(MyHTML, TKind::RequestObjectText, Backlog.Url()).Ok);
  EXPECT_LT(Clock::now() - Start, std::chrono::seconds(5));
}

}  // namespace
