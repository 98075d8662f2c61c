// What an operator does on the SQLite store, end to end against the real program: stopping links,
// keys, and a database file of an older schema.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "LinkLifeScenarios.h"
#include "OpsScenarios.h"
#include "service/storage/sqlite/SqliteLinkStore.h"
#include "support/PostgresServer.h"  // RunProgram

namespace {

// Runs SQL on the file at Path; gives the first column of the last row.
std::string SqliteExec(const std::string& Path, const std::string& Sql) {
  sqlite3* Db = nullptr;
  // EXPECT and not ASSERT here and below: a fatal check returns without a value, so gtest allows
  // it only in functions that return void.
  EXPECT_EQ(sqlite3_open(Path.c_str(), &Db), SQLITE_OK);
  std::string Last;
  char* Error = nullptr;
  // The callback runs once for each row and overwrites Last, so the last row wins. A NULL first
  // column gives an empty string, as does SQL that yields no row.
  const int Rc = sqlite3_exec(
      Db, Sql.c_str(),
      [](void* Out, int, char** Values, char**) {
        *static_cast<std::string*>(Out) = Values[0] ? Values[0] : "";
        // Anything but 0 would make sqlite3_exec stop with SQLITE_ABORT.
        return 0;
      },
      &Last, &Error);
  EXPECT_EQ(Rc, SQLITE_OK) << (Error ? Error : "");
  // The message is allocated by SQLite and must go back through sqlite3_free, which does nothing
  // on null.
  sqlite3_free(Error);
  sqlite3_close(Db);
  return Last;
}

}  // namespace

TEST(ServiceOps, StoppedLinkIsGoneOnEveryInstanceOfOneFile) {
  ServiceProcess First(SHORTLINK_SERVICE_PATH), Second(SHORTLINK_SERVICE_PATH);
  // A limit of 0 turns the rate limiter off, so the number of requests a scenario makes cannot get
  // them refused.
  First.Start({"--rate-limit", "0"});
  // The path has to be set before Start, so that the second process opens the first one's file.
  Second.UseDatabase(First.DbPath());
  Second.Start({"--rate-limit", "0"});
  ASSERT_TRUE(First.Running() && Second.Running());
  DisableAndEnableAcrossInstances(First, Second, First.DbPath());
}

TEST(ServiceOps, CommandsFailWithOneLineOnUnknownNames) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  const std::string Db = Service.DbPath();
  struct Row {
    std::vector<std::string> Args;
    const char* Said;
  } Rows[] = {
      {{"links", "disable", "NoSuchX"}, "no link NoSuchX"},
      {{"links", "enable", "NoSuchX"}, "no link NoSuchX"},
      {{"links", "show", "NoSuchX"}, "no link NoSuchX"},
      {{"keys", "revoke", "nobody"}, "no key named nobody"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Args[0] + " " + R.Args[1]);
    try {
      Admin(Db, R.Args);
      // ADD_FAILURE records the failure without leaving the test, so the remaining rows are still
      // tried.
      ADD_FAILURE() << "succeeded";
    } catch (const std::runtime_error& Error) {
      EXPECT_NE(std::string(Error.what()).find("exit code 1:"), std::string::npos) << Error.what();
      EXPECT_NE(std::string(Error.what()).find(R.Said), std::string::npos) << Error.what();
    }
  }
  // None of the failed commands may have created a link under the name it was given.
  EXPECT_EQ(Admin(Db, {"links", "list"}), "");
  // A reason must stay one line (it is shown on pages); a wrong format is a wrong command line.
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"links", "disable", "AAAAAAA", "--reason", "two\nlines"}, {"links", "list", "--format", "xml"}}) {
    try {
      Admin(Db, Args);
      ADD_FAILURE() << "accepted " << Args.back();
    } catch (const std::runtime_error& Error) {
      // AAAAAAA is not stored either, and an unknown name alone gives exit code 1. Code 2
      // therefore shows that the reason was refused before the link was looked up.
      EXPECT_NE(std::string(Error.what()).find("exit code 2:"), std::string::npos) << Error.what();
    }
  }
}

