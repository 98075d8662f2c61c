// Every SQL statement of the PostgreSQL backend is in this file.
#include "service/storage/postgres/PostgresLinkStore.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <string>
#include <tuple>
#include <unordered_map>

#include <openssl/evp.h>
#include <unistd.h>

#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresSchema.h"
#include "service/ServiceLog.h"

namespace {

// Schema version 1. The address itself is too long for a b-tree entry (addresses go up to 4 KB,
// index entries up to about 2.7 KB), so its uniqueness is kept on its SHA-256 digest.
constexpr const char* FirstSchemaSql =
    "CREATE TABLE shortlink_schema ("
    "  single boolean PRIMARY KEY DEFAULT true CHECK (single),"
    "  version integer NOT NULL);"
    "CREATE TABLE links ("
    "  code text PRIMARY KEY,"
    "  address text NOT NULL,"
    "  address_key bytea NOT NULL UNIQUE,"
    "  created_at timestamptz NOT NULL DEFAULT now(),"
    "  visits bigint NOT NULL DEFAULT 0);"
    "INSERT INTO shortlink_schema (version) VALUES (1);";

// SchemaSteps[i] brings version i + 1 to version i + 2, version row included. Instances of the
// older version that still run keep working: every step only adds.
constexpr const char* SchemaSteps[] = {
    // 2: links can be disabled; API keys (only the SHA-256 of each key).
    "ALTER TABLE links ADD COLUMN disabled_at timestamptz, ADD COLUMN disabled_reason text;"
    "CREATE TABLE api_keys ("
    "  name text PRIMARY KEY,"
    "  key_sha256 text NOT NULL UNIQUE,"
    "  created_at timestamptz NOT NULL DEFAULT now());"
    "UPDATE shortlink_schema SET version = 2;",
    // 3: a stamp that every change of a link's state counts up, in the same transaction.
    "CREATE TABLE link_state (single boolean PRIMARY KEY DEFAULT true CHECK (single), stamp bigint NOT NULL);"
    "INSERT INTO link_state (stamp) VALUES (0);"
    "UPDATE shortlink_schema SET version = 3;",
    // 4: the number of links is kept beside them (count(*) would read the whole table). Each insert
    // adds what it inserted to one of a few rows, so that instances writing at once rarely wait for
    // the same row; the count is their sum. The links already there are counted once, here.
    "CREATE TABLE link_count ("
    "  slot smallint PRIMARY KEY,"
    "  links bigint NOT NULL);"
    "INSERT INTO link_count (slot, links) SELECT 0, count(*) FROM links;"
    "UPDATE shortlink_schema SET version = 4;",
    // 5: links may end (at a time, after a number of visits); a link made with an end stands alone:
    // it has no address key, so it is never given for its address again. Visits per UTC day. Links
    // are listed newest first by creation time and code.
    // New links are made at whole seconds, as exports write their times: an imported store lists
    // its links in the order of the one exported.
    "ALTER TABLE links ADD COLUMN expires_at timestamptz, ADD COLUMN max_visits bigint,"
    "  ALTER COLUMN address_key DROP NOT NULL, ALTER COLUMN created_at SET DEFAULT date_trunc('second', now());"
    "CREATE TABLE daily_visits ("
    "  code text NOT NULL,"
    "  day date NOT NULL,"
    "  visits bigint NOT NULL,"
    "  PRIMARY KEY (code, day));"
    "CREATE INDEX links_newest ON links (created_at, code);"
    "UPDATE shortlink_schema SET version = 5;",
};
constexpr TPgSchema Schema{"shortlink_schema", 7368657200, FirstSchemaSql, SchemaSteps, "shortlink-service"};
static_assert(std::size(SchemaSteps) == TPostgresLinkStore::SchemaVersion - 1);

// The columns of a link as LinkOfRow reads them.
#define LINK_COLUMNS                                                                                              \
  "address, extract(epoch FROM created_at)::bigint, visits, coalesce(extract(epoch FROM disabled_at)::bigint, 0)," \
  " coalesce(disabled_reason, ''), coalesce(extract(epoch FROM expires_at)::bigint, 0), coalesce(max_visits, 0)"
// A position in microseconds since 1970, as listings page by it.
#define LIST_POSITION "(extract(epoch FROM created_at) * 1000000)::bigint"

// The statements that every connection prepares.
constexpr TPgStatement Statements[] = {
    // New addresses with their fresh codes, inserted in the order of the arrays. A row whose
    // address or code is taken already is skipped (after waiting for the transaction that took
    // it, if that is still open); only the inserted codes come back.
    {"insert_links",
     "INSERT INTO links (code, address, address_key)"
     " SELECT code, address, sha256(convert_to(address, 'UTF8'))"
     " FROM unnest($1::text[], $2::text[]) AS batch(code, address)"
     " ON CONFLICT DO NOTHING RETURNING code",
     "aa"},
    // The same when none of the rows is expected to conflict: a plain insert checks each unique
    // index once, where ON CONFLICT looks into both before it inserts. A conflict fails it whole.
    {"insert_fresh_links",
     "INSERT INTO links (code, address, address_key)"
     " SELECT code, address, sha256(convert_to(address, 'UTF8'))"
     " FROM unnest($1::text[], $2::text[]) AS batch(code, address)",
     "aa"},
    // The stored codes of addresses, with each address's position (from 1) in the array.
    {"codes_of_addresses",
     "SELECT batch.position, links.code, links.disabled_at IS NOT NULL,"
     " links.expires_at IS NOT NULL OR links.max_visits IS NOT NULL"
     " FROM unnest($1::text[]) WITH ORDINALITY AS batch(address, position)"
     " JOIN links ON links.address_key = sha256(convert_to(batch.address, 'UTF8'))",
     "a"},
    {"find_link", "SELECT " LINK_COLUMNS " FROM links WHERE code = $1", "t"},
    {"insert_named",
     "INSERT INTO links (code, address, address_key) VALUES ($1, $2, sha256(convert_to($2, 'UTF8')))"
     " ON CONFLICT DO NOTHING RETURNING code",
     "tt"},
    {"code_of_address",
     "SELECT code, disabled_at IS NOT NULL, expires_at IS NOT NULL OR max_visits IS NOT NULL FROM links"
     " WHERE address_key = sha256(convert_to($1, 'UTF8'))",
     "t"},
    // A disabled link keeps the second of its disabling (at least 1, as 0 means active).
    {"disable_link",
     "UPDATE links SET disabled_at = greatest(now(), to_timestamp(1)), disabled_reason = $2 WHERE code = $1"
     " RETURNING code",
     "tt"},
    {"enable_link", "UPDATE links SET disabled_at = NULL, disabled_reason = NULL WHERE code = $1 RETURNING code", "t"},
    {"bump_link_state", "UPDATE link_state SET stamp = stamp + 1", ""},
    {"link_state", "SELECT stamp FROM link_state", ""},
    // strpos() compares text as it is: no LIKE wildcards in the search text to worry about. Pages
    // follow each other by position (creation time and code) along the index links_newest.
    {"list_links",
     "SELECT code, " LINK_COLUMNS ", " LIST_POSITION " FROM links"
     " WHERE (created_at, code) < (timestamptz 'epoch' + $4::bigint * interval '1 microsecond', $5)"
     " AND ($1 = '' OR strpos(address, $1) > 0 OR strpos(code, $1) > 0)"
     " AND ($2 = '' OR $2 = CASE WHEN disabled_at IS NOT NULL THEN 'disabled'"
     "   WHEN expires_at <= to_timestamp($3::bigint) OR visits >= max_visits THEN 'expired' ELSE 'active' END)"
     " ORDER BY created_at DESC, code DESC LIMIT $6::bigint",
     "tttttt"},
    {"set_expiry",
     "UPDATE links SET expires_at = CASE WHEN $2::boolean THEN to_timestamp(nullif($3::bigint, 0)) ELSE expires_at END,"
     " max_visits = CASE WHEN $4::boolean THEN nullif($5::bigint, 0) ELSE max_visits END WHERE code = $1 RETURNING code",
     "ttttt"},
    {"insert_standalone",
     "INSERT INTO links (code, address, expires_at, max_visits)"
     " VALUES ($1, $2, to_timestamp(nullif($3::bigint, 0)), nullif($4::bigint, 0)) ON CONFLICT DO NOTHING RETURNING code",
     "tttt"},
    // Exported links with all they hold; those that may expire stand alone (no address key). A row
    // whose code or address key is taken is skipped; only the inserted codes come back.
    {"import_links",
     "INSERT INTO links (code, address, address_key, created_at, visits, disabled_at, disabled_reason, expires_at,"
     " max_visits)"
     " SELECT code, address,"
     "  CASE WHEN expires = 0 AND max_visits = 0 THEN sha256(convert_to(address, 'UTF8')) END,"
     "  to_timestamp(created), visits, to_timestamp(nullif(disabled, 0)), CASE WHEN disabled <> 0 THEN reason END,"
     "  to_timestamp(nullif(expires, 0)), nullif(max_visits, 0)"
     " FROM unnest($1::text[], $2::text[], $3::bigint[], $4::bigint[], $5::bigint[], $6::text[], $7::bigint[],"
     "  $8::bigint[]) AS batch(code, address, created, visits, disabled, reason, expires, max_visits)"
     " ON CONFLICT DO NOTHING RETURNING code",
     "aaaaaaaa"},
    // For each code (from 1), whether it is stored, and with the address given beside it.
    {"codes_stored",
     "SELECT batch.position, links.address = batch.address FROM unnest($1::text[], $2::text[]) WITH ORDINALITY"
     " AS batch(code, address, position) JOIN links ON links.code = batch.code",
     "aa"},
    {"add_daily_visits",
     "INSERT INTO daily_visits (code, day, visits)"
     " SELECT batch.code, date '1970-01-01' + batch.day, batch.visits"
     " FROM unnest($1::text[], $2::int[], $3::bigint[]) AS batch(code, day, visits)"
     " WHERE EXISTS (SELECT 1 FROM links WHERE links.code = batch.code)"
     " ON CONFLICT (code, day) DO UPDATE SET visits = daily_visits.visits + excluded.visits",
     "aaa"},
    {"visits_by_day",
     "SELECT day - date '1970-01-01', visits FROM daily_visits"
     " WHERE code = $1 AND day BETWEEN date '1970-01-01' + $2::int AND date '1970-01-01' + $3::int ORDER BY day",
     "ttt"},
    {"ping", "SELECT 1", ""},
    {"add_api_key", "INSERT INTO api_keys (name, key_sha256) VALUES ($1, $2) ON CONFLICT DO NOTHING RETURNING name",
     "tt"},
    {"revoke_api_key", "DELETE FROM api_keys WHERE name = $1 RETURNING name", "t"},
    {"list_api_keys", "SELECT name, extract(epoch FROM created_at)::bigint FROM api_keys ORDER BY name", ""},
    {"api_key_name", "SELECT name FROM api_keys WHERE key_sha256 = $1", "t"},
    {"count_links", "SELECT coalesce(sum(links), 0) FROM link_count", ""},
    {"add_to_count",
     "INSERT INTO link_count (slot, links) VALUES ($1::smallint, $2::bigint)"
     " ON CONFLICT (slot) DO UPDATE SET links = link_count.links + excluded.links",
     "tt"},
    // Rows to be counted are locked in the order of their codes first, so that two instances that
    // count the same codes at once wait for each other instead of deadlocking.
    {"lock_visited", "SELECT 1 FROM links WHERE code = ANY($1::text[]) ORDER BY code FOR UPDATE", "a"},
    {"add_visits",
     "UPDATE links SET visits = links.visits + batch.visits"
     " FROM unnest($1::text[], $2::bigint[]) AS batch(code, visits) WHERE links.code = batch.code",
     "aa"},
    {"current_transaction", "SELECT txid_current()", ""},
    {"transaction_status", "SELECT txid_status($1::bigint)", "t"},
};

// Random codes of 62^7 values collide rarely; this many rounds with collisions means a broken source.
constexpr int MaxCodeRounds = 100;
// Deadlocks with other instances are rare (the orders above prevent them); this many in a row is a fault.
constexpr int MaxAttempts = 5;
constexpr size_t MaxIdleConnections = 16;
constexpr unsigned LinkCountSlots = 16;

// The row of link_count that this process adds to: instances on the same database mostly differ.
const std::string& LinkCountSlot() {
  static const std::string Slot = std::to_string(static_cast<unsigned>(getpid()) % LinkCountSlots);
  return Slot;
}

void AddToLinkCount(TPgConnection& Connection, int64_t Inserted) {
  if (Inserted > 0) Connection.Run("add_to_count", {LinkCountSlot(), std::to_string(Inserted)});
}

// The SHA-256 of an address's bytes, as the address_key column holds it (the database is UTF-8).
using TAddressKey = std::array<unsigned char, 32>;
class TAddressKeys {
public:
  TAddressKeys() : Context(EVP_MD_CTX_new()), Sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {
    if (!Context || !Sha256) throw ELinkStoreError("OpenSSL: SHA-256 is not available");
  }
  ~TAddressKeys() {
    EVP_MD_free(Sha256);
    EVP_MD_CTX_free(Context);
  }
  TAddressKeys(const TAddressKeys&) = delete;
  TAddressKeys& operator=(const TAddressKeys&) = delete;
  TAddressKey operator()(std::string_view Address) {
    TAddressKey Key;
    unsigned Size = 0;
    if (EVP_DigestInit_ex(Context, Sha256, nullptr) != 1 || EVP_DigestUpdate(Context, Address.data(), Address.size()) != 1 ||
        EVP_DigestFinal_ex(Context, Key.data(), &Size) != 1 || Size != Key.size())
      throw ELinkStoreError("OpenSSL: SHA-256 failed");
    return Key;
  }

private:
  EVP_MD_CTX* Context;
  EVP_MD* Sha256;
};

// Counts merged per code and day, sorted by code and day.
std::vector<TVisitCount> MergedByCodeAndDay(std::vector<TVisitCount> Counts) {
  std::sort(Counts.begin(), Counts.end(),
            [](const TVisitCount& A, const TVisitCount& B) { return std::tie(A.Code, A.Day) < std::tie(B.Code, B.Day); });
  std::vector<TVisitCount> Merged;
  for (TVisitCount& Count : Counts) {
    if (!Merged.empty() && Merged.back().Code == Count.Code && Merged.back().Day == Count.Day)
      Merged.back().Count += Count.Count;
    else
      Merged.push_back(std::move(Count));
  }
  return Merged;
}

// The stored codes of the addresses at Among (indexes into Addresses) are read into Codes; gives
// those that are not stored.
std::vector<size_t> LookUpStored(TPgConnection& Connection, std::span<const std::string_view> Addresses,
                                 const std::vector<size_t>& Among, std::span<TBatchLink> Codes) {
  std::vector<std::string_view> Asked;
  Asked.reserve(Among.size());
  for (const size_t Index : Among) Asked.push_back(Addresses[Index]);
  const TPgResult Stored = Connection.Run("codes_of_addresses", {PostgresTextArray(Asked)});
  std::vector<bool> Found(Among.size(), false);
  for (int Row = 0; Row < Stored.Rows(); ++Row) {
    const int64_t Position = Stored.Int(Row, 0);
    if (Position < 1 || static_cast<size_t>(Position) > Among.size())
      throw ELinkStoreError("PostgreSQL: a lookup returned a position out of range");
    const size_t At = static_cast<size_t>(Position - 1);
    Codes[Among[At]] = {std::string(Stored.Text(Row, 1)), false, Stored.Text(Row, 2) == "t", Stored.Text(Row, 3) == "t"};
    Found[At] = true;
  }
  std::vector<size_t> Missing;
  for (size_t At = 0; At < Among.size(); ++At)
    if (!Found[At]) Missing.push_back(Among[At]);
  return Missing;
}

// Count fresh codes, distinct and in ascending order: given to addresses in the order of their
// digests, both unique indexes take the rows from one end to the other. A source that keeps giving
// the codes it gave already fails the batch, as one that gives only taken codes does.
std::vector<std::string> SortedFreshCodes(size_t Count, const TCodeSource& NewCode) {
  std::vector<std::string> Fresh;
  Fresh.reserve(Count);
  for (int Round = 1; Fresh.size() < Count; ++Round) {
    if (Round > MaxCodeRounds) throw ELinkStoreError("PostgreSQL: no free code found");
    while (Fresh.size() < Count) Fresh.push_back(NewCode());
    std::sort(Fresh.begin(), Fresh.end());
    Fresh.erase(std::unique(Fresh.begin(), Fresh.end()), Fresh.end());
  }
  return Fresh;
}

// Inserts the addresses still without a code, at Uncoded (indexes into Addresses), as new links,
// all or none: a plain insert checks each unique index once, where ON CONFLICT looks into both
// before it inserts. It runs under a savepoint; should one of the addresses be stored already, or
// a code be taken, it is undone and false given.
bool InsertedAsNew(TPgConnection& Connection, std::span<const std::string_view> Addresses,
                   const std::vector<size_t>& Uncoded, const TCodeSource& NewCode, std::span<TBatchLink> Codes) {
  std::vector<std::string> Fresh = SortedFreshCodes(Uncoded.size(), NewCode);
  std::vector<std::string_view> UncodedAddresses;
  UncodedAddresses.reserve(Uncoded.size());
  for (const size_t Index : Uncoded) UncodedAddresses.push_back(Addresses[Index]);
  Connection.Exec("SAVEPOINT fresh_links");
  try {
    Connection.Run("insert_fresh_links", {PostgresTextArray(Fresh), PostgresTextArray(UncodedAddresses)});
  } catch (const EStatementRefused& Error) {
    if (!Error.IsUniqueViolation()) throw;
    Connection.Exec("ROLLBACK TO SAVEPOINT fresh_links");
    return false;
  }
  Connection.Exec("RELEASE SAVEPOINT fresh_links");
  for (size_t K = 0; K < Uncoded.size(); ++K) Codes[Uncoded[K]] = {std::move(Fresh[K]), true, false};
  return true;
}

// The codes of Addresses (each address once), inside the caller's transaction; gives how many
// were inserted. With LookFirst, stored addresses are read first (a batch sent again costs one
// read and no insert) and the rest inserted as new; without, all are first tried as new (right
// after a part that was all new, the next one most likely is too) and read only when that fails.
// Should the insert as new fail even after the read (another instance stored one of them
// meanwhile, or a code was taken), rounds of careful inserts follow: what such an insert skipped is
// either stored by another instance (its code is read in the same transaction, after the insert
// waited for whoever stored it) or hit a taken code and gets another in the next round.
int64_t StorePart(TPgConnection& Connection, std::span<const std::string_view> Addresses, const TCodeSource& NewCode,
                  std::span<TBatchLink> Codes, bool LookFirst) {
  std::vector<size_t> Uncoded(Addresses.size());
  std::iota(Uncoded.begin(), Uncoded.end(), size_t{0});
  if (!LookFirst && InsertedAsNew(Connection, Addresses, Uncoded, NewCode, Codes)) return static_cast<int64_t>(Uncoded.size());
  Uncoded = LookUpStored(Connection, Addresses, Uncoded, Codes);
  if (Uncoded.empty()) return 0;
  if (InsertedAsNew(Connection, Addresses, Uncoded, NewCode, Codes)) return static_cast<int64_t>(Uncoded.size());
  int64_t InsertedCount = 0;
  for (int Round = 1; !Uncoded.empty(); ++Round) {
    if (Round > MaxCodeRounds) throw ELinkStoreError("PostgreSQL: no free code found");
    const std::vector<std::string> Fresh = SortedFreshCodes(Uncoded.size(), NewCode);
    std::unordered_map<std::string_view, size_t> UncodedByCode;  // fresh code -> index into Addresses
    UncodedByCode.reserve(Uncoded.size());
    std::vector<std::string_view> UncodedAddresses;
    UncodedAddresses.reserve(Uncoded.size());
    for (size_t K = 0; K < Uncoded.size(); ++K) {
      UncodedByCode.emplace(Fresh[K], Uncoded[K]);
      UncodedAddresses.push_back(Addresses[Uncoded[K]]);
    }
    const TPgResult Inserted = Connection.Run("insert_links", {PostgresTextArray(Fresh), PostgresTextArray(UncodedAddresses)});
    InsertedCount += Inserted.Rows();
    std::vector<bool> Done(Addresses.size(), false);
    for (int Row = 0; Row < Inserted.Rows(); ++Row) {
      const auto Found = UncodedByCode.find(Inserted.Text(Row, 0));
      if (Found == UncodedByCode.end()) throw ELinkStoreError("PostgreSQL: an insert returned a code it was not given");
      Codes[Found->second] = {std::string(Found->first), true, false};
      Done[Found->second] = true;
    }
    std::vector<size_t> Skipped;
    for (const size_t Index : Uncoded)
      if (!Done[Index]) Skipped.push_back(Index);
    Uncoded = Skipped.empty() ? std::vector<size_t>{} : LookUpStored(Connection, Addresses, Skipped, Codes);
  }
  return InsertedCount;
}

}  // namespace

