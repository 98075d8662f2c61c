// The site crawler against small sites served on 127.0.0.1: which pages it fetches and in what order,
// what it records in each list, and where the depth limit, other sites, contact links, failures and the
// time budget stop it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "support/CrawlSites.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestText.h"
#include "web/MyHTMLUnit.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Full addresses on a site: Addresses(Site, {"/a.html", "/b.html"}).
std::vector<std::string> Addresses(const ScriptedHttpServer& Site, const std::vector<std::string>& Paths) {
  std::vector<std::string> Result;
  for (const std::string& Path : Paths) Result.push_back(Site.Url(Path));
  return Result;
}

// A static site: each path serves its page; any other target gets a 404.
void ServePages(ScriptedHttpServer& Site, const std::vector<std::pair<std::string, std::string>>& Pages) {
  for (const auto& [Path, Html] : Pages) Site.Script(Path, ScriptedReply::Ok(Html));
}

// A list that runs an action just before a given entry is added.
class TTriggerList : public TStringList {
public:
  TTriggerList(std::u16string ATrigger, std::function<void()> AAction)
      : Trigger(std::move(ATrigger)), Action(std::move(AAction)) {}
  int Add(const std::u16string& S) override {
    if (S == Trigger) Action();
    return TStringList::Add(S);
  }

private:
  std::u16string Trigger;
  std::function<void()> Action;
};

const std::u16string& Referer = CrawlReferer;

// ---------------------------------------------------------------------------------------------------
// Depth limit and other sites.

struct TDepthCase {
  int32_t CurLevel;
  int32_t MaxLevel;
  std::vector<std::string> Recorded;  // URLList, as paths on the site
  std::vector<std::string> Fetched;   // request targets, in order
};

void PrintTo(const TDepthCase& Case, std::ostream* Out) {
  *Out << "CurLevel " << Case.CurLevel << ", MaxLevel " << Case.MaxLevel;
}

class CrawlerDepth : public ::testing::TestWithParam<TDepthCase> {};

