// The link store's promises, played on whichever backend the test program instantiates them with.
#include "LinkStoreContract.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "service/ApiKeys.h"

namespace {

// The schema version that this build's stores write.
constexpr int64_t CurrentSchema = 5;

// A batch with turns (parts of 10) while another writer always waits: after each part the store
// commits and gives way, and the other writer, storing the same addresses meanwhile, gets the codes
// that the parts before stored, and the rest of the batch gets the other writer's codes. With
// nobody waiting the batch never gives way. Store must be empty. The other writer stores through
// OtherStore: the same store, or another one on the same database, as another process would.
void BatchGivesWayBetweenParts(TLinkStore& Store, TLinkStore& OtherStore) {
  std::vector<std::string> Addresses;
  for (int I = 0; I < 25; ++I) Addresses.push_back("http://turns.example/" + std::to_string(I));
  Addresses.push_back(Addresses[3]);  // a repeat within the batch
  const std::vector<std::string_view> Batch(Addresses.begin(), Addresses.end());

  // The other writer runs on a thread of its own, as another client would: a store that gave way
  // with its transaction (or its writer lock) still held would keep it waiting.
  std::vector<TBatchLink> Other;
  int GaveWay = 0;
  const TBatchTurns Waited{10, [] { return true; }, [&] {
                             if (GaveWay++ > 0) return;
                             auto Done = std::async(std::launch::async, [&] { return OtherStore.InsertOrGetLinks(Batch, NewLinkCode); });
                             ASSERT_EQ(Done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
                                 << "the other writer waits for the batch that gave way";
                             Other = Done.get();
                           }};
  const std::vector<TBatchLink> Links = Store.InsertOrGetLinks(Batch, NewLinkCode, &Waited);
  EXPECT_EQ(GaveWay, 2) << "25 distinct addresses in parts of 10";
  ASSERT_EQ(Links.size(), Batch.size());
  ASSERT_EQ(Other.size(), Batch.size());
  int Created = 0;
  for (size_t I = 0; I < Batch.size(); ++I) {
    SCOPED_TRACE(Addresses[I]);
    EXPECT_EQ(Links[I].Code, Other[I].Code) << "one code per address, whoever stored it";
    EXPECT_FALSE(Links[I].Created && Other[I].Created);
    Created += Links[I].Created;
    Created += Other[I].Created;
  }
  EXPECT_EQ(Links[25].Code, Links[3].Code);
  EXPECT_FALSE(Links[25].Created);
  // The first part (10 addresses, one of them perhaps the repeat) was committed before the other
  // writer came; the rest of the batch found what the other writer stored.
  const auto BatchCreated = std::count_if(Links.begin(), Links.end(), [](const TBatchLink& L) { return L.Created; });
  EXPECT_GE(BatchCreated, 9);
  EXPECT_LE(BatchCreated, 10);
  EXPECT_EQ(Created, 25);
  EXPECT_EQ(Store.CountLinks(), 25);
  for (size_t I = 0; I < 25; ++I) EXPECT_EQ(Store.Find(Links[I].Code)->Address, Addresses[I]);

  // Nobody waits: one stretch, no pause, and every new address created once.
  std::vector<std::string> More;
  for (int I = 0; I < 35; ++I) More.push_back("http://alone.example/" + std::to_string(I));
  More.push_back(More[0]);
  const std::vector<std::string_view> Alone(More.begin(), More.end());
  int Pauses = 0;
  const TBatchTurns Unwaited{10, [] { return false; }, [&] { ++Pauses; }};
  const std::vector<TBatchLink> AloneLinks = Store.InsertOrGetLinks(Alone, NewLinkCode, &Unwaited);
  EXPECT_EQ(Pauses, 0);
  EXPECT_EQ(std::count_if(AloneLinks.begin(), AloneLinks.end(), [](const TBatchLink& L) { return L.Created; }), 35);
  EXPECT_EQ(AloneLinks[35].Code, AloneLinks[0].Code);
  EXPECT_EQ(Store.CountLinks(), 60);
}

}  // namespace

void LinkStoreContract::SetUp() {
  // A database named after the case, unique in the program.
  static std::atomic<int> Made{0};
  std::string Name = "contract_" + std::to_string(++Made) + "_";
  for (const char C : std::string(testing::UnitTest::GetInstance()->current_test_info()->name()))
    Name += std::isalnum(static_cast<unsigned char>(C)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(C))) : '_';
  Database = GetParam().NewDatabase(Name.substr(0, 60));
  Store = Database->Open();
}

