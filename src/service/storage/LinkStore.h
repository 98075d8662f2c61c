// The storage interface of the short-link service. The HTTP side knows only this header; each
// backend (SQLite, PostgreSQL) implements it in its own folder with all of its SQL in one file,
// every statement prepared and bound, never assembled from input.
//
// Threading: every method may be called from several threads at once; a backend makes that safe
// (for instance with a connection per caller taken from a small pool, and one writer at a time).
// Errors: a failure of the database (disk full, lost server, corrupt file) is thrown as
// ELinkStoreError (ELinkStoreUnavailable when it may pass by itself); nothing is then half-written,
// because every write is one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class ELinkStoreError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The database cannot be reached now (a lost connection to a database server, a server that
// restarts): nothing was done, and the same call may succeed a moment later. Answered with 503.
class ELinkStoreUnavailable : public ELinkStoreError {
public:
  using ELinkStoreError::ELinkStoreError;
};

// One stored short link.
struct TStoredLink {
  std::string Code;       // 7 characters of [0-9A-Za-z]
  std::string Address;    // the long address, as it was accepted (UTF-8)
  int64_t CreatedAt = 0;  // seconds since 1970-01-01 UTC
  int64_t Visits = 0;     // visits written so far (the service adds those still in memory)
};

// Visits of one code counted in memory since the last flush.
struct TVisitCount {
  std::string Code;
  int64_t Count = 0;
};

// Makes a fresh random code; the store calls it again when a code is taken already.
using TCodeSource = std::function<std::string()>;

class TLinkStore {
public:
  virtual ~TLinkStore() = default;

  // Creates the tables and indexes when they are missing; safe to call on every start.
  virtual void CreateSchema() = 0;

  // For each address, in order, the code it has: its existing code when the address is stored
  // already (also when it comes twice in this batch), else a new code from NewCode, inserted. A code
  // that NewCode gives and that is taken already is drawn again. The whole batch is one
  // transaction, and the call returns only after it is committed (durable): a code that the caller
  // answers with survives a crash of the process. On failure nothing of the batch is stored.
  virtual std::vector<std::string> InsertOrGet(std::span<const std::string_view> Addresses,
                                               const TCodeSource& NewCode) = 0;

  // The link with this code, or none.
  virtual std::optional<TStoredLink> Find(std::string_view Code) = 0;

  // Adds each count to its code's visits, all in one transaction. Codes that are not stored are
  // skipped.
  virtual void AddVisits(std::span<const TVisitCount> Counts) = 0;

  // How many links are stored.
  virtual int64_t CountLinks() = 0;

  // A number that moves whenever a stored link's state changes (not when its visits do): copies
  // of links kept in memory are read again when it has moved. Cheap, asked twice a second.
  virtual int64_t LinkStateStamp() = 0;
};
