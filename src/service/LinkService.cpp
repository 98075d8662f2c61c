#include "service/LinkService.h"

#include <iostream>

#include "service/BatchRequest.h"
#include "service/HomePageScript.h"  // generated from pages/home.js: constexpr HomePageScript
#include "service/LinkCodes.h"
#include "service/Pages.h"

namespace {

constexpr std::string_view RejectedPrefix = "无效网址: ";
constexpr std::string_view DisabledPrefix = "已停用: ";
constexpr std::string_view PlainText = "text/plain; charset=utf-8";
constexpr std::string_view HtmlText = "text/html; charset=utf-8";
constexpr std::string_view ScriptText = "text/javascript; charset=utf-8";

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

bool IsRead(http::verb Method) { return Method == http::verb::get || Method == http::verb::head; }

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
    const std::string_view Name = Path.substr(1);
    if (!Plus) return IsLinkCode(Name) ? Name : std::string_view();
    if (Name.size() != LinkCodeLength + 1 || Name.back() != '+') return {};
    return IsLinkCode(Name.substr(0, LinkCodeLength)) ? Name.substr(0, LinkCodeLength) : std::string_view();
  }
};

// What a route is used for decides its method and who may use it.
enum class TRouteUse {
  Read,   // GET and HEAD, by anyone
  Write,  // POST, by clients in the creation ranges, from no other site's page
};

struct TLinkService::TRoute {
  bool (*Matches)(const TTarget& Target);
  TRouteUse Use;
  THttpResponse (TLinkService::*Answer)(const THttpRequest&, const TTarget&, const boost::asio::ip::address&);
  std::string_view WrongMethod;  // the 405 text
};

constexpr std::string_view OtherMethod = "不支持的请求方法\n";

const TLinkService::TRoute TLinkService::Routes[] = {
    {[](const TTarget& T) { return T.IsApi("addall"); }, TRouteUse::Write, &TLinkService::CreateLinks, "请用 POST 提交\n"},
    {[](const TTarget& T) { return T.IsApi("count"); }, TRouteUse::Read, &TLinkService::Count, OtherMethod},
    {[](const TTarget& T) { return T.Path == "/"; }, TRouteUse::Read, &TLinkService::Home, OtherMethod},
    {[](const TTarget& T) { return T.Path == "/home.js"; }, TRouteUse::Read, &TLinkService::HomeScript, OtherMethod},
    {[](const TTarget& T) { return T.Path == "/tj.html"; }, TRouteUse::Read, &TLinkService::Version, OtherMethod},
    {[](const TTarget& T) { return !T.Code(false).empty(); }, TRouteUse::Read, &TLinkService::Redirect, OtherMethod},
    {[](const TTarget& T) { return !T.Code(true).empty(); }, TRouteUse::Read, &TLinkService::Info, OtherMethod},
};

TLinkService::TLinkService(TLinkStore& AStore, TVisitCounter& AVisits, TServiceSettings ASettings)
    : Store(AStore),
      Visits(AVisits),
      Settings(std::move(ASettings)),
      Links(Store, Settings.CachedLinks),
      Hosts(Settings.PublicUrl, Settings.Listen, Settings.ExtraHosts),
      CreationLimiter(Settings.CreationsPerMinute),
      AddressLimiter(Settings.AddressesPerMinute) {}

std::pair<const TLinkService::TRoute*, std::optional<THttpResponse>> TLinkService::Judge(
    const THttpRequestHead& Head, const boost::asio::ip::address& Client) {
  const std::string_view Host = Head[http::field::host];
  if (!Hosts.IsOwnHostHeader(Host))
    return {nullptr, Reply(Head, http::status::misdirected_request, PlainText, "这个服务不接受此主机名的请求\n")};
  const TTarget Target(Head.target());
  const TRoute* Route = nullptr;
  for (const TRoute& Candidate : Routes)
    if (Candidate.Matches(Target)) {
      Route = &Candidate;
      break;
    }
  if (!Route) {
    if (!IsRead(Head.method())) return {nullptr, Reply(Head, http::status::method_not_allowed, PlainText, std::string(OtherMethod))};
    return {nullptr, Reply(Head, http::status::not_found, HtmlText, NotFoundPage())};
  }
  const bool Write = Route->Use == TRouteUse::Write;
  if (Write ? Head.method() != http::verb::post : !IsRead(Head.method())) {
    THttpResponse Refusal = Reply(Head, http::status::method_not_allowed, PlainText, std::string(Route->WrongMethod));
    Refusal.set(http::field::allow, Write ? "POST" : "GET, HEAD");
    return {Route, std::move(Refusal)};
  }
  if (!Write) return {Route, std::nullopt};
  if (!Settings.CreateFrom.Contains(Client))
    return {Route, Reply(Head, http::status::forbidden, PlainText, "此地址不能生成短网址\n")};
  // A browser names the page that sends a request; a page of another site must not create links
  // through a visitor's browser. Clients that name no page (the window, scripts) go on.
  const std::string_view Origin = Head[http::field::origin];
  const std::string_view Page = Origin.empty() ? std::string_view(Head[http::field::referer]) : Origin;
  if (!Page.empty() && !Hosts.IsOwnOrigin(Page, Host))
    return {Route, Reply(Head, http::status::forbidden, PlainText, "不接受其他网站页面提交的请求\n")};
  return {Route, std::nullopt};
}

TAdmission TLinkService::Admit(const THttpRequestHead& Head, const boost::asio::ip::address& Client) {
  auto [Route, Refusal] = Judge(Head, Client);
  if (Refusal) return {Secured(std::move(*Refusal))};
  const bool Write = Route->Use == TRouteUse::Write;
  return {std::nullopt, Write ? Settings.MaxBatchBodyBytes : 0, Write};
}