TEST_P(CrawlerDepth, FetchesDownToMaxLevelAndRecordsOneLevelBeyond) {
  const TDepthCase& Case = GetParam();
  ScriptedHttpServer Other;
  ServePages(Other, {{"/x.html", "<a href='y.html'>Y</a>"}});
  ScriptedHttpServer Main;
  Main.SetFallback([&](const RecordedRequest& Request) -> ScriptedReply {
    if (Request.Target == "/")
      return ScriptedReply::Ok("<a href='" + Main.Url("/a.html") + "'>A</a> <a href='" +
                               Other.Url("/x.html") + "'>X</a> mail: info@example.com");
    if (Request.Target == "/a.html") return ScriptedReply::Ok("<a href='b.html'>B</a>");
    if (Request.Target == "/b.html") return ScriptedReply::Ok("<a href='c.html'>C</a> page b");
    if (Request.Target == "/c.html") return ScriptedReply::Ok("<p>the end</p>");
    return Failure(404);
  });

  TMyHTML Toolkit;
  TStringList URLList, EmailList;
  Toolkit.CrawlWebPage(Main.Url16("/"), Referer, &URLList, &EmailList, nullptr, nullptr, nullptr,
      Case.CurLevel, Case.MaxLevel);

  EXPECT_THAT(Entries(URLList), ElementsAreArray(Addresses(Main, Case.Recorded)));
  EXPECT_THAT(Targets(Main), ElementsAreArray(Case.Fetched));
  if (Case.Fetched.empty())
    EXPECT_THAT(Entries(EmailList), IsEmpty());
  else
    EXPECT_THAT(Entries(EmailList), ElementsAre("info@example.com"));
  EXPECT_EQ(Other.Requests().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Levels, CrawlerDepth,
    ::testing::Values(
        // Only the start page is fetched; the call for a.html has level 2 and returns at once.
        TDepthCase{1, 1, {"/", "/a.html"}, {"/"}},
        TDepthCase{0, 1, {"/", "/a.html", "/b.html"}, {"/", "/a.html"}},
        TDepthCase{-1, 1, {"/", "/a.html", "/b.html", "/c.html"}, {"/", "/a.html", "/b.html"}},
        // No limit.
        TDepthCase{0, 0, {"/", "/a.html", "/b.html", "/c.html"}, {"/", "/a.html", "/b.html", "/c.html"}},
        TDepthCase{5, -3, {"/", "/a.html", "/b.html", "/c.html"}, {"/", "/a.html", "/b.html", "/c.html"}},
        // A first call below the limit does nothing at all.
        TDepthCase{2, 1, {}, {}}),
    [](const ::testing::TestParamInfo<TDepthCase>& Info) {
      auto Name = [](int32_t Level) { return Level < 0 ? "Minus" + std::to_string(-Level) : std::to_string(Level); };
      return "Level" + Name(Info.param.CurLevel) + "Max" + Name(Info.param.MaxLevel);
    });

// ---------------------------------------------------------------------------------------------------
// Order of visits and of the page list.

// Each page records its new links from the last to the first, keeps a link found twice at the place of
// its last occurrence, and crawls what it kept from the first to the last, depth first.
TEST(Crawler, RecordsAndVisitsABranchingSiteInDepthFirstOrder) {
  ScriptedHttpServer Site;
  ServePages(Site, {
      {"/index.html", "<a href='a.html'>A</a> <a href='b.html'>B</a> <a href='a.html'>A again</a> "
                      "<a href='c.html'>C</a>"},
      {"/a.html", "<a href='a1.html'>1</a><a href='b.html'>B</a><a href='a2.html'>2</a>"
                  "<a href='index.html'>home</a>"},
      {"/a1.html", "<a href='a2.html'>2</a>\r\n<a href='a3.html'>3</a>"},
      {"/a2.html", "<p>leaf</p>"},
      {"/a3.html", "<a href='b.html'>B</a>"},
      {"/b.html", "<a href='b1.html'>1</a>"},
      {"/b1.html", "<a href='a.html'>A</a>"},
      {"/c.html", "<frameset><frame src='c1.html'></frameset>"},
      {"/c1.html", "<map><area href='index.html'></map>"},
  });

  TMyHTML Toolkit;
  TStringList URLList;
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, &URLList, nullptr, nullptr, nullptr, nullptr,
      0, 0);

  EXPECT_THAT(Entries(URLList),
      ElementsAreArray(Addresses(Site, {"/index.html", "/c.html", "/a.html", "/b.html", "/b1.html", "/a2.html",
                                        "/a1.html", "/a3.html", "/c1.html"})));
  EXPECT_THAT(Targets(Site), ElementsAre("/index.html", "/b.html", "/b1.html", "/a.html", "/a1.html",
                                          "/a3.html", "/a2.html", "/c.html", "/c1.html"));
  // One referer for the whole crawl: the first call's.
  for (const RecordedRequest& Request : Site.Requests())
    EXPECT_EQ(Request.Header("Referer"), WideToUtf8(Referer)) << Request.Target;
}

