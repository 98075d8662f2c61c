// The service's answers: the routes from a parsed request to a response, over the link store.
//
//   POST /index.php?m=api&a=addall   bulk creation (form fields multiurl, access_type)
//   GET  /index.php?m=api&a=count    number of links stored, as plain text
//   GET  /                           home page
//   GET  /tj.html                    version page of the window
//   GET  /CODE                       redirect to the stored address
//   GET  /CODE+                      page that shows where CODE goes
//   POST /api/v1/links               JSON creation (the bulk API's rules), GET /api/v1/links/CODE
//   GET  /api/v1/openapi.json        the JSON API's description
//   GET  /CODE/qr.svg, /CODE/qr.png  the short link's QR code (?size= pixels)
//   GET  /healthz, /metrics          store health and Prometheus metrics: for the creation ranges
//                                    and API keys, or anyone when OpenMonitoring is set
// CODE is a random code or a chosen name. Who may create: clients in the creation ranges, and any
// client with an API key (Authorization: Bearer KEY).
#pragma once

#include <optional>
#include <string>

#include "service/ClientLimits.h"
#include "service/Metrics.h"
#include "service/LinkCache.h"
#include "service/VisitCounter.h"
#include "service/http/HttpTypes.h"
#include "service/storage/LinkStore.h"

struct TServiceSettings {
  std::string PublicUrl;  // scheme and host that short links begin with, no '/' at the end
  std::string ClientVersion = "1.0";
  http::status RedirectStatus = http::status::found;
  TNetworkRanges CreateFrom = TNetworkRanges::Parse("127.0.0.0/8,::1");
  double CreationsPerMinute = 120;  // per client address; 0: no limit
  size_t MaxBatchLines = 100000;
  size_t CachedLinks = 100000;  // links that redirects keep in memory (0: every redirect asks the store)
  bool OpenMonitoring = false;  // /healthz and /metrics for every client
};

class TLinkService final : public TRequestHandler {
public:
  TLinkService(TLinkStore& AStore, TVisitCounter& AVisits, TServiceSettings ASettings);

  bool NeedsWorker(const THttpRequest& Request) const override;
  THttpResponse Handle(const THttpRequest& Request, const boost::asio::ip::address& Client) override;

  // The counters that /metrics shows (the owner sets their connection gauge).
  TServiceMetrics& Metrics() { return Counters; }

private:
  // The answer to Request; Name is set to the route that answered.
  THttpResponse Route(const THttpRequest& Request, const boost::asio::ip::address& Client, TRouteName& Name);
  // /healthz and /metrics: the refusal for a client that may not see them, or the answer.
  THttpResponse Monitoring(const THttpRequest& Request, const boost::asio::ip::address& Client, bool Metrics);
  THttpResponse CreateLinks(const THttpRequest& Request, const boost::asio::ip::address& Client);
  THttpResponse CreateJsonLinks(const THttpRequest& Request, const boost::asio::ip::address& Client);
  THttpResponse ShowJsonLink(const THttpRequest& Request, std::string_view Code);
  THttpResponse QrCode(const THttpRequest& Request, std::string_view Code, std::string_view Query, bool Png);
  // The answer that refuses a creation request (403, 401 for a wrong key, 429), or none; takes a
  // token of the client's (or the key's) bucket.
  std::optional<THttpResponse> RefuseCreator(const THttpRequest& Request, const boost::asio::ip::address& Client);
  // The name of the API key that Request carries; none without one. Throws EWrongKey.
  std::optional<std::string> KeyOf(const THttpRequest& Request);
  THttpResponse Redirect(const THttpRequest& Request, std::string_view Code);
  THttpResponse Info(const THttpRequest& Request, std::string_view Code);

  TLinkStore& Store;
  TVisitCounter& Visits;
  const TServiceSettings Settings;
  TLinkCache Links;  // what redirects read
  const std::string ServiceAuthority;  // of PublicUrl: addresses there are refused
  TRateLimiter CreationLimiter;
  TServiceMetrics Counters;
};
