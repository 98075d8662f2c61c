/*
 * Makes a scratch folder and names a database file inside it; nothing here creates that file until
 * a store is opened on it. OpenSqlite gives stores with their schema made, while Sql opens a raw
 * connection of its own for each statement, and both schema version calls go through Sql. Sql
 * opens without the create flag, so a store must have been opened first.
 */
#include "SqliteTestDatabase.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

TSqliteTestDatabase::TSqliteTestDatabase() {
  std::string Template = (std::filesystem::temp_directory_path() / "linkstore-XXXXXX").string();
  if (!mkdtemp(Template.data())) throw std::runtime_error("cannot make a folder for the test database");
  FolderPath = Template;
  FilePath = FolderPath + "/links.db";
}

TSqliteTestDatabase::~TSqliteTestDatabase() {
  std::error_code Ignored;
  std::filesystem::remove_all(FolderPath, Ignored);
}

std::unique_ptr<TSqliteLinkStore> TSqliteTestDatabase::OpenSqlite() {
  auto Store = std::make_unique<TSqliteLinkStore>(FilePath);
  Store->CreateSchema();
  return Store;
}

std::string TSqliteTestDatabase::Sql(const std::string& Statement) {
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2(FilePath.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed.
    sqlite3_close(Db);
    throw std::runtime_error("cannot open " + FilePath);
  }
  sqlite3_busy_timeout(Db, 10000);
  std::string Rows;
  char* Error = nullptr;
  const int Rc = sqlite3_exec(
      Db, Statement.c_str(),
      [](void* Out, int Columns, char** Values, char**) {
        std::string& Text = *static_cast<std::string*>(Out);
        for (int Column = 0; Column < Columns; ++Column) {
          if (Column > 0) Text += '|';
          // A NULL column becomes empty text: the row 1, NULL, a gives "1||a".
          Text += Values[Column] ? Values[Column] : "";
        }
        Text += '\n';
        return 0;
      },
      &Rows, &Error);
  const std::string Message = Error ? Error : "";
  sqlite3_free(Error);
  sqlite3_close(Db);
  if (Rc != SQLITE_OK) throw std::runtime_error("SQLite: " + Statement + ": " + Message);
  return Rows;
}

// stoll stops at the newline that ends the row.
int64_t TSqliteTestDatabase::SchemaVersion() { return std::stoll(Sql("PRAGMA user_version")); }

void TSqliteTestDatabase::SetSchemaVersion(int64_t Version) { Sql("PRAGMA user_version = " + std::to_string(Version)); }

TStoreBackend SqliteBackend() {
  return {"sqlite", [](const std::string&) { return std::make_unique<TSqliteTestDatabase>(); }};
}
