// The PostgreSQL client below the service's store and webtk's crawl queue, against a real server:
// each kind of failure comes out as its own database error, and a versioned schema is made, brought
// up step by step, and refused when it is newer or the database is not UTF8.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "database/DatabaseErrors.h"
#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresSchema.h"
#include "support/PostgresServer.h"

namespace {

constexpr TPgStatement Statements[] = {
    {"insert_item", "INSERT INTO items (name) VALUES ($1)", "t"},
    {"sleep", "SELECT pg_sleep($1::float8)", "t"},
};

constexpr const char* FirstSql =
    "CREATE TABLE probe_schema (single boolean PRIMARY KEY DEFAULT true CHECK (single), version integer NOT NULL);"
    "CREATE TABLE items (name text PRIMARY KEY);"
    "INSERT INTO probe_schema (version) VALUES (1);";
constexpr std::array<const char*, 2> Steps = {
    "ALTER TABLE items ADD COLUMN size integer; UPDATE probe_schema SET version = 2;",
    "CREATE TABLE extras (name text); UPDATE probe_schema SET version = 3;",
};
constexpr TPgSchema Schema{"probe_schema", 7368657299, FirstSql, Steps, "probe"};

std::string Version(const std::string& Database) { return SharedPostgres().Sql(Database, "SELECT version FROM probe_schema"); }

}  // namespace

TEST(PostgresClient, EachFailureIsItsOwnError) {
  const std::string Uri = SharedPostgres().NewDatabase("client_errors");
  TPgConnection Connection(Uri, Statements, "probe");
  BringSchemaUpToDate(Connection, Schema);

  Connection.Run("insert_item", {"a"});
  try {
    Connection.Run("insert_item", {"a"});
    FAIL() << "a duplicate row was inserted";
  } catch (const EStatementRefused& Error) {
    EXPECT_TRUE(Error.IsUniqueViolation()) << Error.SqlState;
    EXPECT_FALSE(Error.MayRetry());
  }

  // A statement the server cancels for time leaves the connection usable.
  Connection.Exec("SET statement_timeout = 50");
  EXPECT_THROW(Connection.Run("sleep", {"5"}), EDatabaseTimeout);
  EXPECT_TRUE(Connection.Reusable());
  Connection.Exec("SET statement_timeout = 0");
  Connection.Run("insert_item", {"b"});
  EXPECT_EQ(SharedPostgres().Sql("client_errors", "SELECT count(*) FROM items"), "2\n");

  // A connection that the server ends is lost, not refused.
  SharedPostgres().Sql("client_errors",
                       "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'probe'");
  EXPECT_THROW(Connection.Run("insert_item", {"c"}), EDatabaseUnavailable);
  EXPECT_TRUE(Connection.Broken());

  // Nobody listens: unavailable, and the message names no password.
  const size_t Port = Uri.rfind(':'), Slash = Uri.rfind('/');
  const std::string Closed = Uri.substr(0, Port + 1) + "1" + Uri.substr(Slash);
  try {
    TPgConnection Never(Closed, Statements);
    FAIL() << "connected to a closed port";
  } catch (const EDatabaseUnavailable& Error) {
    const std::string Password = Uri.substr(Uri.find(':', 14) + 1, Uri.find('@') - Uri.find(':', 14) - 1);
    EXPECT_EQ(std::string(Error.what()).find(Password), std::string::npos) << Error.what();
  }
}

TEST(PostgresClient, SchemaIsMadeBroughtUpAndRefusedWhenNewer) {
  const std::string Uri = SharedPostgres().NewDatabase("client_schema");
  {
    // A database left at version 1 by an older program gains both steps and keeps its rows.
    TPgConnection Connection(Uri, Statements);
    Connection.Exec(FirstSql);
    Connection.Run("insert_item", {"old"});
    BringSchemaUpToDate(Connection, Schema);
    BringSchemaUpToDate(Connection, Schema);  // a second start changes nothing
  }
  EXPECT_EQ(Version("client_schema"), "3\n");
  EXPECT_EQ(SharedPostgres().Sql("client_schema", "SELECT name, size IS NULL FROM items"), "old|t\n");
  EXPECT_EQ(SharedPostgres().Sql("client_schema", "SELECT count(*) FROM extras"), "0\n");

  SharedPostgres().Sql("client_schema", "UPDATE probe_schema SET version = 4");
  TPgConnection Connection(Uri, Statements);
  try {
    BringSchemaUpToDate(Connection, Schema);
    FAIL() << "a newer schema was taken";
  } catch (const EDatabaseError& Error) {
    EXPECT_NE(std::string(Error.what()).find("schema version 4, newer than version 3 of this probe"), std::string::npos)
        << Error.what();
  }
  EXPECT_EQ(Version("client_schema"), "4\n");
}

TEST(PostgresClient, ADatabaseThatIsNotUtf8IsRefused) {
  const std::string Utf8Uri = SharedPostgres().NewDatabase("client_utf8");
  SharedPostgres().Sql("client_utf8", "CREATE DATABASE client_ascii ENCODING 'SQL_ASCII' TEMPLATE template0 OWNER shortlink");
  const std::string Uri = Utf8Uri.substr(0, Utf8Uri.rfind('/') + 1) + "client_ascii";
  TPgConnection Connection(Uri, Statements);
  try {
    BringSchemaUpToDate(Connection, Schema);
    FAIL() << "a SQL_ASCII database was taken";
  } catch (const EDatabaseError& Error) {
    EXPECT_NE(std::string(Error.what()).find("encoding is SQL_ASCII; probe needs a UTF8 database"), std::string::npos)
        << Error.what();
  }
  EXPECT_EQ(SharedPostgres().Sql("client_ascii", "SELECT to_regclass('probe_schema') IS NULL"), "t\n");
}