std::vector<std::string> StoreCodes(TLinkStore& Store, std::span<const std::string_view> Addresses,
                                    const TCodeSource& NewCode) {
  std::vector<std::string> Codes;
  Codes.reserve(Addresses.size());
  for (TBatchLink& Link : Store.InsertOrGetLinks(Addresses, NewCode)) Codes.push_back(std::move(Link.Code));
  return Codes;
}

std::vector<std::string> StoreCodes(TLinkStore& Store, const std::vector<std::string>& Addresses,
                                    const TCodeSource& NewCode) {
  const std::vector<std::string_view> Views(Addresses.begin(), Addresses.end());
  return StoreCodes(Store, Views, NewCode);
}

TEST_P(LinkStoreContract, SchemaIsMadeOnceAndANewerVersionIsRefused) {
  const auto Again = Database->Open();  // a second start finds the schema and keeps it
  EXPECT_EQ(Database->SchemaVersion(), CurrentSchema);
  StoreCodes(*Again, {"https://example.com/kept"});

  Database->SetSchemaVersion(CurrentSchema + 1);
  try {
    Database->Open();
    FAIL() << "a database with a newer schema was opened";
  } catch (const ELinkStoreError& Error) {
    const std::string Said = "schema version " + std::to_string(CurrentSchema + 1) + ", newer than version " +
                             std::to_string(CurrentSchema);
    EXPECT_NE(std::string(Error.what()).find(Said), std::string::npos) << Error.what();
  }
  EXPECT_EQ(Database->Sql("SELECT count(*) FROM links"), "1\n");
  EXPECT_EQ(Database->SchemaVersion(), CurrentSchema + 1) << "the refusing store changed nothing";
}

TEST_P(LinkStoreContract, AddressesRoundTripWhateverTheyHold) {
  // Characters that a text[] literal quotes or escapes, Chinese, and an address longer than a
  // b-tree index entry may be.
  const std::vector<std::string> Addresses = {
      "https://example.com/a,b{c}d",
      "https://example.com/\"quoted\"\\back\\slash",
      "https://example.com/NULL",
      "https://例子.中国/路径?查询=值",
      "https://example.com/" + std::string(4076, 'x'),
      "https://example.com/a,b{c}d",  // again in the same batch
  };
  const std::vector<std::string> Codes = StoreCodes(*Store, Addresses);
  ASSERT_EQ(Codes.size(), Addresses.size());
  EXPECT_EQ(Codes[5], Codes[0]);
  for (size_t I = 0; I < Addresses.size(); ++I) {
    SCOPED_TRACE(Addresses[I].substr(0, 60));
    EXPECT_TRUE(IsLinkCode(Codes[I]));
    const std::optional<TStoredLink> Link = Store->Find(Codes[I]);
    ASSERT_TRUE(Link);
    EXPECT_EQ(Link->Address, Addresses[I]);
    EXPECT_GT(Link->CreatedAt, 1700000000);
    EXPECT_EQ(Link->Visits, 0);
    EXPECT_FALSE(Link->Disabled());
  }
  EXPECT_EQ(StoreCodes(*Store, Addresses), Codes);
  EXPECT_EQ(Store->CountLinks(), 5);
  EXPECT_FALSE(Store->Find("zzzzzzz"));
  EXPECT_TRUE(StoreCodes(*Store, std::vector<std::string>{}).empty());
  EXPECT_NO_THROW(Store->Ping());
}

TEST_P(LinkStoreContract, ATakenCodeIsDrawnAgain) {
  std::vector<std::string> Draws = {"AAAAAAA", "AAAAAAA", "AAAAAAA", "BBBBBBB"};
  size_t Next = 0;
  const TCodeSource Scripted = [&] { return Draws.at(Next++); };
  EXPECT_EQ(StoreCodes(*Store, {"http://one.example/"}, Scripted), std::vector<std::string>{"AAAAAAA"});
  EXPECT_EQ(StoreCodes(*Store, {"http://two.example/", "http://one.example/"}, Scripted),
            (std::vector<std::string>{"BBBBBBB", "AAAAAAA"}));
  EXPECT_EQ(Next, Draws.size()) << "a stored address draws no code";
  EXPECT_EQ(Store->Find("BBBBBBB")->Address, "http://two.example/");
  EXPECT_EQ(Store->CountLinks(), 2);
}

