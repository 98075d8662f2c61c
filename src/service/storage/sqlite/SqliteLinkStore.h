// The embedded backend of the link store: one SQLite file in WAL mode. Writes go through one
// connection at a time and are committed with a synced log (synchronous=FULL), so a committed batch
// survives a crash of the process and of the machine; reads use a small pool of their own
// connections and never wait for a write.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/storage/ConnectionPool.h"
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
  int64_t LinkStateStamp() override;
  std::vector<TStoredLink> ListLinks(std::string_view Search, size_t Limit) override;
  void AddVisits(std::span<const TVisitCount> Counts) override;
  int64_t CountLinks() override;
  void Ping() override;
  bool AddApiKey(std::string_view Name, std::string_view KeyDigest) override;
  bool RevokeApiKey(std::string_view Name) override;
  std::vector<TApiKeyInfo> ListApiKeys() override;
  std::optional<std::string> ApiKeyName(std::string_view KeyDigest) override;

private:
  using TReaderLease = TConnectionPool<TSqliteConnection>::TLease;

  std::string Path;
  std::mutex WriterMutex;
  std::unique_ptr<TSqliteConnection> Writer;
  TConnectionPool<TSqliteConnection> Readers;
  TSqliteCheckpointer Checkpointer;
};
