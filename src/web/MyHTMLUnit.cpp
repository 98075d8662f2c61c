// Construction, destruction, the settings of the toolkit, what it lends its crawls, and its downloads.
// The members that only forward to the rules are in MyHTMLForwarders.cpp; the work itself is done in
// the folders beside this file, which take what they need as plain values.
#include "web/MyHTMLUnit.h"

#include "platform/SysUtils.h"
#include "web/crawl/CrawlContext.h"
#include "web/download/HarvestFetch.h"
#include "web/download/RequestObjectDownload.h"
#include "web/download/StreamClientDownload.h"
#include "web/http/HttpCli.h"
#include "web/links/UrlRules.h"

TMyHTML::TMyHTML(TMemo* AMsgBox) : MsgBox(AMsgBox), Aborts(std::make_unique<TParallelAborts>()) {
  nHttpCli = std::make_unique<THttpCli>();
  ConfigureAsStreamClient(*nHttpCli);
  InitDomainType();
  Budget.StartTime = static_cast<int32_t>(GetTickCount());
  Budget.Timeout = 300000;
}

TMyHTML::~TMyHTML() {
  DomainType.Clear();
  nHttpCli.reset();
}

void TMyHTML::SetTimeout(int32_t AStartTime, int32_t ATimeout) {
  Budget.StartTime = AStartTime;
  Budget.Timeout = ATimeout;
}

TCrawlContext TMyHTML::CrawlContext() {
  return TCrawlContext{*nHttpCli, Limits, Budget, CrawlObserver, MaxLinksPerPage, *Aborts};
}

void TMyHTML::SetIdleHook(std::function<void()> AIdleHook) { IdleHook = std::move(AIdleHook); }

void TMyHTML::SetCrawlObserver(TCrawlObserver* AObserver) { CrawlObserver = AObserver; }

void TMyHTML::InitDomainType() {
  DomainType.Clear();
  DomainType.AddStrings(DomainSuffixes());
}

// ---- Stream-client downloads ----

// CurCookie and ContentType are accepted and not applied: the stream client sends no "Cookie" header
// and posts with its own form content type.
std::u16string TMyHTML::GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
    const std::u16string& CurPOST, const char16_t* /*CurCookie*/, bool reHead,
    const std::u16string& /*ContentType*/) {
  return StreamClientText(Limits, *nHttpCli, CurURL, CurRefere, CurPOST, reHead);
}

bool TMyHTML::GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
    const std::u16string& CurPOST, TStream* WebStream, const char16_t* /*CurCookie*/,
    const std::u16string& /*ContentType*/) {
  return StreamClientToStream(Limits, *nHttpCli, CurURL, CurRefere, CurPOST, WebStream);
}

void TMyHTML::ForceAbort() {
  ResetStreamClient();
  Aborts->AbortAll();
}

void TMyHTML::ResetStreamClient() {
  if (nHttpCli) ::ResetStreamClient(*nHttpCli);
}

// ---- Request-object downloads ----

std::u16string TMyHTML::GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
    const std::u16string& CurPOST, const char16_t* CurCookie, bool reHead, TIdCookieManager* IdCookieM,
    TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL, TIdCompressorZLib* IdZLib, const std::u16string& ContentType) {
  return RequestObjectText({Limits, IdleHook, MsgBox, FTls.Certificates}, CurURL, CurRefere, CurPOST, CurCookie,
                           reHead, IdCookieM, IdOpenSSL, IdZLib, ContentType);
}

bool TMyHTML::GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
    const std::u16string& CurPOST, TStream* ResponseStream, const char16_t* CurCookie,
    TIdCookieManager* IdCookieM, TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL, TIdCompressorZLib* IdZLib,
    const std::u16string& ContentType) {
  return RequestObjectToStream({Limits, IdleHook, MsgBox, FTls.Certificates}, CurURL, CurRefere, CurPOST,
                               ResponseStream, CurCookie, IdCookieM, IdOpenSSL, IdZLib, ContentType);
}

TDownloadResult TMyHTML::Download(const TDownloadRequest& Request) {
  return RequestObjectDownload({Limits, IdleHook, MsgBox, FTls.Certificates}, Request);
}

void TMyHTML::SetRequestIdentity(const std::u16string& Agent, const std::vector<std::u16string>& Headers) {
  if (!Agent.empty()) nHttpCli->Agent = Agent;
  nHttpCli->ExtraHeaders = Headers;
}

void TMyHTML::SetTls(const TTlsSettings& ATls) {
  FTls = ATls;
  nHttpCli->Tls = ATls;
}
