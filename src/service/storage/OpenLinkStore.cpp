#include "service/storage/OpenLinkStore.h"

#include <filesystem>

#include "service/storage/postgres/PostgresConnection.h"
#include "service/storage/postgres/PostgresLinkStore.h"
#include "service/storage/sqlite/SqliteLinkStore.h"

bool IsPostgresUri(std::string_view Db) { return Db.starts_with("postgresql://") || Db.starts_with("postgres://"); }

std::unique_ptr<TLinkStore> OpenLinkStore(const std::string& Db) {
  std::unique_ptr<TLinkStore> Store;
  if (IsPostgresUri(Db)) {
    Store = std::make_unique<TPostgresLinkStore>(Db);
  } else {
    const std::filesystem::path Path(Db);
    if (Path.has_parent_path()) std::filesystem::create_directories(Path.parent_path());
    Store = std::make_unique<TSqliteLinkStore>(Db);
  }
  Store->CreateSchema();
  return Store;
}

std::string LinkStoreDisplayName(const std::string& Db) { return IsPostgresUri(Db) ? PostgresDisplayName(Db) : Db; }
