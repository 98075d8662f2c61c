// The request-object downloads: a fresh client for every call (see web/http/RequestObject.h), the
// body decoded as text, and the decompression retry.
#include <string>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "web/download/BodyDecoding.h"
#include "web/MyHTMLUnit.h"
#include "web/http/HttpError.h"
#include "web/http/IdHTTPStandins.h"
#include "web/http/RequestObject.h"

namespace {

// The call as Html makes it: the trimmed arguments encoded, with Html's idle hook and limits.
TRequestObjectCall MakeCall(const TMyHTML& Html, const std::function<void()>& IdleHook, const std::u16string& Url,
                            const std::u16string& CurRefere, const std::u16string& Post, const char16_t* CurCookie,
                            TIdCookieManager* IdCookieM, TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL,
                            TIdCompressorZLib* IdZLib, const std::u16string& ContentType) {
  TRequestObjectCall Call;
  Call.Url = WideToUtf8(Url);
  Call.Referer = WideToAnsiBytes(Trim(CurRefere));
  Call.Post = !Post.empty();
  Call.Body = WideToAnsiBytes(Post);
  if (CurCookie != nullptr) Call.Cookie = WideToAnsiBytes(std::u16string(CurCookie));
  Call.ContentType = WideToAnsiBytes(ContentType);
  Call.CookieManager = IdCookieM;
  Call.Tls = IdOpenSSL;
  Call.Compressor = IdZLib;
  Call.IdleHook = IdleHook;
  Call.Limits.MaxBodySize = Html.MaxBodySize;
  Call.Limits.ConnectTimeoutMs = Html.ConnectTimeoutMs;
  Call.Limits.StallTimeoutMs = Html.StallTimeoutMs;
  Call.Limits.HeadTimeoutMs = Html.HeadTimeoutMs;
  Call.Limits.TotalTimeoutMs = Html.TotalTimeoutMs;
  return Call;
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
    const TReplyHead Head = RunRequestObjectExchange(
        MakeCall(*this, IdleHook, Url, CurRefere, Post, CurCookie, IdCookieM, IdOpenSSL, IdZLib, ContentType), Response);
    if (!DecodeResponseBody(Response, BodyText, Head.Header("Content-Type"))) throw EHttpError("the body is not valid UTF-8");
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
    TRequestObjectCall Call =
        MakeCall(*this, IdleHook, Url, CurRefere, Post, CurCookie, IdCookieM, IdOpenSSL, IdZLib, ContentType);
    Call.RequestedWith = false;
    RunRequestObjectExchange(Call, *ResponseStream);
    return true;
  } catch (...) {
    return false;
  }
}
