// The PostgreSQL backend of the link store against a real PostgreSQL server of its own: the store's
// contract, and what only this backend does (an older schema brought up, the count of several
// instances, a lost or unreachable server, the name that may be shown).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "service/LinkCodes.h"
#include "service/storage/OpenLinkStore.h"
#include "database/postgres/PostgresConnection.h"
#include "LinkStoreContract.h"
#include "support/PostgresServer.h"

namespace {

// A database of the shared server for each case of the store's contract.
class TPostgresTestDatabase final : public TStoreDatabase {
public:
  explicit TPostgresTestDatabase(const std::string& AName) : Name(AName), Uri(SharedPostgres().NewDatabase(AName)) {}
  std::unique_ptr<TLinkStore> Open() override { return OpenLinkStore(Uri); }
  std::string Sql(const std::string& Statement) override { return SharedPostgres().Sql(Name, Statement); }
  int64_t SchemaVersion() override { return std::stoll(Sql("SELECT version FROM shortlink_schema")); }
  void SetSchemaVersion(int64_t Version) override {
    Sql("UPDATE shortlink_schema SET version = " + std::to_string(Version));
  }

private:
  const std::string Name, Uri;
};

std::string Password(const std::string& Uri) {
  const size_t Colon = Uri.find(':', Uri.find("//") + 2), At = Uri.find('@');
  return Uri.substr(Colon + 1, At - Colon - 1);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Postgres, LinkStoreContract,
                         testing::Values(TStoreBackend{"postgres",
                                                       [](const std::string& Name) {
                                                         return std::make_unique<TPostgresTestDatabase>(Name);
                                                       }}),
                         BackendName);

// A database of the first schema (version 1) keeps its links and gains the state of links and the
// API keys.
TEST(PostgresStore, TheFirstSchemaIsBroughtUp) {
  const std::string Database = "first_schema";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  SharedPostgres().Sql(Database,
                       "CREATE TABLE shortlink_schema (single boolean PRIMARY KEY DEFAULT true CHECK (single),"
                       " version integer NOT NULL);"
                       "CREATE TABLE links (code text PRIMARY KEY, address text NOT NULL,"
                       " address_key bytea NOT NULL UNIQUE, created_at timestamptz NOT NULL DEFAULT now(),"
                       " visits bigint NOT NULL DEFAULT 0);"
                       "INSERT INTO shortlink_schema (version) VALUES (1);"
                       "INSERT INTO links (code, address, address_key, visits) VALUES"
                       " ('OldCode', 'http://old.example/', sha256(convert_to('http://old.example/', 'UTF8')), 4);"
                       "ALTER TABLE links OWNER TO shortlink; ALTER TABLE shortlink_schema OWNER TO shortlink;");
  const auto Store = OpenLinkStore(Uri);
  EXPECT_EQ(SharedPostgres().Sql(Database, "SELECT version FROM shortlink_schema"), "5\n");
  EXPECT_EQ(Store->CountLinks(), 1) << "the old links are counted once";
  EXPECT_EQ(StoreCodes(*Store, {"http://old.example/"}), std::vector<std::string>{"OldCode"});
  // Changes of state count the stamp up, for every store on the database; other writes do not.
  const auto Other = OpenLinkStore(Uri);
  const int64_t Stamp = Other->LinkStateStamp();
  ASSERT_TRUE(Store->SetDisabled("OldCode", true, "reason"));
  EXPECT_EQ(Other->LinkStateStamp(), Stamp + 1);
  EXPECT_FALSE(Store->SetDisabled("NoSuchX", true, ""));
  StoreCodes(*Store, {"http://new.example/"});
  EXPECT_EQ(Other->LinkStateStamp(), Stamp + 1);
  const std::optional<TStoredLink> Link = Store->Find("OldCode");
  ASSERT_TRUE(Link);
  EXPECT_EQ(Link->Visits, 4);
  EXPECT_TRUE(Link->Disabled());
  EXPECT_EQ(Link->DisabledReason, "reason");
  EXPECT_TRUE(Store->AddApiKey("bot", std::string(64, 'a')));
  EXPECT_EQ(Store->ApiKeyName(std::string(64, 'a')), "bot");
}

// Each instance adds what it inserts to a row of the count of its own, and the count is their sum.
TEST(PostgresStore, TheCountSumsTheRowsOfEveryInstance) {
  const std::string Database = "kept_count";
  const std::string Uri = SharedPostgres().NewDatabase(Database);
  const auto Store = OpenLinkStore(Uri);
  StoreCodes(*Store, {"https://example.com/a", "https://example.com/b", "https://example.com/a"});
  EXPECT_EQ(Store->CountLinks(), 2);
  // Another instance adds to its own row of the count.
  SharedPostgres().Sql(Database, "INSERT INTO link_count (slot, links) VALUES (99, 5)");
  EXPECT_EQ(Store->CountLinks(), 7);
  SharedPostgres().Sql(Database, "DELETE FROM link_count WHERE slot = 99");
  EXPECT_EQ(Store->CountLinks(), 2);
}

TEST(PostgresStore, ALostServerFailsAsUnavailableUntilTheStoreReconnectsByItself) {
  const auto Store = OpenLinkStore(SharedPostgres().NewDatabase("restart"));
  const std::string Code = StoreCodes(*Store, {"https://example.com/before"})[0];
  Store->AddVisits(std::vector<TVisitCount>{{Code, 3}});

  SharedPostgres().Stop();
  EXPECT_THROW(Store->Find(Code), ELinkStoreUnavailable);
  EXPECT_THROW(StoreCodes(*Store, {"https://example.com/during"}), ELinkStoreUnavailable);
  EXPECT_THROW(Store->AddVisits(std::vector<TVisitCount>{{Code, 1}}), ELinkStoreUnavailable);
  SharedPostgres().Resume();

  // The pause between attempts is bounded, so the store is back within a few seconds.
  std::optional<TStoredLink> Link;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Link && std::chrono::steady_clock::now() < Deadline) {
    try {
      Link = Store->Find(Code);
    } catch (const ELinkStoreUnavailable&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_TRUE(Link) << "no reconnection within 10 s";
  EXPECT_EQ(Link->Address, "https://example.com/before");
  EXPECT_EQ(Link->Visits, 3);
  EXPECT_EQ(StoreCodes(*Store, {"https://example.com/before"})[0], Code);
  EXPECT_EQ(Store->CountLinks(), 1);
}

TEST(PostgresDisplayName, NeverShowsThePassword) {
  struct TRow {
    std::string ConnInfo, Shown;
  };
  const TRow Rows[] = {
      {"postgresql://shortlink:s3cret@127.0.0.1:5432/links", "postgresql://shortlink@127.0.0.1:5432/links"},
      {"postgres://shortlink:s3cret@db.example/links?sslmode=require", "postgresql://shortlink@db.example/links"},
      {"postgresql:///links?host=/run/postgresql&user=u&password=s3cret", "postgresql://u@/run/postgresql/links"},
      {"host=db.example port=5433 user=u password=s3cret dbname=links", "postgresql://u@db.example:5433/links"},
      // libpq cannot read it: nothing of it is shown.
      {"postgresql://u:s3cret@[::1/links", "(a PostgreSQL connection string that libpq cannot read)"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.ConnInfo);
    EXPECT_EQ(PostgresDisplayName(Row.ConnInfo), Row.Shown);
    if (IsPostgresUri(Row.ConnInfo)) {
      EXPECT_EQ(LinkStoreDisplayName(Row.ConnInfo), Row.Shown);
    }
  }
  // Only a URI selects PostgreSQL; anything else is the path of a SQLite file, shown as it is.
  EXPECT_EQ(LinkStoreDisplayName("/var/lib/shortlink/links.db"), "/var/lib/shortlink/links.db");
}

TEST(PostgresStore, AnUnreachableServerIsUnavailable) {
  const std::string Uri = SharedPostgres().NewDatabase("unreachable");
  const std::string Password = ::Password(Uri);
  // A port where nothing listens: the server's own port, with the server stopped.
  SharedPostgres().Stop();
  try {
    OpenLinkStore(Uri);
    ADD_FAILURE() << "opened a store on a stopped server";
  } catch (const ELinkStoreUnavailable& Error) {
    EXPECT_NE(std::string(Error.what()).find("cannot connect"), std::string::npos) << Error.what();
    EXPECT_EQ(std::string(Error.what()).find(Password), std::string::npos) << Error.what();
  }
  SharedPostgres().Resume();
}

// The server goes with its test program, also when that program dies without cleaning up.
TEST(PostgresServerFixture, IsRemovedWhenItsTestProgramDies) {
  std::string Folder;
  // The program that dies runs the one test it is given, whichever shard of the tests this is.
  unsetenv("GTEST_TOTAL_SHARDS");
  unsetenv("GTEST_SHARD_INDEX");
  try {
    RunProgram("/proc/self/exe", {"--gtest_filter=PostgresServerFixture.DISABLED_DiesHoldingAServer",
                                  "--gtest_also_run_disabled_tests"});
    FAIL() << "the program that was to die ended normally";
  } catch (const std::runtime_error& Error) {
    const std::string Said = Error.what();
    const size_t Mark = Said.find("folder=");
    ASSERT_NE(Mark, std::string::npos) << Said;
    Folder = Said.substr(Mark + 7, Said.find('\n', Mark) - Mark - 7);
  }
  ASSERT_FALSE(Folder.empty());
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::exists(Folder) && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(Folder)) << Folder;
}

TEST(PostgresServerFixture, DISABLED_DiesHoldingAServer) {
  TPostgresServer Server;
  std::cerr << "folder=" << Server.Folder() << std::endl;
  std::abort();
}
