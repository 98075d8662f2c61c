/*
 * Reads the stored schema version and runs the steps still lacking, or creates everything when the
 * version table is absent, in one transaction, so that a failing step undoes those before it.
 */
#include "database/postgres/PostgresSchema.h"

#include <string>

#include "database/postgres/PostgresConnection.h"

void BringSchemaUpToDate(TPgConnection& Connection, const TPgSchema& Schema) {
  const std::string Program = Schema.Program;
  const std::string Table = Schema.VersionTable;
  const std::string Encoding(Connection.Exec("SELECT current_setting('server_encoding')").Text(0, 0));
  if (Encoding != "UTF8")
    throw EDatabaseError("PostgreSQL: the database's encoding is " + Encoding + "; " + Program +
                         " needs a UTF8 database (createdb -E UTF8 -T template0 ...)");
  TPgTransaction Transaction(Connection);
  // Bringing a large table up to date may take longer than the statement time-out meant for
  // everyday statements; it runs once, at a start.
  Connection.Exec("SET LOCAL statement_timeout = 0");
  // Taken before the table is looked for and held until the transaction ends: a second program
  // starting meanwhile waits here instead of creating the same schema.
  Connection.Exec(("SELECT pg_advisory_xact_lock(" + std::to_string(Schema.LockKey) + ")").c_str());
  if (Connection.Exec(("SELECT to_regclass('" + Table + "') IS NOT NULL").c_str()).Text(0, 0) == "t") {
    const TPgResult Version = Connection.Exec(("SELECT version FROM " + Table).c_str());
    if (Version.Rows() != 1) throw EDatabaseError("PostgreSQL: the table " + Table + " has no version row");
    const int64_t Stored = Version.Int(0, 0);
    if (Stored > Schema.Version())
      throw EDatabaseError("PostgreSQL: the database has schema version " + std::to_string(Stored) +
                           ", newer than version " + std::to_string(Schema.Version()) + " of this " + Program +
                           "; run a newer " + Program + " on it");
    // Keeps the index Stored - 1 below from falling under 0.
    if (Stored < 1) throw EDatabaseError("PostgreSQL: the table " + Table + " has no valid version");
    // With three steps Version() is 4: a stored 2 runs Steps[1] and Steps[2], a stored 4 runs
    // none.
    for (int64_t Step = Stored; Step < Schema.Version(); ++Step) Connection.Exec(Schema.Steps[Step - 1]);
  } else {
    Connection.Exec(Schema.FirstSql);
    // FirstSql stops at version 1, so a new database takes every step too.
    for (const char* Step : Schema.Steps) Connection.Exec(Step);
  }
  Transaction.Commit();
}
