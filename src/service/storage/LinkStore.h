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
  std::string Code;       // 7 characters of [0-9A-Za-z], or a chosen name
  std::string Address;    // the long address, as it was accepted (UTF-8)
  int64_t CreatedAt = 0;  // seconds since 1970-01-01 UTC
  int64_t Visits = 0;     // visits written so far (the service adds those still in memory)
  // A disabled link keeps its code and address (the code is never given to another address) but
  // answers 410 instead of redirecting.
  int64_t DisabledAt = 0;  // seconds since 1970-01-01 UTC; 0 while the link is active
  std::string DisabledReason;
  bool Disabled() const { return DisabledAt != 0; }
};

// The code that one address of a batch got.
struct TBatchLink {
  std::string Code;
  bool Created = false;   // inserted by this batch (only the first appearance of a repeated address)
  bool Disabled = false;  // stored already, and disabled
};

// What storing an address under a chosen name came to.
struct TNamedLink {
  enum TOutcome { Created, Stored, NameTaken } Outcome = Created;
  // Created: the name. Stored: the code the address has already (its own name, or another code),
  // whose state Disabled tells. NameTaken: empty (the name belongs to another address).
  std::string Code;
  bool Disabled = false;
};

// An API key as the store knows it: its name and when it was made; the key itself is never stored,
// only its SHA-256 digest.
struct TApiKeyInfo {
  std::string Name;
  int64_t CreatedAt = 0;
};

// Visits of one code counted in memory since the last flush.
struct TVisitCount {
  std::string Code;
  int64_t Count = 0;
};

// Makes a fresh random code; the store calls it again when a code is taken already.
using TCodeSource = std::function<std::string()>;

// How a large batch makes way for other writers. The store works through the batch in parts of
// PartAddresses; after a part, when OthersWait() says another writer is waiting, it commits what it
// has written and calls GiveWay(), which returns when the batch may go on. While nobody waits the
// batch stays one transaction: many small commits would write the same index pages again and again.
struct TBatchTurns {
  size_t PartAddresses = 10000;
  std::function<bool()> OthersWait;
  std::function<void()> GiveWay;
};

class TLinkStore {
public:
  virtual ~TLinkStore() = default;

  // Creates the tables and indexes when they are missing and brings an older schema up to this
  // program's version; safe to call on every start. Throws ELinkStoreError when the database holds
  // a newer schema than this program knows.
  virtual void CreateSchema() = 0;

  // For each address, in order, the code it has: its existing code when the address is stored
  // already (also when it comes twice in this batch, and also when its link is disabled), else a
  // new code from NewCode, inserted. A code that NewCode gives and that is taken already is drawn
  // again. The batch is one transaction (or, with Turns, one per stretch between pauses), and the
  // call returns only after it is committed (durable): a code that the caller answers with
  // survives a crash of the process. On failure nothing is stored of the batch, or of the stretch
  // since its last pause; a stretch committed before stays, and the same batch sent again gets its
  // codes back.
  virtual std::vector<TBatchLink> InsertOrGetLinks(std::span<const std::string_view> Addresses,
                                                   const TCodeSource& NewCode, const TBatchTurns* Turns = nullptr) = 0;

  // Stores Address under the chosen Name, unless the address is stored already (it keeps its code)
  // or Name is the code of another address. One transaction, durable as InsertOrGetLinks.
  virtual TNamedLink InsertNamed(std::string_view Address, std::string_view Name) = 0;

  // The link with this code, with its state, or none.
  virtual std::optional<TStoredLink> Find(std::string_view Code) = 0;

  // Disables (with Reason) or enables the link with this code; false when there is none. Disabling
  // a disabled link replaces its reason.
  virtual bool SetDisabled(std::string_view Code, bool Disabled, std::string_view Reason) = 0;

  // A number that changes whenever a stored link's state changes (SetDisabled), in every process
  // that shares the database; visits and new links do not change it. A cache of links compares it
  // to know when what it holds may be stale.
  virtual int64_t LinkStateStamp() = 0;

  // Up to Limit links whose address or code contains Search (all when it is empty), newest first.
  virtual std::vector<TStoredLink> ListLinks(std::string_view Search, size_t Limit) = 0;

  // Adds each count to its code's visits, all in one transaction. Codes that are not stored are
  // skipped.
  virtual void AddVisits(std::span<const TVisitCount> Counts) = 0;

  // How many links are stored.
  virtual int64_t CountLinks() = 0;

  // A cheap round trip to the database; throws ELinkStoreError when it does not answer.
  virtual void Ping() = 0;

  // API keys, by the hex SHA-256 digest of the key. AddApiKey is false when Name is taken.
  virtual bool AddApiKey(std::string_view Name, std::string_view KeyDigest) = 0;
  virtual bool RevokeApiKey(std::string_view Name) = 0;
  virtual std::vector<TApiKeyInfo> ListApiKeys() = 0;
  // The name of the key with this digest, or none (a wrong or revoked key).
  virtual std::optional<std::string> ApiKeyName(std::string_view KeyDigest) = 0;
};