TEST_P(LinkStoreContract, FailedBatchStoresNothingAndVisitsAdd) {
  const TCodeSource Broken = [] { return std::string("CCCCCCC"); };  // always the same code
  EXPECT_THROW(StoreCodes(*Store, {"http://a.example/", "http://b.example/"}, Broken), ELinkStoreError);
  EXPECT_EQ(Store->CountLinks(), 0) << "the first address of the failed batch was rolled back";
  EXPECT_EQ(Database->Sql("SELECT count(*) FROM links"), "0\n");

  const std::string Code = StoreCodes(*Store, {"http://a.example/"})[0];
  const TVisitCount Counts[] = {{Code, 5}, {"ZZZZZZZ", 3}, {Code, 2}};
  Store->AddVisits(Counts);
  EXPECT_EQ(Store->Find(Code)->Visits, 7);
  EXPECT_FALSE(Store->Find("ZZZZZZZ"));
}

// Batches and chosen names add what they insert to the count, and nothing else changes it.
TEST_P(LinkStoreContract, TheCountIsKeptByEveryInsert) {
  StoreCodes(*Store, {"https://example.com/a", "https://example.com/b", "https://example.com/a"});
  EXPECT_EQ(Store->CountLinks(), 2);
  EXPECT_EQ(Store->InsertNamed("https://example.com/c", "named1").Outcome, TNamedLink::Created);
  EXPECT_EQ(Store->InsertNamed("https://example.com/d", "named1").Outcome, TNamedLink::NameTaken);
  StoreCodes(*Store, {"https://example.com/b", "https://example.com/c"});
  EXPECT_EQ(Store->CountLinks(), 3);
  EXPECT_EQ(Database->Sql("SELECT count(*) FROM links"), "3\n");
}

TEST_P(LinkStoreContract, ANameIsGivenOnlyToANewAddress) {
  const std::string Coded = StoreCodes(*Store, {"http://coded.example/"})[0];
  ASSERT_TRUE(Store->SetDisabled(StoreCodes(*Store, {"http://off.example/"})[0], true, "spam"));
  const std::string OffCode = StoreCodes(*Store, {"http://off.example/"})[0];
  struct TRow {
    const char *Address, *Name;
    TNamedLink::TOutcome Outcome;
    std::string Code;
    bool Disabled;
  } Rows[] = {
      {"http://named.example/", "spring_sale", TNamedLink::Created, "spring_sale", false},
      {"http://named.example/", "other_name", TNamedLink::Stored, "spring_sale", false},  // keeps its name
      {"http://coded.example/", "coded_name", TNamedLink::Stored, Coded, false},          // keeps its code
      {"http://off.example/", "off_name", TNamedLink::Stored, OffCode, true},
      {"http://else.example/", "spring_sale", TNamedLink::NameTaken, "", false},
      {"http://else.example/", Coded.c_str(), TNamedLink::NameTaken, "", false},  // a drawn code is a name too
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(std::string(Row.Address) + " as " + Row.Name);
    const TNamedLink Named = Store->InsertNamed(Row.Address, Row.Name);
    EXPECT_EQ(Named.Outcome, Row.Outcome);
    EXPECT_EQ(Named.Code, Row.Code);
    EXPECT_EQ(Named.Disabled, Row.Disabled);
  }
  EXPECT_EQ(Store->Find("spring_sale")->Address, "http://named.example/");
  EXPECT_FALSE(Store->Find("other_name"));
  EXPECT_FALSE(Store->Find("coded_name"));
  EXPECT_EQ(Store->CountLinks(), 3);
  EXPECT_EQ(StoreCodes(*Store, {"http://named.example/"}), std::vector<std::string>{"spring_sale"});
}

