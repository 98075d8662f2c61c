// The redirects' link cache over a real SQLite store: hits from memory, a bound on its size, and
// emptying when the store's state stamp moves or cannot be read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SqliteTestDatabase.h"
#include "service/LinkCache.h"
#include "service/LinkCodes.h"

namespace {

// A real store whose state stamp the test moves (or breaks) by itself, and which counts its Finds.
class TStampedStore final : public TLinkStore {
public:
  // Keeps only a reference, so AStore must outlive this object.
  explicit TStampedStore(TLinkStore& AStore) : Store(AStore) {}
  void CreateSchema() override { Store.CreateSchema(); }
  std::vector<TBatchLink> InsertOrGetLinks(std::span<const std::string_view> Addresses,
                                           const TCodeSource& NewCode, const TBatchTurns* Turns = nullptr) override {
    return Store.InsertOrGetLinks(Addresses, NewCode, Turns);
  }
  TNamedLink InsertNamed(std::string_view Address, std::string_view Name) override {
    return Store.InsertNamed(Address, Name);
  }
  std::optional<TStoredLink> Find(std::string_view Code) override {
    // Counted before the real lookup, so asking for a code that is not stored counts too.
    ++Finds;
    return Store.Find(Code);
  }
  bool SetDisabled(std::string_view Code, bool Disabled, std::string_view Reason) override {
    return Store.SetDisabled(Code, Disabled, Reason);
  }
  bool SetExpiry(std::string_view Code, const TExpiryChange& Change) override { return Store.SetExpiry(Code, Change); }
  std::vector<std::string> InsertExpiringLinks(std::span<const TExpiringLink> Links, const TCodeSource& NewCode) override {
    return Store.InsertExpiringLinks(Links, NewCode);
  }
  std::vector<TImportOutcome> ImportLinks(std::span<const TStoredLink> Links) override { return Store.ImportLinks(Links); }
  TLinkPage ListLinks(const TLinkQuery& Query) override { return Store.ListLinks(Query); }
  void AddVisits(std::span<const TVisitCount> Counts) override { Store.AddVisits(Counts); }
  std::vector<TDayVisits> VisitsByDay(std::string_view Code, int64_t FirstDay, int64_t LastDay) override {
    return Store.VisitsByDay(Code, FirstDay, LastDay);
  }
  int64_t CountLinks() override { return Store.CountLinks(); }
  void Ping() override { Store.Ping(); }
  void Backup(const std::string& File) override { Store.Backup(File); }
  bool AddApiKey(std::string_view Name, std::string_view KeyDigest) override { return Store.AddApiKey(Name, KeyDigest); }
  bool RevokeApiKey(std::string_view Name) override { return Store.RevokeApiKey(Name); }
  std::vector<TApiKeyInfo> ListApiKeys() override { return Store.ListApiKeys(); }
  std::optional<std::string> ApiKeyName(std::string_view KeyDigest) override { return Store.ApiKeyName(KeyDigest); }
  int64_t LinkStateStamp() override {
    // Throwing the store's own error type plays a database that is away, while the other calls go
    // on reaching the real store.
    if (StampBroken) throw ELinkStoreUnavailable("stamp not readable");
    return Stamp;
  }

  int Finds = 0;
  // Stamp and StampBroken are atomic because a cache's checking thread may read them while the
  // test changes them. They start at 1 and readable, and stay so until a test sets them: storing
  // links through this wrapper does not move the stamp.
  std::atomic<int64_t> Stamp = 1;
  std::atomic<bool> StampBroken = false;

private:
  TLinkStore& Store;
};

// Each test gets a database of its own, with the counting store laid over the SQLite one. Members
// are destroyed in reverse order, so the wrapper goes before the store it refers to, and both go
// before the database folder is removed.
class LinkCacheTest : public ::testing::Test {
protected:
  std::vector<std::string> StoreLinks(size_t Count) {
    std::vector<std::string> Addresses;
    for (size_t I = 0; I < Count; ++I) Addresses.push_back("http://cache.example/" + std::to_string(I));
    return StoreCodes(*Store, Addresses);
  }
  // The checking thread waits an hour: the tests check the stamp themselves.
  static constexpr std::chrono::hours NoTimedChecks{1};