namespace {
// The store's error for a database error: what may pass by itself (a lost server, a statement
// that ran out of time) is "unavailable", the rest a failure.
[[noreturn]] void ThrowAsStoreError(const EDatabaseError& Error) {
  if (dynamic_cast<const EDatabaseUnavailable*>(&Error) || dynamic_cast<const EDatabaseTimeout*>(&Error))
    throw ELinkStoreUnavailable(Error.what());
  throw ELinkStoreError(Error.what());
}
}  // namespace

template <typename TWork>
auto TPostgresLinkStore::WithConnection(TWork&& Work) {
  for (int Attempt = 1;; ++Attempt) {
    try {
      TLease Lease(Pool);
      try {
        return Work(*Lease);
      } catch (const EDatabaseUnavailable&) {
        // After a restart of the server every pooled connection is dead: none is tried again.
        Pool.DropIdle();
        if (!Lease.Pooled || Attempt >= MaxAttempts) throw;
      } catch (const EStatementRefused& Error) {
        if (!Error.MayRetry() || Attempt >= MaxAttempts) throw;
      }
    } catch (const EDatabaseError& Error) {
      ThrowAsStoreError(Error);
    }
  }
}

TPostgresLinkStore::TPostgresLinkStore(std::string AConnInfo)
    : ConnInfo(std::move(AConnInfo)), Pool([this] { return Connect(); }, MaxIdleConnections) {}

