// A SQLite database file in a scratch folder of its own, removed with the object.
#pragma once

#include <memory>
#include <string>

#include "LinkStoreContract.h"
#include "service/storage/sqlite/SqliteLinkStore.h"

class TSqliteTestDatabase final : public TStoreDatabase {
public:
  TSqliteTestDatabase();
  ~TSqliteTestDatabase() override;
  TSqliteTestDatabase(const TSqliteTestDatabase&) = delete;
  TSqliteTestDatabase& operator=(const TSqliteTestDatabase&) = delete;

  const std::string& Folder() const { return FolderPath; }
  const std::string& Path() const { return FilePath; }

  // A store on the file, with its schema made.
  std::unique_ptr<TSqliteLinkStore> OpenSqlite();

  std::unique_ptr<TLinkStore> Open() override { return OpenSqlite(); }
  std::string Sql(const std::string& Statement) override;
  int64_t SchemaVersion() override;
  void SetSchemaVersion(int64_t Version) override;

private:
  std::string FolderPath, FilePath;
};

// The SQLite backend for the store's contract.
TStoreBackend SqliteBackend();