// A generated chain of pages, each linking to the next and then to a contact link that its second pass
// reaches only after the whole sub-crawl below it: the walk nests as deep as the chain is long.
TEST(Crawler, FollowsAChainOfAHundredThousandPagesWithoutLimit) {
  constexpr int Pages = 100000;
  ScriptedHttpServer Site;
  Site.SetFallback([](const RecordedRequest& Request) -> ScriptedReply {
    const int Page = std::stoi(Request.Target.substr(2));  // "/p<n>.html"
    if (Page + 1 == Pages) return ScriptedReply::Ok("<p>last</p>");
    return ScriptedReply::Ok("<a href='p" + std::to_string(Page + 1) + ".html'>next</a> <a href='skype:u" +
                             std::to_string(Page) + "'>call</a>");
  });

  TMyHTML Toolkit;
  Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount()), INT32_MAX);
  TStringList URLList, SkypeList;
  Toolkit.CrawlWebPage(Site.Url16("/p0.html"), Referer, &URLList, nullptr, nullptr, nullptr, &SkypeList, 0,
      0);

  EXPECT_EQ(Site.Requests().size(), static_cast<size_t>(Pages));
  // Page n records page n+1; its skype link is no page.
  ASSERT_EQ(URLList.Count(), Pages);
  EXPECT_EQ(WideToUtf8(URLList[1]), Site.Url("/p1.html"));
  EXPECT_EQ(WideToUtf8(URLList[URLList.Count() - 1]), Site.Url("/p" + std::to_string(Pages - 1) + ".html"));
  // Contact links are taken as each level resumes, from the deepest page back to the start.
  ASSERT_EQ(SkypeList.Count(), Pages - 1);
  EXPECT_EQ(WideToUtf8(SkypeList[0]), "u" + std::to_string(Pages - 2));
  EXPECT_EQ(WideToUtf8(SkypeList[Pages - 2]), "u0");
  bool Descending = true;
  for (int I = 0; I < SkypeList.Count(); ++I)
    Descending = Descending && SkypeList[I] == U("u" + std::to_string(Pages - 2 - I));
  EXPECT_TRUE(Descending);
}

// ---------------------------------------------------------------------------------------------------
// Which links count as the same site.

// Sites are compared by main name: 127.1 and 127.0.0.1 share theirs ("1" and the port); another port
// or the name localhost does not.
TEST(Crawler, FollowsHostsWithTheSameMainNameAndNoOthers) {
  ScriptedHttpServer Other;
  ServePages(Other, {{"/x.html", "other"}});
  ScriptedHttpServer Site;
  Site.SetFallback([&](const RecordedRequest& Request) -> ScriptedReply {
    if (Request.Target == "/index.html") {
      const std::string Port = std::to_string(Site.Port());
      return ScriptedReply::Ok("<a href='http://127.1:" + Port + "/b.html'>B</a> <a href='http://localhost:" +
                               Port + "/l.html'>L</a> <a href='" + Other.Url("/x.html") + "'>X</a>");
    }
    if (Request.Target == "/b.html") return ScriptedReply::Ok("b");
    return Failure(404);
  });

  TMyHTML Toolkit;
  TStringList URLList;
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, &URLList, nullptr, nullptr, nullptr, nullptr,
      0, 0);

  EXPECT_THAT(Entries(URLList),
      ElementsAre(Site.Url("/index.html"), "http://127.1:" + std::to_string(Site.Port()) + "/b.html"));
  EXPECT_THAT(Targets(Site), ElementsAre("/index.html", "/b.html"));
  EXPECT_EQ(Other.Requests().size(), 0u);
}

// The link forms of real pages lead the crawl where the page meant: pagination links onto the page
// itself, a "//" link to its own host (never glued under this one), a ".." too many, a closing "/".
TEST(Crawler, FollowsEveryLinkFormToTheAddressThePageMeant) {
  ScriptedHttpServer Site;
  Site.SetFallback([&](const RecordedRequest& Request) -> ScriptedReply {
    const std::string Port = std::to_string(Site.Port());
    if (Request.Target == "/dir/page.html")
      return ScriptedReply::Ok("<a href='?page=2'>2</a> <a href='//localhost:" + Port + "/lib.html'>L</a> "
                               "<a href='//127.1:" + Port + "/other.html'>O</a> <a href='../../../up.html'>U</a> "
                               "<a href='sub/../'>D</a>");
    if (Request.Target == "/dir/page.html?page=2") return ScriptedReply::Ok("<a href='?page=3#top'>3</a>");
    if (Request.Target == "/dir/page.html?page=3") return ScriptedReply::Ok("last");
    if (Request.Target == "/other.html" || Request.Target == "/up.html" || Request.Target == "/dir/")
      return ScriptedReply::Ok("leaf");
    return Failure(404);
  });

  TMyHTML Toolkit;
  TStringList URLList;
  Toolkit.CrawlWebPage(Site.Url16("/dir/page.html"), Referer, &URLList, nullptr, nullptr, nullptr, nullptr,
      0, 0);

  EXPECT_THAT(Targets(Site), ElementsAre("/dir/page.html", "/dir/page.html?page=2", "/dir/page.html?page=3",
                                          "/other.html", "/up.html", "/dir/"));
  EXPECT_THAT(Entries(URLList),
      ElementsAre(Site.Url("/dir/page.html"), Site.Url("/dir/"), Site.Url("/up.html"),
                  "http://127.1:" + std::to_string(Site.Port()) + "/other.html", Site.Url("/dir/page.html?page=2"),
                  Site.Url("/dir/page.html?page=3")));
}

