#include "service/LinkService.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "service/ApiKeys.h"
#include "service/BatchRequest.h"
#include "service/HomePageScript.h"  // generated from pages/home.js: constexpr HomePageScript
#include "service/JsonApi.h"
#include "service/LinkCodes.h"
#include "service/LinkViews.h"
#include "service/OpenApiJson.h"  // generated from pages/openapi.json: constexpr OpenApiJson
#include "service/Pages.h"
#include "service/QrCodes.h"
#include "service/VisitChart.h"

namespace {

constexpr std::string_view RejectedPrefix = "无效网址: ";
constexpr std::string_view DisabledPrefix = "已停用: ";
constexpr std::string_view PlainText = "text/plain; charset=utf-8";
constexpr std::string_view HtmlText = "text/html; charset=utf-8";
constexpr std::string_view ScriptText = "text/javascript; charset=utf-8";
constexpr std::string_view JsonType = "application/json";
constexpr std::string_view ApiLinksPath = "/api/v1/links";

// The pages run only their own scripts (from this service), load nothing from elsewhere, and are
// never shown inside another site's frame.
constexpr std::string_view ContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'unsafe-inline'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

THttpResponse Reply(const THttpRequestHead& Request, http::status Status, std::string_view Type, std::string Body) {
  THttpResponse Response{Status, Request.version()};
  Response.set(http::field::content_type, Type);
  Response.body() = std::move(Body);
  return Response;
}

// Every answer with content tells the browser to take it as the type it says, to run only the
// service's own scripts in it, and to name no page of the service to the sites it links to.
// Redirects carry nothing to protect and stay lean.
THttpResponse Secured(THttpResponse Response) {
  const unsigned Status = Response.result_int();
  if (Status >= 300 && Status < 400) return Response;
  Response.set("X-Content-Type-Options", "nosniff");
  Response.set("Content-Security-Policy", ContentSecurityPolicy);
  Response.set("Referrer-Policy", "no-referrer");
  return Response;
}

// An Authorization header whose key is not (or no longer) known.
struct EWrongKey {};

THttpResponse WrongKey(const THttpRequestHead& Request) {
  // Neither the key nor that it was wrong goes to the log: a log is no place for secrets.
  THttpResponse Refusal = Reply(Request, http::status::unauthorized, PlainText, "API 密钥无效\n");
  Refusal.set(http::field::www_authenticate, "Bearer");
  return Refusal;
}

bool IsRead(http::verb Method) { return Method == http::verb::get || Method == http::verb::head; }

// A random code or a chosen name.
bool IsLinkPath(std::string_view Name) { return IsLinkCode(Name) || IsChosenName(Name); }

}  // namespace

// The request target split into its path and its query (without '?').
struct TLinkService::TTarget {
  std::string_view Path, Query;
  explicit TTarget(std::string_view Target) {
    const size_t Mark = Target.find('?');
    Path = Target.substr(0, Mark);
    if (Mark != std::string_view::npos) Query = Target.substr(Mark + 1);
  }
  // The bulk API's address: /index.php?m=api&a=ACTION.
  bool IsApi(std::string_view Action) const {
    return Path == "/index.php" && FormField(Query, "m") == "api" && FormField(Query, "a") == Action;
  }
  // "/CODE" gives CODE, "/CODE+" gives CODE with Plus set; empty for other paths.
  std::string_view Code(bool Plus) const {
    std::string_view Name = Path.substr(1);
    if (Plus) {
      if (!Name.ends_with('+')) return {};
      Name.remove_suffix(1);
    }
    return IsLinkPath(Name) ? Name : std::string_view();
  }
  // "/CODE/qr.svg" and "/CODE/qr.png" give CODE, with Png set for the second; empty for other paths.
  std::string_view QrCode(bool& Png) const {
    const std::string_view Name = Path.substr(1);
    for (const bool AsPng : {false, true}) {
      const std::string_view Picture = AsPng ? "/qr.png" : "/qr.svg";
      if (Name.ends_with(Picture) && IsLinkPath(Name.substr(0, Name.size() - Picture.size()))) {
        Png = AsPng;
        return Name.substr(0, Name.size() - Picture.size());
      }
    }
    return {};
  }
  // "/api/v1/links/CODE" gives CODE; none for other paths.
  std::optional<std::string_view> ApiLink() const {
    if (!Path.starts_with(ApiLinksPath) || !Path.substr(ApiLinksPath.size()).starts_with('/')) return std::nullopt;
    return Path.substr(ApiLinksPath.size() + 1);
  }
  // "/api/v1/links/CODE/visits" gives CODE; empty for other paths.
  std::string_view ApiVisits() const {
    constexpr std::string_view Visits = "/visits";
    const std::optional<std::string_view> Rest = ApiLink();
    if (!Rest || !Rest->ends_with(Visits)) return {};
    const std::string_view Code = Rest->substr(0, Rest->size() - Visits.size());
    return IsLinkPath(Code) ? Code : std::string_view();
  }
};

