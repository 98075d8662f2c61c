// Construction, destruction and the small settings of the toolkit. Downloads, URL and markup work,
// harvesting and crawling live in their own files beside this one.
#include "web/MyHTMLUnit.h"
#include "web/download/StreamClientAgent.h"

#include "platform/SysUtils.h"
#include "scan/SplitAndJoin.h"
#include "web/links/UrlRules.h"
#include "web/http/HttpCli.h"

TMyHTML::TMyHTML(TMemo* AMsgBox) : MsgBox(AMsgBox) {
  nHttpCli = std::make_unique<THttpCli>();
  nHttpCli->RequestVer = "1.1";
  nHttpCli->Agent = StreamClientUserAgent;
  InitDomainType();
  StartTime = static_cast<int32_t>(GetTickCount());
  Timeout = 300000;
}

TMyHTML::~TMyHTML() {
  DomainType.Clear();
  nHttpCli.reset();
}

void TMyHTML::SetTimeout(int32_t AStartTime, int32_t ATimeout) {
  StartTime = AStartTime;
  Timeout = ATimeout;
}

std::u16string TMyHTML::SplitAndJoin(const std::u16string& Text, const std::u16string& Separator,
                                     const std::u16string& Joiner) {
  return ::SplitAndJoin(Text, Separator, Joiner);
}

void TMyHTML::SetIdleHook(std::function<void()> AIdleHook) { IdleHook = std::move(AIdleHook); }

void TMyHTML::SetCrawlObserver(TCrawlObserver* AObserver) { CrawlObserver = AObserver; }

void TMyHTML::InitDomainType() {
  DomainType.Clear();
  DomainType.AddStrings(DomainSuffixes());
}
