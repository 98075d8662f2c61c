// The request-object downloads: a fresh libcurl handle for every call, with cookies, redirects, TLS
// and optional decompression; the request headers go out in a fixed order.
#include <chrono>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "web/BodyDecoding.h"
#include "web/CurlHolder.h"
#include "web/IdHTTPStandins.h"
#include "web/MyHTMLUnit.h"

namespace {

constexpr const char* RequestObjectAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:36.0) Gecko/20100101 Firefox/36.0";
constexpr const char* RequestObjectAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr const char* FormContentType = "application/x-www-form-urlencoded";
// A redirect reply that would be the 15th followed one ends the exchange instead.
constexpr int RedirectLimit = 15;
// The idle hook runs at least this often (ms) while a download waits.
constexpr int IdleHookIntervalMs = 25;

// What one request-object exchange sends, already trimmed and encoded.
struct TRequestObjectCall {
  std::string Url;          // UTF-8
  std::string Referer;      // "" for none
  bool Post = false;
  std::string Body;         // ANSI bytes of the POST body
  std::string Cookie;       // the caller's cookie text, "" for none
  std::string ContentType;  // "" for no "Content-Type" header
  bool RequestedWith = true;
  TIdCookieManager* CookieManager = nullptr;
  TIdSSLIOHandlerSocketOpenSSL* Tls = nullptr;
  TIdCompressorZLib* Compressor = nullptr;
};

TRequestObjectCall MakeCall(const std::u16string& Url, const std::u16string& CurRefere, const std::u16string& Post,
                            const char16_t* CurCookie, TIdCookieManager* IdCookieM,
                            TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL, TIdCompressorZLib* IdZLib,
                            const std::u16string& ContentType) {
  TRequestObjectCall Call;
  Call.Url = WideToUtf8(Url);
  Call.Referer = HeaderSafe(WideToAnsiBytes(Trim(CurRefere)));
  Call.Post = !Post.empty();
  Call.Body = WideToAnsiBytes(Post);
  if (CurCookie != nullptr) Call.Cookie = HeaderSafe(WideToAnsiBytes(std::u16string(CurCookie)));
  Call.ContentType = HeaderSafe(WideToAnsiBytes(ContentType));
  if (Call.Post && Call.ContentType.empty()) Call.ContentType = FormContentType;
  Call.CookieManager = IdCookieM;
  Call.Tls = IdOpenSSL;
  Call.Compressor = IdZLib;
  return Call;
}

// The request headers of one hop, in the order they go out. libcurl itself writes two lines before
// them, right after the request line: "Host" (with the value given here) and then the "Cookie" line
// of its cookie engine (the store's cookies, then the caller's text).
std::vector<std::string> RequestHeaders(const TRequestObjectCall& Call, bool Post, const TUrlParts& Parts) {
  std::vector<std::string> Lines;
  if (Post) Lines.push_back("Content-Length: " + std::to_string(Call.Body.size()));
  Lines.push_back("Connection: keep-alive");
  if (Call.RequestedWith) Lines.push_back("X-Requested-With: XMLHttpRequest");
  if (!Call.ContentType.empty()) Lines.push_back("Content-Type: " + Call.ContentType);
  Lines.push_back("Host: " + HostHeaderValue(Parts, false));
  Lines.push_back(std::string("Accept: ") + RequestObjectAccept);
  Lines.push_back(Call.Compressor != nullptr ? "Accept-Encoding: deflate, gzip, identity"
                                             : "Accept-Encoding: identity");
  if (!Call.Referer.empty()) Lines.push_back("Referer: " + Call.Referer);
  Lines.push_back(std::string("User-Agent: ") + RequestObjectAgent);
  Lines.push_back("Expect:");  // never "Expect: 100-continue"
  return Lines;
}

