// The service's rules without a socket: which lines are addresses, the form body, address ranges,
// the token bucket, codes and keys, turns of the writers, and the handler's admission of creators.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "SqliteTestDatabase.h"

#include "service/ApiKeys.h"
#include "service/BatchRequest.h"
#include "service/ClientLimits.h"
#include "service/ForwardedClient.h"
#include "service/LinkCodes.h"
#include "service/LinkService.h"
#include "service/LinkViews.h"
#include "service/ServiceHosts.h"
#include "service/WriteTurns.h"

namespace {

// The service as it runs by default: on 127.0.0.1:8517, with short links of that address.
TServiceHosts ServiceAt(const std::string& PublicUrl, const char* Listen = "127.0.0.1") {
  return TServiceHosts(PublicUrl, {{boost::asio::ip::make_address(Listen), 8517}}, {});
}

TEST(AddressAcceptance, Cases) {
  const TServiceHosts Service = ServiceAt("http://127.0.0.1:8517");
  struct Row {
    std::string Line;
    bool Accepted;
  } Rows[] = {
      // http and https in any letter case, with a host
      {"http://example.com", true},
      {"HTTPS://Example.com/a?b#c", true},
      {"https://例子.测试/路径", true},
      {"http://user:pw@example.com:8080/", true},
      {"http://[::1]:9000/x", true},
      {"ftp://example.com/", false},
      {"example.com", false},
      {"http:/example.com", false},
      {"http://", false},
      {"http://:80/", false},
      {"http://user@/x", false},
      // size and bytes
      {"http://e.com/" + std::string(4096 - 13, 'a'), true},
      {"http://e.com/" + std::string(4096 - 12, 'a'), false},
      {"http://e.com/\t", false},
      {"http://e.com/\x7f", false},
      {"http://e.com/\xc2\x85", false},  // C1 control (NEL)
      {"http://e.com/\xff", false},      // not UTF-8
      {"http://e.com/\xc0\xaf", false},  // overlong
      {"http://e.com/\xed\xa0\x80", false},  // a surrogate
      {"http://e.co m/", false},
      // the service itself, however written
      {"http://127.0.0.1:8517/abcdefg", false},
      {"HTTP://127.0.0.1:08517", false},
      {"http://x@127.0.0.1:8517/", false},
      {"http://127.0.0.1:8518/", true},
      {"http://127.0.0.1/", true},
  };
  // Each row alone, then all of them as one batch twice over (the second time every scheme and
  // authority has been judged already).
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Line);
    EXPECT_EQ(TAddressAcceptance(Service)(R.Line), R.Accepted);
  }
  TAddressAcceptance Batch(Service);
  for (int Round = 0; Round < 2; ++Round)
    for (const Row& R : Rows) {
      SCOPED_TRACE(R.Line);
      EXPECT_EQ(Batch(R.Line), R.Accepted);
    }
  // One byte anywhere in the path, wherever it falls among the bytes checked eight at a time.
  const struct {
    char Byte;
    bool Accepted;
  } Bytes[] = {{' ', true}, {'~', true}, {'\x01', false}, {'\x1f', false}, {'\x7f', false}, {'\x80', false}, {'\xff', false}};
  for (size_t At = 13; At < 40; ++At)
    for (const auto& B : Bytes) {
      std::string Line = "http://e.com/" + std::string(27, 'a');
      Line[At] = B.Byte;
      SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(B.Byte)) << " at " << At);
      EXPECT_EQ(TAddressAcceptance(Service)(Line), B.Accepted);
    }
  // Default ports are filled in from the scheme.
  EXPECT_FALSE(TAddressAcceptance(ServiceAt("http://SHORT.example:80"))("http://short.example./x"));
  EXPECT_FALSE(TAddressAcceptance(ServiceAt("https://short.example:443"))("https://short.example/x"));
  EXPECT_TRUE(TAddressAcceptance(ServiceAt("http://short.example"))("https://short.example/x"));
}

