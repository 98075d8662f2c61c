#include "service/LinkService.h"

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
  try {
    return Route(Request, Client);
  } catch (const ELinkStoreUnavailable& Error) {
    // The database is away for a moment (the store reconnects by itself): worth trying again.
    std::cerr << "shortlink-service: " << Request.method_string() << " failed: " << Error.what() << "\n";
    THttpResponse Response = Reply(Request, http::status::service_unavailable, PlainText, "服务暂时不可用，请稍后再试\n");
    Response.set(http::field::retry_after, "1");
    return Response;
  } catch (const std::exception& Error) {
    std::cerr << "shortlink-service: " << Request.method_string() << " failed: " << Error.what() << "\n";
    return Reply(Request, http::status::internal_server_error, PlainText, "服务器内部错误，请稍后再试\n");
  }
}

THttpResponse TLinkService::Route(const THttpRequest& Request, const boost::asio::ip::address& Client) {
  const TTarget Target(Request.target());
  if (Target.Path == ApiLinksPath) {
    if (Request.method() != http::verb::post)
      return Reply(Request, http::status::method_not_allowed, JsonType, JsonError("method", "POST only"));
    return CreateJsonLinks(Request, Client);
  }
  if (Target.Path == "/index.php") {
    if (Target.IsApi("addall")) {
      if (Request.method() != http::verb::post)
        return Reply(Request, http::status::method_not_allowed, PlainText, "请用 POST 提交\n");
      return CreateLinks(Request, Client);
    }
    if (Target.IsApi("count") && IsRead(Request))
      return Reply(Request, http::status::ok, PlainText, std::to_string(Store.CountLinks()));
  }
  if (!IsRead(Request)) return Reply(Request, http::status::method_not_allowed, PlainText, "不支持的请求方法\n");
  if (Target.Path == "/") return Reply(Request, http::status::ok, HtmlText, HomePage(Store.CountLinks()));
  if (Target.Path == "/tj.html") return Reply(Request, http::status::ok, HtmlText, VersionPage(Settings.ClientVersion));
  if (Target.Path == "/api/v1/openapi.json") return Reply(Request, http::status::ok, JsonType, std::string(OpenApiJson));
  if (Target.Path.starts_with(ApiLinksPath) && Target.Path.substr(ApiLinksPath.size()).starts_with('/'))
    return ShowJsonLink(Request, Target.Path.substr(ApiLinksPath.size() + 1));
  const std::string_view Name = Target.Path.substr(1);
  if (IsLinkPath(Name)) return Redirect(Request, Name);
  for (const bool Png : {false, true}) {
    const std::string_view Picture = Png ? "/qr.png" : "/qr.svg";
    if (Name.ends_with(Picture) && IsLinkPath(Name.substr(0, Name.size() - Picture.size())))
      return QrCode(Request, Name.substr(0, Name.size() - Picture.size()), Target.Query, Png);
  }
  if (Name.ends_with('+') && IsLinkPath(Name.substr(0, Name.size() - 1)))
    return Info(Request, Name.substr(0, Name.size() - 1));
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
  if (Request.method() == http::verb::get) Visits.Add(Code);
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
  return Reply(Request, http::status::ok, JsonType, ::CreateJsonLinks(Store, Links, How).Body);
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
