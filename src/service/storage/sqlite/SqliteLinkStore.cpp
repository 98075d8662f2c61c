// Every SQL statement of the SQLite backend is in this file.
#include "service/storage/sqlite/SqliteLinkStore.h"

#include <sqlite3.h>

#include <chrono>

namespace {

constexpr const char* OpenPragmas =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"  // the log is synced at each commit: an answered link is on disk
    "PRAGMA foreign_keys=ON;";

constexpr const char* SchemaSql =
    "CREATE TABLE IF NOT EXISTS links ("
    "  id INTEGER PRIMARY KEY,"
    "  code TEXT NOT NULL UNIQUE,"
    "  address TEXT NOT NULL UNIQUE,"
    "  created_at INTEGER NOT NULL,"
    "  visits INTEGER NOT NULL DEFAULT 0)";

constexpr const char* BeginSql = "BEGIN IMMEDIATE";
constexpr const char* CommitSql = "COMMIT";
constexpr const char* RollbackSql = "ROLLBACK";
constexpr const char* InsertSql =
    "INSERT INTO links (code, address, created_at) VALUES (?1, ?2, ?3) ON CONFLICT (address) DO NOTHING";
constexpr const char* CodeOfAddressSql = "SELECT code FROM links WHERE address = ?1";
constexpr const char* FindSql = "SELECT address, created_at, visits FROM links WHERE code = ?1";
constexpr const char* AddVisitsSql = "UPDATE links SET visits = visits + ?2 WHERE code = ?1";
constexpr const char* CountSql = "SELECT count(*) FROM links";

constexpr int BusyTimeoutMs = 10000;
// Random codes of 62^7 values collide rarely; this many taken codes in a row means a broken source.
constexpr int MaxCodeAttempts = 100;

[[noreturn]] void Fail(sqlite3* Db, const char* What) {
  throw ELinkStoreError(std::string("SQLite: ") + What + ": " + (Db ? sqlite3_errmsg(Db) : "out of memory"));
}

// One prepared statement, reset after each use by TUse.
class TStatement {
public:
  TStatement(sqlite3* ADb, const char* Sql) : Db(ADb) {
    if (sqlite3_prepare_v3(Db, Sql, -1, SQLITE_PREPARE_PERSISTENT, &Stmt, nullptr) != SQLITE_OK)
      Fail(Db, "prepare");
  }
  ~TStatement() { sqlite3_finalize(Stmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // One run of the statement: binds, steps, and resets it (with its bindings) when it ends.
  class TUse {
  public:
    explicit TUse(TStatement& AOwner) : Owner(AOwner) {}
    ~TUse() {
      sqlite3_reset(Owner.Stmt);
      sqlite3_clear_bindings(Owner.Stmt);
    }
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    TUse& Bind(int Index, std::string_view Text) {
      Check(sqlite3_bind_text64(Owner.Stmt, Index, Text.data(), Text.size(), SQLITE_STATIC, SQLITE_UTF8));
      return *this;
    }
    TUse& Bind(int Index, int64_t Value) {
      Check(sqlite3_bind_int64(Owner.Stmt, Index, Value));
      return *this;
    }
    // Steps once: true when a row is there, false when the statement is done. A constraint
    // violation is returned as false with Constraint set; everything else throws.
    bool Step() {
      const int Rc = sqlite3_step(Owner.Stmt);
      if (Rc == SQLITE_ROW) return true;
      if (Rc == SQLITE_DONE) return false;
      if ((Rc & 0xFF) == SQLITE_CONSTRAINT) {
        Constraint = true;
        return false;
      }
      Fail(Owner.Db, "step");
    }
    std::string_view Text(int Column) const {
      const auto* Data = reinterpret_cast<const char*>(sqlite3_column_text(Owner.Stmt, Column));
      return {Data ? Data : "", static_cast<size_t>(sqlite3_column_bytes(Owner.Stmt, Column))};
    }
    int64_t Int(int Column) const { return sqlite3_column_int64(Owner.Stmt, Column); }
    bool Constraint = false;

  private:
    void Check(int Rc) {
      if (Rc != SQLITE_OK) Fail(Owner.Db, "bind");
    }
    TStatement& Owner;
  };

private:
  sqlite3* Db;
  sqlite3_stmt* Stmt = nullptr;
};

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// One open database connection; its statements are prepared when first needed.
class TSqliteConnection {
public:
  explicit TSqliteConnection(const std::string& Path) {
    const int Flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(Path.c_str(), &Db, Flags, nullptr) != SQLITE_OK) {
      const std::string Message = Db ? sqlite3_errmsg(Db) : "out of memory";
      sqlite3_close(Db);
      throw ELinkStoreError("SQLite: cannot open " + Path + ": " + Message);
    }
    sqlite3_busy_timeout(Db, BusyTimeoutMs);
    Exec(OpenPragmas);
  }
  ~TSqliteConnection() {
    Statements.clear();
    sqlite3_close(Db);
  }
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  void Exec(const char* Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Error) != SQLITE_OK) {
      const std::string Message = Error ? Error : sqlite3_errmsg(Db);
      sqlite3_free(Error);
      throw ELinkStoreError("SQLite: " + Message);
    }
  }