// What a route is used for decides its method and who may use it.
enum class TRouteUse {
  Read,         // GET and HEAD, by anyone
  PrivateRead,  // GET and HEAD, by clients in the creation ranges and with an API key
  Write,        // POST, by clients in the creation ranges and with an API key, from no other site's page
};

namespace {
bool MethodFits(TRouteUse Use, http::verb Method) {
  return Use == TRouteUse::Write ? Method == http::verb::post : IsRead(Method);
}
}  // namespace

struct TLinkService::TRoute {
  bool (*Matches)(const TTarget& Target);
  TRouteUse Use;
  TAnswer Answer;
  bool Json;        // its refusals of a wrong method are JSON
  TRouteName Name;  // in the metrics
};

const TLinkService::TRoute TLinkService::Routes[] = {
    {[](const TTarget& T) { return T.Path == ApiLinksPath; }, TRouteUse::Write, &TLinkService::CreateJsonLinks, true,
     TRouteName::JsonCreate},
    {[](const TTarget& T) { return T.Path == ApiLinksPath; }, TRouteUse::PrivateRead, &TLinkService::ListJsonLinks, true,
     TRouteName::JsonList},
    {[](const TTarget& T) { return T.IsApi("addall"); }, TRouteUse::Write, &TLinkService::CreateLinks, false,
     TRouteName::BulkCreate},
    {[](const TTarget& T) { return T.IsApi("count"); }, TRouteUse::Read, &TLinkService::Count, false, TRouteName::Count},
    {[](const TTarget& T) { return T.Path == "/"; }, TRouteUse::Read, &TLinkService::Home, false, TRouteName::Home},
    {[](const TTarget& T) { return T.Path == "/home.js"; }, TRouteUse::Read, &TLinkService::HomeScript, false,
     TRouteName::Home},
    {[](const TTarget& T) { return T.Path == "/tj.html"; }, TRouteUse::Read, &TLinkService::Version, false,
     TRouteName::Version},
    {[](const TTarget& T) { return T.Path == "/api/v1/openapi.json"; }, TRouteUse::Read, &TLinkService::OpenApi, true,
     TRouteName::OpenApi},
    {[](const TTarget& T) { return T.Path == "/healthz"; }, TRouteUse::Read, &TLinkService::Monitoring, false,
     TRouteName::Health},
    {[](const TTarget& T) { return T.Path == "/metrics"; }, TRouteUse::Read, &TLinkService::Monitoring, false,
     TRouteName::Metrics},
    {[](const TTarget& T) { return !T.ApiVisits().empty(); }, TRouteUse::Read, &TLinkService::JsonVisits, true,
     TRouteName::JsonVisits},
    {[](const TTarget& T) { return T.ApiLink().has_value(); }, TRouteUse::Read, &TLinkService::ShowJsonLink, true,
     TRouteName::JsonLink},
    {[](const TTarget& T) { return !T.Code(false).empty(); }, TRouteUse::Read, &TLinkService::Redirect, false,
     TRouteName::Redirect},
    {[](const TTarget& T) { bool Png; return !T.QrCode(Png).empty(); }, TRouteUse::Read, &TLinkService::QrCode, false,
     TRouteName::QrCode},
    {[](const TTarget& T) { return !T.Code(true).empty(); }, TRouteUse::Read, &TLinkService::Info, false, TRouteName::Info},
};