TEST_P(LinkStoreContract, BatchGivesWayBetweenParts) {
  BatchGivesWayBetweenParts(*Store, *Store);

  // A long batch (parts of 10, nobody waiting) whose parts are new but for one address stored
  // before, the last in the order of SHA-256 digests (the order the PostgreSQL store works in,
  // where the parts before it tempt the store to insert the rest without reading first): that
  // address keeps its code, the rest are created.
  std::vector<std::string> Addresses;
  for (int I = 0; I < 40; ++I) Addresses.push_back("http://late.example/" + std::to_string(I));
  // The hex SHA-256 sorts as the digest's bytes do.
  const std::string Last = *std::max_element(Addresses.begin(), Addresses.end(), [](const std::string& A, const std::string& B) {
    return ApiKeyDigest(A) < ApiKeyDigest(B);
  });
  const int64_t Before = Store->CountLinks();
  const std::string Kept = StoreCodes(*Store, {Last})[0];

  const std::vector<std::string_view> Batch(Addresses.begin(), Addresses.end());
  const TBatchTurns Unwaited{10, [] { return false; }, [] { ADD_FAILURE() << "gave way with nobody waiting"; }};
  const std::vector<TBatchLink> Links = Store->InsertOrGetLinks(Batch, NewLinkCode, &Unwaited);
  ASSERT_EQ(Links.size(), Batch.size());
  for (size_t I = 0; I < Batch.size(); ++I) {
    SCOPED_TRACE(Addresses[I]);
    if (Addresses[I] == Last) {
      EXPECT_EQ(Links[I].Code, Kept);
      EXPECT_FALSE(Links[I].Created);
    } else {
      EXPECT_TRUE(Links[I].Created);
      EXPECT_EQ(Store->Find(Links[I].Code)->Address, Addresses[I]);
    }
  }
  EXPECT_EQ(Store->CountLinks(), Before + 40);
}

// What another store on the same database stored meanwhile (between batches, or while a batch gave
// way) and a chosen name stored through the same store are found all the same. (The SQLite store
// inserts an address without looking for it when no stored address has its hash, as far as it
// knows.)
TEST_P(LinkStoreContract, AddressesStoredElsewhereMeanwhileKeepTheirCodes) {
  const auto Other = Database->Open();  // as another process on the same database
  BatchGivesWayBetweenParts(*Store, *Other);

  const std::vector<std::string> FirstCodes = StoreCodes(*Store, {"http://a.example/", "http://b.example/"});
  const std::vector<std::string> OtherCodes = StoreCodes(*Other, {"http://c.example/", "http://d.example/"});
  ASSERT_EQ(Store->InsertNamed("http://e.example/", "chosen").Outcome, TNamedLink::Created);
  const std::string_view Again[] = {"http://d.example/", "http://e.example/", "http://a.example/", "http://f.example/",
                                    "http://c.example/"};
  const std::vector<TBatchLink> Links = Store->InsertOrGetLinks(Again, NewLinkCode);
  ASSERT_EQ(Links.size(), 5u);
  EXPECT_EQ(Links[0].Code, OtherCodes[1]);
  EXPECT_EQ(Links[1].Code, "chosen");
  EXPECT_EQ(Links[2].Code, FirstCodes[0]);
  EXPECT_TRUE(Links[3].Created);
  EXPECT_EQ(Links[4].Code, OtherCodes[0]);
  EXPECT_EQ(std::count_if(Links.begin(), Links.end(), [](const TBatchLink& L) { return L.Created; }), 1);
  EXPECT_EQ(StoreCodes(*Other, {"http://f.example/"})[0], Links[3].Code);
  EXPECT_EQ(Store->CountLinks(), 60 + 6);

  // A store opened on links stored before reads them all with its first batch.
  const auto Reopened = Database->Open();
  EXPECT_EQ(StoreCodes(*Reopened, Again),
            (std::vector<std::string>{OtherCodes[1], "chosen", FirstCodes[0], Links[3].Code, OtherCodes[0]}));
  EXPECT_EQ(Store->CountLinks(), 60 + 6);
}