TPostgresLinkStore::~TPostgresLinkStore() {
  std::lock_guard Lock(VisitsMutex);
  if (InDoubt.empty()) return;
  try {
    WithConnection([&](TPgConnection& Connection) { WriteVisits(Connection, {}); });
  } catch (const ELinkStoreError& Error) {
    TLogLine() << "shortlink-service: visits of " << InDoubt.size()
               << " batches whose commit was cut off are not settled: " << Error.what();
  }
}

std::unique_ptr<TPgConnection> TPostgresLinkStore::Connect() {
  if (const auto Pause = Gate.PauseLeft(); Pause.count() > 0)
    throw EDatabaseUnavailable("PostgreSQL: " + PostgresDisplayName(ConnInfo) + " is unreachable; next attempt in " +
                               std::to_string(Pause.count()) + " ms");
  try {
    auto Connection = std::make_unique<TPgConnection>(ConnInfo, Statements);
    Gate.Succeeded();
    return Connection;
  } catch (const EDatabaseUnavailable&) {
    Gate.Failed();
    throw;
  }
}

void TPostgresLinkStore::CreateSchema() {
  WithConnection([](TPgConnection& Connection) { BringSchemaUpToDate(Connection, Schema); });
}

std::vector<TBatchLink> TPostgresLinkStore::InsertOrGetLinks(std::span<const std::string_view> Addresses,
                                                             const TCodeSource& NewCode, const TBatchTurns* Turns) {
  // Each address once, in the order of its digest (the address_key column): the unique index
  // is then walked in order, and two instances that store some of the same addresses at the same
  // time meet them in the same order, so that one waits for the other and neither deadlocks.
  // Slot[i] is the place of Addresses[i] among Distinct.
  struct TKeyed {
    TAddressKey Key;
    size_t Index;
  };
  std::vector<TKeyed> Keyed;
  Keyed.reserve(Addresses.size());
  {
    TAddressKeys Digests;
    for (size_t I = 0; I < Addresses.size(); ++I) Keyed.push_back({Digests(Addresses[I]), I});
  }
  std::sort(Keyed.begin(), Keyed.end(), [](const TKeyed& A, const TKeyed& B) {
    return A.Key != B.Key ? A.Key < B.Key : A.Index < B.Index;
  });
  std::vector<std::string_view> Distinct;
  std::vector<size_t> Slot(Addresses.size());
  for (size_t K = 0; K < Keyed.size(); ++K) {
    if (K == 0 || Keyed[K].Key != Keyed[K - 1].Key) Distinct.push_back(Addresses[Keyed[K].Index]);
    Slot[Keyed[K].Index] = Distinct.size() - 1;
  }
  if (Distinct.empty()) return {};

  std::vector<TBatchLink> DistinctCodes(Distinct.size());
  const std::span<const std::string_view> AllDistinct(Distinct);
  const size_t Part = Turns ? std::max<size_t>(1, Turns->PartAddresses) : Distinct.size();
  for (size_t Done = 0; Done < Distinct.size();) {
    // One transaction until the batch is through or another writer waits after a part. Repeating
    // it after a lost connection is safe: what was committed is found again.
    const size_t From = Done;
    WithConnection([&](TPgConnection& Connection) {
      Done = From;
      TPgTransaction Transaction(Connection);
      int64_t Inserted = 0;
      bool LastAllNew = false;
      do {
        const size_t Size = std::min(Part, Distinct.size() - Done);
        const int64_t PartInserted = StorePart(Connection, AllDistinct.subspan(Done, Size), NewCode,
                                               std::span<TBatchLink>(DistinctCodes).subspan(Done, Size), !LastAllNew);
        Inserted += PartInserted;
        LastAllNew = PartInserted == static_cast<int64_t>(Size);
        Done += Size;
      } while (Done < Distinct.size() && !(Turns && Turns->OthersWait()));
      AddToLinkCount(Connection, Inserted);
      Transaction.Commit();
    });
    if (Done < Distinct.size()) Turns->GiveWay();
  }
  // Only the first appearance of an address counts as created.
  std::vector<TBatchLink> Codes;
  Codes.reserve(Addresses.size());
  for (const size_t Index : Slot) {
    Codes.push_back(DistinctCodes[Index]);
    DistinctCodes[Index].Created = false;
  }
  return Codes;
}