  // Rows changed by the last INSERT, UPDATE or DELETE of this connection.
  int64_t Changes() const { return sqlite3_changes64(Db); }

  // The statement for Sql (one of the constants above), prepared on first use.
  TStatement& Statement(const char* Sql) {
    for (auto& [Key, Stmt] : Statements)
      if (Key == Sql) return *Stmt;
    Statements.emplace_back(Sql, std::make_unique<TStatement>(Db, Sql));
    return *Statements.back().second;
  }

  // Runs Work inside BEGIN IMMEDIATE ... COMMIT; rolls back when Work or the commit throws.
  template <typename TWork>
  void InTransaction(TWork&& Work) {
    TStatement::TUse(Statement(BeginSql)).Step();
    try {
      Work();
      TStatement::TUse Commit(Statement(CommitSql));
      Commit.Step();
      if (Commit.Constraint) Fail(Db, "commit");
    } catch (...) {
      if (!sqlite3_get_autocommit(Db)) TStatement::TUse(Statement(RollbackSql)).Step();
      throw;
    }
  }

private:
  sqlite3* Db = nullptr;
  std::vector<std::pair<const char*, std::unique_ptr<TStatement>>> Statements;
};

// A reader connection taken from the pool (or opened) for one call, given back afterwards.
class TSqliteLinkStore::TReaderLease {
public:
  explicit TReaderLease(TSqliteLinkStore& AStore) : Store(AStore) {
    {
      std::lock_guard Lock(Store.ReadersMutex);
      if (!Store.IdleReaders.empty()) {
        Connection = std::move(Store.IdleReaders.back());
        Store.IdleReaders.pop_back();
      }
    }
    if (!Connection) Connection = std::make_unique<TSqliteConnection>(Store.Path);
  }
  ~TReaderLease() {
    std::lock_guard Lock(Store.ReadersMutex);
    Store.IdleReaders.push_back(std::move(Connection));
  }
  TReaderLease(const TReaderLease&) = delete;
  TReaderLease& operator=(const TReaderLease&) = delete;
  TSqliteConnection* operator->() { return Connection.get(); }

private:
  TSqliteLinkStore& Store;
  std::unique_ptr<TSqliteConnection> Connection;
};

TSqliteLinkStore::TSqliteLinkStore(const std::string& APath)
    : Path(APath), Writer(std::make_unique<TSqliteConnection>(APath)) {}

TSqliteLinkStore::~TSqliteLinkStore() = default;

void TSqliteLinkStore::CreateSchema() {
  std::lock_guard Lock(WriterMutex);
  Writer->Exec(SchemaSql);
}

std::vector<std::string> TSqliteLinkStore::InsertOrGet(std::span<const std::string_view> Addresses,
                                                       const TCodeSource& NewCode) {
  std::vector<std::string> Codes;
  Codes.reserve(Addresses.size());
  const int64_t Now = NowSeconds();
  std::lock_guard Lock(WriterMutex);
  Writer->InTransaction([&] {
    TStatement& Insert = Writer->Statement(InsertSql);
    TStatement& CodeOfAddress = Writer->Statement(CodeOfAddressSql);
    for (const std::string_view Address : Addresses) {
      // A new address is inserted with a fresh code; a code that is taken already violates the
      // code column's uniqueness and is drawn again. A stored address inserts nothing: its code
      // is read back.
      for (int Attempt = 1;; ++Attempt) {
        if (Attempt > MaxCodeAttempts) throw ELinkStoreError("no free code found");
        std::string Code = NewCode();
        TStatement::TUse Use(Insert);
        Use.Bind(1, Code).Bind(2, Address).Bind(3, Now).Step();
        if (Use.Constraint) continue;
        if (Writer->Changes() == 0) {
          TStatement::TUse Read(CodeOfAddress);
          if (!Read.Bind(1, Address).Step()) throw ELinkStoreError("SQLite: an address conflicted but is not stored");
          Code = Read.Text(0);
        }
        Codes.push_back(std::move(Code));
        break;
      }
    }
  });
  return Codes;
}

std::optional<TStoredLink> TSqliteLinkStore::Find(std::string_view Code) {
  TReaderLease Reader(*this);
  TStatement::TUse Use(Reader->Statement(FindSql));
  if (!Use.Bind(1, Code).Step()) return std::nullopt;
  return TStoredLink{std::string(Code), std::string(Use.Text(0)), Use.Int(1), Use.Int(2)};
}

void TSqliteLinkStore::AddVisits(std::span<const TVisitCount> Counts) {
  if (Counts.empty()) return;
  std::lock_guard Lock(WriterMutex);
  Writer->InTransaction([&] {
    TStatement& Update = Writer->Statement(AddVisitsSql);
    for (const TVisitCount& Count : Counts) TStatement::TUse(Update).Bind(1, Count.Code).Bind(2, Count.Count).Step();
  });
}

int64_t TSqliteLinkStore::CountLinks() {
  TReaderLease Reader(*this);
  TStatement::TUse Use(Reader->Statement(CountSql));
  Use.Step();
  return Use.Int(0);
}
