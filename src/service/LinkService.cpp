#include "service/LinkService.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "service/ApiKeys.h"
#include "service/BatchRequest.h"
#include "service/JsonApi.h"
#include "service/LinkCodes.h"
#include "service/LinkViews.h"
#include "service/OpenApiJson.h"  // generated from pages/openapi.json: constexpr OpenApiJson
#include "service/Pages.h"
#include "service/QrCodes.h"

namespace {

constexpr std::string_view RejectedPrefix = "无效网址: ";
constexpr std::string_view DisabledPrefix = "已停用: ";
constexpr std::string_view PlainText = "text/plain; charset=utf-8";
constexpr std::string_view HtmlText = "text/html; charset=utf-8";
constexpr std::string_view JsonType = "application/json";
constexpr std::string_view ApiLinksPath = "/api/v1/links";

// An Authorization header whose key is not (or no longer) known.
struct EWrongKey {};

THttpResponse Reply(const THttpRequest& Request, http::status Status, std::string_view Type, std::string Body) {
  THttpResponse Response{Status, Request.version()};
  Response.set(http::field::content_type, Type);
  Response.body() = std::move(Body);
  return Response;
}

// The request target split into its path and its query (without '?').
struct TTarget {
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
};

bool IsRead(const THttpRequest& Request) {
  return Request.method() == http::verb::get || Request.method() == http::verb::head;
}

// A random code or a chosen name.
bool IsLinkPath(std::string_view Name) { return IsLinkCode(Name) || IsChosenName(Name); }

}  // namespace

TLinkService::TLinkService(TLinkStore& AStore, TVisitCounter& AVisits, TServiceSettings ASettings)
    : Store(AStore),
      Visits(AVisits),
      Settings(std::move(ASettings)),
      Links(Store, Settings.CachedLinks),
      ServiceAuthority(AuthorityOf(Settings.PublicUrl)),
      CreationLimiter(Settings.CreationsPerMinute) {}

bool TLinkService::NeedsWorker(const THttpRequest& Request) const {
  return Request.method() == http::verb::post;
}

