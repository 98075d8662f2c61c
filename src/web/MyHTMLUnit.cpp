// Construction, destruction, the small settings of the toolkit and the crawl context. The members
// that only forward are in MyHTMLForwarders.cpp; downloads, URL and markup work, harvesting and
// crawling live in the folders beside this file.
#include "web/MyHTMLUnit.h"

#include "platform/SysUtils.h"
#include "web/crawl/CrawlContext.h"
#include "web/download/StreamClientAgent.h"
#include "web/http/HttpCli.h"
#include "web/links/UrlRules.h"

TMyHTML::TMyHTML(TMemo* AMsgBox) : MsgBox(AMsgBox), Aborts(std::make_unique<TParallelAborts>()) {
  nHttpCli = std::make_unique<THttpCli>();
  nHttpCli->RequestVer = "1.1";
  nHttpCli->Agent = StreamClientUserAgent;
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
  nHttpCli->MaxBodySize = MaxBodySize;
  nHttpCli->HeadTimeoutMs = HeadTimeoutMs;
  nHttpCli->TotalTimeoutMs = TotalTimeoutMs;
  return TCrawlContext{*nHttpCli, Budget, CrawlObserver, MaxLinksPerPage, *Aborts};
}

void TMyHTML::SetIdleHook(std::function<void()> AIdleHook) { IdleHook = std::move(AIdleHook); }

void TMyHTML::SetCrawlObserver(TCrawlObserver* AObserver) { CrawlObserver = AObserver; }

void TMyHTML::InitDomainType() {
  DomainType.Clear();
  DomainType.AddStrings(DomainSuffixes());
}
