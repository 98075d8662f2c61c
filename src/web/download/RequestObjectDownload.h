// The request-object downloads of TMyHTML's GetWebCode and Download: a fresh client for every call
// (web/http/RequestObject.h), the body decoded as text (DecodeResponseBody), and one more try without
// decompression when a server's body does not match its Content-Encoding. Internal to src/web.
#pragma once

#include <functional>
#include <string>

#include "platform/Classes.h"
#include "platform/StdCtrls.h"
#include "web/download/Download.h"
#include "web/http/HttpLimits.h"

// What every request-object download of one toolkit goes by.
struct TRequestObjectSettings {
  const THttpLimits& Limits;
  const std::function<void()>& IdleHook;  // called while a download waits on the network; may be empty
  TMemo* MsgBox;                          // told why a download is tried again; may be null
  // The certificate rules of a download given no TLS transport of its own.
  const TIdSSLIOHandlerSocketOpenSSL& Certificates;
};

// GetWebCode's text download: the body as text and, with reHead, CR LF and the reply's header lines,
// each with CR LF. A failed download answers what was decoded so far without the header lines.
std::u16string RequestObjectText(const TRequestObjectSettings& Settings, const std::u16string& CurURL,
                                 const std::u16string& CurRefere, const std::u16string& CurPOST,
                                 const char16_t* CurCookie, bool reHead, TIdCookieManager* IdCookieM,
                                 TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL, TIdCompressorZLib* IdZLib,
                                 const std::u16string& ContentType);
// GetWebCode's stream download: the body as received into ResponseStream from its start. False when
// it failed (no retry), the address is blank or there is no stream.
bool RequestObjectToStream(const TRequestObjectSettings& Settings, const std::u16string& CurURL,
                           const std::u16string& CurRefere, const std::u16string& CurPOST, TStream* ResponseStream,
                           const char16_t* CurCookie, TIdCookieManager* IdCookieM,
                           TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL, TIdCompressorZLib* IdZLib,
                           const std::u16string& ContentType);
// TMyHTML::Download.
TDownloadResult RequestObjectDownload(const TRequestObjectSettings& Settings, const TDownloadRequest& Request);