TLinkService::TLinkService(TLinkStore& AStore, TVisitCounter& AVisits, TServiceSettings ASettings)
    : Store(AStore),
      Visits(AVisits),
      Settings(std::move(ASettings)),
      Clock(Settings.ClockOffset),
      Links(Store, Settings.CachedLinks),
      Hosts(Settings.PublicUrl, Settings.Listen, Settings.ExtraHosts),
      CreationLimiter(Settings.CreationsPerMinute),
      AddressLimiter(Settings.AddressesPerMinute) {}

TLinkService::TJudgement TLinkService::Judge(const THttpRequestHead& Head, const boost::asio::ip::address& Client) {
  TJudgement Out;
  Out.Asker.Client = Client;
  const std::string_view Host = Head[http::field::host];
  if (!Hosts.IsOwnHostHeader(Host)) {
    Out.Refusal = Reply(Head, http::status::misdirected_request, PlainText, "这个服务不接受此主机名的请求\n");
    return Out;
  }
  const TTarget Target(Head.target());
  // A path may have a route for each use (GET and POST of /api/v1/links): the one that the method
  // fits, else the first, which refuses the method.
  std::string Allowed;
  for (const TRoute& Candidate : Routes)
    if (Candidate.Matches(Target)) {
      if (!Out.Route) Out.Route = &Candidate;
      Allowed += Allowed.empty() ? "" : ", ";
      Allowed += Candidate.Use == TRouteUse::Write ? "POST" : "GET, HEAD";
      if (MethodFits(Candidate.Use, Head.method())) {
        Out.Route = &Candidate;
        Allowed.clear();
        break;
      }
    }
  if (!Out.Route) {
    Out.Refusal = IsRead(Head.method()) ? Reply(Head, http::status::not_found, HtmlText, NotFoundPage())
                                        : Reply(Head, http::status::method_not_allowed, PlainText, "不支持的请求方法\n");
    return Out;
  }
  const bool Write = Out.Route->Use == TRouteUse::Write;
  if (!Allowed.empty()) {
    if (Out.Route->Json)
      Out.Refusal = Reply(Head, http::status::method_not_allowed, JsonType,
                          JsonError("method", Allowed == "POST" ? "POST only" : Allowed == "GET, HEAD" ? "GET only" : "GET or POST only"));
    else
      Out.Refusal = Reply(Head, http::status::method_not_allowed, PlainText, Write ? "请用 POST 提交\n" : "不支持的请求方法\n");
    Out.Refusal->set(http::field::allow, Allowed);
    return Out;
  }
  if (Out.Route->Use == TRouteUse::Read) return Out;

  try {
    Out.Asker.KeyName = KeyNameOf(Head);
  } catch (const EWrongKey&) {
    Out.Refusal = WrongKey(Head);
    return Out;
  }
  if (!Out.Asker.KeyName && !Settings.CreateFrom.Contains(Client)) {
    Out.Refusal = Write ? Reply(Head, http::status::forbidden, PlainText, "此地址不能生成短网址\n")
                        : Reply(Head, http::status::forbidden, JsonType, JsonError("forbidden", "an API key is needed"));
    return Out;
  }
  if (!Write) return Out;
  // A browser names the page that sends a request; a page of another site must not create links
  // through a visitor's browser. Clients that name no page (the window, scripts) go on.
  const std::string_view Origin = Head[http::field::origin];
  const std::string_view Page = Origin.empty() ? std::string_view(Head[http::field::referer]) : Origin;
  if (!Page.empty() && !Hosts.IsOwnOrigin(Page, Host))
    Out.Refusal = Reply(Head, http::status::forbidden, PlainText, "不接受其他网站页面提交的请求\n");
  return Out;
}

std::optional<std::string> TLinkService::KeyNameOf(const THttpRequestHead& Head) {
  const auto Found = Head.find(http::field::authorization);
  if (Found == Head.end()) return std::nullopt;
  const std::optional<std::string_view> Key = BearerToken(Found->value());
  if (!Key) throw EWrongKey();
  std::optional<std::string> Name = Store.ApiKeyName(ApiKeyDigest(*Key));
  if (!Name) throw EWrongKey();
  return Name;
}

