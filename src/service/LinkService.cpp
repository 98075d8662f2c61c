#include "service/LinkService.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "service/ApiKeys.h"
#include "service/BatchRequest.h"
#include "service/ForwardedClient.h"
#include "service/HomePageScript.h"  // generated from pages/home.js: constexpr HomePageScript
#include "service/JsonApi.h"
#include "service/LinkCodes.h"
#include "service/LinkViews.h"
#include "service/OpenApiJson.h"  // generated from pages/openapi.json: constexpr OpenApiJson
#include "service/Pages.h"
#include "service/QrCodes.h"
#include "service/ServiceLog.h"
#include "service/VisitChart.h"

namespace {

constexpr std::string_view RejectedPrefix = "无效网址: ";
constexpr std::string_view DisabledPrefix = "已停用: ";
constexpr std::string_view ExpiredPrefix = "已过期: ";
constexpr std::string_view PlainText = "text/plain; charset=utf-8";
constexpr std::string_view HtmlText = "text/html; charset=utf-8";
constexpr std::string_view ScriptText = "text/javascript; charset=utf-8";
constexpr std::string_view JsonType = "application/json";
// The bare path is the creation route; with '/' and a code after it, it is the lookup of one link.
// ApiLink relies on there being no '/' at the end here.
constexpr std::string_view ApiLinksPath = "/api/v1/links";

// The pages run only their own scripts (from this service), load nothing from elsewhere, and are
// never shown inside another site's frame.
constexpr std::string_view ContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'unsafe-inline'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Body is taken by value and moved on, so a long batch answer handed over with std::move is not
// copied.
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
  // The whole 3xx range is tested because Settings.RedirectStatus chooses which status redirects
  // carry.
  const unsigned Status = Response.result_int();
  if (Status >= 300 && Status < 400) return Response;
  Response.set("X-Content-Type-Options", "nosniff");
  Response.set("Content-Security-Policy", ContentSecurityPolicy);
  Response.set("Referrer-Policy", "no-referrer");
  return Response;
}

// An Authorization header whose key is not (or no longer) known.
struct EWrongKey {};

// A refusal in the form of its route: {"error": Code, "message": …} for the JSON API, else the
// plain text.
THttpResponse Refused(const THttpRequestHead& Request, http::status Status, bool Json, std::string_view Code,
                      std::string_view JsonMessage, std::string_view Text) {
  return Json ? Reply(Request, Status, JsonType, JsonError(Code, JsonMessage)) : Reply(Request, Status, PlainText, std::string(Text));
}

THttpResponse WrongKey(const THttpRequestHead& Request, bool Json) {
  // Neither the key nor that it was wrong goes to the log: a log is no place for secrets.
  THttpResponse Refusal = Refused(Request, http::status::unauthorized, Json, "unauthorized", "unknown or revoked API key",
                                  "API 密钥无效\n");
  Refusal.set(http::field::www_authenticate, "Bearer");
  return Refusal;
}

// How long a failed write counts against the health when no write comes after it: failures keep
// coming while batches do, and without batches the store is judged by whether it answers.
constexpr std::chrono::seconds WriteTroubleKept{5};

// How long /healthz waits for the store: its answer must come within a second in every state.
constexpr std::chrono::milliseconds HealthDeadline{800};

// A request target in absolute form ("http://host:port/path?query") as its authority and the rest;
// other targets have no authority. Schemes are compared without regard to case.
struct TRequestTarget {
  std::optional<std::string_view> Authority;
  std::string_view Rest;
};
TRequestTarget SplitTarget(std::string_view Target) {
  for (const std::string_view Scheme : {"http://", "https://"}) {
    if (Target.size() < Scheme.size()) continue;
    bool Same = true;
    for (size_t I = 0; I < Scheme.size() && Same; ++I)
      Same = static_cast<char>(Target[I] | 0x20) == Scheme[I] || Target[I] == Scheme[I];
    if (!Same) continue;
    const std::string_view After = Target.substr(Scheme.size());
    const size_t End = After.find_first_of("/?#");
    return {After.substr(0, End), End == std::string_view::npos ? std::string_view() : After.substr(End)};
  }
  return {std::nullopt, Target};
}