// Several clients store overlapping batches at once, through two stores on the database: each
// address gets one code, created once, whoever asked first.
TEST_P(LinkStoreContract, OverlappingBatchesAtOnceAgreeOnEveryCode) {
  const auto Other = Database->Open();
  constexpr size_t Count = 300, Clients = 4, BatchSize = 50;
  std::vector<std::string> Addresses;
  for (size_t I = 0; I < Count; ++I) Addresses.push_back("http://race.example/" + std::to_string(I));
  std::vector<std::map<std::string, std::string>> Seen(Clients);  // address -> code, per client
  std::atomic<int64_t> Created{0};
  const auto Client = [&](size_t Number) {
    TLinkStore& Through = Number % 2 ? *Other : *Store;
    // Each client starts at another place and goes round.
    std::vector<std::string_view> Mine;
    for (size_t K = 0; K < Count; ++K) Mine.push_back(Addresses[(K + Number * Count / Clients) % Count]);
    for (size_t From = 0; From < Count; From += BatchSize) {
      const std::span<const std::string_view> Batch(Mine.data() + From, BatchSize);
      const std::vector<TBatchLink> Links = Through.InsertOrGetLinks(Batch, NewLinkCode);
      for (size_t K = 0; K < BatchSize; ++K) {
        Seen[Number][std::string(Batch[K])] = Links[K].Code;
        Created += Links[K].Created;
      }
    }
  };
  std::vector<std::thread> Threads;
  for (size_t Number = 0; Number < Clients; ++Number) Threads.emplace_back(Client, Number);
  for (std::thread& Thread : Threads) Thread.join();

  EXPECT_EQ(Created, static_cast<int64_t>(Count));
  EXPECT_EQ(Store->CountLinks(), static_cast<int64_t>(Count));
  for (const std::string& Address : Addresses) {
    SCOPED_TRACE(Address);
    const std::string& Code = Seen[0][Address];
    for (size_t Number = 1; Number < Clients; ++Number) EXPECT_EQ(Seen[Number][Address], Code);
    const std::optional<TStoredLink> Link = Other->Find(Code);
    ASSERT_TRUE(Link);
    EXPECT_EQ(Link->Address, Address);
  }
}

// Several instances: each has its own store on the same database.
TEST_P(LinkStoreContract, VisitsFromSeveralStoresAddUp) {
  const auto First = Database->Open();
  const auto Second = Database->Open();
  const std::vector<std::string> Codes = StoreCodes(*First, {"https://example.com/1", "https://example.com/2"});
  constexpr int Rounds = 200;
  auto Visit = [&](TLinkStore& Through) {
    for (int Round = 0; Round < Rounds; ++Round) {
      // Both codes in each batch, in either order, and a code that is not stored.
      std::vector<TVisitCount> Counts = {{Codes[Round % 2], 1}, {Codes[1 - Round % 2], 2}, {"unknown", 5}};
      Through.AddVisits(Counts);
    }
  };
  std::thread A(Visit, std::ref(*First)), B(Visit, std::ref(*Second));
  A.join();
  B.join();
  int64_t Total = 0;
  for (const std::string& Code : Codes) Total += First->Find(Code)->Visits;
  EXPECT_EQ(Total, 2 * Rounds * 3);
  EXPECT_EQ(Second->Find(Codes[0])->Visits + Second->Find(Codes[1])->Visits, Total);
  EXPECT_EQ(Store->CountLinks(), 2) << "visits add no links";
}

// Every store on the database sees a change of a link's state, and the stamp counts it.
TEST_P(LinkStoreContract, StateChangesCountTheStampForEveryStore) {
  const std::string Code = StoreCodes(*Store, {"http://a.example/"})[0];
  const auto Other = Database->Open();  // as another process on the same database
  const int64_t Stamp = Other->LinkStateStamp();
  ASSERT_TRUE(Store->SetDisabled(Code, true, "why"));
  EXPECT_EQ(Other->LinkStateStamp(), Stamp + 1);
  EXPECT_TRUE(Other->Find(Code)->Disabled());
  EXPECT_EQ(Other->Find(Code)->DisabledReason, "why");
  EXPECT_FALSE(Store->SetDisabled("NoSuchX", true, ""));
  StoreCodes(*Store, {"http://b.example/"});
  Store->AddVisits(std::vector<TVisitCount>{{Code, 1}});
  EXPECT_EQ(Other->LinkStateStamp(), Stamp + 1) << "only changes of state count";

  // A disabled link keeps its code, and a batch is told that it is disabled.
  const std::vector<TBatchLink> Again = Store->InsertOrGetLinks(std::vector<std::string_view>{"http://a.example/"}, NewLinkCode);
  ASSERT_EQ(Again.size(), 1u);
  EXPECT_EQ(Again[0].Code, Code);
  EXPECT_FALSE(Again[0].Created);
  EXPECT_TRUE(Again[0].Disabled);
  ASSERT_TRUE(Store->SetDisabled(Code, true, "another reason"));
  EXPECT_EQ(Other->Find(Code)->DisabledReason, "another reason");
  EXPECT_EQ(Other->LinkStateStamp(), Stamp + 2);

  ASSERT_TRUE(Store->SetDisabled(Code, false, ""));
  EXPECT_EQ(Other->LinkStateStamp(), Stamp + 3);
  EXPECT_FALSE(Other->Find(Code)->Disabled());
  EXPECT_EQ(Other->Find(Code)->DisabledReason, "");
  EXPECT_FALSE(Store->InsertOrGetLinks(std::vector<std::string_view>{"http://a.example/"}, NewLinkCode)[0].Disabled);
}

