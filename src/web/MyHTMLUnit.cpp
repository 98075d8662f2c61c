// Construction, destruction and the small settings of the toolkit. Downloads, URL and markup work,
// harvesting and crawling live in their own files beside this one.
#include "web/MyHTMLUnit.h"
#include "web/StreamClientAgent.h"

#include <array>
#include <vector>

#include "platform/SysUtils.h"
#include "scan/SplitAndJoin.h"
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
  static constexpr std::array<const char16_t*, 24> Names = {
      u"ac",   u"com",  u"edu",  u"gov",  u"mil",  u"arpa", u"net",    u"org", u"biz", u"info", u"pro", u"name",
      u"coop", u"aero", u"museum", u"mobi", u"asia", u"tel", u"int", u"cc", u"tv", u"travel", u"xxx", u"idv"};
  std::vector<std::u16string> Entries(Names.begin(), Names.end());
  for (size_t I = 0; I < Names.size(); ++I) {
    Entries[I] = u"." + Entries[I];
    Entries.push_back(Entries[I] + u".cn");
  }
  Entries.push_back(u".cn");
  // This exchange sort, and no other, gives the order that equal lengths end up in.
  for (size_t I = 0; I + 1 < Entries.size(); ++I)
    for (size_t K = I + 1; K < Entries.size(); ++K)
      if (Entries[K].size() > Entries[I].size()) std::swap(Entries[I], Entries[K]);
  DomainType.Clear();
  for (const std::u16string& Entry : Entries) DomainType.Add(Entry);
}