THttpResponse TLinkService::Handle(const THttpRequest& Request, const boost::asio::ip::address& Client) {
  try {
    auto [Route, Refusal] = Judge(Request, Client);
    if (Refusal) return Secured(std::move(*Refusal));
    return Secured((this->*Route->Answer)(Request, TTarget(Request.target()), Client));
  } catch (const ELinkStoreUnavailable& Error) {
    // The database is away for a moment (the store reconnects by itself): worth trying again.
    std::cerr << "shortlink-service: " << Request.method_string() << " failed: " << Error.what() << "\n";
    THttpResponse Response = Reply(Request, http::status::service_unavailable, PlainText, "服务暂时不可用，请稍后再试\n");
    Response.set(http::field::retry_after, "1");
    return Secured(std::move(Response));
  } catch (const std::exception& Error) {
    std::cerr << "shortlink-service: " << Request.method_string() << " failed: " << Error.what() << "\n";
    return Secured(Reply(Request, http::status::internal_server_error, PlainText, "服务器内部错误，请稍后再试\n"));
  }
}

THttpResponse TLinkService::CreateLinks(const THttpRequest& Request, const TTarget&, const boost::asio::ip::address& Client) {
  if (!CreationLimiter.TryTake(Client))
    return Reply(Request, http::status::too_many_requests, PlainText, "请求太频繁，请稍后再试\n");
  std::string FormError;
  const std::optional<std::string> Value = FormField(Request.body(), "multiurl", &FormError);
  if (!Value)
    return Reply(Request, http::status::bad_request, PlainText,
                 "请求格式错误: " + (FormError.empty() ? std::string("需要 multiurl 字段") : FormError) + "\n");
  const std::vector<std::string_view> Lines = BatchLines(*Value);
  if (Lines.size() > Settings.MaxBatchLines)
    return Reply(Request, http::status::payload_too_large, PlainText,
                 "一次最多 " + std::to_string(Settings.MaxBatchLines) + " 个网址\n");
  if (!AddressLimiter.TryTake(Client, static_cast<double>(Lines.size())))
    return Reply(Request, http::status::too_many_requests, PlainText, "提交的网址太多，请稍后再试\n");

  std::vector<std::string_view> Accepted;
  Accepted.reserve(Lines.size());
  for (const std::string_view Line : Lines)
    if (IsAcceptableAddress(Line, Hosts)) Accepted.push_back(Line);
  const std::vector<TBatchLink> Stored = StoreInSlices(Accepted);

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

std::vector<TBatchLink> TLinkService::StoreInSlices(const std::vector<std::string_view>& Addresses) {
  const size_t Slice = std::max<size_t>(1, Settings.WriteSliceAddresses);
  if (Addresses.size() <= Slice) return WriteTurns.Run([&] { return Store.InsertOrGetLinks(Addresses, NewLinkCode); });
  // Each slice is a batch of its own: a failure leaves the slices before it stored, and the client
  // that tries again gets their codes back.
  std::vector<TBatchLink> Stored;
  Stored.reserve(Addresses.size());
  for (size_t Start = 0; Start < Addresses.size(); Start += Slice) {
    const std::span<const std::string_view> Part(Addresses.data() + Start, std::min(Slice, Addresses.size() - Start));
    std::vector<TBatchLink> PartLinks = WriteTurns.Run([&] { return Store.InsertOrGetLinks(Part, NewLinkCode); });
    std::move(PartLinks.begin(), PartLinks.end(), std::back_inserter(Stored));
  }
  return Stored;
}

THttpResponse TLinkService::Count(const THttpRequest& Request, const TTarget&, const boost::asio::ip::address&) {
  return Reply(Request, http::status::ok, PlainText, std::to_string(Store.CountLinks()));
}

THttpResponse TLinkService::Home(const THttpRequest& Request, const TTarget&, const boost::asio::ip::address&) {
  return Reply(Request, http::status::ok, HtmlText, HomePage(Store.CountLinks()));
}

THttpResponse TLinkService::HomeScript(const THttpRequest& Request, const TTarget&, const boost::asio::ip::address&) {
  return Reply(Request, http::status::ok, ScriptText, std::string(HomePageScript));
}

THttpResponse TLinkService::Version(const THttpRequest& Request, const TTarget&, const boost::asio::ip::address&) {
  return Reply(Request, http::status::ok, HtmlText, VersionPage(Settings.ClientVersion));
}

THttpResponse TLinkService::Redirect(const THttpRequest& Request, const TTarget& Target, const boost::asio::ip::address&) {
  const std::string_view Code = Target.Code(false);
  const std::shared_ptr<const TStoredLink> Link = Links.Find(Code);
  if (!Link) return Reply(Request, http::status::not_found, HtmlText, NotFoundPage());
  if (Link->Disabled()) return Reply(Request, http::status::gone, HtmlText, DisabledPage(Link->DisabledReason));
  if (Request.method() == http::verb::get) Visits.Add(Code);
  THttpResponse Response{Settings.RedirectStatus, Request.version()};
  Response.set(http::field::location, LocationValue(Link->Address));
  return Response;
}

THttpResponse TLinkService::Info(const THttpRequest& Request, const TTarget& Target, const boost::asio::ip::address&) {
  const std::string_view Code = Target.Code(true);
  const std::optional<TStoredLink> Link = Store.Find(Code);
  if (!Link) return Reply(Request, http::status::not_found, HtmlText, NotFoundPage());
  return Reply(Request, http::status::ok, HtmlText,
               InfoPage(*Link, Settings.PublicUrl + "/" + std::string(Code), Link->Visits + Visits.Pending(Code)));
}