// A page that links to itself is not fetched again, and a start address that the list holds already is
// fetched once and not added again. Entries are compared as the list compares them, ignoring case.
TEST(Crawler, FetchesEachPageOnce) {
  ScriptedHttpServer Site;
  ServePages(Site, {
      {"/index.html", "<a href='index.html'>me</a> <a href='x.html'>X</a> <a href='INDEX.HTML'>me</a>"},
      {"/x.html", "<a href='index.html'>home</a> <a href='x.html'>me</a> <a href='X.html'>me</a>"},
  });

  TMyHTML Toolkit;
  TStringList URLList;
  URLList.Add(Site.Url16("/index.html"));
  Toolkit.CrawlWebPage(u" \t" + Site.Url16("/index.html\r\n"), Referer, &URLList, nullptr, nullptr, nullptr,
      nullptr, 0, 0);

  EXPECT_THAT(Entries(URLList), ElementsAreArray(Addresses(Site, {"/index.html", "/x.html"})));
  EXPECT_THAT(Targets(Site), ElementsAre("/index.html", "/x.html"));
}

// A page is its address without the fragment: in-page links and spellings of one document with other
// fragments are looked up, recorded and fetched as that document, once; the start address too.
TEST(Crawler, FetchesEachDocumentOnceWhateverItsFragment) {
  ScriptedHttpServer Site;
  ServePages(Site, {
      {"/dir/index.html", "<a href='#top'>t</a> <a href='a.html#x'>a</a> <a href='a.html#y'>a</a> <a href='#'>e</a>"},
      {"/dir/a.html", "<a href='index.html#z'>i</a> <a href='#x'>x</a> <a href='b.html?q=1#k'>b</a>"},
      {"/dir/b.html?q=1", "<a href='?q=1#again'>b</a>"},
  });
  TMyHTML Toolkit;
  TStringList URLList;
  Toolkit.CrawlWebPage(Site.Url16("/dir/index.html#start"), Referer, &URLList, nullptr, nullptr, nullptr, nullptr,
      0, 0);

  EXPECT_THAT(Entries(URLList), ElementsAreArray(Addresses(Site, {"/dir/index.html", "/dir/a.html", "/dir/b.html?q=1"})));
  EXPECT_THAT(Targets(Site), ElementsAre("/dir/index.html", "/dir/a.html", "/dir/b.html?q=1"));
}

// Links are resolved against the address the page finally came from; the list keeps the start address
// as given, trimmed.
TEST(Crawler, ResolvesLinksOfARedirectedStartAgainstItsFinalAddress) {
  ScriptedHttpServer Site;
  Site.SetFallback([](const RecordedRequest& Request) -> ScriptedReply {
    if (Request.Target == "/start") return ScriptedReply::Redirect(302, "/sub/index.html");
    if (Request.Target == "/sub/index.html") return ScriptedReply::Ok("<a href='a.html'>A</a>");
    if (Request.Target == "/sub/a.html") return ScriptedReply::Ok("leaf");
    return Failure(404);
  });

  TMyHTML Toolkit;
  TStringList URLList;
  Toolkit.CrawlWebPage(u"  " + Site.Url16("/start  "), Referer, &URLList, nullptr, nullptr, nullptr, nullptr,
      0, 0);

  EXPECT_THAT(Entries(URLList), ElementsAreArray(Addresses(Site, {"/start", "/sub/a.html"})));
  EXPECT_THAT(Targets(Site), ElementsAre("/start", "/sub/index.html", "/sub/a.html"));
}