TNamedLink TPostgresLinkStore::InsertNamed(std::string_view Address, std::string_view Name) {
  return WithConnection([&](TPgConnection& Connection) {
    TPgTransaction Transaction(Connection);
    TNamedLink Result{TNamedLink::Created, std::string(Name), false, false};
    // The insert skips a row whose address or name is taken (after waiting for whoever took it);
    // the address's own row then tells which.
    if (Connection.Run("insert_named", {Name, Address}).Rows() == 0) {
      const TPgResult Stored = Connection.Run("code_of_address", {Address});
      Result = Stored.Rows() > 0 ? TNamedLink{TNamedLink::Stored, std::string(Stored.Text(0, 0)), Stored.Text(0, 1) == "t",
                                              Stored.Text(0, 2) == "t"}
                                 : TNamedLink{TNamedLink::NameTaken, "", false, false};
    } else {
      AddToLinkCount(Connection, 1);
    }
    Transaction.Commit();
    return Result;
  });
}

namespace {
// A link from the columns of LINK_COLUMNS of Row from First on.
TStoredLink LinkOfRow(const TPgResult& Rows, int Row, std::string Code, int First) {
  return TStoredLink{std::move(Code),
                     std::string(Rows.Text(Row, First)),
                     Rows.Int(Row, First + 1),
                     Rows.Int(Row, First + 2),
                     Rows.Int(Row, First + 3),
                     std::string(Rows.Text(Row, First + 4)),
                     Rows.Int(Row, First + 5),
                     Rows.Int(Row, First + 6)};
}
}  // namespace