// Newest first, page after page by position. The links are imported oldest first with their own
// creation times, so that both orders a store may keep (the order of storing, creation time) agree.
TEST_P(LinkStoreContract, ListsTheNewestLinksThatMatch) {
  const std::vector<std::string> Addresses = {"http://list.example/one", "http://list.example/two",
                                              "http://other.example/three", "http://other.example/50%_off"};
  std::vector<std::string> Codes;
  std::vector<TStoredLink> Links;
  for (size_t I = 0; I < Addresses.size(); ++I) {
    Codes.push_back(NewLinkCode());
    TStoredLink Link;
    Link.Code = Codes.back();
    Link.Address = Addresses[I];
    Link.CreatedAt = 1000 * static_cast<int64_t>(I + 1);
    Links.push_back(Link);
  }
  ASSERT_EQ(Store->ImportLinks(Links), std::vector<TImportOutcome>(4, TImportOutcome::Imported));
  ASSERT_TRUE(Store->SetDisabled(Codes[1], true, "why"));
  ASSERT_TRUE(Store->SetExpiry(Codes[2], {1000, std::nullopt}));
  const auto NewestFirst = [&](std::vector<size_t> Which) {
    std::vector<std::string> Listed;
    for (auto I = Which.rbegin(); I != Which.rend(); ++I) Listed.push_back(Codes[*I]);
    return Listed;
  };
  const auto CodesOf = [](const TLinkPage& Page) {
    std::vector<std::string> Listed;
    for (const TStoredLink& Link : Page.Links) Listed.push_back(Link.Code);
    return Listed;
  };
  const std::vector<std::string> All = NewestFirst({0, 1, 2, 3});
  struct TRow {
    std::string Search;
    TLinkQuery::TState State;
    size_t Limit;
    std::vector<std::string> Listed;
  } Rows[] = {
      {"", TLinkQuery::Any, 10, All},
      {"", TLinkQuery::Any, 2, {All[0], All[1]}},
      {"list.example", TLinkQuery::Any, 10, NewestFirst({0, 1})},
      {Codes[2], TLinkQuery::Any, 10, {Codes[2]}},  // by its code
      {"%_", TLinkQuery::Any, 10, {Codes[3]}},      // no wildcards
      {"list%", TLinkQuery::Any, 10, {}},
      {"nowhere", TLinkQuery::Any, 10, {}},
      {"", TLinkQuery::Any, 0, {}},
      {"", TLinkQuery::Disabled, 10, {Codes[1]}},
      {"", TLinkQuery::Expired, 10, {Codes[2]}},
      {"", TLinkQuery::Active, 10, NewestFirst({0, 3})},
      {"list", TLinkQuery::Active, 10, {Codes[0]}},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Search + " state " + std::to_string(Row.State) + " up to " + std::to_string(Row.Limit));
    TLinkQuery Query;
    Query.Search = Row.Search;
    Query.State = Row.State;
    Query.Limit = Row.Limit;
    Query.Now = 2000;
    EXPECT_EQ(CodesOf(Store->ListLinks(Query)), Row.Listed);
  }
  // One at a time, each page after the one before: all of them once, in order.
  TLinkQuery Query;
  Query.Limit = 1;
  std::vector<std::string> Paged;
  for (int Page = 0; Page < 10; ++Page) {
    const TLinkPage Got = Store->ListLinks(Query);
    for (const TStoredLink& Link : Got.Links) Paged.push_back(Link.Code);
    if (!Got.Next) break;
    Query.After = Got.Next;
  }
  EXPECT_EQ(Paged, All);
  TLinkQuery Two;
  Two.Search = "two";
  const TLinkPage Listed = Store->ListLinks(Two);
  ASSERT_EQ(Listed.Links.size(), 1u);
  EXPECT_FALSE(Listed.Next);
  EXPECT_EQ(Listed.Links[0].Address, Addresses[1]);
  EXPECT_TRUE(Listed.Links[0].Disabled());
  EXPECT_EQ(Listed.Links[0].DisabledReason, "why");
}

