// Every SQL statement of the crawl queue is in this file.
#include "cli/CrawlQueue.h"

#include <thread>

#include "database/ReconnectGate.h"
#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresSchema.h"

namespace {

// Schema version 1. A site's uniqueness is kept on the SHA-256 digest of its start page, and the
// records' index on kind and the first 600 characters of the value: a b-tree entry holds at most
// about 2.7 KB, and addresses can be longer.
constexpr const char* SchemaSql =
    "CREATE TABLE crawl_queue_schema ("
    "  single boolean PRIMARY KEY DEFAULT true CHECK (single),"
    "  version integer NOT NULL);"
    "CREATE TABLE crawl_sites ("
    "  id bigserial PRIMARY KEY,"
    "  site text NOT NULL,"
    "  site_key bytea NOT NULL UNIQUE,"
    "  state text NOT NULL DEFAULT 'left' CHECK (state IN ('left', 'running', 'done', 'failed')),"
    "  holder text,"
    "  lease_until timestamptz,"
    "  attempts integer NOT NULL DEFAULT 0,"
    "  reason text,"
    "  ended_at timestamptz);"
    "CREATE INDEX crawl_sites_open ON crawl_sites (id) WHERE state IN ('left', 'running');"
    "CREATE TABLE crawl_records ("
    "  id bigserial PRIMARY KEY,"
    "  site_id bigint NOT NULL REFERENCES crawl_sites (id),"
    "  site text NOT NULL,"
    "  kind text NOT NULL,"
    "  value text NOT NULL,"
    "  found_on text NOT NULL);"
    "CREATE INDEX crawl_records_kind_value ON crawl_records (kind, left(value, 600));"
    "INSERT INTO crawl_queue_schema (version) VALUES (1);";

// Crawls that start together make the schema one after another. Later versions add their steps here.
constexpr TPgSchema Schema{"crawl_queue_schema", 7368657201, SchemaSql, {}, "webtk"};

// Each entry holds a name for Run, the SQL, and one letter per parameter: "a" for an array, "t"
// for plain text, which is why numbers are cast in the SQL. Leases are set and compared with the
// database's now(), so the clocks of the crawling machines do not matter. Renewing, ending and
// releasing touch a row only while it is running for the given holder, which keeps a crawl that
// lost a site from changing it. A running site whose lease has lapsed counts as left, just as
// claim_site treats it.
constexpr TPgStatement Statements[] = {
    {"add_sites",
     "INSERT INTO crawl_sites (site, site_key)"
     " SELECT site, sha256(convert_to(site, 'UTF8')) FROM unnest($1::text[]) WITH ORDINALITY AS list(site, position)"
     " ORDER BY position ON CONFLICT DO NOTHING",
     "a"},
    // The first open site that nobody holds now; a site held by another crawl is skipped, not waited for.
    {"claim_site",
     "UPDATE crawl_sites SET state = 'running', holder = $1, attempts = attempts + 1,"
     " lease_until = now() + make_interval(secs => $2::integer)"
     " WHERE id = (SELECT id FROM crawl_sites WHERE state = 'left' OR (state = 'running' AND lease_until < now())"
     "             ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED)"
     " RETURNING id, site",
     "tt"},
    {"renew_leases",
     "UPDATE crawl_sites SET lease_until = now() + make_interval(secs => $2::integer)"
     " WHERE holder = $1 AND state = 'running' RETURNING id",
     "tt"},
    // The row stays locked until the end of the transaction, so that no other crawl takes the site
    // between this check and the commit.
    {"end_site",
     "UPDATE crawl_sites SET state = $3, reason = nullif($4, ''), lease_until = NULL, ended_at = now()"
     " WHERE id = $1::bigint AND holder = $2 AND state = 'running' RETURNING id",
     "tttt"},
    {"add_records",
     "INSERT INTO crawl_records (site_id, site, kind, value, found_on)"
     " SELECT $1::bigint, $2, kind, value, found_on"
     " FROM unnest($3::text[], $4::text[], $5::text[]) WITH ORDINALITY AS r(kind, value, found_on, position)"
     " ORDER BY position",
     "ttaaa"},
    {"ended_by", "SELECT 1 FROM crawl_sites WHERE id = $1::bigint AND holder = $2 AND state IN ('done', 'failed')",
     "tt"},
    {"release_site",
     "UPDATE crawl_sites SET state = 'left', holder = NULL, lease_until = NULL"
     " WHERE id = $1::bigint AND holder = $2 AND state = 'running'",
     "tt"},
    {"count_sites",
     "SELECT count(*) FILTER (WHERE state = 'done'),"
     " count(*) FILTER (WHERE state = 'running' AND lease_until >= now()),"
     " count(*) FILTER (WHERE state = 'failed'),"
     " count(*) FILTER (WHERE state = 'left' OR (state = 'running' AND lease_until < now())),"
     " (SELECT count(*) FROM crawl_records)"
     " FROM crawl_sites",
     ""},
};

// Rows per FETCH: bounds what an export holds in memory at a time, and a shorter slice marks the
// end.
constexpr int ExportSlice = 5000;

}  // namespace

TCrawlQueue::TCrawlQueue(std::string AConnInfo, std::string AHolder)
    : ConnInfo(std::move(AConnInfo)), Holder(std::move(AHolder)) {}

// Defined here because the header only declares TPgConnection, and unique_ptr needs the whole type
// to delete it.
TCrawlQueue::~TCrawlQueue() = default;

// Opens the connection on first use and replaces a broken one. A replacement destroys the old
// object, so each method asks for the reference anew and none keeps it between calls.
TPgConnection& TCrawlQueue::Connection() {
  if (Conn && Conn->Broken()) Conn.reset();
  if (!Conn) Conn = std::make_unique<TPgConnection>(ConnInfo, Statements, "webtk");
  return *Conn;
}