std::optional<TStoredLink> TPostgresLinkStore::Find(std::string_view Code) {
  return WithConnection([&](TPgConnection& Connection) -> std::optional<TStoredLink> {
    const TPgResult Row = Connection.Run("find_link", {Code});
    if (Row.Rows() == 0) return std::nullopt;
    return LinkOfRow(Row, 0, std::string(Code), 0);
  });
}

bool TPostgresLinkStore::SetDisabled(std::string_view Code, bool Disabled, std::string_view Reason) {
  return WithConnection([&](TPgConnection& Connection) {
    TPgTransaction Transaction(Connection);
    const TPgResult Changed =
        Disabled ? Connection.Run("disable_link", {Code, Reason}) : Connection.Run("enable_link", {Code});
    if (Changed.Rows() == 0) return false;
    Connection.Run("bump_link_state", {});
    Transaction.Commit();
    return true;
  });
}

int64_t TPostgresLinkStore::LinkStateStamp() {
  return WithConnection([](TPgConnection& Connection) { return Connection.Run("link_state", {}).Int(0, 0); });
}

TLinkPage TPostgresLinkStore::ListLinks(const TLinkQuery& Query) {
  static constexpr const char* States[] = {"", "active", "disabled", "expired"};
  // Without a position: after every time it can hold (the year 10000).
  constexpr int64_t NoPosition = 253402300800LL * 1000000;
  if (Query.Limit == 0) return {};
  const size_t Limit = std::min<size_t>(Query.Limit, INT64_MAX - 1);
  const std::string LimitText = std::to_string(Limit + 1);  // one more tells whether another page follows
  const std::string Now = std::to_string(Query.Now);
  const std::string After = std::to_string(Query.After ? Query.After->Time : NoPosition);
  const std::string_view AfterCode = Query.After ? std::string_view(Query.After->Code) : "";
  // An empty view may point nowhere, which would be sent as NULL.
  const std::string_view Search = Query.Search.empty() ? std::string_view("") : Query.Search;
  return WithConnection([&](TPgConnection& Connection) {
    const TPgResult Rows =
        Connection.Run("list_links", {Search, States[Query.State], Now, After, AfterCode, LimitText});
    TLinkPage Page;
    for (int Row = 0; Row < Rows.Rows(); ++Row) {
      if (Page.Links.size() == Limit) {
        Page.Next = TListPosition{Rows.Int(Row - 1, 8), Page.Links.back().Code};
        break;
      }
      Page.Links.push_back(LinkOfRow(Rows, Row, std::string(Rows.Text(Row, 0)), 1));
    }
    return Page;
  });
}