TAdmission TLinkService::Admit(const THttpRequestHead& Head, const boost::asio::ip::address& Client) {
  try {
    TJudgement Judgement = Judge(Head, Client);
    if (Judgement.Refusal) {
      Counters.CountRequest(Judgement.Route ? Judgement.Route->Name : TRouteName::NotFound, Judgement.Refusal->result_int());
      return {Secured(std::move(*Judgement.Refusal))};
    }
    const bool Write = Judgement.Route->Use == TRouteUse::Write;
    return {std::nullopt, Write ? Settings.MaxBatchBodyBytes : 0, Write};
  } catch (const std::exception& Error) {  // an API key that could not be looked up
    std::cerr << "shortlink-service: " << Head.method_string() << " failed: " << Error.what() << "\n";
    THttpResponse Response = Reply(Head, http::status::service_unavailable, PlainText, "服务暂时不可用，请稍后再试\n");
    Response.set(http::field::retry_after, "1");
    return {Secured(std::move(Response))};
  }
}

THttpResponse TLinkService::Handle(const THttpRequest& Request, const boost::asio::ip::address& Client) {
  const auto Start = std::chrono::steady_clock::now();
  TRouteName Name = TRouteName::Other;
  THttpResponse Response = [&] {
    try {
      TJudgement Judgement = Judge(Request, Client);
      Name = Judgement.Route ? Judgement.Route->Name : TRouteName::NotFound;
      if (Judgement.Refusal) return std::move(*Judgement.Refusal);
      if (Judgement.Route->Use != TRouteUse::Write)
        return (this->*Judgement.Route->Answer)(Request, TTarget(Request.target()), Judgement.Asker);
      ++BatchesBegun;
      struct TEnded {
        std::atomic<uint64_t>& Count;
        ~TEnded() { ++Count; }
      } Ended{BatchesEnded};
      return (this->*Judgement.Route->Answer)(Request, TTarget(Request.target()), Judgement.Asker);
    } catch (const ELinkStoreUnavailable& Error) {
      // The database is away for a moment (the store reconnects by itself): worth trying again.
      Counters.CountStoreError();
      std::cerr << "shortlink-service: " << Request.method_string() << " failed: " << Error.what() << "\n";
      THttpResponse Unavailable =
          Reply(Request, http::status::service_unavailable, PlainText, "服务暂时不可用，请稍后再试\n");
      Unavailable.set(http::field::retry_after, "1");
      return Unavailable;
    } catch (const std::exception& Error) {
      if (dynamic_cast<const ELinkStoreError*>(&Error)) Counters.CountStoreError();
      std::cerr << "shortlink-service: " << Request.method_string() << " failed: " << Error.what() << "\n";
      return Reply(Request, http::status::internal_server_error, PlainText, "服务器内部错误，请稍后再试\n");
    }
  }();
  if (Name == TRouteName::Redirect) Counters.TimeRedirect(std::chrono::steady_clock::now() - Start);
  Counters.CountRequest(Name, Response.result_int());
  return Secured(std::move(Response));
}

std::optional<THttpResponse> TLinkService::RefuseOverLimit(const THttpRequest& Request, const TAsker& Asker, size_t Count) {
  // A key has buckets of its own, wherever its holder asks from.
  const auto Take = [&](TRateLimiter& Limiter, double Tokens) {
    return Asker.KeyName ? Limiter.TryTake(std::string_view(*Asker.KeyName), Tokens) : Limiter.TryTake(Asker.Client, Tokens);
  };
  if (!Take(CreationLimiter, 1)) return Reply(Request, http::status::too_many_requests, PlainText, "请求太频繁，请稍后再试\n");
  if (!Take(AddressLimiter, static_cast<double>(Count)))
    return Reply(Request, http::status::too_many_requests, PlainText, "提交的网址太多，请稍后再试\n");
  return std::nullopt;
}