// A links.db made before the schema had a version keeps its links and gains what is new; a file
// of a newer schema is refused and left as it is.
TEST(ServiceOps, FileOfTheFirstSchemaIsBroughtUpAndANewerOneRefused) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  // The old table has to be in the file before Start, so that the service meets it when it opens
  // the database. The link begins with 4 visits.
  SqliteExec(Service.DbPath(),
             "CREATE TABLE links (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, address TEXT NOT NULL,"
             " address_hash INTEGER NOT NULL, created_at INTEGER NOT NULL, visits INTEGER NOT NULL DEFAULT 0);"
             "CREATE INDEX links_address_hash ON links (address_hash);"
             "INSERT INTO links (code, address, address_hash, created_at, visits)"
             " VALUES ('OldCode', 'http://old.example/', 5383660923505826469, 1700000000, 4)");
  // SQLite reports 0 for a file whose user_version was never set, which is how a file from before
  // versions looks.
  ASSERT_EQ(SqliteExec(Service.DbPath(), "PRAGMA user_version"), "0");
  Service.Start({"--rate-limit", "0"});
  const HttpReply Redirect = HttpGet(Service.Port(), "/OldCode");
  EXPECT_EQ(Redirect.result_int(), 302u);
  EXPECT_EQ(Redirect[boost::beast::http::field::location], "http://old.example/");
  // The current schema version; it has to change together with the text expected from the refusal
  // below.
  EXPECT_EQ(SqliteExec(Service.DbPath(), "PRAGMA user_version"), "5");
  Admin(Service.DbPath(), {"links", "disable", "OldCode"});
  // A state change reaches a running instance within a second; redirects answered before it
  // would count visits, so the one request is made after that second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(HttpGet(Service.Port(), "/OldCode").result_int(), 410u);
  Service.Stop();
  const std::string Shown = Admin(Service.DbPath(), {"links", "show", "OldCode"});
  // 1700000000 seconds is 2023-11-14T22:13:20Z. The visits are the 4 inserted plus the one
  // redirect answered with 302; the 410 adds none.
  EXPECT_NE(Shown.find("created: 2023-11-14T22:13:20Z\nvisits: 5\nstate: disabled\n"), std::string::npos) << Shown;

  // Only the number is raised, the tables stay as they are, so the refusal below can rest on
  // user_version alone.
  SqliteExec(Service.DbPath(), "PRAGMA user_version = 9");
  try {
    RunProgram(SHORTLINK_SERVICE_PATH, {"--listen", "127.0.0.1:0", "--db", Service.DbPath()});
    // FAIL returns from the test at once, so the row count below is checked only after a refusal.
    FAIL() << "started on a newer schema";
  } catch (const std::runtime_error& Error) {
    EXPECT_NE(std::string(Error.what()).find("exit code 1:"), std::string::npos) << Error.what();
    EXPECT_NE(std::string(Error.what()).find("schema version 9, newer than version 5"), std::string::npos)
        << Error.what();
  }
  EXPECT_EQ(SqliteExec(Service.DbPath(), "SELECT count(*) FROM links"), "1");
}

TEST(ServiceOps, JsonApiAnswersEachLinkInOrder) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  Service.Start({"--rate-limit", "0"});
  JsonApiAnswersEachLink(Service, Service.DbPath());
}

TEST(ServiceOps, KeysLetOtherClientsCreate) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  Service.Start({"--rate-limit", "0", "--create-from", "10.0.0.0/8"});
  KeysLetOtherClientsCreate(Service, Service.DbPath());
}

TEST(ServiceOps, DailyCountsAddUpAcrossMidnightAndInstances) {
  ServiceProcess Owner(SHORTLINK_SERVICE_PATH);  // only its folder
  DailyCountsAddUpAcrossMidnightAndInstances(Owner.DbPath());
}

TEST(ServiceOps, EndsAreSeenByEveryInstanceOfOneFile) {
  ServiceProcess First(SHORTLINK_SERVICE_PATH), Second(SHORTLINK_SERVICE_PATH);
  First.Start({"--rate-limit", "0"});
  Second.UseDatabase(First.DbPath());
  Second.Start({"--rate-limit", "0"});
  EndsAreSeenByEveryInstance(First, Second, First.DbPath());
}

