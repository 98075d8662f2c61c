// The crawl observer against small sites served on 127.0.0.1: an observer that lets everything pass
// leaves the crawl as it is and hears of every entry once, with the page it came from; one that
// refuses a page keeps it from being fetched and its branch from being crawled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "support/CrawlSites.h"
#include "support/ScriptedHttpServer.h"
#include "web/crawl/CrawlObserver.h"
#include "web/MyHTMLUnit.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Writes down every call as text: "fetch <path> <level>" for BeforeFetch, and for AfterPage one line
// per reported entry, "<kind> <value> on <path>" (with " via <link>" for a contact link's report).
class TRecordingObserver : public TCrawlObserver {
public:
  TRecordingObserver(const ScriptedHttpServer& ASite, std::function<bool(const std::string&)> AAllow)
      : Site(ASite), Allow(std::move(AAllow)) {}

  bool BeforeFetch(std::u16string_view Address, int32_t Level) override {
    const std::string Path = Local(Address);
    Calls.push_back("fetch " + Path + " " + std::to_string(Level));
    return Allow(Path);
  }

  void AfterPage(const TCrawlStep& Step) override {
    std::string On = " on " + Local(Step.Page);
    if (!Step.Link.empty()) On += " via " + Local(Step.Link);
    else if (Step.Location.empty()) On += " (not received)";
    const std::pair<const char*, const TCrawlAdded*> Kinds[] = {
        {"page", &Step.URLs}, {"email", &Step.Emails}, {"qq", &Step.QQs}, {"msn", &Step.MSNs},
        {"skype", &Step.Skypes}};
    bool Any = false;
    for (const auto& [Kind, Added] : Kinds) {
      for (int I = Added->First; I < Added->First + Added->Count; ++I) {
        Calls.push_back(std::string(Kind) + " " + Local((*Added->List)[I]) + On);
        Any = true;
      }
    }
    if (!Any) Calls.push_back("nothing" + On);
  }

  std::vector<std::string> Calls;

private:
  // Addresses on the site as their paths.
  std::string Local(std::u16string_view Text) const {
    std::string Utf8 = WideToUtf8(Text);
    const std::string Root = Site.Url("");
    if (Utf8.compare(0, Root.size(), Root) == 0) Utf8.erase(0, Root.size());
    return Utf8;
  }

  const ScriptedHttpServer& Site;
  std::function<bool(const std::string&)> Allow;
};

// index links to a, to b and to skype.html (a same-site page whose name makes it a Skype contact
// link), and carries an address; a links to a1 and has an MSN address; b has a Skype link.
void ServeSite(ScriptedHttpServer& Site) {
  Site.Script("/index.html", ScriptedReply::Ok("<a href='a.html'>A</a> <a href='skype.html'>S</a> "
                                               "<a href='b.html'>B</a> write to info@example.com"));
  Site.Script("/a.html", ScriptedReply::Ok("<a href='a1.html'>1</a> MSN: a@example.net"));
  Site.Script("/a1.html", ScriptedReply::Ok("QQ:12345"));
  Site.Script("/b.html", ScriptedReply::Ok("<a href='skype:carol?call'>S</a> b"));
}

struct TCrawlResult {
  std::vector<std::string> URLs, Emails, QQs, MSNs, Skypes, Fetched;
};

TCrawlResult Crawl(TCrawlObserver* Observer, ScriptedHttpServer& Site) {
  TMyHTML Toolkit;
  Toolkit.SetCrawlObserver(Observer);
  TStringList URLList, EmailList, QQList, MSNList, SkypeList;
  EmailList.Add(u"before@example.com");  // entries from before the crawl are not reported
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), u"", &URLList, &EmailList, &QQList, &MSNList, &SkypeList, 0,
      0);
  return {Entries(URLList), Entries(EmailList), Entries(QQList), Entries(MSNList), Entries(SkypeList),
      Targets(Site)};
}

TEST(CrawlObserver, LeavesTheCrawlAsItIsAndHearsOfEveryEntryOnce) {
  ScriptedHttpServer Plain;
  ServeSite(Plain);
  const TCrawlResult Without = Crawl(nullptr, Plain);

  ScriptedHttpServer Watched;
  ServeSite(Watched);
  TRecordingObserver Observer(Watched, [](const std::string&) { return true; });
  const TCrawlResult With = Crawl(&Observer, Watched);

  EXPECT_EQ(With.Fetched, Without.Fetched);
  EXPECT_EQ(With.Emails, Without.Emails);
  EXPECT_EQ(With.QQs, Without.QQs);
  EXPECT_EQ(With.MSNs, Without.MSNs);
  EXPECT_EQ(With.Skypes, Without.Skypes);
  EXPECT_EQ(With.URLs.size(), Without.URLs.size());
  EXPECT_THAT(With.Fetched, ElementsAre("/index.html", "/a.html", "/a1.html", "/b.html"));
  EXPECT_THAT(Observer.Calls,
      ElementsAre("fetch /index.html 0",
                  "page /index.html on /index.html", "page /b.html on /index.html",
                  "page /skype.html on /index.html", "page /a.html on /index.html",
                  "email info@example.com on /index.html",
                  "fetch /a.html 1",
                  "page /a1.html on /a.html", "email a@example.net on /a.html", "msn a@example.net on /a.html",
                  "fetch /a1.html 2",
                  "qq 12345 on /a1.html",
                  "skype .html on /index.html via /skype.html",
                  "fetch /b.html 1",
                  "nothing on /b.html",  // a link of another scheme is no page
                  "skype carol on /b.html via skype:carol?call"));
}

// A refused page stays recorded, is not fetched, and its links are never found; the crawl goes on
// with the next link of the page above it.
TEST(CrawlObserver, ARefusedPageIsNeitherFetchedNorCrawled) {
  ScriptedHttpServer Site;
  ServeSite(Site);
  TRecordingObserver Observer(Site, [](const std::string& Path) { return Path != "/a.html"; });
  const TCrawlResult Result = Crawl(&Observer, Site);

  EXPECT_THAT(Result.Fetched, ElementsAre("/index.html", "/b.html"));
  EXPECT_THAT(Result.URLs, ElementsAre(Site.Url("/index.html"), Site.Url("/b.html"),
                                       Site.Url("/skype.html"), Site.Url("/a.html")));
  EXPECT_THAT(Result.MSNs, ElementsAre());
  EXPECT_THAT(Observer.Calls,
      ::testing::Contains("nothing on /a.html (not received)"));
}

// Refusing every page after the first: the start page alone is fetched, its links recorded.
TEST(CrawlObserver, RefusingEverythingStopsAtTheStartPage) {
  ScriptedHttpServer Site;
  ServeSite(Site);
  int Allowed = 1;
  TRecordingObserver Observer(Site, [&Allowed](const std::string&) { return Allowed-- > 0; });
  const TCrawlResult Result = Crawl(&Observer, Site);

  EXPECT_THAT(Result.Fetched, ElementsAre("/index.html"));
  EXPECT_THAT(Result.Emails, ElementsAre("before@example.com", "info@example.com"));
  EXPECT_THAT(Result.Skypes, ElementsAre(".html"));
}

}  // namespace