// Runs one exchange with its redirects. The body of the final reply is written to Target from its
// current position on (decompressed when a compressor is given); when a redirect is followed, Target
// is cut back to that position first. Returns the head of the final reply; throws EHttpError on any
// failure and EDecompressionError when the body cannot be inflated.
TReplyHead RunExchange(const TRequestObjectCall& Call, TStream& Target, const std::function<void()>& IdleHook) {
  TCurlHolder Curl;
  TCurlMultiHolder Multi;
  CURL* Easy = Curl.Handle();
  curl_easy_setopt(Easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below, hop by hop
  curl_easy_setopt(Easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (Call.CookieManager != nullptr) curl_easy_setopt(Easy, CURLOPT_SHARE, Call.CookieManager->Share());
  curl_easy_setopt(Easy, CURLOPT_COOKIEFILE, "");  // cookie engine on: replies' cookies are kept
  if (!Call.Cookie.empty()) curl_easy_setopt(Easy, CURLOPT_COOKIE, Call.Cookie.c_str());
  if (Call.Tls != nullptr) Call.Tls->Apply(Easy);

  const int64_t Start = Target.Position();
  THopReceiver Receiver(Easy);
  bool Compressed = false;
  std::string CompressedBody;
  Receiver.DecideBody = [&](const TReplyHead& Head) {
    if (IsRelocationStatus(Head.Status) && !Head.Header("Location").empty())
      return THopReceiver::TBodyUse::Discard;
    Compressed = Call.Compressor != nullptr && TIdCompressorZLib::Handles(Head.Header("Content-Encoding"));
    return THopReceiver::TBodyUse::Keep;
  };
  Receiver.OnBody = [&](const char* Data, size_t Size) {
    if (Compressed) {
      CompressedBody.append(Data, Size);
      return true;
    }
    return Target.Write(Data, static_cast<int64_t>(Size)) == static_cast<int64_t>(Size);
  };
  auto LastHook = std::chrono::steady_clock::now();
  const std::function<bool()> Tick = [&] {
    if (IdleHook) {
      const auto Now = std::chrono::steady_clock::now();
      if (Now - LastHook >= std::chrono::milliseconds(IdleHookIntervalMs)) {
        LastHook = Now;
        IdleHook();
      }
    }
    return true;
  };

  std::string Url = Call.Url;
  bool Post = Call.Post;
  for (int Redirects = 0;;) {
    TUrlParts Parts;
    if (!ParseUrl(Url, Parts) || (Parts.Scheme != "http" && Parts.Scheme != "https"))
      throw EHttpError("unsupported address: " + Url);
    Curl.SetHeaders(RequestHeaders(Call, Post, Parts));
    curl_easy_setopt(Easy, CURLOPT_URL, Parts.Url.c_str());
    if (Post) {
      curl_easy_setopt(Easy, CURLOPT_POST, 1L);
      curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Call.Body.size()));
      curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, Call.Body.data());
    } else {
      curl_easy_setopt(Easy, CURLOPT_HTTPGET, 1L);
    }
    Receiver.Reset();
    Compressed = false;
    CompressedBody.clear();
    const CURLcode Code = RunTransfer(Multi.Handle(), Easy, IdleHookIntervalMs, Tick);
    if (Code != CURLE_OK) throw EHttpError(Curl.ErrorText(Code));
    const TReplyHead& Head = Receiver.Head();
    if (IsRelocationStatus(Head.Status) && !Head.Header("Location").empty()) {
      if (++Redirects >= RedirectLimit) return Head;  // ends without a body and without an error
      char* Next = nullptr;
      if (curl_easy_getinfo(Easy, CURLINFO_REDIRECT_URL, &Next) != CURLE_OK || Next == nullptr)
        throw EHttpError("unusable redirect", Head.Status);
      Url = Next;
      if (Post && Head.Status <= 303) Post = false;  // 301, 302, 303: the next request is a GET
      Target.SetPosition(Start);
      if (auto* Memory = dynamic_cast<TMemoryStream*>(&Target)) Memory->SetSize(Start);
      continue;
    }
    if (Head.Status < 200 || Head.Status > 299) throw EHttpError(Head.StatusLine, Head.Status);
    if (Compressed) {
      const std::string Plain = Call.Compressor->Decompress(CompressedBody, Head.Header("Content-Encoding"));
      Target.Write(Plain.data(), static_cast<int64_t>(Plain.size()));
    }
    return Head;
  }
}

}  // namespace

std::u16string TMyHTML::GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
    const std::u16string& CurPOST, const char16_t* CurCookie, bool reHead, TIdCookieManager* IdCookieM,
    TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL, TIdCompressorZLib* IdZLib, const std::u16string& ContentType) {
  const std::u16string Url = Trim(CurURL);
  const std::u16string Post = Trim(CurPOST);
  if (Url.empty()) return std::u16string();
  std::u16string BodyText;
  std::u16string HeadText;
  try {
    TMemoryStream Response;
    const TReplyHead Head = RunExchange(
        MakeCall(Url, CurRefere, Post, CurCookie, IdCookieM, IdOpenSSL, IdZLib, ContentType), Response, IdleHook);
    if (!DecodeResponseBody(Response, BodyText)) throw EHttpError("the body is not valid UTF-8");
    for (const std::string& Line : Head.HeaderLines) HeadText += AnsiBytesToWide(Line) + u"\r\n";
  } catch (const EDecompressionError& Error) {
    if (std::string(Error.what()) == "ZLib Error (-3)") {
      if (MsgBox != nullptr)
        MsgBox->Lines.Add(AnsiBytesToWide(std::string(EDecompressionError::ClassName) + " : " + Error.what()));
      // Once more without decompression: the server is then asked for "identity" only.
      BodyText = GetWebCode(Url, CurRefere, Post, CurCookie, reHead, IdCookieM, IdOpenSSL, nullptr, ContentType);
    }
  } catch (...) {
    // A failed download gives what was decoded so far and no header text.
  }
  if (reHead) BodyText += u"\r\n" + HeadText;
  return BodyText;
}

bool TMyHTML::GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
    const std::u16string& CurPOST, TStream* ResponseStream, const char16_t* CurCookie,
    TIdCookieManager* IdCookieM, TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL, TIdCompressorZLib* IdZLib,
    const std::u16string& ContentType) {
  const std::u16string Url = Trim(CurURL);
  const std::u16string Post = Trim(CurPOST);
  if (Url.empty() || ResponseStream == nullptr) return false;
  ResponseStream->SetPosition(0);
  try {
    TRequestObjectCall Call = MakeCall(Url, CurRefere, Post, CurCookie, IdCookieM, IdOpenSSL, IdZLib, ContentType);
    Call.RequestedWith = false;
    RunExchange(Call, *ResponseStream, IdleHook);
    return true;
  } catch (...) {
    return false;
  }
}