// HEAD passes wherever GET does and reaches the same answer functions; Redirect tells the two
// apart when it counts visits.
bool IsRead(http::verb Method) { return Method == http::verb::get || Method == http::verb::head; }

// A random code or a chosen name.
bool IsLinkPath(std::string_view Name) { return IsLinkCode(Name) || IsChosenName(Name); }

}  // namespace

// The request target split into its path and its query (without '?').
// A target in absolute form stands for its path and query; an empty path is "/".
struct TLinkService::TTarget {
  std::string_view Path, Query;
  explicit TTarget(std::string_view Target) {
    Target = SplitTarget(Target).Rest;
    const size_t Mark = Target.find('?');
    Path = Target.substr(0, Mark);
    if (Path.empty()) Path = "/";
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
  bool Json;        // its refusals are JSON
  TRouteName Name;  // in the metrics
  // Where it is answered: on a read or write worker when it asks the store, else on the loop.
  TAdmission::TWork Work;
};

const TLinkService::TRoute TLinkService::Routes[] = {
    {[](const TTarget& T) { return T.Path == ApiLinksPath; }, TRouteUse::Write, &TLinkService::CreateJsonLinks, true,
     TRouteName::JsonCreate, TAdmission::Write},
    {[](const TTarget& T) { return T.Path == ApiLinksPath; }, TRouteUse::PrivateRead, &TLinkService::ListJsonLinks, true,
     TRouteName::JsonList, TAdmission::Read},
    {[](const TTarget& T) { return T.IsApi("addall"); }, TRouteUse::Write, &TLinkService::CreateLinks, false,
     TRouteName::BulkCreate, TAdmission::Write},
    {[](const TTarget& T) { return T.IsApi("count"); }, TRouteUse::Read, &TLinkService::Count, false, TRouteName::Count, TAdmission::Read},
    {[](const TTarget& T) { return T.Path == "/"; }, TRouteUse::Read, &TLinkService::Home, false, TRouteName::Home, TAdmission::Read},
    {[](const TTarget& T) { return T.Path == "/home.js"; }, TRouteUse::Read, &TLinkService::HomeScript, false,
     TRouteName::Home, TAdmission::OnLoop},
    {[](const TTarget& T) { return T.Path == "/tj.html"; }, TRouteUse::Read, &TLinkService::Version, false,
     TRouteName::Version, TAdmission::OnLoop},
    {[](const TTarget& T) { return T.Path == "/api/v1/openapi.json"; }, TRouteUse::Read, &TLinkService::OpenApi, true,
     TRouteName::OpenApi, TAdmission::OnLoop},
    {[](const TTarget& T) { return T.Path == "/healthz"; }, TRouteUse::Read, &TLinkService::Monitoring, false,
     TRouteName::Health, TAdmission::Read},
    {[](const TTarget& T) { return T.Path == "/metrics"; }, TRouteUse::Read, &TLinkService::Monitoring, false,
     TRouteName::Metrics, TAdmission::OnLoop},
    {[](const TTarget& T) { return !T.ApiVisits().empty(); }, TRouteUse::Read, &TLinkService::JsonVisits, true,
     TRouteName::JsonVisits, TAdmission::Read},
    {[](const TTarget& T) { return T.ApiLink().has_value(); }, TRouteUse::Read, &TLinkService::ShowJsonLink, true,
     TRouteName::JsonLink, TAdmission::Read},
    {[](const TTarget& T) { return !T.Code(false).empty(); }, TRouteUse::Read, &TLinkService::Redirect, false,
     TRouteName::Redirect, TAdmission::Read},
    {[](const TTarget& T) { bool Png; return !T.QrCode(Png).empty(); }, TRouteUse::Read, &TLinkService::QrCode, false,
     TRouteName::QrCode, TAdmission::Read},
    {[](const TTarget& T) { return !T.Code(true).empty(); }, TRouteUse::Read, &TLinkService::Info, false, TRouteName::Info, TAdmission::Read},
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

TLinkService::TJudgement TLinkService::Judge(const THttpRequestHead& Head, const boost::asio::ip::address& Client,
                                             bool WithStore) {
  TJudgement Out;
  Out.Asker.Client = Client;
  // A target in absolute form names the host itself, and its Host header does not count.
  const TRequestTarget Split = SplitTarget(Head.target());
  const std::string_view Host = Split.Authority ? *Split.Authority : std::string_view(Head[http::field::host]);
  if (!Hosts.IsOwnHostHeader(Host)) {
    Out.Refusal = Reply(Head, http::status::misdirected_request, PlainText, "这个服务不接受此主机名的请求\n");
    return Out;
  }
  // Behind a trusted proxy the client is the one it names: limits and the creation ranges apply to
  // that address, never to the proxy's.
  if (const std::optional<boost::asio::ip::address> Asker = ForwardedClient(Head, Client, Settings.TrustProxy))
    Out.Asker.Client = *Asker;
  else {
    Out.Refusal = Reply(Head, http::status::bad_request, PlainText, "代理转发的客户地址无法识别\n");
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
  const bool Json = Out.Route->Json;
  if (!Allowed.empty()) {
    Out.Refusal = Refused(Head, http::status::method_not_allowed, Json, "method",
                          Allowed == "POST" ? "POST only" : Allowed == "GET, HEAD" ? "GET only" : "GET or POST only",
                          Write ? "请用 POST 提交\n" : "不支持的请求方法\n");
    Out.Refusal->set(http::field::allow, Allowed);
    return Out;
  }
  if (Out.Route->Use == TRouteUse::Read) return Out;

  if (!WithStore && Head.find(http::field::authorization) != Head.end()) {
    Out.NeedsStore = true;
    return Out;
  }
  try {
    Out.Asker.KeyName = KeyNameOf(Head);
  } catch (const EWrongKey&) {
    Out.Refusal = WrongKey(Head, Json);
    return Out;
  }
  if (!Out.Asker.KeyName && !Settings.CreateFrom.Contains(Out.Asker.Client)) {
    Out.Refusal = Write ? Refused(Head, http::status::forbidden, Json, "forbidden", "this address may not create links",
                                  "此地址不能生成短网址\n")
                        : Refused(Head, http::status::forbidden, true, "forbidden", "this address needs an API key", "");
    return Out;
  }
  if (!Write) return Out;
  // A browser names the page that sends a request; a page of another site must not create links
  // through a visitor's browser. Clients that name no page (the window, scripts) go on.
  const std::string_view Origin = Head[http::field::origin];
  const std::string_view Page = Origin.empty() ? std::string_view(Head[http::field::referer]) : Origin;
  if (!Page.empty() && !Hosts.IsOwnOrigin(Page, Host))
    Out.Refusal = Refused(Head, http::status::forbidden, Json, "forbidden", "requests from other sites' pages are refused",
                          "不接受其他网站页面提交的请求\n");
  return Out;
}

// Keeps three cases apart: no header gives none, a known key gives its name, and a header that
// holds no bearer token or an unknown key throws. The store is asked by the key's digest, not by
// the key. A failure of the store passes through to the caller.
std::optional<std::string> TLinkService::KeyNameOf(const THttpRequestHead& Head) {
  const auto Found = Head.find(http::field::authorization);
  if (Found == Head.end()) return std::nullopt;
  const std::optional<std::string_view> Key = BearerToken(Found->value());
  if (!Key) throw EWrongKey();
  std::optional<std::string> Name = Store.ApiKeyName(ApiKeyDigest(*Key));
  if (!Name) throw EWrongKey();
  return Name;
}

THttpResponse TLinkService::Unavailable(const THttpRequestHead& Head, const TRoute* Route, std::string_view Why) {
  THttpResponse Response = Refused(Head, http::status::service_unavailable, Route && Route->Json, "unavailable", Why,
                                   "服务暂时不可用，请稍后再试\n");
  Response.set(http::field::retry_after, "1");
  return Response;
}

THttpResponse TLinkService::Refusal(const THttpRequestHead& Head, http::status Status, std::string_view Text) {
  const TRoute* Route = RouteOf(TTarget(Head.target()), Head.method());
  if (!Route || !Route->Json) return TRequestHandler::Refusal(Head, Status, Text);
  const std::string_view Code = Status == http::status::service_unavailable ? "unavailable"
                                : Status == http::status::payload_too_large ? "too-large"
                                                                            : "bad-request";
  THttpResponse Response = Reply(Head, Status, JsonType, JsonError(Code, Text));
  Response.keep_alive(false);
  return Secured(std::move(Response));
}

TAdmission TLinkService::Admitted(const THttpRequestHead& Head, const boost::asio::ip::address& Client, bool WithStore) {
  const TRoute* Route = nullptr;
  try {
    TJudgement Judgement = Judge(Head, Client, WithStore);
    Route = Judgement.Route;
    if (Judgement.Refusal) {
      Counters.CountRequest(Route ? Route->Name : TRouteName::NotFound, Judgement.Refusal->result_int());
      return {Secured(std::move(*Judgement.Refusal))};
    }
    TAdmission Admission;
    Admission.Work = Route->Work;
    Admission.JudgeWithStore = Judgement.NeedsStore;
    if (Route->Use == TRouteUse::Write) Admission.MaxBodyBytes = Settings.MaxBatchBodyBytes;
    // A redirect of a code in memory needs nothing of the store, and /metrics only to check a key.
    if (Route->Name == TRouteName::Redirect && Links.Holds(TTarget(Head.target()).Code(false))) Admission.Work = TAdmission::OnLoop;
    if (Route->Name == TRouteName::Metrics && Head.find(http::field::authorization) != Head.end()) Admission.Work = TAdmission::Read;
    // Judging with the store is a key look-up, a read, whatever the request goes on to do.
    Admission.Deadline = Route->Name == TRouteName::Health                             ? HealthDeadline
                         : Admission.Work == TAdmission::Write && !Judgement.NeedsStore ? Settings.WriteDeadline
                                                                                        : Settings.ReadDeadline;
    return Admission;
  } catch (const std::exception& Error) {  // an API key that could not be looked up
    if (dynamic_cast<const ELinkStoreError*>(&Error)) Counters.CountStoreError();
    TLogLine() << "shortlink-service: " << Head.method_string() << " failed: " << Error.what();
    if (!Route) Route = RouteOf(TTarget(Head.target()), Head.method());
    return {Secured(Unavailable(Head, Route, "the database cannot be reached"))};
  }
}

TAdmission TLinkService::Admit(const THttpRequestHead& Head, const boost::asio::ip::address& Client) {
  return Admitted(Head, Client, false);
}

TAdmission TLinkService::AdmitWithStore(const THttpRequestHead& Head, const boost::asio::ip::address& Client) {
  return Admitted(Head, Client, true);
}

const TLinkService::TRoute* TLinkService::RouteOf(const TTarget& Target, http::verb Method) {
  const TRoute* First = nullptr;
  for (const TRoute& Candidate : Routes)
    if (Candidate.Matches(Target)) {
      if (MethodFits(Candidate.Use, Method)) return &Candidate;
      if (!First) First = &Candidate;
    }
  return First;
}

THttpResponse TLinkService::Overdue(const THttpRequestHead& Head) {
  const TRoute* Route = RouteOf(TTarget(Head.target()), Head.method());
  Counters.CountStoreError();
  Counters.CountRequest(Route ? Route->Name : TRouteName::Other, 503);
  if (Route && Route->Name == TRouteName::Health) {
    TLogLine() << "shortlink-service: health check failed: the database did not answer within " << HealthDeadline.count()
               << " ms";
    THttpResponse Response = Reply(Head, http::status::service_unavailable, PlainText,
                                   "unavailable: the database did not answer within " + std::to_string(HealthDeadline.count()) +
                                       " ms\n");
    Response.set(http::field::retry_after, "1");
    return Secured(std::move(Response));
  }
  // A batch that could not be stored in its time is a store that cannot take writes now, until a
  // write goes through again.
  if (Route && Route->Use == TRouteUse::Write)
    NoteWrite("a batch was not stored within " + std::to_string(Settings.WriteDeadline.count()) + " ms");
  return Secured(Unavailable(Head, Route, "the database did not answer in time"));
}

THttpResponse TLinkService::Handle(const THttpRequest& Request, const boost::asio::ip::address& Client) {
  return Answered(Request, Client, true);
}

THttpResponse TLinkService::HandleOnLoop(const THttpRequest& Request, const boost::asio::ip::address& Client) {
  return Answered(Request, Client, false);
}

std::string TLinkService::WriteTrouble() {
  std::lock_guard Lock(TroubleMutex);
  if (std::chrono::steady_clock::now() - WriteTroubleAt > WriteTroubleKept) return {};
  return LastWriteTrouble;
}

void TLinkService::NoteWrite(const std::string& Trouble) {
  std::lock_guard Lock(TroubleMutex);
  LastWriteTrouble = Trouble;
  WriteTroubleAt = std::chrono::steady_clock::now();
}

THttpResponse TLinkService::Answered(const THttpRequest& Request, const boost::asio::ip::address& Client, bool MayWait) {
  const auto Start = std::chrono::steady_clock::now();
  TRouteName Name = TRouteName::Other;
  const TRoute* Route = nullptr;
  THttpResponse Response = [&] {
    try {
      TJudgement Judgement = Judge(Request, Client, MayWait);
      Route = Judgement.Route;
      Name = Route ? Route->Name : TRouteName::NotFound;
      if (Judgement.Refusal) return std::move(*Judgement.Refusal);
      if (Judgement.NeedsStore) return Unavailable(Request, Route, "the request was not judged");
      Judgement.Asker.MayWait = MayWait;
      if (Route->Use != TRouteUse::Write)
        return (this->*Route->Answer)(Request, TTarget(Request.target()), Judgement.Asker);
      ++BatchesBegun;
      struct TEnded {
        std::atomic<uint64_t>& Count;
        ~TEnded() { ++Count; }
      } Ended{BatchesEnded};
      THttpResponse Created = (this->*Route->Answer)(Request, TTarget(Request.target()), Judgement.Asker);
      if (Created.result() == http::status::ok) NoteWrite({});
      return Created;
    } catch (const ELinkStoreError& Error) {
      // The database is away, stalls, is full or refuses writes: nothing of the request was
      // answered, and the same request may succeed later.
      Counters.CountStoreError();
      TLogLine() << "shortlink-service: " << Request.method_string() << " failed: " << Error.what();
      if (Route && Route->Use == TRouteUse::Write) NoteWrite(Error.what());
      if (!Route) Route = RouteOf(TTarget(Request.target()), Request.method());
      return Unavailable(Request, Route, "the database cannot take the request now");
    } catch (const std::exception& Error) {
      TLogLine() << "shortlink-service: " << Request.method_string() << " failed: " << Error.what();
      return Reply(Request, http::status::internal_server_error, PlainText, "服务器内部错误，请稍后再试\n");
    }
  }();
  if (Name == TRouteName::Redirect) Counters.TimeRedirect(std::chrono::steady_clock::now() - Start);
  Counters.CountRequest(Name, Response.result_int());
  return Secured(std::move(Response));
}

std::optional<THttpResponse> TLinkService::RefuseOverLimit(const THttpRequest& Request, const TAsker& Asker, size_t Count,
                                                          bool Json) {
  // A key has buckets of its own, wherever its holder asks from.
  const auto Take = [&](TRateLimiter& Limiter, double Tokens) {
    return Asker.KeyName ? Limiter.TryTake(std::string_view(*Asker.KeyName), Tokens) : Limiter.TryTake(Asker.Client, Tokens);
  };
  // When to come back: the time the bucket takes to regain what was asked for (a minute at most).
  const auto TooMany = [&](double PerMinute, double Tokens, std::string_view Message, std::string_view Text) {
    THttpResponse Response = Refused(Request, http::status::too_many_requests, Json, "rate-limited", Message, Text);
    const double Seconds = std::clamp(std::ceil(60.0 * Tokens / PerMinute), 1.0, 60.0);
    Response.set(http::field::retry_after, std::to_string(static_cast<int>(Seconds)));
    return Response;
  };
  if (!Take(CreationLimiter, 1))
    return TooMany(Settings.CreationsPerMinute, 1, "too many requests", "请求太频繁，请稍后再试\n");
  if (!Take(AddressLimiter, static_cast<double>(Count)))
    return TooMany(Settings.AddressesPerMinute, static_cast<double>(Count), "too many addresses", "提交的网址太多，请稍后再试\n");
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
  if (std::optional<THttpResponse> Refusal = RefuseOverLimit(Request, Asker, Lines.size(), false))
    return std::move(*Refusal);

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
      } else if (Link.MayExpire && HasEnded(Link.Code)) {  // and its ended one
        Body += ExpiredPrefix;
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
  if (std::optional<THttpResponse> Refusal = RefuseOverLimit(Request, Asker, Requested.size(), true))
    return std::move(*Refusal);
  TAddressAcceptance Acceptable(Hosts);
  const TJsonCreation How{[&](std::string_view Address) { return Acceptable(Address); },
                          [&](std::span<const std::string_view> Addresses) { return StoreInTurn(Addresses); },
                          Settings.PublicUrl, Clock.Now(), [this](const std::string& Code) { return HasEnded(Code); }};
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

bool TLinkService::HasEnded(std::string_view Code) {
  const std::optional<TStoredLink> Link = Store.Find(Code);
  return Link && LinkExpired(*Link, Link->Visits + Visits.Pending(Code), Clock.Now());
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
  // InsertOrGetLinks calls back into Turns from inside the running turn, so Turns has to live
  // until Run returns. With slices of 10,000, a batch of 25,000 has parts of 10,000, 10,000 and
  // 5,000; the max above keeps a setting of 0 from making empty parts.
  return WriteTurns.Run([&] { return Store.InsertOrGetLinks(Addresses, NewLinkCode, &Turns); });
}

THttpResponse TLinkService::Count(const THttpRequest& Request, const TTarget&, const TAsker&) {
  return Reply(Request, http::status::ok, PlainText, std::to_string(Store.CountLinks()));
}

THttpResponse TLinkService::Home(const THttpRequest& Request, const TTarget&, const TAsker&) {
  // Asks the store on each view, so the home page fails with the store.
  return Reply(Request, http::status::ok, HtmlText, HomePage(Store.CountLinks()));
}

THttpResponse TLinkService::HomeScript(const THttpRequest& Request, const TTarget&, const TAsker&) {
  return Reply(Request, http::status::ok, ScriptText, std::string(HomePageScript));
}

THttpResponse TLinkService::Version(const THttpRequest& Request, const TTarget&, const TAsker&) {
  return Reply(Request, http::status::ok, HtmlText, VersionPage(Settings.ClientVersion));
}

THttpResponse TLinkService::Redirect(const THttpRequest& Request, const TTarget& Target, const TAsker& Asker) {
  const std::string_view Code = Target.Code(false);
  // Admitted to the loop because it was held; should it have left memory since, the client comes back.
  const std::shared_ptr<const TStoredLink> Link = Asker.MayWait ? Links.Find(Code) : Links.Held(Code);
  if (!Link && !Asker.MayWait) return Unavailable(Request, nullptr, "");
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
      return WrongKey(Request, false);
    }
    if (!Key) return Reply(Request, http::status::forbidden, PlainText, "此地址不能查看服务状态\n");
  }
  if (Target.Path == "/metrics") return Reply(Request, http::status::ok, "text/plain; version=0.0.4; charset=utf-8", Counters.Text());
  // Healthy: the store answers, within the deadline (else Overdue answers), and takes writes.
  std::string Trouble;
  try {
    Store.Ping();
    if (const std::string Writes = WriteTrouble(); !Writes.empty()) Trouble = "writes fail: " + Writes;
  } catch (const ELinkStoreError& Error) {
    Counters.CountStoreError();
    Trouble = Error.what();
  }
  if (Trouble.empty()) return Reply(Request, http::status::ok, PlainText, "ok\n");
  TLogLine() << "shortlink-service: health check failed: " << Trouble;
  THttpResponse Response = Reply(Request, http::status::service_unavailable, PlainText, "unavailable: " + Trouble + "\n");
  Response.set(http::field::retry_after, "1");
  return Response;
}
