#include "service/storage/OpenLinkStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "database/postgres/PostgresConnection.h"
#include "service/storage/postgres/PostgresLinkStore.h"
#include "service/storage/sqlite/SqliteLinkStore.h"

namespace {

// The links may hold private addresses (tokens in queries): folders the service makes are for its
// user alone (0700), and so is a new database file (0600, which SQLite gives its log files too),
// whatever the umask. Folders and files that exist already keep their modes.
void MakePrivateFolders(const std::filesystem::path& Folder) {
  if (Folder.empty() || std::filesystem::exists(Folder)) return;
  MakePrivateFolders(Folder.parent_path());
  if (mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw ELinkStoreError("cannot make the folder " + Folder.string() + ": " + std::strerror(errno));
  chmod(Folder.c_str(), 0700);
}

void MakePrivateFile(const std::filesystem::path& File) {
  const int Fd = open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Fd < 0) return;  // there already (or not makable: SQLite says why)
  fchmod(Fd, 0600);
  close(Fd);
}

}  // namespace

bool IsPostgresUri(std::string_view Db) { return Db.starts_with("postgresql://") || Db.starts_with("postgres://"); }

std::unique_ptr<TLinkStore> OpenLinkStore(const std::string& Db) {
  std::unique_ptr<TLinkStore> Store;
  if (IsPostgresUri(Db)) {
    Store = std::make_unique<TPostgresLinkStore>(Db);
  } else {
    const std::filesystem::path Path(Db);
    if (Path.has_parent_path()) MakePrivateFolders(Path.parent_path());
    MakePrivateFile(Path);
    Store = std::make_unique<TSqliteLinkStore>(Db);
  }
  Store->CreateSchema();
  return Store;
}

std::string LinkStoreDisplayName(const std::string& Db) { return IsPostgresUri(Db) ? PostgresDisplayName(Db) : Db; }