// ---------------------------------------------------------------------------------------------------
// Contact links.

// Mailto and Skype links are harvested, never fetched and, being links of another scheme than http,
// never recorded; skype.html, a same-site page whose name makes it a Skype contact link, is recorded
// and not fetched. Whether or not the lists are given, a QQ link is harvested and not recorded.
TEST(Crawler, HarvestsContactLinksWithoutFetchingThem) {
  const std::string Page =
      "<a href='skype.html'>S</a> <a href='mailto:sales@example.com'>M</a> "
      "<a href='tencent://message/?uin=345&amp;Site=x'>Q</a> <a href='skype:bob?call'>B</a> "
      "<a href='page.html'>P</a> QQ:678";
  for (const bool WithLists : {true, false}) {
    SCOPED_TRACE(WithLists ? "with lists" : "without lists");
    ScriptedHttpServer Site;
  ServePages(Site, {{"/index.html", Page}, {"/page.html", "plain"}});
    TMyHTML Toolkit;
    TStringList URLList, EmailList, QQList, SkypeList;
    Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, &URLList, WithLists ? &EmailList : nullptr,
        WithLists ? &QQList : nullptr, nullptr, WithLists ? &SkypeList : nullptr, 0, 0);

    EXPECT_THAT(Entries(URLList),
        ElementsAreArray(Addresses(Site, {"/index.html", "/page.html", "/skype.html"})));
    EXPECT_THAT(Targets(Site), ElementsAre("/index.html", "/page.html"));
    if (WithLists) {
      EXPECT_THAT(Entries(EmailList), ElementsAre("sales@example.com"));
      EXPECT_THAT(Entries(QQList), ElementsAre("345", "678"));
      EXPECT_THAT(Entries(SkypeList), ElementsAre(".html", "bob"));
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The time budget.

struct TBudgetCase {
  const char* Name;
  std::function<void(TMyHTML&)> Set;
  std::vector<std::string> Fetched;
  std::vector<std::string> Skype;
};

void PrintTo(const TBudgetCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CrawlerBudget : public ::testing::TestWithParam<TBudgetCase> {};

// A spent budget lets the page in hand be fetched, harvested and its links recorded, then ends its
// second pass at the first link that no check claims: contact links behind it are not harvested.
TEST_P(CrawlerBudget, StopsDescendingOnceSpent) {
  const TBudgetCase& Case = GetParam();
  ScriptedHttpServer Site;
  ServePages(Site, {
      {"/index.html", "<a href='skype:alice'>A</a> <a href='x.html'>X</a> <a href='skype:bob'>B</a> "
                      "<a href='y.html'>Y</a>"},
      {"/x.html", "x"},
      {"/y.html", "y"},
  });
  TMyHTML Toolkit;
  Case.Set(Toolkit);
  TStringList URLList, SkypeList;
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, &URLList, nullptr, nullptr, nullptr, &SkypeList,
      0, 0);

  EXPECT_THAT(Entries(URLList), ElementsAreArray(Addresses(Site, {"/index.html", "/y.html", "/x.html"})));
  EXPECT_THAT(Targets(Site), ElementsAreArray(Case.Fetched));
  EXPECT_THAT(Entries(SkypeList), ElementsAreArray(Case.Skype));
}

INSTANTIATE_TEST_SUITE_P(Budgets, CrawlerBudget,
    ::testing::Values(
        TBudgetCase{"Fresh",
            [](TMyHTML& T) { T.SetTimeout(static_cast<int32_t>(GetTickCount()), 600000); },
            {"/index.html", "/x.html", "/y.html"}, {"alice", "bob"}},
        TBudgetCase{"Spent",
            [](TMyHTML& T) { T.SetTimeout(static_cast<int32_t>(GetTickCount() - 10000u), 1000); },
            {"/index.html"}, {"alice"}},
        // Ticks compare modulo 2^32: a start reading ahead of the counter lies almost 2^32 ms back.
        TBudgetCase{"StartAheadOfTheCounter",
            [](TMyHTML& T) { T.SetTimeout(static_cast<int32_t>(GetTickCount() + 60000u), INT32_MAX); },
            {"/index.html"}, {"alice"}},
        TBudgetCase{"Negative",
            [](TMyHTML& T) { T.SetTimeout(static_cast<int32_t>(GetTickCount()), -1); },
            {"/index.html"}, {"alice"}}),
    [](const ::testing::TestParamInfo<TBudgetCase>& Info) { return std::string(Info.param.Name); });

// The budget is read afresh before every descent: one spent while a deeper page is harvested keeps that
// page and every level under it from fetching anything more.
TEST(Crawler, BudgetSetDuringTheCrawlTakesEffectAtTheNextDescent) {
  ScriptedHttpServer Site;
  ServePages(Site, {
      {"/index.html", "<a href='a.html'>A</a> <a href='b.html'>B</a>"},
      {"/a.html", "<a href='a1.html'>1</a> write to stop@example.com"},
      {"/a1.html", "a1"},
      {"/b.html", "b"},
  });
  TMyHTML Toolkit;
  TTriggerList EmailList(u"stop@example.com",
      [&Toolkit] { Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount() - 5000u), 0); });
  TStringList URLList;
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, &URLList, &EmailList, nullptr, nullptr, nullptr,
      0, 0);

  EXPECT_THAT(Targets(Site), ElementsAre("/index.html", "/a.html"));
  EXPECT_THAT(Entries(URLList), ElementsAreArray(Addresses(Site, {"/index.html", "/b.html", "/a.html", "/a1.html"})));
}

