// libpq's functions that the PostgreSQL connection calls, defined here under their own names: each
// loads libpq.so.5 on the first call that needs it and calls the library's function. Programs link this
// instead of libpq, so that only those runs that use a PostgreSQL database load it and everything it
// loads (platform/SharedLibrary.h says why). Hidden, as web/http/CurlLibrary.cpp explains.
//
// A library that cannot be loaded makes the first call throw EDatabaseError: it will not come back
// by waiting, so it is not EDatabaseUnavailable. The functions that free something do nothing
// for a null argument without loading the library, as libpq's own do.
#include <libpq-fe.h>

#include "platform/SharedLibrary.h"
#include "database/DatabaseErrors.h"

namespace {

// Every function of the list, looked up when the library is loaded.
struct TLibpqFunctions {
  explicit TLibpqFunctions(const TSharedLibrary& Library)
      : ConnectdbParams(Library.Function<decltype(ConnectdbParams)>("PQconnectdbParams")),
        Finish(Library.Function<decltype(Finish)>("PQfinish")),
        Status(Library.Function<decltype(Status)>("PQstatus")),
        TransactionStatus(Library.Function<decltype(TransactionStatus)>("PQtransactionStatus")),
        ErrorMessage(Library.Function<decltype(ErrorMessage)>("PQerrorMessage")),
        Exec(Library.Function<decltype(Exec)>("PQexec")),
        Prepare(Library.Function<decltype(Prepare)>("PQprepare")),
        ExecPrepared(Library.Function<decltype(ExecPrepared)>("PQexecPrepared")),
        ResultStatus(Library.Function<decltype(ResultStatus)>("PQresultStatus")),
        ResultErrorMessage(Library.Function<decltype(ResultErrorMessage)>("PQresultErrorMessage")),
        ResultErrorField(Library.Function<decltype(ResultErrorField)>("PQresultErrorField")),
        Ntuples(Library.Function<decltype(Ntuples)>("PQntuples")),
        Getvalue(Library.Function<decltype(Getvalue)>("PQgetvalue")),
        Getlength(Library.Function<decltype(Getlength)>("PQgetlength")),
        Clear(Library.Function<decltype(Clear)>("PQclear")),
        Freemem(Library.Function<decltype(Freemem)>("PQfreemem")),
        ConninfoParse(Library.Function<decltype(ConninfoParse)>("PQconninfoParse")),
        ConninfoFree(Library.Function<decltype(ConninfoFree)>("PQconninfoFree")) {}

  decltype(&PQconnectdbParams) ConnectdbParams;
  decltype(&PQfinish) Finish;
  decltype(&PQstatus) Status;
  decltype(&PQtransactionStatus) TransactionStatus;
  decltype(&PQerrorMessage) ErrorMessage;
  decltype(&PQexec) Exec;
  decltype(&PQprepare) Prepare;
  decltype(&PQexecPrepared) ExecPrepared;
  decltype(&PQresultStatus) ResultStatus;
  decltype(&PQresultErrorMessage) ResultErrorMessage;
  decltype(&PQresultErrorField) ResultErrorField;
  decltype(&PQntuples) Ntuples;
  decltype(&PQgetvalue) Getvalue;
  decltype(&PQgetlength) Getlength;
  decltype(&PQclear) Clear;
  decltype(&PQfreemem) Freemem;
  decltype(&PQconninfoParse) ConninfoParse;
  decltype(&PQconninfoFree) ConninfoFree;
};

TLibpqFunctions Load() {
  try {
    return TLibpqFunctions(TSharedLibrary("libpq.so.5"));
  } catch (const ESharedLibraryError& Error) {
    throw EDatabaseError(std::string("PostgreSQL: ") + Error.what());
  }
}

// Loaded by the first caller; one that fails leaves the next call to try again.
const TLibpqFunctions& Libpq() {
  static const TLibpqFunctions Functions = Load();
  return Functions;
}

}  // namespace

#pragma GCC visibility push(hidden)
extern "C" {

PGconn* PQconnectdbParams(const char* const* Keys, const char* const* Values, int ExpandDbname) {
  return Libpq().ConnectdbParams(Keys, Values, ExpandDbname);
}

void PQfinish(PGconn* Conn) {
  if (Conn != nullptr) Libpq().Finish(Conn);
}

ConnStatusType PQstatus(const PGconn* Conn) { return Libpq().Status(Conn); }

PGTransactionStatusType PQtransactionStatus(const PGconn* Conn) { return Libpq().TransactionStatus(Conn); }

char* PQerrorMessage(const PGconn* Conn) { return Libpq().ErrorMessage(Conn); }

PGresult* PQexec(PGconn* Conn, const char* Sql) { return Libpq().Exec(Conn, Sql); }

PGresult* PQprepare(PGconn* Conn, const char* Name, const char* Sql, int ParamCount, const Oid* ParamTypes) {
  return Libpq().Prepare(Conn, Name, Sql, ParamCount, ParamTypes);
}

PGresult* PQexecPrepared(PGconn* Conn, const char* Name, int ParamCount, const char* const* Values, const int* Lengths,
                         const int* Formats, int ResultFormat) {
  return Libpq().ExecPrepared(Conn, Name, ParamCount, Values, Lengths, Formats, ResultFormat);
}

ExecStatusType PQresultStatus(const PGresult* Result) { return Libpq().ResultStatus(Result); }

char* PQresultErrorMessage(const PGresult* Result) { return Libpq().ResultErrorMessage(Result); }

char* PQresultErrorField(const PGresult* Result, int Field) { return Libpq().ResultErrorField(Result, Field); }

int PQntuples(const PGresult* Result) { return Libpq().Ntuples(Result); }

char* PQgetvalue(const PGresult* Result, int Row, int Column) { return Libpq().Getvalue(Result, Row, Column); }

int PQgetlength(const PGresult* Result, int Row, int Column) { return Libpq().Getlength(Result, Row, Column); }

void PQclear(PGresult* Result) {
  if (Result != nullptr) Libpq().Clear(Result);
}

void PQfreemem(void* Pointer) {
  if (Pointer != nullptr) Libpq().Freemem(Pointer);
}

PQconninfoOption* PQconninfoParse(const char* ConnInfo, char** Error) { return Libpq().ConninfoParse(ConnInfo, Error); }

void PQconninfoFree(PQconninfoOption* Options) {
  if (Options != nullptr) Libpq().ConninfoFree(Options);
}

}  // extern "C"
#pragma GCC visibility pop
