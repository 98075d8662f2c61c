// The one place that turns the --db setting into a link store: a postgresql:// or postgres:// URI
// names a PostgreSQL database (which several instances may share), anything else the path of a
// SQLite file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "service/storage/LinkStore.h"

// True when Db is a libpq URI, which selects the PostgreSQL backend.
bool IsPostgresUri(std::string_view Db);

// Opens the store that Db names and creates its schema when it is new (a SQLite file's folders are
// made as needed). Throws ELinkStoreError (or std::filesystem::filesystem_error) when it cannot.
std::unique_ptr<TLinkStore> OpenLinkStore(const std::string& Db);

// Db as it may be logged: a URI without its password, a path as it is.
std::string LinkStoreDisplayName(const std::string& Db);