// ---------------------------------------------------------------------------------------------------
// Failures and empty input.

TEST(Crawler, AFailingPageEndsOnlyItsOwnBranch) {
  ScriptedHttpServer Site;
  Site.SetFallback([](const RecordedRequest& Request) -> ScriptedReply {
    if (Request.Target == "/index.html")
      return ScriptedReply::Ok("<a href='bad.html'>bad</a> <a href='empty.html'>empty</a> <a href='good.html'>ok</a>");
    if (Request.Target == "/bad.html") return Failure(500);
    if (Request.Target == "/empty.html") return ScriptedReply::Ok("");
    if (Request.Target == "/good.html") return ScriptedReply::Ok("fine");
    return Failure(404);
  });
  TMyHTML Toolkit;
  TStringList URLList;
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, &URLList, nullptr, nullptr, nullptr, nullptr, 0,
      0);

  EXPECT_THAT(Entries(URLList),
      ElementsAreArray(Addresses(Site, {"/index.html", "/good.html", "/empty.html", "/bad.html"})));
  EXPECT_THAT(Targets(Site), ElementsAre("/index.html", "/bad.html", "/empty.html", "/good.html"));
}

// A body that reads as UTF-8 at its start but holds an ill-formed sequence further on (past what the
// detector looks at) is harvested as its ANSI text: the page came, and its links and addresses count.
TEST(Crawler, APageWithIllFormedUtf8IsHarvested) {
  std::string Chinese;
  while (Chinese.size() < 6000) Chinese += "\xE4\xB8\xAD\xE6\x96\x87 ";  // 中文
  ScriptedHttpServer Site;
  ServePages(Site, {
      {"/index.html", Chinese + "\xC3\x28 <a href='next.html'>next</a> late@example.com"},
      {"/next.html", "next@example.com"},
  });
  TMyHTML Toolkit;
  TStringList URLList, EmailList;
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, &URLList, &EmailList, nullptr, nullptr, nullptr,
      0, 0);

  EXPECT_THAT(Entries(URLList), ElementsAreArray(Addresses(Site, {"/index.html", "/next.html"})));
  EXPECT_THAT(Entries(EmailList), ElementsAre("late@example.com", "next@example.com"));
  EXPECT_THAT(Targets(Site), ElementsAre("/index.html", "/next.html"));
}

