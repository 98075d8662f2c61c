// The service's rules without a socket: which lines are addresses, the form body, address ranges,
// the token bucket, and the store's answer to a taken code.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "service/ApiKeys.h"
#include "service/BatchRequest.h"
#include "service/ClientLimits.h"
#include "service/LinkCodes.h"
#include "service/LinkService.h"
#include "service/storage/sqlite/SqliteLinkStore.h"

namespace {

TEST(IsAcceptableAddress, Cases) {
  const std::string Service = "127.0.0.1:8517";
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
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Line);
    EXPECT_EQ(IsAcceptableAddress(R.Line, Service), R.Accepted);
  }
  // Default ports are filled in from the scheme.
  EXPECT_FALSE(IsAcceptableAddress("http://short.example./x", AuthorityOf("http://SHORT.example:80")));
  EXPECT_FALSE(IsAcceptableAddress("https://short.example/x", AuthorityOf("https://short.example:443")));
  EXPECT_TRUE(IsAcceptableAddress("https://short.example/x", AuthorityOf("http://short.example")));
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
  for (const char* Bad : {"10.0.0.0/33", "nonsense", "10.0.0.0/", "::1/129", "1.2.3.4/x"})
    EXPECT_THROW(TNetworkRanges::Parse(Bad), std::invalid_argument) << Bad;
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

class SqliteStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = (std::filesystem::temp_directory_path() / "linkstore-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(Template.data()));
    Folder = Template;
    Store = std::make_unique<TSqliteLinkStore>(Folder + "/links.db");
    Store->CreateSchema();
  }
  void TearDown() override {
    Store.reset();
    std::filesystem::remove_all(Folder);
  }
  std::string Folder;
  std::unique_ptr<TSqliteLinkStore> Store;
};

TEST_F(SqliteStoreTest, TakenCodeIsDrawnAgain) {
  std::vector<std::string> Draws = {"AAAAAAA", "AAAAAAA", "BBBBBBB", "DDDDDDD"};
  size_t Next = 0;
  const TCodeSource Source = [&] { return Draws[Next++]; };
  const std::string_view First[] = {"http://one.example/"};
  EXPECT_EQ(Store->InsertOrGet(First, Source), std::vector<std::string>{"AAAAAAA"});
  const std::string_view Second[] = {"http://two.example/", "http://one.example/"};
  EXPECT_EQ(Store->InsertOrGet(Second, Source), (std::vector<std::string>{"BBBBBBB", "AAAAAAA"}));
  EXPECT_EQ(Next, 3u) << "a stored address draws no code";
  EXPECT_EQ(Store->Find("BBBBBBB")->Address, "http://two.example/");
  EXPECT_EQ(Store->CountLinks(), 2);
}

TEST_F(SqliteStoreTest, FailedBatchStoresNothingAndVisitsAdd) {
  const TCodeSource Broken = [] { return std::string("CCCCCCC"); };  // always the same code
  const std::string_view Batch[] = {"http://a.example/", "http://b.example/"};
  EXPECT_THROW(Store->InsertOrGet(Batch, Broken), ELinkStoreError);
  EXPECT_EQ(Store->CountLinks(), 0) << "the first address of the failed batch was rolled back";

  const std::string_view One[] = {"http://a.example/"};
  const std::string Code = Store->InsertOrGet(One, NewLinkCode)[0];
  const TVisitCount Counts[] = {{Code, 5}, {"ZZZZZZZ", 3}, {Code, 2}};
  Store->AddVisits(Counts);
  EXPECT_EQ(Store->Find(Code)->Visits, 7);
  EXPECT_FALSE(Store->Find("ZZZZZZZ"));
}

TEST_F(SqliteStoreTest, StateChangesCountTheStampForEveryConnection) {
  const std::string Code = Store->InsertOrGet(std::vector<std::string_view>{"http://a.example/"}, NewLinkCode)[0];
  TSqliteLinkStore Other(Folder + "/links.db");  // as another process on the same file
  const int64_t Stamp = Other.LinkStateStamp();
  ASSERT_TRUE(Store->SetDisabled(Code, true, "why"));
  EXPECT_EQ(Other.LinkStateStamp(), Stamp + 1);
  EXPECT_TRUE(Other.Find(Code)->Disabled());
  EXPECT_FALSE(Store->SetDisabled("NoSuchX", true, ""));
  Store->InsertOrGet(std::vector<std::string_view>{"http://b.example/"}, NewLinkCode);
  EXPECT_EQ(Other.LinkStateStamp(), Stamp + 1) << "only changes of state count";
  ASSERT_TRUE(Store->SetDisabled(Code, false, ""));
  EXPECT_EQ(Other.LinkStateStamp(), Stamp + 2);
  EXPECT_FALSE(Other.Find(Code)->Disabled());
}

// The handler without a socket: creation from addresses outside the default ranges (loopback only).
TEST_F(SqliteStoreTest, DefaultRangesLetOnlyLoopbackCreate) {
  TVisitCounter Visits(*Store);
  TServiceSettings Settings;
  Settings.PublicUrl = "http://s.example";
  TLinkService Service(*Store, Visits, Settings);
  THttpRequest Request{http::verb::post, "/index.php?m=api&a=addall", 11};
  Request.body() = "multiurl=http%3A%2F%2Fa.example%2F&access_type=web";
  Request.prepare_payload();
  ASSERT_TRUE(Service.NeedsWorker(Request));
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
  const std::string Code = Store->InsertOrGet(std::vector<std::string_view>{"http://a.example/"}, NewLinkCode)[0];
  const THttpResponse Redirect =
      Service.Handle(THttpRequest{http::verb::get, "/" + Code, 11}, boost::asio::ip::make_address("203.0.113.5"));
  EXPECT_EQ(Redirect.result_int(), 302u);
  EXPECT_EQ(Redirect[http::field::location], "http://a.example/");
}

}  // namespace
