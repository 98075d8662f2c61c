// The service's answers: the routes from a parsed request to a response, over the link store.
//
//   POST /index.php?m=api&a=addall   bulk creation (form fields multiurl, access_type)
//   GET  /index.php?m=api&a=count    number of links stored, as plain text
//   GET  /                           home page (and its script, /home.js)
//   GET  /tj.html                    version page of the window
//   GET  /CODE                       redirect to the stored address
//   GET  /CODE+                      page that shows where CODE goes
//   POST /api/v1/links               JSON creation (the bulk API's rules), GET /api/v1/links/CODE
//   GET  /api/v1/links               JSON listing, page by page (creation ranges and API keys only)
//   GET  /api/v1/links/CODE/visits   visits per UTC day
//   GET  /api/v1/openapi.json        the JSON API's description
//   GET  /CODE/qr.svg, /CODE/qr.png  the short link's QR code (?size= pixels)
//   GET  /healthz, /metrics          store health and Prometheus metrics: for the creation ranges
//                                    and API keys, or anyone when OpenMonitoring is set
// CODE is a random code or a chosen name.
//
// Every request is judged from its head by the rules of its route, in one place (Judge): a Host
// that is not the service's gets 421; a route that writes is for clients in the creation ranges
// and clients with an API key (Authorization: Bearer KEY), and a browser may use it only from the
// service's own pages (Origin, or else Referer). New routes get these rules by being added to the
// table.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ProjectVersion.h"
#include "service/ClientLimits.h"
#include "service/IdleMemoryTrimmer.h"
#include "service/LinkCache.h"
#include "service/Metrics.h"
#include "service/ServiceClock.h"
#include "service/ServiceHosts.h"
#include "service/VisitCounter.h"
#include "service/WriteTurns.h"
#include "service/http/HttpTypes.h"
#include "service/storage/LinkStore.h"

// Who may create links when nothing else is said: this machine only.
constexpr std::string_view DefaultCreateFrom = "127.0.0.0/8,::1";

struct TServiceSettings {
  std::string PublicUrl;  // scheme and host that short links begin with, no '/' at the end
  std::vector<boost::asio::ip::tcp::endpoint> Listen;  // where the service listens
  std::vector<std::string> ExtraHosts;  // further names of the service (Host headers, own addresses)
  std::string ClientVersion = ProjectVersion;  // the window built with this service
  http::status RedirectStatus = http::status::found;
  TNetworkRanges CreateFrom = TNetworkRanges::Parse(DefaultCreateFrom);
  // The proxies in front of the service whose X-Forwarded-For names the client (ForwardedClient.h);
  // none: the peer's own address counts, whatever a request says.
  TNetworkRanges TrustProxy;
  double CreationsPerMinute = 120;         // batches per client address; 0: no limit
  double AddressesPerMinute = 200000;      // addresses per client address; 0: no limit
  size_t MaxBatchLines = 100000;
  size_t MaxBatchBodyBytes = 16 * 1024 * 1024;
  // A batch that another writer waits for makes way after each part of this many addresses.
  size_t WriteSliceAddresses = 10000;
  size_t CachedLinks = 100000;  // links that redirects keep in memory (0: every redirect asks the store)
  // How long a client waits at most for the store: for a read (a page, a count, a key look-up) and
  // for a batch. Past it the answer is 503 with Retry-After.
  std::chrono::milliseconds ReadDeadline{std::chrono::seconds(2)};
  std::chrono::milliseconds WriteDeadline{std::chrono::seconds(60)};
  bool OpenMonitoring = false;  // /healthz and /metrics for every client
  std::chrono::milliseconds ClockOffset{0};  // for tests: the service's clock runs this far ahead
};

class TLinkService final : public TRequestHandler {
public:
  TLinkService(TLinkStore& AStore, TVisitCounter& AVisits, TServiceSettings ASettings);

  TAdmission Admit(const THttpRequestHead& Head, const boost::asio::ip::address& Client) override;
  TAdmission AdmitWithStore(const THttpRequestHead& Head, const boost::asio::ip::address& Client) override;
  THttpResponse Overdue(const THttpRequestHead& Head) override;
  // The JSON API's routes get the server's own refusals as JSON too; the others as plain text.
  THttpResponse Refusal(const THttpRequestHead& Head, http::status Status, std::string_view Text) override;
  THttpResponse Handle(const THttpRequest& Request, const boost::asio::ip::address& Client) override;
  THttpResponse HandleOnLoop(const THttpRequest& Request, const boost::asio::ip::address& Client) override;

