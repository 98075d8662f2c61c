// The embedded backend of the link store: one SQLite file in WAL mode. Writes go through one
// connection at a time and are committed with a synced log (synchronous=FULL), so a committed batch
// survives a crash of the process and of the machine; reads use a small pool of their own
// connections and never wait for a write.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/ConnectionPool.h"
#include "service/storage/LinkStore.h"
#include "service/storage/sqlite/SqliteCheckpointer.h"

class TSqliteConnection;

class TSqliteLinkStore final : public TLinkStore {
public:
  // Opens (or creates) the database file at Path; its folder must exist.
  explicit TSqliteLinkStore(const std::string& Path);
  ~TSqliteLinkStore() override;
  TSqliteLinkStore(const TSqliteLinkStore&) = delete;
  TSqliteLinkStore& operator=(const TSqliteLinkStore&) = delete;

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
  using TReaderLease = TConnectionPool<TSqliteConnection>::TLease;
  class TInsertBatch;  // one call of InsertOrGetLinks

  // With the writer's transaction open: brings StoredHashes up to every link in the file.
  void CatchUpStoredHashes();
  struct TStoredHash {
    int64_t Hash;
    int64_t Id;
    auto operator<=>(const TStoredHash&) const = default;
  };
  void AddStoredHashes(const std::vector<TStoredHash>& Sorted);

  // The file at Path is still the one this store opened (a clean-up job or a mistaken rm may
  // remove it, or put another one there, while the service runs): a write is answered only when
  // it went into the file that --db names. With WriterMutex held: runs Work in a transaction of
  // the writer between two checks, and throws ELinkStoreUnavailable when the file is not the one.
  template <typename TWork>
  void WriteInTransaction(TWork&& Work);
  void EnsureSameFile();
  bool FileChanged() const;
  // The first time a change is seen: one line says so, and every write from then on fails.
  void NoticeMoved();

  std::string Path;
  std::pair<dev_t, ino_t> Identity{};  // of the file opened at Path
  std::atomic<bool> Moved{false};
  bool RescueTried = false;  // with WriterMutex held
  std::mutex WriterMutex;
  std::unique_ptr<TSqliteConnection> Writer;
  // The address hash and id of every stored link, in order, kept by the writer: a batch inserts an
  // address whose hash is not among them without looking for it first, and reads the others' rows
  // by id. They are those of every link up to id HashesUpToId (-1: not read yet). Links are never
  // deleted and each new one gets a higher id, so at the start of each batch transaction, which
  // shuts out every other writer, the writer reads only the links above it: stored by other
  // processes, or by InsertNamed.
  std::vector<TStoredHash> StoredHashes;
  int64_t HashesUpToId = -1;
  TConnectionPool<TSqliteConnection> Readers;
  TSqliteCheckpointer Checkpointer;
};