void TCrawlQueue::Prepare() { BringSchemaUpToDate(Connection(), Schema); }

// The result is the growth of the table: with 10 sites queued and a list of 3, one of them known,
// it is 12 - 10 = 2. Repeats within the list are skipped too.
int64_t TCrawlQueue::Add(const std::vector<std::string>& Sites) {
  const std::string List = PostgresTextArray(Sites);
  TPgConnection& Db = Connection();
  const int64_t Before = Db.Exec("SELECT count(*) FROM crawl_sites").Int(0, 0);
  Db.Run("add_sites", {List});
  return Db.Exec("SELECT count(*) FROM crawl_sites").Int(0, 0) - Before;
}

// No value means only that no site is open now. Others may still be running elsewhere and become
// open again when their leases lapse or they are released.
std::optional<TClaimedSite> TCrawlQueue::Claim(int LeaseSeconds) {
  const TPgResult Row = Connection().Run("claim_site", {Holder, std::to_string(LeaseSeconds)});
  if (Row.Rows() == 0) return std::nullopt;
  return TClaimedSite{Row.Int(0, 0), std::string(Row.Text(0, 1))};
}

// A site missing from the ids is no longer running for this holder. A lapsed lease is renewed as
// well, as long as no other crawl has taken the site.
std::vector<int64_t> TCrawlQueue::Renew(int LeaseSeconds) {
  const TPgResult Rows = Connection().Run("renew_leases", {Holder, std::to_string(LeaseSeconds)});
  std::vector<int64_t> Ids;
  for (int Row = 0; Row < Rows.Rows(); ++Row) Ids.push_back(Rows.Int(Row, 0));
  return Ids;
}

// A lapsed lease alone does not make this fail; only the holder and the state are tested. Records
// are stored for a failed site too, beside its reason.
bool TCrawlQueue::Finish(int64_t Id, const std::string& Site, const std::vector<TQueuedRecord>& Records,
                         const std::string& Failure) {
  // Three parallel lists, one entry per record in each, which add_records zips back into rows by
  // position. They are views into Records, so no text is copied here.
  std::vector<std::string_view> Kinds, Values, FoundOn;
  for (const TQueuedRecord& Record : Records) {
    Kinds.push_back(Record.Kind);
    Values.push_back(Record.Value);
    FoundOn.push_back(Record.FoundOn);
  }
  const std::string IdText = std::to_string(Id);
  TPgConnection& Db = Connection();
  TPgTransaction Transaction(Db);
  // Must come before the records: it checks that the site is still ours and locks its row. When no
  // row matches, the method leaves before a record is written.
  if (Db.Run("end_site", {IdText, Holder, Failure.empty() ? "done" : "failed", Failure}).Rows() == 0) return false;
  Db.Run("add_records", {IdText, Site, PostgresTextArray(Kinds), PostgresTextArray(Values), PostgresTextArray(FoundOn)});
  Transaction.Commit();
  return true;
}

// After a commit whose outcome is unknown, a second Finish would give false even if the first had
// succeeded, because the site is no longer running. This tells the two cases apart, and works
// because end_site leaves the holder in the row.
bool TCrawlQueue::EndedByMe(int64_t Id) { return Connection().Run("ended_by", {std::to_string(Id), Holder}).Rows() == 1; }

// Does nothing when the site has ended or has another holder. The attempt stays counted.
void TCrawlQueue::Release(int64_t Id) { Connection().Run("release_site", {std::to_string(Id), Holder}); }

// The columns of count_sites must keep the order of the fields of TQueueCounts, since they are
// matched by position alone.
TQueueCounts TCrawlQueue::Counts() {
  const TPgResult Row = Connection().Run("count_sites", {});
  return {Row.Int(0, 0), Row.Int(0, 1), Row.Int(0, 2), Row.Int(0, 3), Row.Int(0, 4)};
}

// The cursor exists only inside the transaction, so Each runs while that is open. Site is passed
// as a view, so Each must copy it to keep it beyond the call.
void TCrawlQueue::ExportRecords(const std::function<void(const TQueuedRecord& Record, std::string_view Site)>& Each) {
  TPgConnection& Db = Connection();
  TPgTransaction Transaction(Db);
  Db.Exec("DECLARE crawl_export NO SCROLL CURSOR FOR SELECT kind, value, found_on, site FROM crawl_records ORDER BY id");
  static const std::string Fetch = "FETCH " + std::to_string(ExportSlice) + " FROM crawl_export";
  for (;;) {
    const TPgResult Rows = Db.Exec(Fetch.c_str());
    for (int Row = 0; Row < Rows.Rows(); ++Row)
      Each({std::string(Rows.Text(Row, 0)), std::string(Rows.Text(Row, 1)), std::string(Rows.Text(Row, 2))},
           Rows.Text(Row, 3));
    // 12000 records come as 5000, 5000 and 2000; exactly 10000 take a third, empty fetch to end.
    if (Rows.Rows() < ExportSlice) break;
  }
  Transaction.Commit();
}

// Step starts from its beginning each time, so it must bear repeating: an export, for instance,
// would hand out its first records again. Other errors pass straight through.
void RetryWhileUnavailable(const std::function<void()>& Step, const std::function<bool(std::chrono::milliseconds)>& Wait) {
  TReconnectGate Gate;
  for (;;) {
    try {
      Step();
      return;
    } catch (const EDatabaseUnavailable&) {
      Gate.Failed();
      if (!Wait(Gate.PauseLeft())) throw;
    }
  }
}
