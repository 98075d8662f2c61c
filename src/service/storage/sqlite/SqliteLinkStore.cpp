// Every SQL statement of the SQLite backend is in this file.
#include "service/storage/sqlite/SqliteLinkStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>

#include "service/ServiceLog.h"

namespace {

constexpr const char* OpenPragmas =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"  // the log is synced at each commit: an answered link is on disk
    "PRAGMA foreign_keys=ON;";

// The writer's page cache: a batch of 100,000 new links touches pages all over both unique indexes,
// and a small cache spills them to the log and reads them back within the same transaction. The
// cache grows only as far as it is used. Readers keep SQLite's small default.
// Its log is copied back into the file by the store's checkpointer, not inside its commits.
constexpr const char* WriterPragmas =
    "PRAGMA cache_size=-32768;"  // KiB
    "PRAGMA wal_autocheckpoint=0;";

// The schema has a version in the file's header (PRAGMA user_version). Version 1 is the first
// schema, which files made before the version was kept hold with user_version 0; each later
// version is reached from the one before by its step in SchemaSteps.
constexpr int64_t SchemaVersion = 5;

// Version 1. Addresses are found through a 64-bit hash of their bytes: an index of 8-byte keys
// stays a fraction of the size of one over the addresses themselves, so a batch touches far fewer
// pages. Each address is stored once: the writer looks it up and inserts it inside one BEGIN
// IMMEDIATE transaction, which excludes every other writer, also in other processes.
constexpr const char* FirstSchemaSql =
    "CREATE TABLE IF NOT EXISTS links ("
    "  id INTEGER PRIMARY KEY,"
    "  code TEXT NOT NULL UNIQUE,"
    "  address TEXT NOT NULL,"
    "  address_hash INTEGER NOT NULL,"
    "  created_at INTEGER NOT NULL,"
    "  visits INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS links_address_hash ON links (address_hash)";

// SchemaSteps[i] brings version i + 1 to version i + 2.
constexpr const char* SchemaSteps[] = {
    // 2: links can be disabled; API keys (only the SHA-256 of each key).
    "ALTER TABLE links ADD COLUMN disabled_at INTEGER;"
    "ALTER TABLE links ADD COLUMN disabled_reason TEXT;"
    "CREATE TABLE api_keys ("
    "  name TEXT PRIMARY KEY,"
    "  key_sha256 TEXT NOT NULL UNIQUE,"
    "  created_at INTEGER NOT NULL)",
    // 3: a stamp that every change of a link's state counts up.
    "CREATE TABLE link_state (single INTEGER PRIMARY KEY CHECK (single = 1), stamp INTEGER NOT NULL);"
    "INSERT INTO link_state VALUES (1, 0)",
    // 4: the number of links, kept beside them so that counting never reads the whole table; each
    // insert adds to it in its own transaction. The links already there are counted once, here.
    "CREATE TABLE link_count ("
    "  single INTEGER PRIMARY KEY CHECK (single = 1),"
    "  links INTEGER NOT NULL);"
    "INSERT INTO link_count (single, links) SELECT 1, count(*) FROM links",
    // 5: links may end (at a time, after a number of visits); a link made with an end stands
    // alone: it is never given for its address again. Visits per UTC day (days since 1970).
    "ALTER TABLE links ADD COLUMN expires_at INTEGER;"
    "ALTER TABLE links ADD COLUMN max_visits INTEGER;"
    "ALTER TABLE links ADD COLUMN standalone INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE daily_visits ("
    "  code TEXT NOT NULL,"
    "  day INTEGER NOT NULL,"
    "  visits INTEGER NOT NULL,"
    "  PRIMARY KEY (code, day)) WITHOUT ROWID",
};
static_assert(std::size(SchemaSteps) == SchemaVersion - 1);

constexpr const char* UserVersionSql = "PRAGMA user_version";

constexpr const char* BeginSql = "BEGIN IMMEDIATE";
constexpr const char* CommitSql = "COMMIT";
constexpr const char* RollbackSql = "ROLLBACK";
constexpr const char* InsertSql =
    "INSERT INTO links (code, address, address_hash, created_at) VALUES (?1, ?2, ?3, ?4)";
// The hashes of all links, in order (from the hash index alone), and those of links above an id.
constexpr const char* AllHashesSql = "SELECT address_hash, id FROM links ORDER BY address_hash, id";
constexpr const char* LastIdSql = "SELECT coalesce(max(id), 0) FROM links";
constexpr const char* HashesAfterSql = "SELECT id, address_hash FROM links WHERE id > ?1";
// A standalone link is never an address's link: it reads as no address at all.
constexpr const char* LinkOfIdSql =
    "SELECT CASE WHEN standalone THEN NULL ELSE address END, code, disabled_at IS NOT NULL,"
    " expires_at IS NOT NULL OR max_visits IS NOT NULL FROM links WHERE id = ?1";
constexpr const char* CodeOfAddressSql =
    "SELECT code, disabled_at IS NOT NULL, expires_at IS NOT NULL OR max_visits IS NOT NULL FROM links"
    " WHERE address_hash = ?1 AND address = ?2 AND NOT standalone";
// The columns of a link as LinkOfRow reads them.
#define LINK_COLUMNS \
  "address, created_at, visits, coalesce(disabled_at, 0), coalesce(disabled_reason, ''), coalesce(expires_at, 0)," \
  " coalesce(max_visits, 0)"
constexpr const char* FindSql = "SELECT " LINK_COLUMNS " FROM links WHERE code = ?1";
constexpr const char* DisableSql = "UPDATE links SET disabled_at = ?2, disabled_reason = ?3 WHERE code = ?1";
constexpr const char* BumpStampSql = "UPDATE link_state SET stamp = stamp + 1";
constexpr const char* StampSql = "SELECT stamp FROM link_state";
constexpr const char* EnableSql = "UPDATE links SET disabled_at = NULL, disabled_reason = NULL WHERE code = ?1";
// instr() compares bytes: no LIKE wildcards in the search text to worry about. Newest first is the
// order in which links were stored (their ids), which costs no index of its own; pages follow each
// other by id. (An import stores an export's links oldest first, so that they list as they did.)
constexpr const char* ListSql =
    "SELECT code, " LINK_COLUMNS ", id FROM links"
    " WHERE id < ?4"
    " AND (?1 = '' OR instr(address, ?1) > 0 OR instr(code, ?1) > 0)"
    " AND (?2 = '' OR ?2 = CASE WHEN disabled_at IS NOT NULL THEN 'disabled'"
    "   WHEN expires_at <= ?3 OR visits >= max_visits THEN 'expired' ELSE 'active' END)"
    " ORDER BY id DESC LIMIT ?5";
constexpr const char* SetExpirySql =
    "UPDATE links SET expires_at = CASE WHEN ?2 THEN nullif(?3, 0) ELSE expires_at END,"
    " max_visits = CASE WHEN ?4 THEN nullif(?5, 0) ELSE max_visits END WHERE code = ?1";
constexpr const char* InsertStandaloneSql =
    "INSERT INTO links (code, address, address_hash, created_at, expires_at, max_visits, standalone)"
    " VALUES (?1, ?2, ?3, ?4, nullif(?5, 0), nullif(?6, 0), 1)";
constexpr const char* InsertImportedSql =
    "INSERT INTO links (code, address, address_hash, created_at, visits, disabled_at, disabled_reason, expires_at,"
    " max_visits, standalone) VALUES (?1, ?2, ?3, ?4, ?5, nullif(?6, 0), CASE WHEN ?6 THEN ?7 END, nullif(?8, 0),"
    " nullif(?9, 0), ?10)";
constexpr const char* AddressOfCodeSql = "SELECT address FROM links WHERE code = ?1";
constexpr const char* AddDayVisitsSql =
    "INSERT INTO daily_visits (code, day, visits) SELECT code, ?2, ?3 FROM links WHERE code = ?1"
    " ON CONFLICT (code, day) DO UPDATE SET visits = visits + excluded.visits";
constexpr const char* VisitsByDaySql =
    "SELECT day, visits FROM daily_visits WHERE code = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day";
constexpr const char* PingSql = "SELECT 1";
constexpr const char* AddKeySql = "INSERT INTO api_keys (name, key_sha256, created_at) VALUES (?1, ?2, ?3)";
constexpr const char* RevokeKeySql = "DELETE FROM api_keys WHERE name = ?1";
constexpr const char* ListKeysSql = "SELECT name, created_at FROM api_keys ORDER BY name";
constexpr const char* KeyNameSql = "SELECT name FROM api_keys WHERE key_sha256 = ?1";
constexpr const char* AddVisitsSql = "UPDATE links SET visits = visits + ?2 WHERE code = ?1";
constexpr const char* AddToCountSql = "UPDATE link_count SET links = links + ?1";
constexpr const char* CountSql = "SELECT links FROM link_count";

constexpr int BusyTimeoutMs = 10000;
// Readers are opened as callers come at once (a few threads), and this many wait for the next.
constexpr size_t MaxIdleReaders = 16;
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
      // An empty view may point nowhere, which SQLite would take as NULL.
      Check(sqlite3_bind_text64(Owner.Stmt, Index, Text.data() ? Text.data() : "", Text.size(), SQLITE_STATIC, SQLITE_UTF8));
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

// FNV-1a, 64 bits: fixed for good, since stored hashes must match later ones.
int64_t AddressHash(std::string_view Address) {
  uint64_t Hash = 14695981039346656037ull;
  for (const char C : Address) {
    Hash ^= static_cast<unsigned char>(C);
    Hash *= 1099511628211ull;
  }
  return static_cast<int64_t>(Hash);
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// One open database connection; its statements are prepared when first needed.
class TSqliteConnection {
public:
  // Create: the file is made when it is missing (only the store's first connection does that, so
  // that a file removed later is never replaced by an empty one).
  TSqliteConnection(const std::string& Path, bool Create) {
    // SQLite counts the memory it uses under a lock that every allocation of every connection
    // takes; nothing here reads the count. This can be set only before SQLite's first use in the
    // process, and is refused (changing nothing) after it.
    [[maybe_unused]] static const int NoMemoryCount = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    const int Flags = SQLITE_OPEN_READWRITE | (Create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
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

  // No transaction left open: it may serve the next call.
  bool Reusable() const { return sqlite3_get_autocommit(Db) != 0; }

  void Exec(const char* Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Error) != SQLITE_OK) {
      const std::string Message = Error ? Error : sqlite3_errmsg(Db);
      sqlite3_free(Error);
      throw ELinkStoreError("SQLite: " + Message);
    }
  }

  // Copies the whole database, as this connection sees it, into a new file at Target; the error
  // when that fails.
  std::optional<std::string> CopyTo(const std::string& Target) {
    sqlite3* Copy = nullptr;
    std::optional<std::string> Error;
    if (sqlite3_open_v2(Target.c_str(), &Copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      Error = Copy ? sqlite3_errmsg(Copy) : "out of memory";
    } else if (sqlite3_backup* Backup = sqlite3_backup_init(Copy, "main", Db, "main")) {
      sqlite3_backup_step(Backup, -1);
      if (sqlite3_backup_finish(Backup) != SQLITE_OK) Error = sqlite3_errmsg(Copy);
    } else {
      Error = sqlite3_errmsg(Copy);
    }
    sqlite3_close(Copy);
    return Error;
  }

  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t Changes() const { return sqlite3_changes64(Db); }
  // The id of the row that the last successful INSERT added.
  int64_t LastInsertId() const { return sqlite3_last_insert_rowid(Db); }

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

TSqliteLinkStore::TSqliteLinkStore(const std::string& APath)
    : Path(APath),
      Writer(std::make_unique<TSqliteConnection>(APath, true)),
      Readers([this] { return std::make_unique<TSqliteConnection>(Path, false); }, MaxIdleReaders),
      Checkpointer(APath) {
  Writer->Exec(WriterPragmas);
  struct stat File {};
  if (stat(Path.c_str(), &File) != 0) throw ELinkStoreError("SQLite: " + Path + " is gone right after it was opened");
  Identity = {File.st_dev, File.st_ino};
}

bool TSqliteLinkStore::FileChanged() const {
  struct stat File {};
  return stat(Path.c_str(), &File) != 0 || File.st_dev != Identity.first || File.st_ino != Identity.second;
}

void TSqliteLinkStore::NoticeMoved() {
  if (Moved.exchange(true)) return;
  TLogLine() << "shortlink-service: the database file " << Path
             << " was removed or replaced while in use: links are no longer stored until the service is restarted";
}

void TSqliteLinkStore::EnsureSameFile() {
  if (!Moved && FileChanged()) NoticeMoved();
  if (!Moved) return;
  // What the file held, with every link answered so far, is still open here: it is saved beside
  // the path once, for the operator to put back.
  if (!RescueTried) {
    RescueTried = true;
    const std::string Target = Path + ".rescued-" + std::to_string(NowSeconds());
    if (const std::optional<std::string> Error = Writer->CopyTo(Target))
      TLogLine() << "shortlink-service: the links of the removed database could not be saved to " << Target << ": "
                 << *Error;
    else
      TLogLine() << "shortlink-service: the links of the removed database are saved in " << Target;
  }
  throw ELinkStoreUnavailable("SQLite: the database file " + Path + " was removed or replaced; nothing more is stored");
}

template <typename TWork>
void TSqliteLinkStore::WriteInTransaction(TWork&& Work) {
  EnsureSameFile();
  Writer->InTransaction(std::forward<TWork>(Work));
  EnsureSameFile();
}

TSqliteLinkStore::~TSqliteLinkStore() = default;

void TSqliteLinkStore::CreateSchema() {
  std::lock_guard Lock(WriterMutex);
  // One transaction: a second process that opens the file at the same time waits, then finds the
  // schema up to date; a step that fails leaves the file as it was.
  WriteInTransaction([&] {
    int64_t Version = 0;
    {
      TStatement::TUse Read(Writer->Statement(UserVersionSql));
      if (Read.Step()) Version = Read.Int(0);
    }
    if (Version > SchemaVersion)
      throw ELinkStoreError("SQLite: " + Path + " has schema version " + std::to_string(Version) +
                            ", newer than version " + std::to_string(SchemaVersion) +
                            " of this shortlink-service; run a newer shortlink-service on it");
    if (Version == 0) {
      Writer->Exec(FirstSchemaSql);
      Version = 1;
    }
    for (; Version < SchemaVersion; ++Version) Writer->Exec(SchemaSteps[Version - 1]);
    Writer->Exec(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str());
  });
}

// One call of InsertOrGetLinks. The batch is worked through in the order of the address hashes,
// and the new addresses of each part get their codes in ascending order: both indexes are then
// walked from one end to the other instead of at random, which makes a large batch several times
// cheaper. Equal addresses end up side by side and share one code.
//
// The batch is stored in stretches, each one transaction of the store's writer (which the caller
// holds): BeginStretch, StoreNextPart until the stretch ends, CountStretch, commit, then
// StretchCommitted. A stretch that fails is rolled back and leaves the store's hashes as they were.
class TSqliteLinkStore::TInsertBatch {
public:
  TInsertBatch(TSqliteLinkStore& AStore, std::span<const std::string_view> Addresses, const TCodeSource& ANewCode)
      : Store(AStore), NewCode(ANewCode), Codes(Addresses.size()) {
    Items.reserve(Addresses.size());
    for (size_t I = 0; I < Addresses.size(); ++I) Items.push_back({AddressHash(Addresses[I]), Addresses[I], I});
    // Equal addresses in the order they came, so that the first appearance is the one created.
    std::sort(Items.begin(), Items.end(), [](const TItem& A, const TItem& B) {
      if (A.Hash != B.Hash) return A.Hash < B.Hash;
      if (A.Address != B.Address) return A.Address < B.Address;
      return A.Index < B.Index;
    });
  }

  size_t Size() const { return Items.size(); }
  bool Done() const { return Next == Items.size(); }

  // With the writer's transaction open and the store's hashes caught up with the file.
  void BeginStretch() {
    Inserted.clear();
    StoredFrom = 0;
    InsertedInStretch = 0;
  }

  // Stores the next PartAddresses items, and the repeats of the last of them: a repeated address
  // stays in the part of its first appearance.
  void StoreNextPart(size_t PartAddresses) {
    size_t End = std::min(Items.size(), Next + PartAddresses);
    while (End < Items.size() && SameAsBefore(End)) ++End;
    const std::vector<bool> Found = ReadStoredCodes(Next, End);
    std::vector<size_t> Fresh;  // positions in Items
    for (size_t K = Next; K < End; ++K)
      if (!SameAsBefore(K) && !Found[K - Next]) Fresh.push_back(K);
    InsertWithNewCodes(Fresh);
    Next = End;
  }

  // Still inside the stretch's transaction: the links it inserted are added to the kept count.
  void CountStretch() {
    if (InsertedInStretch > 0)
      TStatement::TUse(Store.Writer->Statement(AddToCountSql)).Bind(1, InsertedInStretch).Step();
  }

  // The stretch is committed: the links it added are the ones above the store's HashesUpToId, as
  // nobody else could write meanwhile.
  void StretchCommitted() {
    if (Inserted.empty()) return;
    Store.HashesUpToId = Inserted.back().Id;
    Store.AddStoredHashes(Inserted);
  }

  // Once Done: the code of every address, in the order of the batch. Repeats of an address take
  // the code of its first appearance.
  std::vector<TBatchLink> TakeCodes() {
    for (size_t K = 1; K < Items.size(); ++K)
      if (SameAsBefore(K)) {
        const TBatchLink& First = Codes[Items[K - 1].Index];
        Codes[Items[K].Index] = {First.Code, false, First.Disabled, First.MayExpire};
      }
    return std::move(Codes);
  }

private:
  struct TItem {
    int64_t Hash;
    std::string_view Address;
    size_t Index;  // in the batch
  };

  bool SameAsBefore(size_t K) const {
    return K > 0 && Items[K].Hash == Items[K - 1].Hash && Items[K].Address == Items[K - 1].Address;
  }

  // The stored links whose hash an item of Items[Begin, End) has, as (id, position in Items), in
  // the order of their ids: links stored together are then read together, page after page.
  std::vector<std::pair<int64_t, size_t>> StoredCandidates(size_t Begin, size_t End) {
    const std::vector<TStoredHash>& Stored = Store.StoredHashes;
    std::vector<std::pair<int64_t, size_t>> Candidates;
    for (size_t K = Begin; K < End; ++K) {
      if (SameAsBefore(K)) continue;
      // The items come in the order of their hashes: each search starts where the last one ended.
      auto At = std::lower_bound(Stored.begin() + static_cast<ptrdiff_t>(StoredFrom), Stored.end(),
                                 TStoredHash{Items[K].Hash, INT64_MIN});
      StoredFrom = static_cast<size_t>(At - Stored.begin());
      for (; At != Stored.end() && At->Hash == Items[K].Hash; ++At) Candidates.emplace_back(At->Id, K);
    }
    std::sort(Candidates.begin(), Candidates.end());
    return Candidates;
  }

  // Gives each item of Items[Begin, End) that is stored already its stored code; Found[K - Begin]
  // tells which were.
  std::vector<bool> ReadStoredCodes(size_t Begin, size_t End) {
    TStatement& LinkOfId = Store.Writer->Statement(LinkOfIdSql);
    std::vector<bool> Found(End - Begin, false);
    for (const auto& [Id, K] : StoredCandidates(Begin, End)) {
      if (Found[K - Begin]) continue;
      TStatement::TUse Read(LinkOfId);
      if (Read.Bind(1, Id).Step() && Read.Text(0) == Items[K].Address) {
        Codes[Items[K].Index] = {std::string(Read.Text(1)), false, Read.Int(2) != 0, Read.Int(3) != 0};
        Found[K - Begin] = true;
      }
    }
    return Found;
  }

  // Inserts the items at Fresh (positions in Items, ascending) with new codes, drawn for all of
  // them at once and handed out in ascending order.
  void InsertWithNewCodes(const std::vector<size_t>& Fresh) {
    std::vector<std::string> NewCodes;
    NewCodes.reserve(Fresh.size());
    for (size_t K = 0; K < Fresh.size(); ++K) NewCodes.push_back(NewCode());
    std::sort(NewCodes.begin(), NewCodes.end());
    TStatement& Insert = Store.Writer->Statement(InsertSql);
    for (size_t F = 0; F < Fresh.size(); ++F) {
      const TItem& Item = Items[Fresh[F]];
      Codes[Item.Index] = {InsertUnderFreeCode(Insert, Item, std::move(NewCodes[F])), true, false};
      Inserted.push_back({Item.Hash, Store.Writer->LastInsertId()});
    }
    InsertedInStretch += static_cast<int64_t>(Fresh.size());
  }

  // Inserts Item under Code, or under a code drawn again while the one tried is taken already (it
  // violates the code column's uniqueness); the code it got.
  std::string InsertUnderFreeCode(TStatement& Insert, const TItem& Item, std::string Code) {
    for (int Attempt = 1;; ++Attempt) {
      TStatement::TUse Use(Insert);
      Use.Bind(1, Code).Bind(2, Item.Address).Bind(3, Item.Hash).Bind(4, Now).Step();
      if (!Use.Constraint) return Code;
      if (Attempt == MaxCodeAttempts) throw ELinkStoreError("no free code found");
      Code = NewCode();
    }
  }

  TSqliteLinkStore& Store;
  const TCodeSource& NewCode;
  const int64_t Now = NowSeconds();
  std::vector<TItem> Items;  // in the order of their hashes
  std::vector<TBatchLink> Codes;  // in the order of the batch
  size_t Next = 0;  // the items before it are stored
  // Of the stretch under way: the links it inserted (in order), how many, and where in the store's
  // hashes the next item's hash is looked for.
  std::vector<TStoredHash> Inserted;
  int64_t InsertedInStretch = 0;
  size_t StoredFrom = 0;
};

std::vector<TBatchLink> TSqliteLinkStore::InsertOrGetLinks(std::span<const std::string_view> Addresses,
                                                           const TCodeSource& NewCode, const TBatchTurns* Turns) {
  TInsertBatch Batch(*this, Addresses, NewCode);
  const size_t Part = Turns ? std::max<size_t>(1, Turns->PartAddresses) : Batch.Size();
  std::unique_lock Lock(WriterMutex);
  while (!Batch.Done()) {
    // One transaction until the batch is through or another writer waits after a part.
    WriteInTransaction([&] {
      CatchUpStoredHashes();
      Batch.BeginStretch();
      do Batch.StoreNextPart(Part);
      while (!Batch.Done() && !(Turns && Turns->OthersWait()));
      Batch.CountStretch();
    });
    Batch.StretchCommitted();
    Checkpointer.Wake();  // a batch leaves megabytes in the log
    if (!Batch.Done()) {
      Lock.unlock();
      Turns->GiveWay();
      Lock.lock();
    }
  }
  return Batch.TakeCodes();
}

void TSqliteLinkStore::CatchUpStoredHashes() {
  if (HashesUpToId < 0) {
    StoredHashes.clear();
    TStatement::TUse All(Writer->Statement(AllHashesSql));
    while (All.Step()) StoredHashes.push_back({All.Int(0), All.Int(1)});
    TStatement::TUse Last(Writer->Statement(LastIdSql));
    Last.Step();
    HashesUpToId = Last.Int(0);
    return;
  }
  std::vector<TStoredHash> Added;
  TStatement::TUse Newer(Writer->Statement(HashesAfterSql));
  Newer.Bind(1, HashesUpToId);
  while (Newer.Step()) {
    HashesUpToId = std::max(HashesUpToId, Newer.Int(0));
    Added.push_back({Newer.Int(1), Newer.Int(0)});
  }
  std::sort(Added.begin(), Added.end());
  AddStoredHashes(Added);
}

void TSqliteLinkStore::AddStoredHashes(const std::vector<TStoredHash>& Sorted) {
  const auto Middle = static_cast<ptrdiff_t>(StoredHashes.size());
  StoredHashes.insert(StoredHashes.end(), Sorted.begin(), Sorted.end());
  std::inplace_merge(StoredHashes.begin(), StoredHashes.begin() + Middle, StoredHashes.end());
}

TNamedLink TSqliteLinkStore::InsertNamed(std::string_view Address, std::string_view Name) {
  const int64_t Hash = AddressHash(Address);
  TNamedLink Result;
  std::lock_guard Lock(WriterMutex);
  WriteInTransaction([&] {
    {
      TStatement::TUse Read(Writer->Statement(CodeOfAddressSql));
      if (Read.Bind(1, Hash).Bind(2, Address).Step()) {
        Result = {TNamedLink::Stored, std::string(Read.Text(0)), Read.Int(1) != 0, Read.Int(2) != 0};
        return;
      }
    }
    TStatement::TUse Insert(Writer->Statement(InsertSql));
    Insert.Bind(1, Name).Bind(2, Address).Bind(3, Hash).Bind(4, NowSeconds()).Step();
    Result = Insert.Constraint ? TNamedLink{TNamedLink::NameTaken, "", false, false}
                               : TNamedLink{TNamedLink::Created, std::string(Name), false, false};
    if (!Insert.Constraint) TStatement::TUse(Writer->Statement(AddToCountSql)).Bind(1, int64_t{1}).Step();
  });
  return Result;
}

namespace {
// A link from the columns of LINK_COLUMNS from First on.
TStoredLink LinkOfRow(const TStatement::TUse& Row, std::string Code, int First) {
  return TStoredLink{std::move(Code),       std::string(Row.Text(First)), Row.Int(First + 1),
                     Row.Int(First + 2),    Row.Int(First + 3),           std::string(Row.Text(First + 4)),
                     Row.Int(First + 5),    Row.Int(First + 6)};
}
}  // namespace

std::optional<TStoredLink> TSqliteLinkStore::Find(std::string_view Code) {
  TReaderLease Reader(Readers);
  TStatement::TUse Use(Reader->Statement(FindSql));
  if (!Use.Bind(1, Code).Step()) return std::nullopt;
  return LinkOfRow(Use, std::string(Code), 0);
}

bool TSqliteLinkStore::SetDisabled(std::string_view Code, bool Disabled, std::string_view Reason) {
  bool Found = false;
  std::lock_guard Lock(WriterMutex);
  WriteInTransaction([&] {
    TStatement::TUse Update(Writer->Statement(Disabled ? DisableSql : EnableSql));
    Update.Bind(1, Code);
    if (Disabled) Update.Bind(2, NowSeconds()).Bind(3, Reason);
    Update.Step();
    Found = Writer->Changes() > 0;
    if (Found) TStatement::TUse(Writer->Statement(BumpStampSql)).Step();
  });
  return Found;
}

int64_t TSqliteLinkStore::LinkStateStamp() {
  TReaderLease Reader(Readers);
  TStatement::TUse Use(Reader->Statement(StampSql));
  return Use.Step() ? Use.Int(0) : 0;
}

TLinkPage TSqliteLinkStore::ListLinks(const TLinkQuery& Query) {
  static constexpr const char* States[] = {"", "active", "disabled", "expired"};
  TLinkPage Page;
  if (Query.Limit == 0) return Page;
  TReaderLease Reader(Readers);
  TStatement::TUse Use(Reader->Statement(ListSql));
  const size_t Limit = std::min<size_t>(Query.Limit, INT64_MAX - 1);
  // The position's time is the id of the link it ends with.
  Use.Bind(1, Query.Search).Bind(2, std::string_view(States[Query.State])).Bind(3, Query.Now);
  Use.Bind(4, Query.After ? Query.After->Time : INT64_MAX);
  // One more than asked tells whether another page follows.
  Use.Bind(5, static_cast<int64_t>(Limit + 1));
  int64_t LastId = 0;
  while (Use.Step()) {
    if (Page.Links.size() == Limit) {
      Page.Next = TListPosition{LastId, Page.Links.back().Code};
      break;
    }
    Page.Links.push_back(LinkOfRow(Use, std::string(Use.Text(0)), 1));
    LastId = Use.Int(8);
  }
  return Page;
}

void TSqliteLinkStore::AddVisits(std::span<const TVisitCount> Counts) {
  if (Counts.empty()) return;
  std::lock_guard Lock(WriterMutex);
  WriteInTransaction([&] {
    TStatement& Update = Writer->Statement(AddVisitsSql);
    TStatement& AddDay = Writer->Statement(AddDayVisitsSql);
    for (const TVisitCount& Count : Counts) {
      TStatement::TUse(Update).Bind(1, Count.Code).Bind(2, Count.Count).Step();
      TStatement::TUse(AddDay).Bind(1, Count.Code).Bind(2, Count.Day).Bind(3, Count.Count).Step();
    }
  });
}

std::vector<TDayVisits> TSqliteLinkStore::VisitsByDay(std::string_view Code, int64_t FirstDay, int64_t LastDay) {
  std::vector<TDayVisits> Days;
  TReaderLease Reader(Readers);
  TStatement::TUse Use(Reader->Statement(VisitsByDaySql));
  Use.Bind(1, Code).Bind(2, FirstDay).Bind(3, LastDay);
  while (Use.Step()) Days.push_back({Use.Int(0), Use.Int(1)});
  return Days;
}

bool TSqliteLinkStore::SetExpiry(std::string_view Code, const TExpiryChange& Change) {
  bool Found = false;
  std::lock_guard Lock(WriterMutex);
  Writer->InTransaction([&] {
    TStatement::TUse Update(Writer->Statement(SetExpirySql));
    Update.Bind(1, Code).Bind(2, int64_t{Change.ExpiresAt.has_value()}).Bind(3, Change.ExpiresAt.value_or(0));
    Update.Bind(4, int64_t{Change.MaxVisits.has_value()}).Bind(5, Change.MaxVisits.value_or(0)).Step();
    Found = Writer->Changes() > 0;
    if (Found) TStatement::TUse(Writer->Statement(BumpStampSql)).Step();
  });
  return Found;
}

std::vector<std::string> TSqliteLinkStore::InsertExpiringLinks(std::span<const TExpiringLink> Links,
                                                               const TCodeSource& NewCode) {
  std::vector<std::string> Codes(Links.size());
  const int64_t Now = NowSeconds();
  std::lock_guard Lock(WriterMutex);
  Writer->InTransaction([&] {
    int64_t Inserted = 0;
    for (size_t I = 0; I < Links.size(); ++I) {
      const TExpiringLink& Link = Links[I];
      std::string Code = Link.Name.empty() ? NewCode() : std::string(Link.Name);
      for (int Attempt = 1;; ++Attempt) {
        TStatement::TUse Insert(Writer->Statement(InsertStandaloneSql));
        Insert.Bind(1, Code).Bind(2, Link.Address).Bind(3, AddressHash(Link.Address)).Bind(4, Now);
        Insert.Bind(5, Link.ExpiresAt).Bind(6, Link.MaxVisits).Step();
        if (!Insert.Constraint) break;
        if (!Link.Name.empty()) {  // the name is taken
          Code.clear();
          break;
        }
        if (Attempt == MaxCodeAttempts) throw ELinkStoreError("no free code found");
        Code = NewCode();
      }
      Inserted += !Code.empty();
      Codes[I] = std::move(Code);
    }
    if (Inserted > 0) TStatement::TUse(Writer->Statement(AddToCountSql)).Bind(1, Inserted).Step();
  });
  return Codes;
}

std::vector<TImportOutcome> TSqliteLinkStore::ImportLinks(std::span<const TStoredLink> Links) {
  std::vector<TImportOutcome> Outcomes(Links.size(), TImportOutcome::Imported);
  std::lock_guard Lock(WriterMutex);
  Writer->InTransaction([&] {
    int64_t Inserted = 0;
    for (size_t I = 0; I < Links.size(); ++I) {
      const TStoredLink& Link = Links[I];
      {
        TStatement::TUse ByCode(Writer->Statement(AddressOfCodeSql));
        if (ByCode.Bind(1, Link.Code).Step()) {
          Outcomes[I] = ByCode.Text(0) == Link.Address ? TImportOutcome::Present : TImportOutcome::CodeTaken;
          continue;
        }
      }
      const int64_t Hash = AddressHash(Link.Address);
      if (!Link.MayExpire()) {
        TStatement::TUse ByAddress(Writer->Statement(CodeOfAddressSql));
        if (ByAddress.Bind(1, Hash).Bind(2, Link.Address).Step()) {
          Outcomes[I] = TImportOutcome::AddressTaken;
          continue;
        }
      }
      TStatement::TUse Insert(Writer->Statement(InsertImportedSql));
      Insert.Bind(1, Link.Code).Bind(2, Link.Address).Bind(3, Hash).Bind(4, Link.CreatedAt).Bind(5, Link.Visits);
      Insert.Bind(6, Link.DisabledAt).Bind(7, Link.DisabledReason).Bind(8, Link.ExpiresAt).Bind(9, Link.MaxVisits);
      Insert.Bind(10, int64_t{Link.MayExpire()}).Step();
      if (Insert.Constraint) throw ELinkStoreError("SQLite: an imported link could not be inserted");
      ++Inserted;
    }
    if (Inserted > 0) TStatement::TUse(Writer->Statement(AddToCountSql)).Bind(1, Inserted).Step();
  });
  Checkpointer.Wake();
  return Outcomes;
}

void TSqliteLinkStore::Backup(const std::string& File) {
  if (std::filesystem::exists(File)) throw ELinkStoreError("SQLite: " + File + " exists already; name a new file");
  // Written under another name first: a copy that is cut off never looks like a whole one.
  const std::string Partial = File + ".partial";
  std::filesystem::remove(Partial);
  std::string Problem;
  {
    // All pages in one step: the copy reads the file in one read transaction, which sees the
    // store as it was at its start while writers go on (WAL), so the copy is one moment of it.
    TReaderLease Reader(Readers);
    if (const std::optional<std::string> Error = Reader->CopyTo(Partial)) Problem = *Error;
  }
  if (Problem.empty()) {
    std::error_code Error;
    std::filesystem::rename(Partial, File, Error);
    if (Error) Problem = Error.message();
  }
  if (!Problem.empty()) {
    std::filesystem::remove(Partial);
    throw ELinkStoreError("SQLite: the copy to " + File + " failed: " + Problem);
  }
}

int64_t TSqliteLinkStore::CountLinks() {
  TReaderLease Reader(Readers);
  TStatement::TUse Use(Reader->Statement(CountSql));
  Use.Step();
  return Use.Int(0);
}


void TSqliteLinkStore::Ping() {
  if (!Moved && FileChanged()) NoticeMoved();
  if (Moved) throw ELinkStoreUnavailable("SQLite: the database file " + Path + " was removed or replaced");
  TReaderLease Reader(Readers);
  TStatement::TUse(Reader->Statement(PingSql)).Step();
}

bool TSqliteLinkStore::AddApiKey(std::string_view Name, std::string_view KeyDigest) {
  bool Added = false;
  std::lock_guard Lock(WriterMutex);
  WriteInTransaction([&] {
    TStatement::TUse Insert(Writer->Statement(AddKeySql));
    Insert.Bind(1, Name).Bind(2, KeyDigest).Bind(3, NowSeconds()).Step();
    Added = !Insert.Constraint;
  });
  return Added;
}

bool TSqliteLinkStore::RevokeApiKey(std::string_view Name) {
  bool Found = false;
  std::lock_guard Lock(WriterMutex);
  WriteInTransaction([&] {
    TStatement::TUse(Writer->Statement(RevokeKeySql)).Bind(1, Name).Step();
    Found = Writer->Changes() > 0;
  });
  return Found;
}

std::vector<TApiKeyInfo> TSqliteLinkStore::ListApiKeys() {
  std::vector<TApiKeyInfo> Keys;
  TReaderLease Reader(Readers);
  TStatement::TUse Use(Reader->Statement(ListKeysSql));
  while (Use.Step()) Keys.push_back({std::string(Use.Text(0)), Use.Int(1)});
  return Keys;
}

std::optional<std::string> TSqliteLinkStore::ApiKeyName(std::string_view KeyDigest) {
  TReaderLease Reader(Readers);
  TStatement::TUse Use(Reader->Statement(KeyNameSql));
  if (!Use.Bind(1, KeyDigest).Step()) return std::nullopt;
  return std::string(Use.Text(0));
}