TEST(AddressAcceptance, AnAuthorityJudgedOnceStillLetsTheRestOfEachLineDecide) {
  const TServiceHosts Service = ServiceAt("http://short.example");
  TAddressAcceptance Acceptable(Service);
  const struct {
    std::string Line;
    bool Accepted;
  } Batch[] = {
      {"http://example.com/a", true},
      {"http://example.com/\xff", false},  // the same authority, a line that is not UTF-8
      {"http://example.com?q", true},
      {"http://example.com/" + std::string(4096, 'a'), false},
      {"http://short.example/a", false},
      {"http://short.example#b", false},  // the service's own authority, however the line goes on
      {"https://short.example/a", true},  // another scheme: another port
      {"http://short.example@example.com/", true},  // the host is what follows user information
      {"http://x@short.example/", false},
      {"http://short.example:8080/", true},
      {"http://127.0.0.1:8517/a", false},
  };
  for (int Round = 0; Round < 2; ++Round)
    for (const auto& R : Batch) {
      SCOPED_TRACE(R.Line);
      EXPECT_EQ(Acceptable(R.Line), R.Accepted);
    }
}

TEST(FormField, DecodesAndRefusesBrokenEscapes) {
  struct Row {
    std::string Body;
    std::optional<std::string> Value;
  } Rows[] = {
      {"multiurl=a%0Ab&access_type=web", "a\nb"},
      {"access_type=web&multiurl=x+y%2B", "x y+"},
      {"multiurl=", ""},
      {"multiurl", ""},
      {"multiurl=1&multiurl=2", "1"},
      {"access_type=web", std::nullopt},
      {"", std::nullopt},
      {"multiurl=%4", std::nullopt},
      {"multiurl=%zz", std::nullopt},
      {"multiurl=ok&other=%", std::nullopt},
      {"multiurl=%E4%BE%8B", "\xE4\xBE\x8B"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Body);
    EXPECT_EQ(FormField(R.Body, "multiurl"), R.Value);
  }
}

TEST(FormField, NamesTheBadEscapeAndItsPlace) {
  struct Row {
    std::string Body, Named;
  } Rows[] = {
      {"multiurl=%zz", "第 9 字节的百分号转义 \"%zz\" 无效"},
      {"multiurl=ok&other=%4", "第 18 字节的百分号转义 \"%4\" 无效"},
      {"%G0=1", "第 0 字节的百分号转义 \"%G0\" 无效"},
      {"multiurl=a%\n", "第 10 字节的百分号转义 \"%?\" 无效"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Body);
    std::string Error;
    EXPECT_FALSE(FormField(R.Body, "multiurl", &Error));
    EXPECT_EQ(Error, R.Named);
  }
  std::string Error;
  EXPECT_FALSE(FormField("access_type=web", "multiurl", &Error));
  EXPECT_EQ(Error, "") << "a missing field is no bad escape";
}

// Whether an address reaches the service, however its host is written: the service listens on
// 127.0.0.1:8517 and on every address at port 8600, is known as short.example (public URL) and as
// alias.example (an extra name).
TEST(ServiceHosts, AddressesThatReachTheServiceAreKnownInEveryForm) {
  const TServiceHosts Service("http://short.example",
                              {{boost::asio::ip::make_address("127.0.0.1"), 8517}, {boost::asio::ip::make_address("::"), 8600}},
                              {"alias.example"});
  struct Row {
    const char* Address;
    bool Own;
  } Rows[] = {
      {"http://127.0.0.1:8517/abcdefg", true},
      {"http://localhost:8517/", true},
      {"http://LocalHost.:8517/", true},
      {"http://a.b.localhost:8517/", true},
      {"http://127.1:8517/", true},
      {"http://2130706433:8517/", true},
      {"http://0x7f.0.0.1:8517/", true},
      {"http://0x7F000001:8517/", true},
      {"http://0177.0.0.1:8517/", true},
      {"http://017700000001:8517/", true},
      {"http://127.0.0.1.:8517/", true},
      {"http://%31%32%37.0.0.1:8517/", true},
      {"http://%6c%6fcalhost:8517/", true},
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1:8517/", true},  // full-width digits
      {"http://127\xe3\x80\x82" "0.0.1:8517/", true},                          // an ideographic full stop
      {"http://[::ffff:127.0.0.1]:8517/", true},
      {"http://[::ffff:7f00:1]:8517/", true},
      {"http://0:8517/", true},           // the unspecified address reaches loopback
      {"http://0.0.0.0:8517/", true},
      {"http://[::]:8517/", true},
      {"http://user:pw@127.0.0.1:08517/", true},
      {"http://short.example/x", true},
      {"HTTP://SHORT.EXAMPLE:80/x", true},
      {"http://short.example./x", true},
      {"http://sh%6Frt.example/x", true},
      {"http://alias.example/", true},
      {"http://alias.example:8517/", true},
      {"http://127.0.0.2:8600/", true},   // loopback reaches the listener on every address
      {"http://[::1]:8600/", true},
      {"http://localhost:8600/", true},
      // elsewhere
      {"http://127.0.0.2:8517/", false},  // 8517 is served on 127.0.0.1 alone
      {"http://[::1]:8517/", false},
      {"http://127.0.0.1:8518/", false},
      {"http://127.0.0.1/", false},
      {"http://localhost/", false},
      {"https://short.example/x", false},  // the service is plain http on port 80
      {"http://short.example:8080/x", false},
      {"http://short.example.com/x", false},
      {"http://example.com/", false},
      {"http://127.0.0.1.example/", false},
      {"http://1.2.3.256.example/", false},
      {"http://256.0.0.1:8517/", false},   // no address at all (browsers refuse it)
      {"http://4294967296:8517/", false},
      {"http://%zz:8517/", false},
      {"ftp://127.0.0.1:8517/", false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Address);
    EXPECT_EQ(Service.IsServiceAddress(R.Address), R.Own);
    if (R.Own) {
      EXPECT_FALSE(TAddressAcceptance(Service)(R.Address));
    }
  }
}

