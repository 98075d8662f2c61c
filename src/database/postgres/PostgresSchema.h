// A versioned schema in a PostgreSQL database: a one-row table that holds its version, the SQL of
// version 1, and the steps that bring each version to the next. Programs of an older version that
// still run on the same database keep working as long as every step only adds.
#pragma once

#include <cstdint>
#include <span>

class TPgConnection;

struct TPgSchema {
  const char* VersionTable;  // a table of one row with an integer column "version"
  int64_t LockKey;           // the advisory lock under which programs starting together take turns
  const char* FirstSql;      // creates version 1, its version row included
  std::span<const char* const> Steps;  // Steps[i] brings version i + 1 to i + 2, version row included
  const char* Program;       // for messages: "shortlink-service", "webtk"

  int64_t Version() const { return static_cast<int64_t>(Steps.size()) + 1; }
};

// Makes the schema, or brings an older one up to date, in one transaction under the schema's lock.
// Throws EDatabaseError when the database is not UTF8 (everything stored is UTF-8 text), when it
// holds a newer version than Schema knows (a newer program made it: run that one), or when the
// version table has no valid row; the errors of the connection as they come.
void BringSchemaUpToDate(TPgConnection& Connection, const TPgSchema& Schema);