TEST(ServiceOps, ListingPagesThroughAKnownSet) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  // A /32 holds exactly one address, 127.0.0.1.
  Service.Start({"--rate-limit", "0", "--create-from", "127.0.0.1/32"});
  ListingPagesThroughAKnownSet(Service, Service.DbPath());
}

TEST(ServiceOps, ImportGivesBackTheExport) {
  // Neither process is given the other's path, unlike the tests that share a file, so links reach
  // the target only by the import.
  ServiceProcess Source(SHORTLINK_SERVICE_PATH), Target(SHORTLINK_SERVICE_PATH);
  Source.Start({"--rate-limit", "0"});
  Target.Start({"--rate-limit", "0"});
  ImportGivesBackTheExport(Source, Source.DbPath(), Target, Target.DbPath());
}

// A copy made while a writer stores batch after batch opens, is whole, and holds every link that
// was answered before the copy began.
TEST(ServiceOps, BackupWhileAWriterRunsHoldsEveryAnsweredLink) {
  ServiceProcess Service(SHORTLINK_SERVICE_PATH);
  Service.Start({"--rate-limit", "0"});
  std::mutex AnsweredMutex;
  std::vector<std::pair<std::string, std::string>> Answered;  // code, address
  std::atomic<bool> Writing = true;
  std::thread Writer([&] {
    for (int Round = 0; Writing; ++Round) {
      std::vector<std::string> Batch;
      for (int I = 0; I < 500; ++I) Batch.push_back("https://backup.example/" + std::to_string(Round) + "/" + std::to_string(I));
      const std::vector<std::string> Lines = ReplyLines(HttpPost(Service.Port(), AddAllTarget, BulkBody(Batch)).body());
      // The lock is taken only after the reply has come, so the main thread can take its snapshot
      // while a request is under way.
      std::lock_guard Lock(AnsweredMutex);
      for (size_t I = 0; I < Lines.size() && I < Batch.size(); ++I) Answered.emplace_back(CodeOf(Lines[I]), Batch[I]);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::vector<std::pair<std::string, std::string>> Before;
  {
    std::lock_guard Lock(AnsweredMutex);
    // Taken before the backup starts: links answered later may or may not be in the copy, so they
    // are not asked for.
    Before = Answered;
  }
  const std::string Copy = Service.Folder() + "/copy.db";
  EXPECT_EQ(Admin(Service.DbPath(), {"backup", Copy}), "copied to " + Copy + "\n");
  // Time for another batch to be answered, since Answered must have outgrown the snapshot.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Writing = false;
  // The flag is read between rounds, so the batch under way is still recorded. After the join
  // Answered can be read without the mutex.
  Writer.join();
  // Fatal checks wait until after the join: returning while the thread is joinable would end the
  // program through std::terminate.
  ASSERT_GT(Before.size(), 0u);
  ASSERT_GT(Answered.size(), Before.size()) << "the writer did not go on during the copy";

  EXPECT_EQ(SqliteExec(Copy, "PRAGMA integrity_check"), "ok");
  // The links are counted and compared with the number stored beside them; a copy that mixed two
  // moments could hold a count that does not match its rows.
  EXPECT_EQ(SqliteExec(Copy, "SELECT count(*) FROM links"), SqliteExec(Copy, "SELECT links FROM link_count"));
  TSqliteLinkStore Copied(Copy);
  Copied.CreateSchema();
  for (const auto& [Code, Address] : Before) {
    const std::optional<TStoredLink> Link = Copied.Find(Code);
    // Fatal, because the next line dereferences Link.
    ASSERT_TRUE(Link) << Code << " is missing";
    EXPECT_EQ(Link->Address, Address);
  }
  // The copy never replaces a file.
  const std::string Size = std::to_string(std::filesystem::file_size(Copy));
  EXPECT_THROW(Admin(Service.DbPath(), {"backup", Copy}), std::runtime_error);
  EXPECT_EQ(std::to_string(std::filesystem::file_size(Copy)), Size);
}