THttpResponse TLinkService::CreateLinks(const THttpRequest& Request, const TTarget&, const TAsker& Asker) {
  std::string FormError;
  const std::optional<std::string> Value = FormField(Request.body(), "multiurl", &FormError);
  if (!Value)
    return Reply(Request, http::status::bad_request, PlainText,
                 "请求格式错误: " + (FormError.empty() ? std::string("需要 multiurl 字段") : FormError) + "\n");
  const std::vector<std::string_view> Lines = BatchLines(*Value);
  if (Lines.size() > Settings.MaxBatchLines)
    return Reply(Request, http::status::payload_too_large, PlainText,
                 "一次最多 " + std::to_string(Settings.MaxBatchLines) + " 个网址\n");
  if (std::optional<THttpResponse> Refusal = RefuseOverLimit(Request, Asker, Lines.size())) return std::move(*Refusal);

  std::vector<std::string_view> Accepted;
  Accepted.reserve(Lines.size());
  TAddressAcceptance Acceptable(Hosts);
  for (const std::string_view Line : Lines)
    if (Acceptable(Line)) Accepted.push_back(Line);
  const std::vector<TBatchLink> Stored = StoreInTurn(Accepted);
  Counters.CountCreated(
      static_cast<uint64_t>(std::count_if(Stored.begin(), Stored.end(), [](const TBatchLink& Link) { return Link.Created; })));

  std::string Body;
  Body.reserve(Lines.size() * (Settings.PublicUrl.size() + LinkCodeLength + 4));
  size_t Next = 0;
  for (const std::string_view Line : Lines) {
    if (!Body.empty()) Body += "\r\n";
    // Accepted holds views into the same lines, in the same order.
    if (Next < Accepted.size() && Accepted[Next].data() == Line.data()) {
      const TBatchLink& Link = Stored[Next++];
      if (Link.Disabled) {  // the address keeps its stopped link and gets no other
        Body += DisabledPrefix;
        Body += Line;
      } else {
        Body += Settings.PublicUrl;
        Body += '/';
        Body += Link.Code;
      }
    } else {
      Body += RejectedPrefix;
      Body += Line;
    }
  }
  return Reply(Request, http::status::ok, PlainText, std::move(Body));
}

THttpResponse TLinkService::CreateJsonLinks(const THttpRequest& Request, const TTarget&, const TAsker& Asker) {
  std::vector<TJsonLinkRequest> Requested;
  try {
    Requested = ParseJsonLinkRequests(Request.body());
  } catch (const EJsonRequestError& Error) {
    return Reply(Request, http::status::bad_request, JsonType, JsonError("bad-request", Error.what()));
  }
  if (Requested.size() > Settings.MaxBatchLines)
    return Reply(Request, http::status::payload_too_large, JsonType,
                 JsonError("too-many", "at most " + std::to_string(Settings.MaxBatchLines) + " links at once"));
  if (std::optional<THttpResponse> Refusal = RefuseOverLimit(Request, Asker, Requested.size())) return std::move(*Refusal);
  TAddressAcceptance Acceptable(Hosts);
  const TJsonCreation How{[&](std::string_view Address) { return Acceptable(Address); },
                          [&](std::span<const std::string_view> Addresses) { return StoreInTurn(Addresses); },
                          Settings.PublicUrl, Clock.Now()};
  TJsonCreated Created = ::CreateJsonLinks(Store, Requested, How);
  Counters.CountCreated(Created.Created);
  return Reply(Request, http::status::ok, JsonType, std::move(Created.Body));
}

THttpResponse TLinkService::ShowJsonLink(const THttpRequest& Request, const TTarget& Target, const TAsker&) {
  const std::string_view Code = *Target.ApiLink();
  const std::optional<TStoredLink> Link = IsLinkPath(Code) ? Store.Find(Code) : std::nullopt;
  if (!Link) return Reply(Request, http::status::not_found, JsonType, JsonError("not-found", "no such link"));
  nlohmann::json Json = LinkJson(*Link, Link->Visits + Visits.Pending(Code), Clock.Now());
  Json["short"] = Settings.PublicUrl + "/" + std::string(Code);
  return Reply(Request, http::status::ok, JsonType, JsonText(Json));
}

THttpResponse TLinkService::ListJsonLinks(const THttpRequest& Request, const TTarget& Target, const TAsker&) {
  TJsonListRequest Asked = ParseJsonListRequest(Target.Query);
  if (!Asked.Error.empty()) return Reply(Request, http::status::bad_request, JsonType, JsonError("bad-request", Asked.Error));
  Asked.Query.Now = Clock.Now();
  const TLinkPage Page = Store.ListLinks(Asked.Query);
  return Reply(Request, http::status::ok, JsonType,
               JsonLinkPage(Page, [this](const TStoredLink& Link) { return Link.Visits + Visits.Pending(Link.Code); },
                            Asked.Query.Now, Settings.PublicUrl));
}

