// The SQLite backend of the link store on a real database file: the store's contract, and what only
// this backend does (its kept count of an older file, the log copied back into the file).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "LinkStoreContract.h"
#include "SqliteTestDatabase.h"

INSTANTIATE_TEST_SUITE_P(Sqlite, LinkStoreContract, testing::Values(SqliteBackend()), BackendName);

namespace {

class SqliteStoreTest : public ::testing::Test {
protected:
  TSqliteTestDatabase Database;
  std::unique_ptr<TSqliteLinkStore> Store = Database.OpenSqlite();
};

// The count is kept beside the links: a database written before the count existed is counted once
// when it is opened, and from then on each batch adds only what it inserted.
TEST_F(SqliteStoreTest, CountOfAnOlderDatabaseIsTakenOnceAndKept) {
  StoreCodes(*Store, {"http://a.example/", "http://b.example/", "http://a.example/"});
  Store.reset();
  // Back to version 3: without the count, and without what the later steps add.
  Database.Sql(
      "DROP TABLE link_count; DROP TABLE daily_visits; ALTER TABLE links DROP COLUMN expires_at;"
      " ALTER TABLE links DROP COLUMN max_visits; ALTER TABLE links DROP COLUMN standalone; PRAGMA user_version = 3");
  for (int Open = 0; Open < 2; ++Open) {
    Store = Database.OpenSqlite();
    EXPECT_EQ(Store->CountLinks(), 2) << "open " << Open;
  }
  StoreCodes(*Store, {"http://b.example/", "http://c.example/"});
  EXPECT_EQ(Store->CountLinks(), 3);
}

// Commits sync only the log; the store's own thread copies it into the file soon after, so the
// log does not grow without end.
TEST_F(SqliteStoreTest, TheLogIsCopiedIntoTheFileAfterABatch) {
  const auto FileSize = [&] { return std::filesystem::file_size(Database.Path()); };
  const uintmax_t Before = FileSize();
  std::vector<std::string> Addresses;
  for (int I = 0; I < 5000; ++I) Addresses.push_back("http://log.example/page/" + std::to_string(I));
  ASSERT_EQ(StoreCodes(*Store, Addresses).size(), 5000u);
  for (int I = 0; I < 100 && FileSize() < Before + 200 * 1024; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(FileSize(), Before + 200 * 1024) << "5,000 links are still only in the log";
  EXPECT_EQ(Store->Find(StoreCodes(*Store, {Addresses[42]})[0])->Address, Addresses[42]);
}

}  // namespace