std::vector<TDayVisits> TPostgresLinkStore::VisitsByDay(std::string_view Code, int64_t FirstDay, int64_t LastDay) {
  const std::string First = std::to_string(FirstDay), Last = std::to_string(LastDay);
  return WithConnection([&](TPgConnection& Connection) {
    const TPgResult Rows = Connection.Run("visits_by_day", {Code, First, Last});
    std::vector<TDayVisits> Days;
    for (int Row = 0; Row < Rows.Rows(); ++Row) Days.push_back({Rows.Int(Row, 0), Rows.Int(Row, 1)});
    return Days;
  });
}

bool TPostgresLinkStore::SetExpiry(std::string_view Code, const TExpiryChange& Change) {
  const std::string At = std::to_string(Change.ExpiresAt.value_or(0)), Max = std::to_string(Change.MaxVisits.value_or(0));
  return WithConnection([&](TPgConnection& Connection) {
    TPgTransaction Transaction(Connection);
    if (Connection.Run("set_expiry", {Code, Change.ExpiresAt ? "t" : "f", At, Change.MaxVisits ? "t" : "f", Max}).Rows() == 0)
      return false;
    Connection.Run("bump_link_state", {});
    Transaction.Commit();
    return true;
  });
}

std::vector<std::string> TPostgresLinkStore::InsertExpiringLinks(std::span<const TExpiringLink> Links,
                                                                 const TCodeSource& NewCode) {
  return WithConnection([&](TPgConnection& Connection) {
    std::vector<std::string> Codes(Links.size());
    TPgTransaction Transaction(Connection);
    int64_t Inserted = 0;
    for (size_t I = 0; I < Links.size(); ++I) {
      const TExpiringLink& Link = Links[I];
      const std::string At = std::to_string(Link.ExpiresAt), Max = std::to_string(Link.MaxVisits);
      for (int Round = 1;; ++Round) {
        std::string Code = Link.Name.empty() ? NewCode() : std::string(Link.Name);
        if (Connection.Run("insert_standalone", {Code, Link.Address, At, Max}).Rows() > 0) {
          Codes[I] = std::move(Code);
          ++Inserted;
          break;
        }
        if (!Link.Name.empty()) break;  // the name is taken
        if (Round == MaxCodeRounds) throw ELinkStoreError("PostgreSQL: no free code found");
      }
    }
    AddToLinkCount(Connection, Inserted);
    Transaction.Commit();
    return Codes;
  });
}