TEST(Crawler, AFailedStartLeavesOnlyItsAddress) {
  ScriptedHttpServer Site;
  ServePages(Site, {});
  TMyHTML Toolkit;
  TStringList URLList, EmailList;
  EmailList.Add(u"kept@example.com");
  Toolkit.CrawlWebPage(Site.Url16("/missing.html"), Referer, &URLList, &EmailList, nullptr, nullptr, nullptr,
      0, 0);

  EXPECT_THAT(Entries(URLList), ElementsAre(Site.Url("/missing.html")));
  EXPECT_THAT(Entries(EmailList), ElementsAre("kept@example.com"));
  EXPECT_THAT(Targets(Site), ElementsAre("/missing.html"));
}

TEST(Crawler, DoesNothingWithoutAStartAddressOrAPageList) {
  ScriptedHttpServer Site;
  ServePages(Site, {{"/index.html", "mail me@example.com"}});
  TMyHTML Toolkit;
  TStringList URLList, EmailList;
  Toolkit.CrawlWebPage(u" \t\r\n ", Referer, &URLList, &EmailList, nullptr, nullptr, nullptr, 0, 0);
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, nullptr, &EmailList, nullptr, nullptr, nullptr, 0,
      0);

  EXPECT_EQ(URLList.Count(), 0);
  EXPECT_EQ(EmailList.Count(), 0);
  EXPECT_EQ(Site.Requests().size(), 0u);
}

// An exception outside the first pass (here from a list during a deeper page's harvest) ends the whole
// crawl and reaches the caller; the lists keep what was added until then.
TEST(Crawler, AnExceptionFromAHarvestReachesTheCaller) {
  ScriptedHttpServer Site;
  ServePages(Site, {
      {"/index.html", "<a href='a.html'>A</a> <a href='b.html'>B</a>"},
      {"/a.html", "contact boom@example.com"},
      {"/b.html", "b"},
  });
  TMyHTML Toolkit;
  TTriggerList EmailList(u"boom@example.com", [] { throw std::runtime_error("list full"); });
  TStringList URLList;
  EXPECT_THROW(Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, &URLList, &EmailList, nullptr,
                   nullptr, nullptr, 0, 0),
      std::runtime_error);

  EXPECT_THAT(Entries(URLList), ElementsAreArray(Addresses(Site, {"/index.html", "/b.html", "/a.html"})));
  EXPECT_THAT(Targets(Site), ElementsAre("/index.html", "/a.html"));
}

// A ForceAbort while a page is harvested finds no request running in the one-at-a-time crawl and
// changes nothing: the next page is fetched as usual.
TEST(Crawler, AForceAbortDuringAHarvestLosesNoPage) {
  ScriptedHttpServer Site;
  ServePages(Site, {
      {"/index.html", "<a href='a.html'>A</a> abort@example.com"},
      {"/a.html", "late@example.com"},
  });
  TMyHTML Toolkit;
  TTriggerList EmailList(u"abort@example.com", [&Toolkit] { Toolkit.ForceAbort(); });
  TStringList URLList;
  Toolkit.CrawlWebPage(Site.Url16("/index.html"), Referer, &URLList, &EmailList, nullptr, nullptr, nullptr,
      0, 0);

  EXPECT_THAT(Entries(URLList), ElementsAreArray(Addresses(Site, {"/index.html", "/a.html"})));
  EXPECT_THAT(Entries(EmailList), ElementsAre("abort@example.com", "late@example.com"));
  EXPECT_THAT(Targets(Site), ElementsAre("/index.html", "/a.html"));
}

// ---------------------------------------------------------------------------------------------------
// Whole crawls recorded: the requests in order and every list.

struct TCrawlRecord {
  std::vector<std::string> Targets, URLs, Emails, QQs, MSNs, Skypes;
};