// Visits per day from several stores add up by code and day; other days and codes are apart.
TEST_P(LinkStoreContract, VisitsPerDayFromSeveralStoresAddUp) {
  const std::vector<std::string> Codes = StoreCodes(*Store, {"http://days.example/a", "http://days.example/b"});
  const std::unique_ptr<TLinkStore> Other = Database->Open();
  Store->AddVisits(std::vector<TVisitCount>{{Codes[0], 3, 20000}, {Codes[0], 1, 20001}, {Codes[1], 5, 20000}});
  Other->AddVisits(std::vector<TVisitCount>{{Codes[0], 2, 20000}, {Codes[0], 4, 20003}, {"NoSuchX", 9, 20000}});
  const auto Days = [&](const std::string& Code, int64_t First, int64_t Last) {
    std::vector<std::pair<int64_t, int64_t>> Out;
    for (const TDayVisits& Day : Other->VisitsByDay(Code, First, Last)) Out.emplace_back(Day.Day, Day.Visits);
    return Out;
  };
  using TDays = std::vector<std::pair<int64_t, int64_t>>;
  EXPECT_EQ(Days(Codes[0], 19000, 21000), (TDays{{20000, 5}, {20001, 1}, {20003, 4}}));
  EXPECT_EQ(Days(Codes[0], 20001, 20002), (TDays{{20001, 1}}));
  EXPECT_EQ(Days(Codes[1], 20000, 20000), (TDays{{20000, 5}}));
  EXPECT_EQ(Days("NoSuchX", 0, 30000), TDays{});
  EXPECT_EQ(Store->Find(Codes[0])->Visits, 10);
}

// A link made with an end stands alone: never an address's link, in either direction, and only its
// code (or chosen name) can be taken.
TEST_P(LinkStoreContract, LinksWithAnEndStandAlone) {
  const std::string Address = "http://ends.example/";
  const std::string Plain = StoreCodes(*Store, {Address})[0];
  const std::vector<TExpiringLink> Ending = {{Address, "", 5000, 0}, {Address, "", 0, 3}, {Address, "end-name", 0, 1},
                                             {"http://other.example/", "end-name", 0, 1}, {Address, Plain, 0, 1}};
  const std::vector<std::string> Codes = Store->InsertExpiringLinks(Ending, NewLinkCode);
  ASSERT_EQ(Codes.size(), 5u);
  EXPECT_EQ(std::set<std::string>({Plain, Codes[0], Codes[1], Codes[2]}).size(), 4u);
  EXPECT_EQ(Codes[2], "end-name");
  EXPECT_EQ(Codes[3], "") << "a name taken";
  EXPECT_EQ(Codes[4], "") << "a code taken";
  EXPECT_EQ(Store->Find(Codes[0])->ExpiresAt, 5000);
  EXPECT_EQ(Store->Find(Codes[1])->MaxVisits, 3);
  EXPECT_EQ(StoreCodes(*Store, {Address})[0], Plain);
  const std::string Fresh = "http://ends.example/fresh";
  Store->InsertExpiringLinks(std::vector<TExpiringLink>{{Fresh, "", 0, 2}}, NewLinkCode);
  const std::vector<TBatchLink> Made = Store->InsertOrGetLinks(std::vector<std::string_view>{Fresh}, NewLinkCode);
  EXPECT_TRUE(Made[0].Created) << "the address had only a link with an end";
  EXPECT_EQ(Store->InsertNamed("http://ends.example/named", "end-name").Outcome, TNamedLink::NameTaken);
  EXPECT_EQ(Store->CountLinks(), 6);
  ASSERT_TRUE(Store->SetExpiry(Plain, {std::nullopt, 7}));
  ASSERT_TRUE(Store->SetExpiry(Plain, {9000, std::nullopt}));
  EXPECT_EQ(Store->Find(Plain)->MaxVisits, 7);
  EXPECT_EQ(Store->Find(Plain)->ExpiresAt, 9000);
  ASSERT_TRUE(Store->SetExpiry(Plain, {0, 0}));
  EXPECT_FALSE(Store->Find(Plain)->MayExpire());
  EXPECT_FALSE(Store->SetExpiry("NoSuchX", {0, 0}));
}

