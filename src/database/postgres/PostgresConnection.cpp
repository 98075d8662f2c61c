#include "database/postgres/PostgresConnection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace {

// pg_type's oids of the parameter types.
constexpr Oid TextOid = 25;
constexpr Oid TextArrayOid = 1009;

// Integers in the binary formats are big-endian.
void AppendInt32(std::string& Out, uint32_t Value) {
  const char Bytes[4] = {static_cast<char>(Value >> 24), static_cast<char>(Value >> 16), static_cast<char>(Value >> 8),
                         static_cast<char>(Value)};
  Out.append(Bytes, 4);
}

template <typename TItem>
std::string TextArray(std::span<const TItem> Items) {
  size_t Size = 20;
  for (const std::string_view Item : Items) Size += 4 + Item.size();
  std::string Out;
  Out.reserve(Size);
  AppendInt32(Out, 1);  // dimensions
  AppendInt32(Out, 0);  // no NULLs
  AppendInt32(Out, TextOid);
  AppendInt32(Out, static_cast<uint32_t>(Items.size()));
  AppendInt32(Out, 1);  // lower bound
  for (const std::string_view Item : Items) {
    AppendInt32(Out, static_cast<uint32_t>(Item.size()));
    Out.append(Item);
  }
  return Out;
}

// libpq's message without its closing line feed.
std::string MessageOf(const char* Text) {
  std::string Message = Text ? Text : "";
  while (!Message.empty() && (Message.back() == '\n' || Message.back() == ' ')) Message.pop_back();
  return Message.empty() ? "no message" : Message;
}

// Error codes of class 08 (connection exception) and 57P0x (the server shuts down or restarts):
// the statement did not run and the database may come back.
bool MeansUnavailable(std::string_view SqlState) {
  return SqlState.starts_with("08") || SqlState == "57P01" || SqlState == "57P02" || SqlState == "57P03";
}

// query_canceled (statement_timeout) and lock_not_available (lock_timeout): the server gave up on
// the statement for time.
bool MeansTimeout(std::string_view SqlState) { return SqlState == "57014" || SqlState == "55P03"; }

}  // namespace

TPgResult::TPgResult(pg_result* AResult) : Result(AResult) {}

void TPgResult::TClear::operator()(pg_result* Result) const { PQclear(Result); }

int TPgResult::Rows() const { return PQntuples(Result.get()); }

std::string_view TPgResult::Text(int Row, int Column) const {
  return {PQgetvalue(Result.get(), Row, Column), static_cast<size_t>(PQgetlength(Result.get(), Row, Column))};
}

int64_t TPgResult::Int(int Row, int Column) const {
  const std::string_view Digits = Text(Row, Column);
  int64_t Value = 0;
  if (std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value).ec != std::errc())
    throw EDatabaseError("PostgreSQL: not a number in a result: " + std::string(Digits.substr(0, 40)));
  return Value;
}

TPgConnection::TPgConnection(const std::string& ConnInfo, std::span<const TPgStatement> AStatements,
                             const char* ApplicationName)
    : Statements(AStatements), Prepared(AStatements.size(), false) {
  // The connection string is expanded from "dbname"; its own settings win over the defaults
  // before it, and UTF-8 after it is what the store always speaks. The defaults bound every wait
  // on the server: a connect time-out, statements and lock waits that the server ends (what any
  // caller here runs takes well under a second; a batch of 100,000 addresses a few), and TCP
  // keep-alives and a time-out for unanswered data, so that a server that is gone is noticed on
  // an idle or a busy connection alike.
  const char* Keys[] = {"connect_timeout",  "keepalives",       "keepalives_idle",           "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "options",                   "fallback_application_name",
                        "dbname",           "client_encoding",  nullptr};
  const char* Values[] = {"3",  "1",     "10", "3", "3", "15000", "-c statement_timeout=30s -c lock_timeout=10s", ApplicationName,
                          ConnInfo.c_str(), "UTF8", nullptr};
  Conn = PQconnectdbParams(Keys, Values, 1);
  if (!Conn) throw EDatabaseUnavailable("PostgreSQL: out of memory");
  if (PQstatus(Conn) != CONNECTION_OK) {
    const std::string Message = MessageOf(PQerrorMessage(Conn));
    PQfinish(Conn);
    throw EDatabaseUnavailable("PostgreSQL: cannot connect to " + PostgresDisplayName(ConnInfo) + ": " + Message);
  }
}

TPgConnection::~TPgConnection() { PQfinish(Conn); }