// PageList, when given, is the crawl's page list in place of a standard list; it starts empty.
TCrawlRecord CrawlAndRecord(const std::function<ScriptedReply(const RecordedRequest&)>& Pages,
    const std::string& Start, int32_t MaxLevel, TStrings* PageList = nullptr) {
  ScriptedHttpServer Site;
  Site.SetFallback(Pages);
  TMyHTML Toolkit;
  Toolkit.SetTimeout(static_cast<int32_t>(GetTickCount()), INT32_MAX);
  TStringList StandardList, EmailList, QQList, MSNList, SkypeList;
  TStrings& URLList = PageList != nullptr ? *PageList : StandardList;
  Toolkit.CrawlWebPage(Site.Url16(Start), Referer, &URLList, &EmailList, &QQList, &MSNList, &SkypeList, 0,
      MaxLevel);
  // Addresses without the server's own root, which differs from run to run.
  const std::string Root = Site.Url("");
  auto Local = [&Root](const TStrings& List) {
    std::vector<std::string> Result = Entries(List);
    for (std::string& Entry : Result)
      if (Entry.compare(0, Root.size(), Root) == 0) Entry = "~" + Entry.substr(Root.size());
    return Result;
  };
  TCrawlRecord Record;
  for (const RecordedRequest& Request : Site.Requests()) {
    Record.Targets.push_back(Request.Target);
  }
  Record.URLs = Local(URLList);
  Record.Emails = Local(EmailList);
  Record.QQs = Local(QQList);
  Record.MSNs = Local(MSNList);
  Record.Skypes = Local(SkypeList);
  return Record;
}

}  // namespace

// A page list of the caller's own kind, which compares as the standard list does but keeps no index.
class TPlainList : public TStrings {
public:
  int Count() const override { return static_cast<int>(Items.size()); }
  const std::u16string& operator[](int Index) const override { return Items.at(static_cast<size_t>(Index)); }
  int Add(const std::u16string& S) override {
    Items.push_back(S);
    return Count() - 1;
  }
  int IndexOf(const std::u16string& S) const override {
    for (size_t I = 0; I < Items.size(); ++I)
      if (SameTextIgnoringCase(Items[I], S)) return static_cast<int>(I);
    return -1;
  }
  void Delete(int Index) override { Items.erase(Items.begin() + Index); }
  void Clear() override { Items.clear(); }

private:
  std::vector<std::u16string> Items;
};

// The first pass asks the standard list about all links of a page at once, and any other list link
// by link as it adds: the crawl is the same either way, with links that differ only in case, links
// repeated on one page, and links to pages found before.
TEST(Crawler, TheStandardPageListAndACallersOwnGiveTheSameCrawl) {
  const TCrawlSite CaseAndRepeats = StaticCrawlSite({
      {"/index.html", "<a href='b.html'>b</a> <a href='A.html'>A</a> <a href='a.html'>a</a> <a href='B.HTML'>B</a>"},
      {"/A.html", "<a href='index.html'>home</a> <a href='c.html'>c</a> <a href='C.html'>C</a> <a href='c.html'>c</a>"},
      {"/c.html", "<a href='a.html'>a</a> <a href='d.html'>d</a>"},
      {"/d.html", "<a href='B.html'>B</a> <a href='d.html'>me</a>"},
  });
  const std::pair<TCrawlSite, std::string> Sites[] = {
      {CaseAndRepeats, "/index.html"}, {BranchingCrawlSite(), "/index.html"}, {GeneratedCrawlSite(300), "/p0.html"}};
  for (const auto& [Site, Start] : Sites) {
    SCOPED_TRACE(Start);
    const TCrawlRecord Standard = CrawlAndRecord(Site, Start, 0);
    TPlainList Own;
    const TCrawlRecord WithOwn = CrawlAndRecord(Site, Start, 0, &Own);
    EXPECT_THAT(WithOwn.Targets, ElementsAreArray(Standard.Targets));
    EXPECT_THAT(WithOwn.URLs, ElementsAreArray(Standard.URLs));
    EXPECT_THAT(WithOwn.QQs, ElementsAreArray(Standard.QQs));
    EXPECT_GT(Standard.Targets.size(), 2u);
  }
}
