// One libpq connection, and its results: a thin owner over libpq that turns failures into the
// database errors of DatabaseErrors.h. It holds no SQL of its own; its user (the service's PostgreSQL
// store, webtk's crawl queue) prepares its statements here by name and runs them with bound parameters.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/DatabaseErrors.h"

struct pg_conn;
struct pg_result;

// The rows of one statement.
class TPgResult {
public:
  explicit TPgResult(pg_result* AResult);
  int Rows() const;
  std::string_view Text(int Row, int Column) const;
  int64_t Int(int Row, int Column) const;

private:
  struct TClear {
    void operator()(pg_result* Result) const;
  };
  std::unique_ptr<pg_result, TClear> Result;
};

// A statement to prepare on every connection: its name, its SQL, and the types of its parameters
// $1..$n, one letter each: 't' text (sent as its bytes), 'a' text[] (sent as PostgresTextArray
// makes it). The SQL casts where it needs another type ($2::bigint, $2::bigint[]).
struct TPgStatement {
  const char* Name;
  const char* Sql;
  const char* ParamTypes;
};

class TPgConnection {
public:
  // Connects with a libpq connection string or URI; ApplicationName is what the server shows for
  // the connection unless the string names one. Statements (which must outlive the connection) are
  // prepared on their first use. Throws EDatabaseUnavailable when the server cannot be reached or
  // refuses the login. Unless the string says otherwise, connecting gives up after 3 s, the server
  // ends a statement after 30 s and a lock wait after 10 s (EDatabaseTimeout), and TCP keep-alives
  // notice a server that is gone within about 20 s.
  TPgConnection(const std::string& ConnInfo, std::span<const TPgStatement> Statements,
                const char* ApplicationName = "shortlink-service");
  ~TPgConnection();
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;

  // Runs fixed SQL without parameters (transaction control, the schema).
  TPgResult Exec(const char* Sql);
  // Runs the statement named Name (one of Statements); Params are its text parameters, in order.
  // Both throw EDatabaseUnavailable when the connection is lost (or the server shuts down),
  // EDatabaseTimeout when the server cancels the statement for time, EStatementRefused otherwise.
  TPgResult Run(const char* Name, std::initializer_list<std::string_view> Params);

  // True once the connection is lost.
  bool Broken() const;
  // True when it may serve the next caller: not lost, and no transaction left open.
  bool Reusable() const;

private:
  TPgResult Check(pg_result* Result, const char* What);

  pg_conn* Conn = nullptr;
  std::span<const TPgStatement> Statements;
  std::vector<bool> Prepared;  // by index into Statements
};

// BEGIN now, ROLLBACK when it goes out of scope without Commit() (unless the connection is lost).
class TPgTransaction {
public:
  explicit TPgTransaction(TPgConnection& AConnection);
  ~TPgTransaction();
  TPgTransaction(const TPgTransaction&) = delete;
  TPgTransaction& operator=(const TPgTransaction&) = delete;
  // Throws EDatabaseUnavailable when the connection is lost on the way: the outcome is then
  // unknown to this side (the server may have committed).
  void Commit();

private:
  TPgConnection& Connection;
  bool Ended = false;
};

// Where a connection string or URI points, for logs: user, host, port and database, never the password.
std::string PostgresDisplayName(const std::string& ConnInfo);

// A text[] parameter holding Items, in PostgreSQL's binary array format: the server takes it as
// it is, without parsing a literal (batches hold up to 100,000 addresses).
std::string PostgresTextArray(std::span<const std::string_view> Items);
std::string PostgresTextArray(std::span<const std::string> Items);