THttpResponse TLinkService::Handle(const THttpRequest& Request, const boost::asio::ip::address& Client) {
  const auto Start = std::chrono::steady_clock::now();
  TRouteName Name = TRouteName::Other;
  THttpResponse Response = [&] {
    try {
      return Route(Request, Client, Name);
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
  return Response;
}

THttpResponse TLinkService::Route(const THttpRequest& Request, const boost::asio::ip::address& Client,
                                  TRouteName& Name) {
  const TTarget Target(Request.target());
  if (Target.Path == ApiLinksPath) {
    Name = TRouteName::JsonCreate;
    if (Request.method() != http::verb::post)
      return Reply(Request, http::status::method_not_allowed, JsonType, JsonError("method", "POST only"));
    return CreateJsonLinks(Request, Client);
  }
  if (Target.Path == "/index.php") {
    if (Target.IsApi("addall")) {
      Name = TRouteName::BulkCreate;
      if (Request.method() != http::verb::post)
        return Reply(Request, http::status::method_not_allowed, PlainText, "请用 POST 提交\n");
      return CreateLinks(Request, Client);
    }
    if (Target.IsApi("count") && IsRead(Request)) {
      Name = TRouteName::Count;
      return Reply(Request, http::status::ok, PlainText, std::to_string(Store.CountLinks()));
    }
  }
  if (!IsRead(Request)) return Reply(Request, http::status::method_not_allowed, PlainText, "不支持的请求方法\n");
  if (Target.Path == "/") {
    Name = TRouteName::Home;
    return Reply(Request, http::status::ok, HtmlText, HomePage(Store.CountLinks()));
  }
  if (Target.Path == "/tj.html") {
    Name = TRouteName::Version;
    return Reply(Request, http::status::ok, HtmlText, VersionPage(Settings.ClientVersion));
  }
  if (Target.Path == "/api/v1/openapi.json") {
    Name = TRouteName::OpenApi;
    return Reply(Request, http::status::ok, JsonType, std::string(OpenApiJson));
  }
  if (Target.Path == "/healthz" || Target.Path == "/metrics") {
    Name = Target.Path == "/metrics" ? TRouteName::Metrics : TRouteName::Health;
    return Monitoring(Request, Client, Name == TRouteName::Metrics);
  }
  if (Target.Path.starts_with(ApiLinksPath) && Target.Path.substr(ApiLinksPath.size()).starts_with('/')) {
    Name = TRouteName::JsonLink;
    return ShowJsonLink(Request, Target.Path.substr(ApiLinksPath.size() + 1));
  }
  const std::string_view Code = Target.Path.substr(1);
  if (IsLinkPath(Code)) {
    Name = TRouteName::Redirect;
    return Redirect(Request, Code);
  }
  for (const bool Png : {false, true}) {
    const std::string_view Picture = Png ? "/qr.png" : "/qr.svg";
    if (Code.ends_with(Picture) && IsLinkPath(Code.substr(0, Code.size() - Picture.size()))) {
      Name = TRouteName::QrCode;
      return QrCode(Request, Code.substr(0, Code.size() - Picture.size()), Target.Query, Png);
    }
  }
  if (Code.ends_with('+') && IsLinkPath(Code.substr(0, Code.size() - 1))) {
    Name = TRouteName::Info;
    return Info(Request, Code.substr(0, Code.size() - 1));
  }
  Name = TRouteName::NotFound;
  return Reply(Request, http::status::not_found, HtmlText, NotFoundPage());
}

std::optional<std::string> TLinkService::KeyOf(const THttpRequest& Request) {
  const auto Found = Request.find(http::field::authorization);
  if (Found == Request.end()) return std::nullopt;
  const std::optional<std::string_view> Key = BearerToken(Found->value());
  if (!Key) throw EWrongKey();
  std::optional<std::string> Name = Store.ApiKeyName(ApiKeyDigest(*Key));
  if (!Name) throw EWrongKey();
  return Name;
}

std::optional<THttpResponse> TLinkService::RefuseCreator(const THttpRequest& Request,
                                                         const boost::asio::ip::address& Client) {
  std::optional<std::string> Key;
  try {
    Key = KeyOf(Request);
  } catch (const EWrongKey&) {
    // Neither the key nor that it was wrong goes to the log: a log is no place for secrets.
    THttpResponse Refusal = Reply(Request, http::status::unauthorized, PlainText, "API 密钥无效\n");
    Refusal.set(http::field::www_authenticate, "Bearer");
    return Refusal;
  }
  if (!Key && !Settings.CreateFrom.Contains(Client))
    return Reply(Request, http::status::forbidden, PlainText, "此地址不能生成短网址\n");
  if (Key ? !CreationLimiter.TryTake(std::string_view(*Key)) : !CreationLimiter.TryTake(Client))
    return Reply(Request, http::status::too_many_requests, PlainText, "请求太频繁，请稍后再试\n");
  return std::nullopt;
}

THttpResponse TLinkService::CreateLinks(const THttpRequest& Request, const boost::asio::ip::address& Client) {
  if (std::optional<THttpResponse> Refusal = RefuseCreator(Request, Client)) return std::move(*Refusal);
  const std::optional<std::string> Value = FormField(Request.body(), "multiurl");
  if (!Value) return Reply(Request, http::status::bad_request, PlainText, "请求格式错误: 需要 multiurl 字段\n");
  const std::vector<std::string_view> Lines = BatchLines(*Value);
  if (Lines.size() > Settings.MaxBatchLines)
    return Reply(Request, http::status::payload_too_large, PlainText,
                 "一次最多 " + std::to_string(Settings.MaxBatchLines) + " 个网址\n");

  std::vector<std::string_view> Accepted;
  Accepted.reserve(Lines.size());
  for (const std::string_view Line : Lines)
    if (IsAcceptableAddress(Line, ServiceAuthority)) Accepted.push_back(Line);
  const std::vector<TBatchLink> Links = Store.InsertOrGetLinks(Accepted, NewLinkCode);
  Counters.CountCreated(static_cast<uint64_t>(std::count_if(Links.begin(), Links.end(), [](const TBatchLink& Link) { return Link.Created; })));

  std::string Body;
  Body.reserve(Lines.size() * (Settings.PublicUrl.size() + LinkCodeLength + 4));
  size_t Next = 0;
  for (const std::string_view Line : Lines) {
    if (!Body.empty()) Body += "\r\n";
    // Accepted holds views into the same lines, in the same order.
    if (Next < Accepted.size() && Accepted[Next].data() == Line.data()) {
      const TBatchLink& Link = Links[Next++];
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

THttpResponse TLinkService::Redirect(const THttpRequest& Request, std::string_view Code) {
  const std::shared_ptr<const TStoredLink> Link = Links.Find(Code);
  if (!Link) return Reply(Request, http::status::not_found, HtmlText, NotFoundPage());
  if (Link->Disabled()) return Reply(Request, http::status::gone, HtmlText, DisabledPage(Link->DisabledReason));
  if (Request.method() == http::verb::get) {
    Visits.Add(Code);
    Counters.CountVisit();
  }
  THttpResponse Response{Settings.RedirectStatus, Request.version()};
  Response.set(http::field::location, LocationValue(Link->Address));
  return Response;
}

THttpResponse TLinkService::Info(const THttpRequest& Request, std::string_view Code) {
  const std::optional<TStoredLink> Link = Store.Find(Code);
  if (!Link) return Reply(Request, http::status::not_found, HtmlText, NotFoundPage());
  return Reply(Request, http::status::ok, HtmlText,
               InfoPage(*Link, Settings.PublicUrl + "/" + std::string(Code), Link->Visits + Visits.Pending(Code)));
}

THttpResponse TLinkService::CreateJsonLinks(const THttpRequest& Request, const boost::asio::ip::address& Client) {
  if (std::optional<THttpResponse> Refusal = RefuseCreator(Request, Client)) return std::move(*Refusal);
  std::vector<TJsonLinkRequest> Links;
  try {
    Links = ParseJsonLinkRequests(Request.body());
  } catch (const EJsonRequestError& Error) {
    return Reply(Request, http::status::bad_request, JsonType, JsonError("bad-request", Error.what()));
  }
  if (Links.size() > Settings.MaxBatchLines)
    return Reply(Request, http::status::payload_too_large, JsonType,
                 JsonError("too-many", "at most " + std::to_string(Settings.MaxBatchLines) + " links at once"));
  const TJsonCreation How{
      [&](std::string_view Address) { return IsAcceptableAddress(Address, ServiceAuthority); },
      [&](std::span<const std::string_view> Addresses) { return Store.InsertOrGetLinks(Addresses, NewLinkCode); },
      Settings.PublicUrl};
  TJsonCreated Created = ::CreateJsonLinks(Store, Links, How);
  Counters.CountCreated(Created.Created);
  return Reply(Request, http::status::ok, JsonType, std::move(Created.Body));
}

THttpResponse TLinkService::ShowJsonLink(const THttpRequest& Request, std::string_view Code) {
  const std::optional<TStoredLink> Link = IsLinkPath(Code) ? Store.Find(Code) : std::nullopt;
  if (!Link) return Reply(Request, http::status::not_found, JsonType, JsonError("not-found", "no such link"));
  nlohmann::json Json = LinkJson(*Link, Link->Visits + Visits.Pending(Code));
  Json["short"] = Settings.PublicUrl + "/" + std::string(Code);
  return Reply(Request, http::status::ok, JsonType, JsonText(Json));
}

THttpResponse TLinkService::QrCode(const THttpRequest& Request, std::string_view Code, std::string_view Query, bool Png) {
  const std::optional<int> Pixels = QrPixelsOf(FormField(Query, "size"));
  if (!Pixels)
    return Reply(Request, http::status::bad_request, PlainText,
                 "size 须为 " + std::to_string(MinQrPixels) + " 到 " + std::to_string(MaxQrPixels) + " 的像素数\n");
  const std::optional<TStoredLink> Link = Store.Find(Code);
  if (!Link) return Reply(Request, http::status::not_found, HtmlText, NotFoundPage());
  if (Link->Disabled()) return Reply(Request, http::status::gone, HtmlText, DisabledPage(Link->DisabledReason));
  const std::string ShortLink = Settings.PublicUrl + "/" + std::string(Code);
  THttpResponse Response = Png ? Reply(Request, http::status::ok, "image/png", QrPng(ShortLink, *Pixels))
                               : Reply(Request, http::status::ok, "image/svg+xml", QrSvg(ShortLink, *Pixels));
  Response.set(http::field::cache_control, "public, max-age=86400");
  return Response;
}

THttpResponse TLinkService::Monitoring(const THttpRequest& Request, const boost::asio::ip::address& Client, bool Metrics) {
  if (!Settings.OpenMonitoring && !Settings.CreateFrom.Contains(Client)) {
    std::optional<std::string> Key;
    try {
      Key = KeyOf(Request);
    } catch (const EWrongKey&) {
      THttpResponse Refusal = Reply(Request, http::status::unauthorized, PlainText, "API 密钥无效\n");
      Refusal.set(http::field::www_authenticate, "Bearer");
      return Refusal;
    }
    if (!Key) return Reply(Request, http::status::forbidden, PlainText, "此地址不能查看服务状态\n");
  }
  if (Metrics) return Reply(Request, http::status::ok, "text/plain; version=0.0.4; charset=utf-8", Counters.Text());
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