  TSqliteTestDatabase Database;
  const std::unique_ptr<TLinkStore> Sqlite = Database.Open();
  const std::unique_ptr<TStampedStore> Store = std::make_unique<TStampedStore>(*Sqlite);
};

TEST_F(LinkCacheTest, KnownCodesComeFromMemoryUnknownOnesAreAskedEachTime) {
  const std::string Code = StoreLinks(1)[0];
  TLinkCache Cache(*Store, 100, NoTimedChecks);
  const auto First = Cache.Find(Code);
  ASSERT_TRUE(First);
  EXPECT_EQ(First->Address, "http://cache.example/0");
  EXPECT_EQ(Cache.Find(Code), First) << "the second redirect reads the kept link";
  EXPECT_EQ(Store->Finds, 1);

  EXPECT_FALSE(Cache.Find("ZZZZZZZ"));
  EXPECT_FALSE(Cache.Find("ZZZZZZZ"));
  // One lookup for the known code plus two for the missing one make 3; had the miss been kept, the
  // count would have stopped at 2.
  EXPECT_EQ(Store->Finds, 3) << "a code that is not stored may be stored any moment: never kept";
  const std::string_view Later[] = {"http://cache.example/later"};
  // The code source gives the very code that was missed twice above, so a remembered miss would
  // hide the new link from the next Find.
  const std::string LaterCode = StoreCodes(*Store, Later, [] { return std::string("ZZZZZZZ"); })[0];
  ASSERT_EQ(LaterCode, "ZZZZZZZ");
  ASSERT_TRUE(Cache.Find("ZZZZZZZ"));
  EXPECT_EQ(Cache.Find("ZZZZZZZ")->Address, "http://cache.example/later");
}

TEST_F(LinkCacheTest, HoldsNoMoreThanItsCapacityAndKeepsWhatIsAskedFor) {
  const std::vector<std::string> Codes = StoreLinks(2000);
  // 2000 links pass through 160 places, so the cache has to drop links many times over while the
  // loop runs.
  TLinkCache Cache(*Store, 160, NoTimedChecks);
  const std::string& Hot = Codes[0];
  for (const std::string& Code : Codes) {
    ASSERT_TRUE(Cache.Find(Code));
    // Asking for the first link after every other one keeps it in steady use, so dropping by age
    // of entry alone would lose it and fail the count below.
    ASSERT_TRUE(Cache.Find(Hot));
    ASSERT_LE(Cache.Size(), 160u);
  }
  EXPECT_GE(Cache.Size(), 150u) << "a full cache stays about full";
  const int Before = Store->Finds;
  EXPECT_EQ(Cache.Find(Hot)->Address, "http://cache.example/0");
  EXPECT_EQ(Store->Finds, Before) << "a link asked for all the time is not dropped";
  // Codes[1] was asked for once, with 1998 other codes after it, so it must come from the store
  // again and raise the count by one.
  EXPECT_EQ(Cache.Find(Codes[1])->Address, "http://cache.example/1");
  EXPECT_EQ(Store->Finds, Before + 1) << "an early link asked for once was dropped";
}

TEST_F(LinkCacheTest, EmptiedWhenTheStampMovesAndKeptWhileItCannotBeRead) {
  const std::string Code = StoreLinks(1)[0];
  TLinkCache Cache(*Store, 100, NoTimedChecks);
  const auto Kept = Cache.Find(Code);
  // The stamp is still 1 here, so this check must leave the kept link alone.
  Cache.CheckStamp();
  EXPECT_EQ(Cache.Find(Code), Kept) << "the stamp did not move";

  Store->Stamp = 2;
  Cache.CheckStamp();
  // The stamp is one number for the whole store and does not tell which link changed, so
  // everything kept is dropped.
  EXPECT_EQ(Cache.Size(), 0u);
  const auto Reread = Cache.Find(Code);
  // The link's contents are the same as before, so the two results can differ only because they
  // are compared as handles and not by what they hold.
  EXPECT_NE(Reread, Kept) << "read from the store again after a change";

  // The database is away: redirects go on from memory with the states seen last.
  Store->StampBroken = true;
  // LinkStateStamp throws during this check; the error must not come out of CheckStamp, or the
  // test would end here.
  Cache.CheckStamp();
  EXPECT_EQ(Cache.Held(Code), Reread);
  Store->StampBroken = false;
  Cache.CheckStamp();
  EXPECT_EQ(Cache.Held(Code), Reread) << "back with the same stamp: nothing changed meanwhile";

  // A change made while the stamp could not be read is seen once it can.
  Store->StampBroken = true;
  Cache.CheckStamp();
  // The last stamp read was 2, and the failed check must not replace it: only against 2 does the
  // later reading of 3 count as a change.
  Store->Stamp = 3;
  Store->StampBroken = false;
  // A readable stamp changes nothing by itself; the link stays until the next check compares the
  // stamps.
  EXPECT_TRUE(Cache.Holds(Code));
  Cache.CheckStamp();
  EXPECT_FALSE(Cache.Holds(Code));
}

TEST_F(LinkCacheTest, TheCheckingThreadSeesAChangeByItself) {
  const std::string Code = StoreLinks(1)[0];
  TLinkCache Cache(*Store, 100, std::chrono::milliseconds(20));
  ASSERT_TRUE(Cache.Find(Code));
  Store->Stamp = 5;
  // The stamp is looked at every 20 ms, and the loop allows about 5 s (500 waits of 10 ms) for
  // slow machines but ends as soon as the cache is empty.
  for (int I = 0; I < 500 && Cache.Size() > 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Cache.Size(), 0u);
}

TEST_F(LinkCacheTest, CapacityZeroAsksTheStoreEveryTime) {
  const std::string Code = StoreLinks(1)[0];
  TLinkCache Cache(*Store, 0);
  EXPECT_EQ(Cache.Find(Code)->Address, "http://cache.example/0");
  EXPECT_EQ(Cache.Find(Code)->Address, "http://cache.example/0");
  // With no room to keep anything, both calls must still return the link, each by a lookup of its
  // own.
  EXPECT_EQ(Store->Finds, 2);
  EXPECT_EQ(Cache.Size(), 0u);
}

}  // namespace