std::vector<TDayVisits> TLinkService::DayVisits(std::string_view Code, int64_t FirstDay, int64_t LastDay) {
  std::vector<TDayVisits> Days = Store.VisitsByDay(Code, FirstDay, LastDay);
  for (const TDayVisits& Pending : Visits.PendingByDay(Code)) Days.push_back(Pending);
  return Days;
}

THttpResponse TLinkService::JsonVisits(const THttpRequest& Request, const TTarget& Target, const TAsker&) {
  const std::string_view Code = Target.ApiVisits();
  const TJsonDaysRequest Asked = ParseJsonDaysRequest(Target.Query, DayOf(Clock.Now()));
  if (!Asked.Error.empty()) return Reply(Request, http::status::bad_request, JsonType, JsonError("bad-request", Asked.Error));
  if (!Store.Find(Code)) return Reply(Request, http::status::not_found, JsonType, JsonError("not-found", "no such link"));
  const std::vector<TDayVisits> Days = DayVisits(Code, Asked.FirstDay, Asked.LastDay);
  return Reply(Request, http::status::ok, JsonType, JsonDayVisits(Code, Days, Asked.FirstDay, Asked.LastDay));
}

THttpResponse TLinkService::OpenApi(const THttpRequest& Request, const TTarget&, const TAsker&) {
  return Reply(Request, http::status::ok, JsonType, std::string(OpenApiJson));
}

std::vector<TBatchLink> TLinkService::StoreInTurn(std::span<const std::string_view> Addresses) {
  // While another writer waits, the batch commits what it has after each part and lets the other
  // go first: a failure then leaves those parts stored, and the client that tries again gets
  // their codes back.
  const TBatchTurns Turns{std::max<size_t>(1, Settings.WriteSliceAddresses), [this] { return WriteTurns.OthersWait(); },
                          [this] { WriteTurns.GiveWay(); }};
  return WriteTurns.Run([&] { return Store.InsertOrGetLinks(Addresses, NewLinkCode, &Turns); });
}

THttpResponse TLinkService::Count(const THttpRequest& Request, const TTarget&, const TAsker&) {
  return Reply(Request, http::status::ok, PlainText, std::to_string(Store.CountLinks()));
}

THttpResponse TLinkService::Home(const THttpRequest& Request, const TTarget&, const TAsker&) {
  return Reply(Request, http::status::ok, HtmlText, HomePage(Store.CountLinks()));
}

THttpResponse TLinkService::HomeScript(const THttpRequest& Request, const TTarget&, const TAsker&) {
  return Reply(Request, http::status::ok, ScriptText, std::string(HomePageScript));
}

THttpResponse TLinkService::Version(const THttpRequest& Request, const TTarget&, const TAsker&) {
  return Reply(Request, http::status::ok, HtmlText, VersionPage(Settings.ClientVersion));
}

THttpResponse TLinkService::Redirect(const THttpRequest& Request, const TTarget& Target, const TAsker&) {
  const std::string_view Code = Target.Code(false);
  const std::shared_ptr<const TStoredLink> Link = Links.Find(Code);
  if (!Link) return Reply(Request, http::status::not_found, HtmlText, NotFoundPage());
  if (Link->Disabled()) return Reply(Request, http::status::gone, HtmlText, DisabledPage(Link->DisabledReason));
  const int64_t Now = Clock.Now();
  if (Link->ExpiresAt != 0 && Now >= Link->ExpiresAt) return Reply(Request, http::status::gone, HtmlText, ExpiredPage());
  if (Request.method() == http::verb::get) {
    if (Link->MaxVisits != 0) {
      // The cached count is old: the store's, read now, has every instance's written visits.
      const auto StoredVisits = [&] {
        const std::optional<TStoredLink> Current = Store.Find(Code);
        return Current ? Current->Visits : Link->Visits;
      };
      if (!Visits.AddWithin(Code, DayOf(Now), Link->MaxVisits, StoredVisits))
        return Reply(Request, http::status::gone, HtmlText, ExpiredPage());
    } else {
      Visits.Add(Code, DayOf(Now));
    }
    Counters.CountVisit();
  } else if (Link->MaxVisits != 0 && LinkExpired(*Link, Link->Visits + Visits.Pending(Code), Now)) {
    return Reply(Request, http::status::gone, HtmlText, ExpiredPage());
  }
  THttpResponse Response{Settings.RedirectStatus, Request.version()};
  Response.set(http::field::location, LocationValue(Link->Address));
  return Response;
}

