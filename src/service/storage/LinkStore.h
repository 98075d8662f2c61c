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
  // A link may end: from a time on, or once it has had so many visits. It then answers 410 too.
  int64_t ExpiresAt = 0;  // seconds since 1970-01-01 UTC; 0: no end in time
  int64_t MaxVisits = 0;  // visits it serves in all; 0: no limit
  bool Disabled() const { return DisabledAt != 0; }
  bool MayExpire() const { return ExpiresAt != 0 || MaxVisits != 0; }
};

// Where a page of a listing ended: the place of its last link in the store's order (its id, or
// its creation time in the store's own unit) and its code.
struct TListPosition {
  int64_t Time = 0;
  std::string Code;
};

// "TIME.CODE", the text that clients get and give back to go on.
std::string ListCursorText(const TListPosition& Position);
// The position of such a text; none for a text that is not one.
std::optional<TListPosition> ParseListCursor(std::string_view Text);

// Which links a listing gives.
struct TLinkQuery {
  enum TState { Any, Active, Disabled, Expired };
  std::string_view Search;  // only links whose address or code contains it (all when empty)
  TState State = Any;       // disabled wins over expired, which wins over active
  int64_t Now = 0;          // the time against which expiry is judged (seconds since 1970 UTC)
  size_t Limit = 100;
  std::optional<TListPosition> After;  // go on after this position
};

// A page of a listing, and where the next one begins (none when this was the last).
struct TLinkPage {
  std::vector<TStoredLink> Links;
  std::optional<TListPosition> Next;
};

// The code that one address of a batch got.
struct TBatchLink {
  std::string Code;
  bool Created = false;   // inserted by this batch (only the first appearance of a repeated address)
  bool Disabled = false;  // stored already, and disabled
  bool MayExpire = false; // stored already, with an end that the operator gave it (Find tells which)
};

// What storing an address under a chosen name came to.
struct TNamedLink {
  enum TOutcome { Created, Stored, NameTaken } Outcome = Created;
  // Created: the name. Stored: the code the address has already (its own name, or another code),
  // whose state Disabled and MayExpire tell. NameTaken: empty (the name belongs to another address).
  std::string Code;
  bool Disabled = false;
  bool MayExpire = false;
};

// An API key as the store knows it: its name and when it was made; the key itself is never stored,
// only its SHA-256 digest.
struct TApiKeyInfo {
  std::string Name;
  int64_t CreatedAt = 0;
};

// Visits of one code on one UTC day, counted in memory since the last flush.
struct TVisitCount {
  std::string Code;
  int64_t Count = 0;
  int64_t Day = 0;  // days since 1970-01-01 (UTC)
};

// The visits of one link on one UTC day.
struct TDayVisits {
  int64_t Day = 0;  // days since 1970-01-01
  int64_t Visits = 0;
};

// A link that is made with an end: always a new link, never given for its address again (the
// address keeps its plain link, if any). Name: a chosen name, or empty for a random code.
struct TExpiringLink {
  std::string_view Address;
  std::string_view Name;
  int64_t ExpiresAt = 0;
  int64_t MaxVisits = 0;
};

// A change of a link's end; a member without value stays as it is, 0 removes that end.
struct TExpiryChange {
  std::optional<int64_t> ExpiresAt;
  std::optional<int64_t> MaxVisits;
};

// What became of one imported link.
enum class TImportOutcome {
  Imported,
  Present,      // the same code with the same address is stored already: nothing to do
  CodeTaken,    // the code belongs to another address
  AddressTaken, // the address has another code already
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

  // Sets or removes the ends of the link with this code; false when there is none. Changes the
  // state stamp, like SetDisabled.
  virtual bool SetExpiry(std::string_view Code, const TExpiryChange& Change) = 0;

  // Stores each link as a new one, with its end, in one transaction (durable as InsertOrGetLinks):
  // for each, in order, its code (the chosen name, or a fresh code from NewCode), or empty when its
  // chosen name is taken.
  virtual std::vector<std::string> InsertExpiringLinks(std::span<const TExpiringLink> Links, const TCodeSource& NewCode) = 0;

  // Stores exported links with their codes, states, reasons, ends, creation times and visits, all
  // in one transaction, in order (oldest first lists them as they were), and tells for each what
  // became of it. A link that may expire is a link of
  // its own (as with InsertExpiringLinks): only its code can be taken. A link already stored under
  // its code with its address is left as it is, so that an import can be run again.
  virtual std::vector<TImportOutcome> ImportLinks(std::span<const TStoredLink> Links) = 0;

  // A number that changes whenever a stored link's state changes (SetDisabled, SetExpiry), in every process
  // that shares the database; visits and new links do not change it. A cache of links compares it
  // to know when what it holds may be stale.
  virtual int64_t LinkStateStamp() = 0;

  // The links that Query asks for, newest first, up to its Limit, after its position when it has
  // one: paging by position reads only the rows of the page. Newest first is the order in which
  // links were stored, or by creation time and then code: a store's own choice, the same on
  // every call.
  virtual TLinkPage ListLinks(const TLinkQuery& Query) = 0;

  // Adds each count to its code's visits and to those of its day, all in one transaction. Codes
  // that are not stored are skipped.
  virtual void AddVisits(std::span<const TVisitCount> Counts) = 0;

  // The days from FirstDay to LastDay (days since 1970, both included) on which the link with this
  // code had visits, in order, with their stored counts.
  virtual std::vector<TDayVisits> VisitsByDay(std::string_view Code, int64_t FirstDay, int64_t LastDay) = 0;

  // How many links are stored.
  virtual int64_t CountLinks() = 0;

  // A cheap round trip to the database; throws ELinkStoreError when it does not answer.
  virtual void Ping() = 0;

  // Copies the whole store, as it is at one moment, into a new database file at File (which must
  // not exist), while others go on reading and writing. Throws ELinkStoreError when it cannot, or
  // when the backend is copied with tools of its own (the message says which).
  virtual void Backup(const std::string& File) = 0;

  // API keys, by the hex SHA-256 digest of the key. AddApiKey is false when Name is taken.
  virtual bool AddApiKey(std::string_view Name, std::string_view KeyDigest) = 0;
  virtual bool RevokeApiKey(std::string_view Name) = 0;
  virtual std::vector<TApiKeyInfo> ListApiKeys() = 0;
  // The name of the key with this digest, or none (a wrong or revoked key).
  virtual std::optional<std::string> ApiKeyName(std::string_view KeyDigest) = 0;
};
