#include "web/http/RequestObject.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "web/http/CookieShare.h"
#include "web/http/HttpError.h"
#include "web/http/IdHTTPStandins.h"
#include "web/http/Inflater.h"
#include "web/http/TlsRules.h"
#include "web/http/Transfer.h"

namespace {

constexpr const char* RequestObjectAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:36.0) Gecko/20100101 Firefox/36.0";
constexpr const char* FormContentType = "application/x-www-form-urlencoded";
constexpr const char* RequestObjectAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
// Relocations followed in one exchange; the relocation reply after them ends it as its final reply.
constexpr int RelocationsFollowed = 14;
// The idle hook runs at least this often (ms) while a download waits.
constexpr int IdleHookIntervalMs = 25;

bool RequestObjectStatusSucceeds(long Status) { return Status >= 200 && Status <= 299; }
// Every final reply is the page, an error status's too (TRequestObjectCall::AnyStatus).
bool AnyStatusSucceeds(long Status) { return Status > 0; }

// The request headers of one hop, in the order they go out. "Host:" with no value keeps libcurl from
// writing its own Host line right after the request line, so the one given here goes out in its place
// in the list. libcurl's cookie engine writes its one "Cookie" line (the store's cookies, then the
// caller's text) right after the request line, before the list.
std::vector<std::string> RequestHeaders(const TRequestObjectCall& Call, bool Post, const TUrlParts& Parts) {
  std::vector<std::string> Lines{"Host:"};
  if (Post) Lines.push_back("Content-Length: " + std::to_string(Call.Body.size()));
  Lines.push_back("Connection: keep-alive");
  if (Call.RequestedWith) Lines.push_back("X-Requested-With: XMLHttpRequest");
  // A POST that a relocation turned into a GET keeps the type it was given.
  std::string ContentType = HeaderSafe(Call.ContentType);
  if (Call.Post && ContentType.empty()) ContentType = FormContentType;
  if (!ContentType.empty()) Lines.push_back("Content-Type: " + ContentType);
  Lines.push_back("Host: " + HostHeaderValue(Parts, false));
  Lines.push_back(std::string("Accept: ") + RequestObjectAccept);
  Lines.push_back(Call.Compressor != nullptr ? "Accept-Encoding: deflate, gzip, identity"
                                             : "Accept-Encoding: identity");
  const std::string Referer = HeaderSafe(Call.Referer);
  if (!Referer.empty()) Lines.push_back("Referer: " + Referer);
  const std::string Agent = HeaderSafe(Call.UserAgent);
  Lines.push_back("User-Agent: " + (Agent.empty() ? std::string(RequestObjectAgent) : Agent));
  Lines.push_back("Expect:");  // never "Expect: 100-continue"
  AddHeaderLines(Lines, Call.ExtraHeaders);
  return Lines;
}

// The request-object side of the exchange: headers per hop, the body into the caller's stream
// (through the decompressor when one is given and the reply is compressed), the idle hook.
class TRequestObjectParty : public TExchangeParty {
public:
  TRequestObjectParty(const TRequestObjectCall& ACall, TStream& ATarget, TRequestObjectReply& AReply)
      : Call(ACall), Target(ATarget), Reply(AReply), Start(ATarget.Position()) {
    Reply = TRequestObjectReply();
    Reply.Location = Call.Url;
  }

  void BeginHop(TCurlHolder& Curl, const TUrlParts& Parts, bool Post) override {
    Curl.SetHeaders(RequestHeaders(Call, Post, Parts));
    Inflater.reset();
    Written = 0;
  }

  void BodyBegins(const TReplyHead& Head) override {
    const std::string Encoding = Head.Header("Content-Encoding");
    if (Call.Compressor != nullptr && TIdCompressorZLib::Handles(Encoding))
      Inflater = std::make_unique<TInflater>(Encoding);
  }

  void WriteBody(const char* Data, size_t Size) override {
    if (Inflater)
      Inflater->Feed(std::string_view(Data, Size), WritePlain);
    else
      WritePlain(std::string_view(Data, Size));
  }

  void HopEnded(TReplyHead& Head) override { Reply.Head = std::move(Head); }

  void RelocationFollowed(const std::string& Url) override {
    Reply.Location = Url;
    Target.SetPosition(Start);
    if (auto* Memory = dynamic_cast<TMemoryStream*>(&Target)) Memory->SetSize(Start);
  }

  void FinishBody() override {
    if (Inflater) Inflater->Finish(WritePlain);
  }

  bool KeepWaiting() override {
    if (Call.IdleHook) {
      const auto Now = std::chrono::steady_clock::now();
      if (Now - LastHook >= std::chrono::milliseconds(IdleHookIntervalMs)) {
        LastHook = Now;
        Call.IdleHook();
      }
    }
    return true;
  }

private:
  // The body as the caller gets it, within the size limit: an inflated body stops growing there.
  void Write(std::string_view Plain) {
    Written += static_cast<int64_t>(Plain.size());
    if (Call.Limits.MaxBodySize > 0 && Written > Call.Limits.MaxBodySize)
      throw EHttpError("the reply's body is larger than allowed");
    if (Target.Write(Plain.data(), static_cast<int64_t>(Plain.size())) != static_cast<int64_t>(Plain.size()))
      throw EHttpError("the receiving stream took fewer bytes than it was given");
  }

  const TRequestObjectCall& Call;
  TStream& Target;
  TRequestObjectReply& Reply;
  const int64_t Start;
  std::unique_ptr<TInflater> Inflater;  // while a compressed body arrives
  int64_t Written = 0;
  const TInflater::TOutput WritePlain = [this](std::string_view Plain) { Write(Plain); };
  std::chrono::steady_clock::time_point LastHook = std::chrono::steady_clock::now();
};

}  // namespace

void RunRequestObjectExchange(const TRequestObjectCall& Call, TStream& Target, TRequestObjectReply& Reply) {
  TTransfer Transfer;
  CURL* Easy = Transfer.Handle();
  curl_easy_setopt(Easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (Call.CookieManager != nullptr) curl_easy_setopt(Easy, CURLOPT_SHARE, Call.CookieManager->Share().Handle);
  curl_easy_setopt(Easy, CURLOPT_COOKIEFILE, "");  // cookie engine on: replies' cookies are kept
  const std::string Cookie = HeaderSafe(Call.Cookie);
  if (!Cookie.empty()) curl_easy_setopt(Easy, CURLOPT_COOKIE, Cookie.c_str());  // libcurl keeps a copy
  if (Call.Tls != nullptr) UseTlsSettings(Easy, *Call.Tls);

  TExchangeRules Rules;
  Rules.Schemes = {"http", "https"};
  Rules.MaxRelocations = RelocationsFollowed;
  Rules.FailPastMaxRelocations = false;
  Rules.StatusSucceeds = Call.AnyStatus ? &AnyStatusSucceeds : &RequestObjectStatusSucceeds;
  Rules.TickMs = IdleHookIntervalMs;
  Rules.HeadOnly = Call.Head && !Call.Post;
  Rules.Limits = Call.Limits;
  TRequestObjectParty Party(Call, Target, Reply);
  Transfer.Run(Call.Url, Call.Post, Call.Body, Rules, Party);
}