std::vector<TImportOutcome> TPostgresLinkStore::ImportLinks(std::span<const TStoredLink> Links) {
  std::vector<std::string> Codes, Addresses, Created, Visits, Disabled, Reasons, Expires, MaxVisits;
  for (const TStoredLink& Link : Links) {
    Codes.push_back(Link.Code);
    Addresses.push_back(Link.Address);
    Created.push_back(std::to_string(Link.CreatedAt));
    Visits.push_back(std::to_string(Link.Visits));
    // A disabled link keeps at least second 1 of its disabling, as 0 means active.
    Disabled.push_back(std::to_string(Link.Disabled() ? std::max<int64_t>(1, Link.DisabledAt) : 0));
    Reasons.push_back(Link.DisabledReason);
    Expires.push_back(std::to_string(Link.ExpiresAt));
    MaxVisits.push_back(std::to_string(Link.MaxVisits));
  }
  return WithConnection([&](TPgConnection& Connection) {
    std::vector<TImportOutcome> Outcomes(Links.size(), TImportOutcome::AddressTaken);
    TPgTransaction Transaction(Connection);
    const std::string CodeArray = PostgresTextArray(Codes), AddressArray = PostgresTextArray(Addresses);
    const TPgResult Inserted = Connection.Run(
        "import_links", {CodeArray, AddressArray, PostgresTextArray(Created), PostgresTextArray(Visits),
                         PostgresTextArray(Disabled), PostgresTextArray(Reasons), PostgresTextArray(Expires),
                         PostgresTextArray(MaxVisits)});
    std::unordered_map<std::string_view, size_t> ByCode;
    for (size_t I = 0; I < Links.size(); ++I) ByCode.emplace(Links[I].Code, I);  // the first of a repeated code
    std::vector<bool> Done(Links.size(), false);
    for (int Row = 0; Row < Inserted.Rows(); ++Row) {
      const auto Found = ByCode.find(Inserted.Text(Row, 0));
      if (Found == ByCode.end()) throw ELinkStoreError("PostgreSQL: an import returned a code it was not given");
      Outcomes[Found->second] = TImportOutcome::Imported;
      Done[Found->second] = true;
    }
    // What was skipped: a code that is stored (with this address or another), else an address
    // that has another code.
    const TPgResult Stored = Connection.Run("codes_stored", {CodeArray, AddressArray});
    for (int Row = 0; Row < Stored.Rows(); ++Row) {
      const int64_t Position = Stored.Int(Row, 0);
      if (Position < 1 || static_cast<size_t>(Position) > Links.size())
        throw ELinkStoreError("PostgreSQL: a lookup returned a position out of range");
      const size_t At = static_cast<size_t>(Position - 1);
      if (!Done[At]) Outcomes[At] = Stored.Text(Row, 1) == "t" ? TImportOutcome::Present : TImportOutcome::CodeTaken;
    }
    AddToLinkCount(Connection, Inserted.Rows());
    Transaction.Commit();
    return Outcomes;
  });
}