// Imported links keep what they hold; a code or an address taken is told, the same link again is
// present, and only what is imported is counted.
TEST_P(LinkStoreContract, ImportKeepsLinksAndTellsConflicts) {
  const std::string Stored = StoreCodes(*Store, {"http://import.example/stored"})[0];
  const auto Link = [](std::string Code, std::string Address) {
    TStoredLink Made;
    Made.Code = std::move(Code);
    Made.Address = std::move(Address);
    Made.CreatedAt = 1700000000;
    return Made;
  };
  TStoredLink Full = Link("Imported1", "http://import.example/full");
  Full.Visits = 42;
  Full.DisabledAt = 1700000100;
  Full.DisabledReason = "old, \"quoted\"";
  TStoredLink Ending = Link("Imported2", "http://import.example/stored");
  Ending.ExpiresAt = 1800000000;
  Ending.MaxVisits = 9;
  const std::vector<TStoredLink> Links = {Full,
                                          Ending,  // the address has a plain link: this one stands alone
                                          Link(Stored, "http://import.example/elsewhere"),
                                          Link("Imported3", "http://import.example/stored"),
                                          Link(Stored, "http://import.example/stored"),
                                          Link("Imported1", "http://import.example/twice")};
  using O = TImportOutcome;
  EXPECT_EQ(Store->ImportLinks(Links),
            (std::vector<O>{O::Imported, O::Imported, O::CodeTaken, O::AddressTaken, O::Present, O::CodeTaken}));
  EXPECT_EQ(Store->ImportLinks(std::vector<TStoredLink>{Full, Ending}), (std::vector<O>{O::Present, O::Present}));
  EXPECT_EQ(Store->CountLinks(), 3);
  const std::unique_ptr<TLinkStore> Other = Database->Open();
  const std::optional<TStoredLink> Read = Other->Find("Imported1");
  ASSERT_TRUE(Read);
  EXPECT_EQ(Read->Address, Full.Address);
  EXPECT_EQ(Read->CreatedAt, Full.CreatedAt);
  EXPECT_EQ(Read->Visits, 42);
  EXPECT_EQ(Read->DisabledAt, Full.DisabledAt);
  EXPECT_EQ(Read->DisabledReason, Full.DisabledReason);
  EXPECT_EQ(Other->Find("Imported2")->MaxVisits, 9);
  EXPECT_EQ(Other->Find("Imported2")->ExpiresAt, 1800000000);
  EXPECT_EQ(StoreCodes(*Other, {"http://import.example/full", "http://import.example/stored"}),
            (std::vector<std::string>{"Imported1", Stored}));
}

TEST_P(LinkStoreContract, ApiKeysAreKnownByTheirDigestUntilRevoked) {
  const std::string Bot = ApiKeyDigest("key of bot"), Ci = ApiKeyDigest("key of ci");
  EXPECT_TRUE(Store->AddApiKey("bot", Bot));
  EXPECT_TRUE(Store->AddApiKey("ci", Ci));
  EXPECT_FALSE(Store->AddApiKey("bot", ApiKeyDigest("another key"))) << "the name is taken";
  const auto Other = Database->Open();
  EXPECT_EQ(Other->ApiKeyName(Bot), "bot");
  EXPECT_EQ(Other->ApiKeyName(Ci), "ci");
  EXPECT_FALSE(Other->ApiKeyName(ApiKeyDigest("another key")));
  const std::vector<TApiKeyInfo> Keys = Other->ListApiKeys();
  ASSERT_EQ(Keys.size(), 2u);
  EXPECT_EQ(Keys[0].Name, "bot");
  EXPECT_EQ(Keys[1].Name, "ci");
  EXPECT_GT(Keys[0].CreatedAt, 1700000000);

  EXPECT_TRUE(Store->RevokeApiKey("bot"));
  EXPECT_FALSE(Store->RevokeApiKey("bot"));
  EXPECT_FALSE(Other->ApiKeyName(Bot));
  EXPECT_EQ(Other->ApiKeyName(Ci), "ci");
  EXPECT_TRUE(Store->AddApiKey("bot", ApiKeyDigest("a new key for bot"))) << "a revoked name is free again";
  EXPECT_EQ(Other->ListApiKeys().size(), 2u);
}
