// The shared backend of the link store: one PostgreSQL database that several service instances use
// at once, as one service. Uniqueness lives in the database (unique indexes on the code and on a
// digest of the address), so whichever instance is asked, an address keeps one code; visits are
// added in the database (visits = visits + n), so counts from all instances add up.
//
// Connections come from a small pool, one per caller at a time. A lost connection fails the call
// with ELinkStoreUnavailable; the next call connects again by itself, with a bounded pause between
// failed attempts (TReconnectGate).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/ConnectionPool.h"
#include "service/storage/LinkStore.h"
#include "database/ReconnectGate.h"

class TPgConnection;

class TPostgresLinkStore final : public TLinkStore {
public:
  // The schema version this program writes; a database with a newer one is refused.
  static constexpr int64_t SchemaVersion = 5;

  // ConnInfo: a libpq URI (postgresql://USER@HOST:PORT/DB) or connection string. Connects on
  // first use.
  explicit TPostgresLinkStore(std::string ConnInfo);
  // Settles visits whose commit was in doubt, when the database is reachable.
  ~TPostgresLinkStore() override;
  TPostgresLinkStore(const TPostgresLinkStore&) = delete;
  TPostgresLinkStore& operator=(const TPostgresLinkStore&) = delete;

  // Creates the tables on first start, or brings an older schema up to SchemaVersion, under a
  // lock, so that instances starting together do not race. Throws ELinkStoreError when the
  // database holds a newer schema or is not UTF-8.
  void CreateSchema() override;
  std::vector<TBatchLink> InsertOrGetLinks(std::span<const std::string_view> Addresses,
                                           const TCodeSource& NewCode, const TBatchTurns* Turns = nullptr) override;
  TNamedLink InsertNamed(std::string_view Address, std::string_view Name) override;
  std::optional<TStoredLink> Find(std::string_view Code) override;
  bool SetDisabled(std::string_view Code, bool Disabled, std::string_view Reason) override;
  bool SetExpiry(std::string_view Code, const TExpiryChange& Change) override;
  std::vector<std::string> InsertExpiringLinks(std::span<const TExpiringLink> Links, const TCodeSource& NewCode) override;
  std::vector<TImportOutcome> ImportLinks(std::span<const TStoredLink> Links) override;
  int64_t LinkStateStamp() override;
  TLinkPage ListLinks(const TLinkQuery& Query) override;
  void AddVisits(std::span<const TVisitCount> Counts) override;
  std::vector<TDayVisits> VisitsByDay(std::string_view Code, int64_t FirstDay, int64_t LastDay) override;
  int64_t CountLinks() override;
  void Ping() override;
  void Backup(const std::string& File) override;
  bool AddApiKey(std::string_view Name, std::string_view KeyDigest) override;
  bool RevokeApiKey(std::string_view Name) override;
  std::vector<TApiKeyInfo> ListApiKeys() override;
  std::optional<std::string> ApiKeyName(std::string_view KeyDigest) override;

private:
  using TLease = TConnectionPool<TPgConnection>::TLease;
  // Visits whose COMMIT got no answer: the server's record of transaction Xid tells later whether
  // they are stored.
  struct TInDoubtVisits {
    std::string Xid;
    std::vector<TVisitCount> Counts;
  };

  // Runs Work(connection) with a pooled connection. A connection that was lost while idle in the
  // pool is replaced once, and a deadlock with another instance is run again; Work must therefore
  // be safe to repeat when it throws.
  template <typename TWork>
  auto WithConnection(TWork&& Work);
  std::unique_ptr<TPgConnection> Connect();
  // Adds Counts (with those in doubt that turn out not stored) in one transaction.
  void WriteVisits(TPgConnection& Connection, std::vector<TVisitCount> Counts);

  const std::string ConnInfo;
  TReconnectGate Gate;
  TConnectionPool<TPgConnection> Pool;
  std::mutex VisitsMutex;
  std::vector<TInDoubtVisits> InDoubt;
};