THttpResponse TLinkService::Info(const THttpRequest& Request, const TTarget& Target, const TAsker&) {
  const std::string_view Code = Target.Code(true);
  const std::optional<TStoredLink> Link = Store.Find(Code);
  if (!Link) return Reply(Request, http::status::not_found, HtmlText, NotFoundPage());
  const int64_t Now = Clock.Now(), Today = DayOf(Now);
  const std::vector<TDayVisits> Days = DayVisits(Code, Today - ChartDays + 1, Today);
  return Reply(Request, http::status::ok, HtmlText,
               InfoPage(*Link, Settings.PublicUrl + "/" + std::string(Code), Link->Visits + Visits.Pending(Code), Now,
                        VisitChartSvg(Days, Today - ChartDays + 1, Today)));
}

THttpResponse TLinkService::QrCode(const THttpRequest& Request, const TTarget& Target, const TAsker&) {
  bool Png = false;
  const std::string_view Code = Target.QrCode(Png);
  const std::optional<int> Pixels = QrPixelsOf(FormField(Target.Query, "size"));
  if (!Pixels)
    return Reply(Request, http::status::bad_request, PlainText,
                 "size 须为 " + std::to_string(MinQrPixels) + " 到 " + std::to_string(MaxQrPixels) + " 的像素数\n");
  const std::optional<TStoredLink> Link = Store.Find(Code);
  if (!Link) return Reply(Request, http::status::not_found, HtmlText, NotFoundPage());
  if (Link->Disabled()) return Reply(Request, http::status::gone, HtmlText, DisabledPage(Link->DisabledReason));
  if (LinkExpired(*Link, Link->Visits + Visits.Pending(Code), Clock.Now()))
    return Reply(Request, http::status::gone, HtmlText, ExpiredPage());
  const std::string ShortLink = Settings.PublicUrl + "/" + std::string(Code);
  THttpResponse Response = Png ? Reply(Request, http::status::ok, "image/png", QrPng(ShortLink, *Pixels))
                               : Reply(Request, http::status::ok, "image/svg+xml", QrSvg(ShortLink, *Pixels));
  Response.set(http::field::cache_control, "public, max-age=86400");
  return Response;
}

THttpResponse TLinkService::Monitoring(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker) {
  if (!Settings.OpenMonitoring && !Settings.CreateFrom.Contains(Asker.Client)) {
    std::optional<std::string> Key;
    try {
      Key = KeyNameOf(Request);
    } catch (const EWrongKey&) {
      return WrongKey(Request);
    }
    if (!Key) return Reply(Request, http::status::forbidden, PlainText, "此地址不能查看服务状态\n");
  }
  if (Target.Path == "/metrics") return Reply(Request, http::status::ok, "text/plain; version=0.0.4; charset=utf-8", Counters.Text());
  // Healthy: the store answers, and within a second.
  constexpr auto HealthyWithin = std::chrono::seconds(1);
  const auto Start = std::chrono::steady_clock::now();
  std::string Trouble;
  try {
    Store.Ping();
    if (std::chrono::steady_clock::now() - Start > HealthyWithin) Trouble = "the database answered after more than 1 s";
  } catch (const ELinkStoreError& Error) {
    Counters.CountStoreError();
    Trouble = Error.what();
  }
  if (Trouble.empty()) return Reply(Request, http::status::ok, PlainText, "ok\n");
  std::cerr << "shortlink-service: health check failed: " << Trouble << "\n";
  return Reply(Request, http::status::service_unavailable, PlainText, "unavailable\n");
}