  // The counters that /metrics shows (the owner sets their connection gauge).
  TServiceMetrics& Metrics() { return Counters; }
  // The batches (bulk and JSON creations) begun and answered so far.
  TLargeWork Batches() const { return {BatchesBegun.load(), BatchesEnded.load()}; }

private:
  struct TTarget;
  struct TRoute;
  // Who asks: the client's address, and the name of the API key it shows (none without one); and
  // whether the answer may wait on the store (false on a thread that serves sockets).
  struct TAsker {
    boost::asio::ip::address Client;
    std::optional<std::string> KeyName;
    bool MayWait = true;
  };
  struct TJudgement {
    const TRoute* Route = nullptr;
    std::optional<THttpResponse> Refusal;
    TAsker Asker;
    bool NeedsStore = false;  // an API key is to be looked up before the head can be judged
  };
  using TAnswer = THttpResponse (TLinkService::*)(const THttpRequest&, const TTarget&, const TAsker&);
  static const TRoute Routes[];
  // The route that takes Target with Method, else the first that takes Target; none when no
  // route does.
  static const TRoute* RouteOf(const TTarget& Target, http::verb Method);
  // The route of the request and the refusal it gets from its head, if any. Without WithStore an
  // API key is not looked up: the judgement then has NeedsStore set instead.
  TJudgement Judge(const THttpRequestHead& Head, const boost::asio::ip::address& Client, bool WithStore = true);
  TAdmission Admitted(const THttpRequestHead& Head, const boost::asio::ip::address& Client, bool WithStore);
  THttpResponse Answered(const THttpRequest& Request, const boost::asio::ip::address& Client, bool MayWait);
  // The name of the API key that the head carries (Authorization: Bearer KEY); none without one.
  // Throws EWrongKey for a key that is not (or no longer) known.
  std::optional<std::string> KeyNameOf(const THttpRequestHead& Head);
  // A 503 that says when to come back; JSON for the JSON routes.
  THttpResponse Unavailable(const THttpRequestHead& Head, const TRoute* Route, std::string_view Why);
  // Why the store cannot take writes now, from the last write if it failed a short while ago;
  // empty when it can.
  std::string WriteTrouble();
  void NoteWrite(const std::string& Trouble);

  THttpResponse CreateLinks(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse CreateJsonLinks(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse ShowJsonLink(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse ListJsonLinks(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse JsonVisits(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse OpenApi(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse QrCode(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  // /healthz and /metrics: the refusal for a client that may not see them, or the answer.
  THttpResponse Monitoring(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse Count(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse Home(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse HomeScript(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse Version(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse Redirect(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  THttpResponse Info(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker);
  // The 429 for an asker who has used up its batches, or its addresses (Count of them now), this
  // minute; none when it may go on (the tokens are then taken).
  std::optional<THttpResponse> RefuseOverLimit(const THttpRequest& Request, const TAsker& Asker, size_t Count, bool Json);
  // Whether the stored link with this code has come to an end now.
  bool HasEnded(std::string_view Code);
  // The stored visits of Code per day from FirstDay to LastDay, with those not yet written.
  std::vector<TDayVisits> DayVisits(std::string_view Code, int64_t FirstDay, int64_t LastDay);
  // Stores the accepted addresses in a write turn, making way for others between parts.
  std::vector<TBatchLink> StoreInTurn(std::span<const std::string_view> Addresses);

  TLinkStore& Store;
  TVisitCounter& Visits;
  const TServiceSettings Settings;
  const TServiceClock Clock;
  TLinkCache Links;  // what redirects read
  const TServiceHosts Hosts;
  TRateLimiter CreationLimiter;
  TRateLimiter AddressLimiter;
  TWriteTurns WriteTurns;
  TServiceMetrics Counters;
  std::mutex TroubleMutex;
  std::string LastWriteTrouble;
  std::chrono::steady_clock::time_point WriteTroubleAt;
  std::atomic<uint64_t> BatchesBegun{0}, BatchesEnded{0};
};
