// Construction of the toolkit: the domain-suffix list, the time budget and the stream client settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "support/TMyHTMLTestAccess.h"

// Pins the exact order, not just the set. A longer suffix has to stand before the shorter ones it
// contains: ".com.cn" is at 12, ".com" at 36 and ".cn" at 48.
TEST(TMyHTML, DomainTypeHoldsTheFortyNineSuffixesLongestFirst) {
  // The exchange sort's own order for equal lengths; host names lose their suffixes in this order.
  const std::vector<std::u16string> Expected = {
      u".museum.cn", u".travel.cn", u".name.cn", u".coop.cn", u".aero.cn", u".arpa.cn", u".mobi.cn",
      u".asia.cn",   u".info.cn",   u".biz.cn",  u".travel",  u".pro.cn",  u".com.cn",  u".edu.cn",
      u".gov.cn",    u".mil.cn",    u".museum",  u".net.cn",  u".tel.cn",  u".int.cn",  u".org.cn",
      u".xxx.cn",    u".idv.cn",    u".ac.cn",   u".cc.cn",   u".tv.cn",   u".arpa",    u".mobi",
      u".asia",      u".info",      u".name",    u".coop",    u".aero",    u".pro",     u".gov",
      u".mil",       u".com",       u".net",     u".org",     u".biz",     u".tel",     u".int",
      u".edu",       u".xxx",       u".idv",     u".ac",      u".cc",      u".tv",      u".cn"};
  TMyHTML MyHTML;
  const TStringList& DomainType = TMyHTMLTestAccess::DomainType(MyHTML);
  // ASSERT ends the test on a wrong count, which keeps the index into Expected within range below.
  ASSERT_EQ(DomainType.Count(), 49);
  for (int I = 0; I < DomainType.Count(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(DomainType[I], Expected[static_cast<size_t>(I)]);
  }
  EXPECT_EQ(DomainType.IndexOf(u".COM.CN"), 12);  // look-ups ignore letter case
}

TEST(TMyHTML, CreateSetsTheBudgetAndTheStreamClient) {
  // The two tick readings bracket the construction, so the stored start time must lie between
  // them.
  const uint32_t Before = GetTickCount();
  // Declared before MyHTML, so it is destroyed after the object that holds its address.
  TMemo Memo;
  TMyHTML MyHTML(&Memo);
  const uint32_t After = GetTickCount();
  EXPECT_EQ(TMyHTMLTestAccess::Timeout(MyHTML), 300000);
  // Unsigned differences stay right when the tick count wraps: with Before 4294967290, a start of
  // 5 and After 10, this compares 11 with 16. A start earlier than Before would become a huge
  // number and fail.
  EXPECT_LE(static_cast<uint32_t>(TMyHTMLTestAccess::StartTime(MyHTML)) - Before, After - Before);
  EXPECT_EQ(TMyHTMLTestAccess::MsgBox(MyHTML), &Memo);
  THttpCli& Client = TMyHTMLTestAccess::HttpCli(MyHTML);
  EXPECT_EQ(Client.RequestVer, "1.1");
  EXPECT_EQ(Client.Agent, u"Mozilla/5.0 (Windows NT 6.1; WOW64; rv:27.0) Gecko/20100101 Firefox/27.0");
}

TEST(TMyHTML, SetTimeoutStoresItsArgumentsUnchecked) {
  TMyHTML MyHTML;
  // Zero and negative values must come back unclamped. One object serves all rows, so each call
  // also has to replace the values of the row before.
  const std::pair<int32_t, int32_t> Rows[] = {{0, 0}, {-5, -1}, {123456, 1000}};
  for (const auto& [Start, Length] : Rows) {
    MyHTML.SetTimeout(Start, Length);
    EXPECT_EQ(TMyHTMLTestAccess::StartTime(MyHTML), Start);
    EXPECT_EQ(TMyHTMLTestAccess::Timeout(MyHTML), Length);
  }
}
