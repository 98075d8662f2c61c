#include "web/download/RequestObjectDownload.h"

#include <exception>
#include <string>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "web/download/BodyDecoding.h"
#include "web/http/HttpError.h"
#include "web/http/IdHTTPStandins.h"
#include "web/http/RequestObject.h"
#include "web/http/TlsRules.h"

namespace {

// The call as the toolkit makes it: the trimmed arguments encoded, with its idle hook and limits.
TRequestObjectCall MakeCall(const TRequestObjectSettings& Settings, const std::u16string& Url,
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
  Call.Tls = IdOpenSSL != nullptr ? IdOpenSSL : &Settings.Certificates;
  Call.Compressor = IdZLib;
  Call.IdleHook = Settings.IdleHook;
  Call.Limits = Settings.Limits;
  return Call;
}

// One exchange of Call whose body is decoded into Text. Throws as RunRequestObjectExchange does.
// False when a UTF-8 body is ill-formed: Text then holds its ANSI decoding.
bool ExchangeText(const TRequestObjectCall& Call, TRequestObjectReply& Reply, std::u16string& Text) {
  TMemoryStream Response;
  RunRequestObjectExchange(Call, Response, Reply);
  return DecodeResponseBody(Response, Text, Reply.Head.Header("Content-Type"));
}

// Whether a download that failed with Error is tried once more without decompression (the server is
// then asked for "identity" only): when the server sent a body that its Content-Encoding does not
// describe. The message box, when there is one, is then told why.
bool RetriesWithoutDecompression(const TRequestObjectSettings& Settings, const EDecompressionError& Error) {
  if (std::string(Error.what()) != "ZLib Error (-3)") return false;
  if (Settings.MsgBox != nullptr)
    Settings.MsgBox->Lines.Add(AnsiBytesToWide(std::string(EDecompressionError::ClassName) + " : " + Error.what()));
  return true;
}

}  // namespace

std::u16string RequestObjectText(const TRequestObjectSettings& Settings, const std::u16string& CurURL,
                                 const std::u16string& CurRefere, const std::u16string& CurPOST,
                                 const char16_t* CurCookie, bool reHead, TIdCookieManager* IdCookieM,
                                 TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL, TIdCompressorZLib* IdZLib,
                                 const std::u16string& ContentType) {
  const std::u16string Url = Trim(CurURL);
  const std::u16string Post = Trim(CurPOST);
  if (Url.empty()) return std::u16string();
  std::u16string BodyText;
  std::u16string HeadText;
  try {
    TRequestObjectReply Reply;
    if (!ExchangeText(MakeCall(Settings, Url, CurRefere, Post, CurCookie, IdCookieM, IdOpenSSL, IdZLib, ContentType),
                      Reply, BodyText))
      throw EHttpError("the body is not valid UTF-8");
    for (const std::string& Line : Reply.Head.HeaderLines) HeadText += AnsiBytesToWide(Line) + u"\r\n";
  } catch (const EDecompressionError& Error) {
    if (RetriesWithoutDecompression(Settings, Error))
      BodyText = RequestObjectText(Settings, Url, CurRefere, Post, CurCookie, reHead, IdCookieM, IdOpenSSL, nullptr,
                                   ContentType);
  } catch (...) {
    // A failed download gives what was decoded so far and no header text.
  }
  if (reHead) BodyText += u"\r\n" + HeadText;
  return BodyText;
}

bool RequestObjectToStream(const TRequestObjectSettings& Settings, const std::u16string& CurURL,
                           const std::u16string& CurRefere, const std::u16string& CurPOST, TStream* ResponseStream,
                           const char16_t* CurCookie, TIdCookieManager* IdCookieM,
                           TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL, TIdCompressorZLib* IdZLib,
                           const std::u16string& ContentType) {
  const std::u16string Url = Trim(CurURL);
  const std::u16string Post = Trim(CurPOST);
  if (Url.empty() || ResponseStream == nullptr) return false;
  ResponseStream->SetPosition(0);
  try {
    TRequestObjectCall Call =
        MakeCall(Settings, Url, CurRefere, Post, CurCookie, IdCookieM, IdOpenSSL, IdZLib, ContentType);
    Call.RequestedWith = false;
    TRequestObjectReply Reply;
    RunRequestObjectExchange(Call, *ResponseStream, Reply);
    return true;
  } catch (...) {
    return false;
  }
}

TDownloadResult RequestObjectDownload(const TRequestObjectSettings& Settings, const TDownloadRequest& Request) {
  TDownloadResult Result;
  const std::u16string Url = Trim(Request.Url);
  if (Url.empty()) {
    Result.Error = "no address";
    return Result;
  }
  TRequestObjectReply Reply;
  try {
    // A body that is not valid UTF-8 leaves its ANSI text, as GetWebCode answers it: the page came.
    TRequestObjectCall Call = MakeCall(Settings, Url, Request.Referer, Trim(Request.Post), Request.Cookie.c_str(),
                                       Request.CookieManager, Request.Tls, Request.Compressor, Request.ContentType);
    Call.UserAgent = WideToAnsiBytes(Request.UserAgent);
    Call.Head = Request.Head;
    Call.AnyStatus = Request.AnyStatus;
    for (const std::u16string& Line : Request.Headers) Call.ExtraHeaders.push_back(WideToAnsiBytes(Line));
    ExchangeText(Call, Reply, Result.Body);
  } catch (const EDecompressionError& Error) {
    if (RetriesWithoutDecompression(Settings, Error)) {
      TDownloadRequest Plain = Request;
      Plain.Compressor = nullptr;
      return RequestObjectDownload(Settings, Plain);
    }
    Result.Error = Error.what();
  } catch (const std::exception& Error) {
    Result.Error = Error.what();
  } catch (...) {
    Result.Error = "the download failed";
  }
  if (!Result.Error.empty()) Result.Body.clear();
  Result.Status = Reply.Head.Status;
  Result.Location = Utf8OrAnsiToWide(Reply.Location);
  for (const std::string& Line : Reply.Head.HeaderLines) Result.Headers.push_back(AnsiBytesToWide(Line));
  return Result;
}

bool IsTlsFailure(std::string_view Error) {
  for (const std::string_view Reason : {CertificateNotTrusted, CertificateForAnotherHost, CertificateExpired,
                                        CertificateNotValidYet, TlsHandshakeFailed})
    if (Error.substr(0, Reason.size()) == Reason) return true;
  return false;
}
