// The JSON API's bodies: what a creation request holds, and the answer for each of its links. The
// routes (LinkService) decide who may ask; this part reads, stores and writes.
//
//   POST /api/v1/links   {"links":[{"url":"…","name":"optional-name","expires":"…Z","max_visits":N}, …]}
//   -> {"links":[{"url":…,"short":…,"code":…,"new":true|false} | {"url":…,"error":"invalid"|"name-taken"|"disabled"|"expired"}, …]}
//   GET /api/v1/links?search=&state=&limit=&after=   -> {"links":[Link, …],"next":"CURSOR"|null}
//   GET /api/v1/links/CODE/visits?from=&to=          -> {"code":…,"from":…,"to":…,"days":[{"day":…,"visits":N}, …]}
// A link with "expires" or "max_visits" is always a new link; the address keeps its plain link.
#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/storage/LinkStore.h"

// A body that is not a creation request (not JSON, or not of its shape); the message says what.
class EJsonRequestError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TJsonLinkRequest {
  std::string Url;
  std::string Name;  // empty: a random code
  std::string Expires;    // empty: no end in time
  int64_t MaxVisits = 0;  // 0: no limit; -1: given, but not a positive whole number
};

// The links of a creation request, in order. Throws EJsonRequestError.
std::vector<TJsonLinkRequest> ParseJsonLinkRequests(std::string_view Body);

// What storing the links needs: which addresses are accepted, how a batch of addresses without a
// name is stored, and the start of short links.
struct TJsonCreation {
  std::function<bool(std::string_view Address)> Acceptable;
  std::function<std::vector<TBatchLink>(std::span<const std::string_view> Addresses)> StoreBatch;
  std::string_view PublicUrl;
  int64_t Now = 0;  // an end before this is refused
  // Whether a stored link that may expire (an address's plain link that the operator gave an end)
  // has come to it: its address then gets "expired", as a stopped one gets "disabled".
  std::function<bool(const std::string& Code)> HasEnded;
};

// How many links a request created, beside its answer.
struct TJsonCreated {
  std::string Body;
  size_t Created = 0;
};

// Stores Links (those without a name as one batch, each named one by itself, those with an end
// together as new links) and gives the answer body, each link's answer at its place.
TJsonCreated CreateJsonLinks(TLinkStore& Store, std::span<const TJsonLinkRequest> Links, const TJsonCreation& How);

// What a listing asks for, read from the query of GET /api/v1/links; Error says what is wrong
// when it is not empty. Search is the decoded text (Query.Search views it).
struct TJsonListRequest {
  TLinkQuery Query;
  std::string Search;
  std::string Error;
};
constexpr size_t MaxListPage = 1000;
TJsonListRequest ParseJsonListRequest(std::string_view QueryText);

// The page's answer; Visits(link) gives a link's visits with those not yet written, Now judges ends.
std::string JsonLinkPage(const TLinkPage& Page, const std::function<int64_t(const TStoredLink&)>& Visits, int64_t Now,
                         std::string_view PublicUrl);

// The days that GET …/visits asks for: from and to (YYYY-MM-DD, both included; to defaults to
// Today, from to 29 days before to), at most MaxVisitDays; Error when they are wrong.
struct TJsonDaysRequest {
  int64_t FirstDay = 0, LastDay = 0;
  std::string Error;
};
constexpr int64_t MaxVisitDays = 1000;
TJsonDaysRequest ParseJsonDaysRequest(std::string_view QueryText, int64_t Today);

// {"code":…,"from":…,"to":…,"days":[{"day":"YYYY-MM-DD","visits":N}, …]}: every day of the range,
// those without visits with 0. Days may repeat a day (stored and pending counts): they are added.
std::string JsonDayVisits(std::string_view Code, std::span<const TDayVisits> Days, int64_t FirstDay, int64_t LastDay);

// {"error": Code, "message": Message}
std::string JsonError(std::string_view Code, std::string_view Message);