TEST(ServiceHosts, HostHeadersAndOriginsOfTheService) {
  const TServiceHosts Service("https://short.example", {{boost::asio::ip::make_address("127.0.0.1"), 8517}},
                              {"alias.example:8080"});
  for (const char* Host : {"127.0.0.1:8517", "127.0.0.1", "short.example", "SHORT.example.:443", "alias.example",
                           "localhost:8517", "2130706433:8517", "[::ffff:127.0.0.1]:8517", ""})
    EXPECT_TRUE(Service.IsOwnHostHeader(Host)) << Host;
  for (const char* Host : {"attacker.example", "attacker.example:8517", "127.0.0.2:8517", "[::1]:8517", "short.example.com",
                           "%zz", "a b"})
    EXPECT_FALSE(Service.IsOwnHostHeader(Host)) << Host;

  struct Row {
    const char *Origin, *Host;
    bool Own;
  } Rows[] = {
      {"https://short.example", "short.example", true},
      {"https://SHORT.example:443", "127.0.0.1:8517", true},
      {"https://short.example/page?x", "short.example", true},  // a Referer
      {"http://127.0.0.1:8517", "127.0.0.1:8517", true},
      {"http://localhost:8517", "localhost:8517", true},
      {"http://127.0.0.1:8517", "localhost:8517", false},  // the page came from another origin
      {"http://short.example", "short.example", true},      // plain http to the host it was sent to
      {"http://attacker.example", "127.0.0.1:8517", false},
      {"http://127.0.0.1:9000", "127.0.0.1:8517", false},
      {"https://127.0.0.1:8517", "127.0.0.1:8517", false},
      {"null", "127.0.0.1:8517", false},
      {"", "127.0.0.1:8517", false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Origin) + " on " + R.Host);
    EXPECT_EQ(Service.IsOwnOrigin(R.Origin, R.Host), R.Own);
  }
}