bool TPgConnection::Broken() const { return PQstatus(Conn) != CONNECTION_OK; }

bool TPgConnection::Reusable() const { return !Broken() && PQtransactionStatus(Conn) == PQTRANS_IDLE; }

TPgResult TPgConnection::Exec(const char* Sql) { return Check(PQexec(Conn, Sql), "statement"); }

TPgResult TPgConnection::Run(const char* Name, std::initializer_list<std::string_view> Params) {
  const auto Named = std::find_if(Statements.begin(), Statements.end(),
                                  [Name](const TPgStatement& Statement) { return std::strcmp(Statement.Name, Name) == 0; });
  if (Named == Statements.end()) throw EDatabaseError(std::string("PostgreSQL: no statement named ") + Name);
  const auto Index = static_cast<size_t>(Named - Statements.begin());
  if (!Prepared[Index]) {
    std::vector<Oid> Types;
    for (const char* Type = Named->ParamTypes; *Type; ++Type) Types.push_back(*Type == 'a' ? TextArrayOid : TextOid);
    Check(PQprepare(Conn, Name, Named->Sql, static_cast<int>(Types.size()), Types.data()), Name);
    Prepared[Index] = true;
  }
  // Binary format with lengths: for a text parameter that is its bytes as they are (so views need
  // no terminating NUL), for text[] what PostgresTextArray makes.
  std::vector<const char*> Values;
  std::vector<int> Lengths, Formats;
  for (const std::string_view Param : Params) {
    Values.push_back(Param.data());
    Lengths.push_back(static_cast<int>(Param.size()));
    Formats.push_back(1);
  }
  return Check(PQexecPrepared(Conn, Name, static_cast<int>(Values.size()), Values.data(), Lengths.data(),
                              Formats.data(), 0),
               Name);
}

TPgResult TPgConnection::Check(pg_result* Raw, const char* What) {
  TPgResult Result(Raw);
  const ExecStatusType Status = Raw ? PQresultStatus(Raw) : PGRES_FATAL_ERROR;
  if (Status == PGRES_COMMAND_OK || Status == PGRES_TUPLES_OK) return Result;
  const char* State = Raw ? PQresultErrorField(Raw, PG_DIAG_SQLSTATE) : nullptr;
  const std::string SqlState = State ? State : "";
  const std::string Message =
      "PostgreSQL: " + std::string(What) + ": " + MessageOf(Raw ? PQresultErrorMessage(Raw) : PQerrorMessage(Conn));
  if (Broken() || MeansUnavailable(SqlState)) throw EDatabaseUnavailable(Message);
  if (MeansTimeout(SqlState)) throw EDatabaseTimeout(Message);
  throw EStatementRefused(Message, SqlState);
}

TPgTransaction::TPgTransaction(TPgConnection& AConnection) : Connection(AConnection) { Connection.Exec("BEGIN"); }

TPgTransaction::~TPgTransaction() {
  if (Ended || Connection.Broken()) return;
  try {
    Connection.Exec("ROLLBACK");
  } catch (const EDatabaseError&) {
    // The connection is then not reusable and is closed by its owner.
  }
}

void TPgTransaction::Commit() {
  Ended = true;
  Connection.Exec("COMMIT");
}

std::string PostgresTextArray(std::span<const std::string_view> Items) { return TextArray(Items); }

std::string PostgresTextArray(std::span<const std::string> Items) { return TextArray(Items); }

std::string PostgresDisplayName(const std::string& ConnInfo) {
  char* Error = nullptr;
  PQconninfoOption* Options = PQconninfoParse(ConnInfo.c_str(), &Error);
  // The parser's message may quote the string, password and all: it is not shown.
  PQfreemem(Error);
  if (!Options) return "(a PostgreSQL connection string that libpq cannot read)";
  std::string User, Host, Port, Database;
  for (const PQconninfoOption* Option = Options; Option->keyword; ++Option) {
    if (!Option->val) continue;
    const std::string_view Key = Option->keyword;
    if (Key == "user") User = Option->val;
    else if (Key == "host") Host = Option->val;
    else if (Key == "hostaddr" && Host.empty()) Host = Option->val;
    else if (Key == "port") Port = Option->val;
    else if (Key == "dbname") Database = Option->val;
  }
  PQconninfoFree(Options);
  std::string Name = "postgresql://";
  if (!User.empty()) Name += User + "@";
  Name += Host;
  if (!Port.empty()) Name += ":" + Port;
  if (!Database.empty()) Name += "/" + Database;
  return Name;
}