void TPostgresLinkStore::Backup(const std::string&) {
  throw ELinkStoreError(
      "PostgreSQL: shortlink-service backup copies SQLite stores only; back up a PostgreSQL database with its own tool,"
      " e.g. pg_dump --format=custom --file=links.dump 'postgresql://USER@HOST:PORT/DB' (restore with pg_restore)");
}

int64_t TPostgresLinkStore::CountLinks() {
  return WithConnection([](TPgConnection& Connection) { return Connection.Run("count_links", {}).Int(0, 0); });
}

void TPostgresLinkStore::Ping() {
  WithConnection([](TPgConnection& Connection) { Connection.Run("ping", {}); });
}

bool TPostgresLinkStore::AddApiKey(std::string_view Name, std::string_view KeyDigest) {
  return WithConnection(
      [&](TPgConnection& Connection) { return Connection.Run("add_api_key", {Name, KeyDigest}).Rows() > 0; });
}

bool TPostgresLinkStore::RevokeApiKey(std::string_view Name) {
  return WithConnection([&](TPgConnection& Connection) { return Connection.Run("revoke_api_key", {Name}).Rows() > 0; });
}

std::vector<TApiKeyInfo> TPostgresLinkStore::ListApiKeys() {
  return WithConnection([](TPgConnection& Connection) {
    const TPgResult Rows = Connection.Run("list_api_keys", {});
    std::vector<TApiKeyInfo> Keys;
    for (int Row = 0; Row < Rows.Rows(); ++Row) Keys.push_back({std::string(Rows.Text(Row, 0)), Rows.Int(Row, 1)});
    return Keys;
  });
}

std::optional<std::string> TPostgresLinkStore::ApiKeyName(std::string_view KeyDigest) {
  return WithConnection([&](TPgConnection& Connection) -> std::optional<std::string> {
    const TPgResult Row = Connection.Run("api_key_name", {KeyDigest});
    if (Row.Rows() == 0) return std::nullopt;
    return std::string(Row.Text(0, 0));
  });
}

void TPostgresLinkStore::AddVisits(std::span<const TVisitCount> Counts) {
  std::lock_guard Lock(VisitsMutex);
  if (Counts.empty() && InDoubt.empty()) return;
  const std::vector<TVisitCount> Batch(Counts.begin(), Counts.end());
  WithConnection([&](TPgConnection& Connection) { WriteVisits(Connection, Batch); });
}

void TPostgresLinkStore::WriteVisits(TPgConnection& Connection, std::vector<TVisitCount> Counts) {
  // Settle the batches in doubt first: the server knows whether each transaction committed. Those
  // that did not are added now with the new counts. InDoubt changes only at the end, so that a
  // failure before it leaves everything as it was for the next try.
  std::vector<TInDoubtVisits> StillInDoubt;
  for (const TInDoubtVisits& Entry : InDoubt) {
    const std::string Status(Connection.Run("transaction_status", {Entry.Xid}).Text(0, 0));
    if (Status == "committed") continue;
    if (Status == "aborted")
      Counts.insert(Counts.end(), Entry.Counts.begin(), Entry.Counts.end());
    else if (Status == "in progress")
      StillInDoubt.push_back(Entry);
    else
      TLogLine() << "shortlink-service: the database no longer knows a transaction of visits; they are dropped";
  }
  Counts = MergedByCodeAndDay(std::move(Counts));
  if (Counts.empty()) {
    InDoubt = std::move(StillInDoubt);
    return;
  }
  // Each code once with its total (an UPDATE meets a row once), and each code and day.
  std::vector<std::string_view> Codes, DayCodes;
  std::vector<std::string> Numbers, Days, DayNumbers;
  for (const TVisitCount& Count : Counts) {
    if (!Codes.empty() && Codes.back() == Count.Code) {
      Numbers.back() = std::to_string(std::stoll(Numbers.back()) + Count.Count);
    } else {
      Codes.push_back(Count.Code);
      Numbers.push_back(std::to_string(Count.Count));
    }
    DayCodes.push_back(Count.Code);
    Days.push_back(std::to_string(Count.Day));
    DayNumbers.push_back(std::to_string(Count.Count));
  }
  const std::string CodeArray = PostgresTextArray(Codes);
  TPgTransaction Transaction(Connection);
  const std::string Xid(Connection.Run("current_transaction", {}).Text(0, 0));
  // The links' rows are locked first, in order: their days' rows are written by whoever holds them.
  Connection.Run("lock_visited", {CodeArray});
  Connection.Run("add_visits", {CodeArray, PostgresTextArray(Numbers)});
  Connection.Run("add_daily_visits", {PostgresTextArray(DayCodes), PostgresTextArray(Days), PostgresTextArray(DayNumbers)});
  try {
    Transaction.Commit();
  } catch (const EDatabaseUnavailable&) {
    // The COMMIT went out and no answer came back. Handing the counts back to the caller would
    // count them twice if the server did commit; they are kept here and settled once it is back.
    StillInDoubt.push_back({Xid, std::move(Counts)});
    TLogLine() << "shortlink-service: the database went away during a commit of visits; they are settled when it is back";
  }
  InDoubt = std::move(StillInDoubt);
}