// Times and days as the API, the commands and the import read them; each one read is written back
// the same way.
TEST(TimeTexts, ReadOnlyWhatTheyWrite) {
  const struct {
    const char* Text;
    std::optional<int64_t> Seconds;
  } Times[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-03-01T00:00:00Z", 1803859200},
      {"2028-02-29T23:59:59Z", 1835481599},       // a leap day
      {"2027-03-01T08:00:00+08:00", 1803859200},  // an offset east of UTC
      {"2027-02-28T19:00:00-05:00", 1803859200},
      {"2027-03-01t00:00:00z", 1803859200},
      {"2027-02-29T00:00:00Z", std::nullopt},  // no such day
      {"2027-03-01T24:00:00Z", std::nullopt},
      {"2027-03-01T00:00:60Z", std::nullopt},
      {"2027-03-01T00:00:00.5Z", std::nullopt},
      {"2027-03-01 00:00:00Z", std::nullopt},
      {"2027-03-01T00:00:00", std::nullopt},
      {"2027-03-01T00:00:00+0800", std::nullopt},
      {"+027-03-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& Time : Times) {
    EXPECT_EQ(ParseIsoTime(Time.Text), Time.Seconds) << Time.Text;
    if (Time.Seconds && std::string_view(Time.Text).ends_with('Z') && std::string_view(Time.Text)[10] == 'T') {
      EXPECT_EQ(IsoUtcTime(*Time.Seconds), Time.Text);
    }
  }
  EXPECT_EQ(ParseDay("2031-05-17"), 22416);
  EXPECT_EQ(DayText(22416), "2031-05-17");
  EXPECT_EQ(ParseDay("1969-12-31"), -1);
  for (const char* Wrong : {"2031-5-17", "2031-05-17T00:00:00Z", "2031-13-01", "2031-00-10", "20310517", "2100-02-29"})
    EXPECT_EQ(ParseDay(Wrong), std::nullopt) << Wrong;
  EXPECT_EQ(ParseDay("2000-02-29"), 11016);
}

// A listing's position is given back by clients: only the text the service writes is read.
TEST(ListCursor, ReadsOnlyItsOwnText) {
  const std::optional<TListPosition> Read = ParseListCursor(ListCursorText({1804000000123456, "Ab3_-x9"}));
  ASSERT_TRUE(Read);
  EXPECT_EQ(Read->Time, 1804000000123456);
  EXPECT_EQ(Read->Code, "Ab3_-x9");
  for (const char* Wrong : {"", ".", "12", "12.", ".Ab3", "-1.Ab3", "1.Ab 3", "1.Ab3/..", "99999999999999999999.Ab3",
                            "9223372036854775808.Ab3", "1.Ab3.x"})
    EXPECT_FALSE(ParseListCursor(Wrong)) << Wrong;
  EXPECT_TRUE(ParseListCursor("9223372036854775807.Ab3"));
}

TEST(BatchLines, TrimsAndSkipsEmptyLines) {
  EXPECT_EQ(BatchLines(" a \r\n\n\t\nb\r"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(BatchLines("").empty());
}

TEST(NetworkRanges, MatchesByPrefixAndUnmapsIPv4) {
  const TNetworkRanges Ranges = TNetworkRanges::Parse("127.0.0.0/8, ::1,10.1.0.0/16,fd00::/8");
  const auto Ip = [](const char* Text) { return boost::asio::ip::make_address(Text); };
  EXPECT_TRUE(Ranges.Contains(Ip("127.3.4.5")));
  EXPECT_TRUE(Ranges.Contains(Ip("::ffff:127.0.0.1")));
  EXPECT_TRUE(Ranges.Contains(Ip("::1")));
  EXPECT_TRUE(Ranges.Contains(Ip("10.1.255.1")));
  EXPECT_FALSE(Ranges.Contains(Ip("10.2.0.1")));
  EXPECT_TRUE(Ranges.Contains(Ip("fd12::1")));
  EXPECT_FALSE(Ranges.Contains(Ip("2001:db8::1")));
  EXPECT_FALSE(Ranges.Contains(Ip("192.168.0.1")));
  // Ranges written in the mapped form hold the IPv4 clients they map.
  const TNetworkRanges Mapped = TNetworkRanges::Parse("::ffff:127.0.0.1,::ffff:10.0.0.0/104");
  EXPECT_TRUE(Mapped.Contains(Ip("127.0.0.1")));
  EXPECT_TRUE(Mapped.Contains(Ip("::ffff:127.0.0.1")));
  EXPECT_FALSE(Mapped.Contains(Ip("127.0.0.2")));
  EXPECT_TRUE(Mapped.Contains(Ip("10.200.0.1")));
  EXPECT_FALSE(Mapped.Contains(Ip("11.0.0.1")));
  EXPECT_FALSE(Mapped.Contains(Ip("::1")));
  for (const char* Bad : {"10.0.0.0/33", "nonsense", "10.0.0.0/", "::1/129", "1.2.3.4/x"})
    EXPECT_THROW(TNetworkRanges::Parse(Bad), std::invalid_argument) << Bad;
}

// X-Forwarded-For is read from the trusted proxies only, from its right end, skipping the proxies.
TEST(ForwardedClient, TrustedProxiesNameTheClient) {
  const TNetworkRanges Proxies = TNetworkRanges::Parse("127.0.0.1,10.0.0.0/8");
  struct Row {
    const char* Peer;
    std::vector<const char*> Headers;  // X-Forwarded-For lines
    const char* Client;                // "" for none
  } Rows[] = {
      {"127.0.0.1", {"203.0.113.5"}, "203.0.113.5"},
      {"127.0.0.1", {}, "127.0.0.1"},                                  // nothing said: the proxy counts
      {"203.0.113.9", {"127.0.0.1"}, "203.0.113.9"},                  // an untrusted peer's header is ignored
      {"127.0.0.1", {"127.0.0.1, 203.0.113.5"}, "203.0.113.5"},       // a forged left end stays unread
      {"127.0.0.1", {"198.51.100.1, 203.0.113.5, 10.1.2.3"}, "203.0.113.5"},  // through a second proxy
      {"127.0.0.1", {"198.51.100.1", "203.0.113.5"}, "203.0.113.5"},  // two header lines, in order
      {"127.0.0.1", {"10.0.0.1, 127.0.0.1"}, "10.0.0.1"},             // all trusted: the left-most
      {"::ffff:127.0.0.1", {"[2001:db8::1]"}, "2001:db8::1"},
      {"127.0.0.1", {"garbage, 203.0.113.5"}, "203.0.113.5"},         // read no further than needed
      {"127.0.0.1", {"203.0.113.5, unknown"}, ""},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Peer + std::string(" ") + (R.Headers.empty() ? "" : R.Headers.back()));
    THttpRequestHead Head;
    for (const char* Line : R.Headers) Head.insert("X-Forwarded-For", Line);
    const auto Client = ForwardedClient(Head, boost::asio::ip::make_address(R.Peer), Proxies);
    if (*R.Client == '\0') {
      EXPECT_FALSE(Client);
    } else {
      ASSERT_TRUE(Client);
      EXPECT_EQ(*Client, boost::asio::ip::make_address(R.Client));
    }
  }
  THttpRequestHead Head;
  Head.insert("X-Forwarded-For", "203.0.113.5");
  EXPECT_EQ(*ForwardedClient(Head, boost::asio::ip::make_address("127.0.0.1"), TNetworkRanges()),
            boost::asio::ip::make_address("127.0.0.1"));
}

TEST(RateLimiter, BucketEmptiesAndRefillsPerClient) {
  TRateLimiter Limiter(60);  // 60 at once, one more each second
  const auto A = boost::asio::ip::make_address("10.0.0.1"), B = boost::asio::ip::make_address("10.0.0.2");
  const auto T0 = TRateLimiter::TClock::now();
  for (int I = 0; I < 60; ++I) EXPECT_TRUE(Limiter.TryTake(A, T0)) << I;
  EXPECT_FALSE(Limiter.TryTake(A, T0));
  EXPECT_TRUE(Limiter.TryTake(B, T0)) << "each client has its own bucket";
  EXPECT_FALSE(Limiter.TryTake(A, T0 + std::chrono::milliseconds(500)));
  EXPECT_TRUE(Limiter.TryTake(A, T0 + std::chrono::milliseconds(1100)));
  EXPECT_TRUE(TRateLimiter(0).TryTake(A)) << "0: no limit";
}

TEST(LinkCodes, SevenRandomAlphanumerics) {
  std::set<std::string> Seen;
  for (int I = 0; I < 1000; ++I) {
    const std::string Code = NewLinkCode();
    EXPECT_TRUE(IsLinkCode(Code)) << Code;
    Seen.insert(Code);
  }
  EXPECT_EQ(Seen.size(), 1000u);
  EXPECT_FALSE(IsLinkCode("abc-def"));
  EXPECT_FALSE(IsLinkCode("abcdef"));
}

TEST(LinkCodes, ChosenNamesAndReservedWords) {
  const std::string Longest(64, 'x'), TooLong(65, 'x');
  for (const std::string& Name : {std::string("abc"), std::string("Spring_sale-2"), std::string("___"), Longest})
    EXPECT_TRUE(IsChosenName(Name)) << Name;
  for (const std::string& Name : {std::string("ab"), std::string("a.b"), std::string("a b"), std::string("名字名字"),
                                  std::string("a+b"), std::string("a/b"), std::string(), TooLong})
    EXPECT_FALSE(IsChosenName(Name)) << Name;
  for (const char* Name : {"api", "API", "healthz", "Metrics"}) EXPECT_TRUE(IsReservedName(Name)) << Name;
  EXPECT_FALSE(IsReservedName("apis"));
}

TEST(ApiKeys, BearerHeaderAndDigest) {
  EXPECT_EQ(BearerToken("Bearer slk_abc"), "slk_abc");
  EXPECT_EQ(BearerToken("bearer   slk_abc  "), "slk_abc");
  for (const char* Value : {"", "Bearer", "Bearer ", "Basic dXNlcjpwYXNz", "Bearerslk_abc"})
    EXPECT_FALSE(BearerToken(Value)) << Value;
  // The digest is SHA-256 in hex (of "abc": the FIPS 180-2 example).
  EXPECT_EQ(ApiKeyDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string Key = NewApiKey();
  EXPECT_EQ(Key.size(), 44u);
  EXPECT_NE(Key, NewApiKey());
  EXPECT_TRUE(IsApiKeyName("ci-bot.2"));
  EXPECT_FALSE(IsApiKeyName("ci bot"));
}

// A writer that has the turn and gives way lets the one that asked meanwhile go first, then goes on
// before anyone who asks later.
TEST(WriteTurns, GivingWayLetsTheWaitingGoFirst) {
  TWriteTurns Turns;
  std::mutex Mutex;
  std::vector<std::string> Order;
  const auto Note = [&](const std::string& What) {
    std::lock_guard Lock(Mutex);
    Order.push_back(What);
  };
  std::thread Small, Later;
  Turns.Run([&] {
    Note("big part 1");
    EXPECT_FALSE(Turns.OthersWait());
    Small = std::thread([&] { Turns.Run([&] { Note("small"); }); });
    while (!Turns.OthersWait()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Turns.GiveWay();
    Note("big part 2");
    EXPECT_FALSE(Turns.OthersWait());
    Later = std::thread([&] { Turns.Run([&] { Note("later"); }); });
    while (!Turns.OthersWait()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  Small.join();
  Later.join();
  EXPECT_EQ(Order, (std::vector<std::string>{"big part 1", "small", "big part 2", "later"}));
}

// The handler without a socket, on a store of its own.
class LinkServiceTest : public ::testing::Test {
protected:
  TSqliteTestDatabase Database;
  const std::unique_ptr<TLinkStore> Store = Database.Open();
};

// Creation from addresses outside the default ranges (loopback only).
TEST_F(LinkServiceTest, DefaultRangesLetOnlyLoopbackCreate) {
  TVisitCounter Visits(*Store);
  TServiceSettings Settings;
  Settings.PublicUrl = "http://s.example";
  TLinkService Service(*Store, Visits, Settings);
  THttpRequest Request{http::verb::post, "/index.php?m=api&a=addall", 11};
  Request.body() = "multiurl=http%3A%2F%2Fa.example%2F&access_type=web";
  Request.prepare_payload();
  ASSERT_EQ(Service.Admit(Request, boost::asio::ip::make_address("127.0.0.1")).Work, TAdmission::Write);
  struct Row {
    const char* Client;
    unsigned Status;
  } Rows[] = {{"203.0.113.5", 403}, {"2001:db8::1", 403}, {"10.0.0.1", 403},
              {"127.0.0.1", 200},   {"::1", 200},         {"::ffff:127.0.0.2", 200}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Client);
    const THttpResponse Response = Service.Handle(Request, boost::asio::ip::make_address(R.Client));
    EXPECT_EQ(Response.result_int(), R.Status) << Response.body();
  }
  EXPECT_EQ(Store->CountLinks(), 1);
  // Reading is open to everyone.
  const std::string Code = StoreCodes(*Store, {"http://a.example/"})[0];
  const THttpResponse Redirect =
      Service.Handle(THttpRequest{http::verb::get, "/" + Code, 11}, boost::asio::ip::make_address("203.0.113.5"));
  EXPECT_EQ(Redirect.result_int(), 302u);
  EXPECT_EQ(Redirect[http::field::location], "http://a.example/");
}

// Behind a trusted proxy the creation ranges judge the client that the proxy names, not the proxy.
TEST_F(LinkServiceTest, BehindATrustedProxyTheClientDecides) {
  TVisitCounter Visits(*Store);
  TServiceSettings Settings;
  Settings.PublicUrl = "https://s.example";
  Settings.TrustProxy = TNetworkRanges::Parse("127.0.0.1");
  TLinkService Service(*Store, Visits, Settings);
  const auto Post = [&](const char* Forwarded) {
    THttpRequest Request{http::verb::post, "/index.php?m=api&a=addall", 11};
    Request.set(http::field::host, "s.example");
    if (*Forwarded != '\0') Request.set("X-Forwarded-For", Forwarded);
    Request.body() = "multiurl=http%3A%2F%2Fa.example%2F&access_type=web";
    Request.prepare_payload();
    return Service.Handle(Request, boost::asio::ip::make_address("127.0.0.1")).result_int();
  };
  EXPECT_EQ(Post("203.0.113.5"), 403u);
  EXPECT_EQ(Post("127.0.0.1, 203.0.113.5"), 403u);
  EXPECT_EQ(Post("203.0.113.5, 127.0.0.2"), 200u);  // the right-most entry not trusted decides
  EXPECT_EQ(Post(""), 200u);
  EXPECT_EQ(Post("not-an-address"), 400u);
}

}  // namespace
