// URL dissection, the replace-all routine and link resolution of TMyHTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "support/TMyHTMLTestAccess.h"
#include "web/MyHTMLUnit.h"
#include "web/links/UrlRules.h"
#include "scan/TextSearch.h"

namespace {

std::string Utf8(const std::u16string& Text) { return WideToUtf8(Text); }

class UrlTest : public ::testing::Test {
protected:
  std::u16string SplitAndJoin(const std::u16string& Text, const std::u16string& Separator,
                              const std::u16string& Joiner) {
    return TMyHTMLTestAccess::SplitAndJoin(Html, Text, Separator, Joiner);
  }
  TMyHTML Html;
};

struct TextRow {
  std::u16string Input;
  std::u16string Expected;
};

TEST_F(UrlTest, SplitAndJoinEdgeCases) {
  struct Row { std::u16string Text, Separator, Joiner, Expected; };
  const Row Rows[] = {
      // Runs of separators collapse; separators at either end are replaced like any other.
      {u"a..b", u".", u"|", u"a|b"},
      {u".a.", u".", u"|", u"|a|"},
      {u"..", u".", u"|", u"|"},
      {u"a.b.c", u".", u"", u"abc"},
      {u"a.b", u".", u"\r\n", u"a\r\nb"},
      {u"a</b></</c", u"</", u"|</", u"a|</b>|</c"},
      // The whole text equal to the separator, ignoring A-Z case, gives the joiner; inside, case matters.
      {u"COM", u"com", u"X", u"X"},
      {u"aXbxc", u"x", u"-", u"aXb-c"},
      {u"\u00C4", u"\u00E4", u"X", u"\u00C4"},  // only A-Z are lower-cased
      // Empty texts and separators.
      {u"", u".", u"|", u""},
      {u"abc", u"", u"|", u"abc"},
      {u"", u"", u"|", u"|"},
      // Matching is leftmost and without overlap.
      {u"aaa", u"aa", u"-", u"-a"},
      {u"abcab", u"ab", u"", u"c"},
      // A long separator (searched with the failure table), with borders that overlap.
      {std::u16string(11, u'a') + u"b-" + std::u16string(9, u'a') + u"b", std::u16string(9, u'a') + u"b", u"X",
       u"aaX-X"},
      {std::u16string(9, u'A') + u"B", std::u16string(9, u'a') + u"b", u"X", u"X"},
      // A NUL is an ordinary character here.
      {std::u16string(u"a\0b", 3), std::u16string(u"\0", 1), u"|", u"a|b"},
      // A separator holding a guard character can match into the guard, which then eats the result.
      {u"x\u0003y", u"\u0003", u"|", u"x|"},
      {u"a", u"\u0003", u"|", u""},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(Utf8(R.Text) + " / " + Utf8(R.Separator));
    EXPECT_EQ(SplitAndJoin(R.Text, R.Separator, R.Joiner), R.Expected);
  }
}

TEST_F(UrlTest, SplitAndJoinOnAMegabyte) {
  const std::u16string Dots(1 << 20, u'.');
  EXPECT_EQ(SplitAndJoin(Dots, u".", u"|"), u"|");
  std::u16string Pairs;
  for (int I = 0; I < (1 << 19); ++I) Pairs += u"a.";
  const std::u16string Joined = SplitAndJoin(Pairs, u".", u"<>");
  ASSERT_EQ(Joined.size(), Pairs.size() / 2 * 3);
  EXPECT_EQ(Joined.substr(0, 7), u"a<>a<>a");
  EXPECT_EQ(Joined.substr(Joined.size() - 3), u"a<>");
  // A long separator that almost matches everywhere must not cost text times separator.
  const std::u16string As(1 << 20, u'a');
  const std::u16string Almost = std::u16string(4000, u'a') + u"b";
  EXPECT_EQ(SplitAndJoin(As, Almost, u"|"), As);
}

TEST(TTextFinder, AgreesWithFindOnEveryShortPattern) {
  // All texts of length 14 over {a, b} would be many; a de Bruijn-like text and every pattern of
  // length 1 to 12 over {a, b} cover borders of every shape.
  std::u16string Text;
  for (int I = 0; I < 600; ++I) Text += (I * I + I / 3) % 5 < 3 ? u'a' : u'b';
  for (size_t Length = 1; Length <= 12; ++Length) {
    for (uint32_t Bits = 0; Bits < (1u << Length); ++Bits) {
      std::u16string Pattern;
      for (size_t K = 0; K < Length; ++K) Pattern += (Bits >> K) & 1 ? u'b' : u'a';
      const TTextFinder Finder(Pattern);
      for (size_t From : {size_t{0}, size_t{7}, size_t{599}}) {
        ASSERT_EQ(Finder.Find(Text, From), Text.find(Pattern, From)) << Utf8(Pattern) << " from " << From;
      }
    }
  }
  EXPECT_EQ(TTextFinder(u"").Find(u"abc"), std::u16string::npos);
}

TEST_F(UrlTest, GetHostname) {
  const TextRow Rows[] = {
      {u"http://www.example.com/a/b.html", u"http://www.example.com"},
      {u"HTTP://WWW.EXAMPLE.COM/A", u"HTTP://WWW.EXAMPLE.COM"},
      {u"www.example.com/a", u"www.example.com"},
      {u"http://www.example.com?x=1", u"http://www.example.com?x=1"},
      {u"http://www.example.com:8080/p", u"http://www.example.com:8080"},
      {u"http://user:pw@www.example.com/p", u"http://user:pw@www.example.com"},
      // The first "://" lies in the query.
      {u"www.example.com/go?u=http://www.example.net/", u"www.example.com/go?u=http://www.example.net"},
      {u"", u""},
      {u"http://", u"http://"},
      {u"http:///x", u"http://"},
      {u"/a/b", u""},
      {u"  http://h/x", u"  http://h"},  // nothing is trimmed
  };
  for (const TextRow& R : Rows) {
    SCOPED_TRACE(Utf8(R.Input));
    EXPECT_EQ(Html.GetHostname(R.Input), R.Expected);
  }
}

TEST_F(UrlTest, GetURLPath) {
  const TextRow Rows[] = {
      {u"http://www.example.com/a/b.html", u"http://www.example.com/a/"},
      {u"http://www.example.com", u"http://www.example.com/"},
      {u"http://www.example.com/", u"http://www.example.com/"},
      {u"page.html", u"page.html/"},
      {u"", u"/"},
      {u"http://", u"http:///"},
      // The last "/" wins even inside a query.
      {u"http://www.example.com/a/b.php?x=/y", u"http://www.example.com/a/b.php?x=/"},
  };
  for (const TextRow& R : Rows) {
    SCOPED_TRACE(Utf8(R.Input));
    EXPECT_EQ(Html.GetURLPath(R.Input), R.Expected);
  }
}

TEST_F(UrlTest, GetURLFileName) {
  const TextRow Rows[] = {
      {u"http://www.example.com/a/b.html", u"b.html"},
      {u"http://www.example.com/a.php?id=1", u"a.php"},
      {u"http://www.example.com", u"www.example.com"},
      {u"http://www.example.com/dir/", u""},
      {u"index.html", u""},
      {u"http://www.example.com/a.php?x=1/2", u"2"},
      {u"http://h/ b.html \r\n", u"b.html"},  // trimmed
      {u"", u""},
  };
  for (const TextRow& R : Rows) {
    SCOPED_TRACE(Utf8(R.Input));
    EXPECT_EQ(Html.GetURLFileName(R.Input), R.Expected);
  }
}

TEST_F(UrlTest, GetDomainNameAndMainName) {
  struct Row { std::u16string Input, Domain, Main; };
  const Row Rows[] = {
      // Longer suffixes go first.
      {u"http://www.example.com.cn/x", u"example.com.cn", u"example"},
      {u"news.example.com", u"example.com", u"example"},
      {u"bbs.example.org.cn", u"example.org.cn", u"example"},
      // The port stays with the last label; without a scheme the ":" cut removes the host name.
      {u"http://www.example.com:8080/", u"www.example.com:8080", u"example:8080"},
      {u"www.example.com:8080", u"8080", u"8080"},
      // Suffixes are removed case-sensitively and anywhere in the host.
      {u"WWW.EXAMPLE.COM", u"COM", u"COM"},
      {u"www.comexample.com", u"www.comexample.com", u"wwwexample"},
      {u"example.example.com", u"example.example.com", u"example"},
      {u"http://192.168.1.10/a", u"10", u"10"},
      {u"", u"", u""},
      {u"http://", u"", u""},
      {u".com", u"", u""},
      // Only the main name is trimmed first.
      {u" www.example.com ", u" www.example.com ", u"example"},
      // CR, LF and NUL end labels or the text.
      {u"a.b\r\nc", u"c", u"c"},
      {std::u16string(u"www.example\0x.org", 17), std::u16string(u"example\0x.org", 13), u"example"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(Utf8(R.Input));
    EXPECT_EQ(Html.GetDomainName(R.Input), R.Domain);
    EXPECT_EQ(Html.GetDomainMainName(R.Input), R.Main);
  }
}

TEST_F(UrlTest, IsWebPageFile) {
  struct Row { std::u16string Url; bool Page; };
  const Row Rows[] = {
      // Page extensions of the file name, in any letter case, with the query cut off.
      {u"http://www.example.com/a/b.html", true},
      {u"http://www.example.com/a/B.PHP", true},
      {u"http://www.example.com/index.php?id=1", true},
      {u"http://www.example.com/read.asp?x=a.b", true},
      {u"http://www.example.com/feed.XML", true},
      // Letter case is compared by Unicode folding: the long s folds to "s", a dotted "İ" not to "i".
      {u"http://www.example.com/a.\u017Fhtml", true},
      {u"http://www.example.com/a.\u017FHTM", true},
      {u"http://www.example.com/a.\u0130nfo", false},
      // Directories and names without extension.
      {u"http://www.example.com/dir/", true},
      {u"http://www.example.com/dir", true},
      {u"dir", true},
      // Bare host names, but not with the closing "/" on the last piece.
      {u"http://www.example.com", true},
      {u"http://www.example.com.cn", true},
      {u"http://www.example.com/", false},
      {u"http://www.example.com/dir/a.COM/", false},
      {u"http://www.example.com/dir/a.COM", true},
      // Other extensions; the path alone decides, whatever a query or fragment looks like.
      {u"http://www.example.com/logo.gif", false},
      {u"http://www.example.com/a.html#top", true},
      {u"http://www.example.com/os.html#os.open", true},
      {u"http://www.example.com/dir/?x=1.gif", true},
      {u"http://www.example.com/dir#a.gif", true},
      {u"http://www.example.com/a.txt?b.html", false},
      {u"http://www.example.com/logo.gif#a.html", false},
      {u"?a.html", false},
      {u"#a.html", false},
      {u"http://www.example.com/a.b\\c", false},
      {u"", false},
      {u"   ", false},
      {u"\r\n\t", false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(Utf8(R.Url));
    EXPECT_EQ(Html.IsWebPageFile(R.Url), R.Page);
  }
}

// The free functions answer pieces of their argument as views into it, and read nothing past the end
// of a view that is cut from a longer text.
TEST(UrlRules, ViewAnswersArePiecesOfTheirArgument) {
  const std::u16string Buffer = u"http://www.example.com.cn/dir/ b.html ?q=1/x.php";
  struct Row {
    const char* Rule;
    std::u16string_view (*Answer)(std::u16string_view);
    size_t Length;  // of the argument: a prefix of Buffer
    size_t Offset;  // where the answer starts in Buffer
    std::u16string_view Expected;
  };
  const Row Rows[] = {
      {"HostPart", HostPart, Buffer.size(), 0, u"http://www.example.com.cn"},
      {"HostPart", HostPart, 12, 0, u"http://www.e"},
      {"UrlFileName", UrlFileName, 38, 31, u"b.html"},
      {"UrlFileName", UrlFileName, 36, 31, u"b.htm"},
      {"DomainName", DomainName, Buffer.size(), 11, u"example.com.cn"},
      {"DomainName", DomainName, 18, 11, u"example"},  // the argument ends inside the host name
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Rule) + " of " + std::to_string(R.Length));
    const std::u16string_view Answer = R.Answer(std::u16string_view(Buffer).substr(0, R.Length));
    EXPECT_EQ(Answer, R.Expected);
    EXPECT_EQ(Answer.data(), Buffer.data() + R.Offset);
  }
  // The members answer the same, as texts.
  TMyHTML Html;
  EXPECT_EQ(Html.GetHostname(Buffer), HostPart(Buffer));
  EXPECT_EQ(Html.GetURLFileName(Buffer), UrlFileName(Buffer));
  EXPECT_EQ(Html.GetDomainName(Buffer), DomainName(Buffer));
  EXPECT_EQ(Html.GetURLPath(Buffer.substr(0, 30)), UrlPath(std::u16string_view(Buffer).substr(0, 30)));
}

// The toolkit's own suffix list is filled from the one that the free functions read.
TEST(UrlRules, ToolkitHoldsTheSharedSuffixList) {
  TMyHTML Html;
  const TStringList& Own = TMyHTMLTestAccess::DomainType(Html);
  const TStringList& Shared = DomainSuffixes();
  ASSERT_EQ(Own.Count(), Shared.Count());
  for (int I = 0; I < Own.Count(); ++I) EXPECT_EQ(Own[I], Shared[I]);
}

TEST_F(UrlTest, CorrectAHREF) {
  // Answers without and with the page check.
  struct Row { std::u16string Page, Link, Plain, Checked; };
  const std::u16string P = u"http://www.example.com/dir/page.html";
  const Row Rows[] = {
      // Refused links; a blank in front of "javascript" makes it a relative link.
      {P, u"javascript:void(0)", u"", u""},
      {P, u"JavaScript:go()", u"", u""},
      {P, u" javascript:void(0)", u"http://www.example.com/dir/ javascript:void(0)",
       u"http://www.example.com/dir/ javascript:void(0)"},
      {P, u"#", u"", u""},
      {P, u" # ", u"", u""},
      {P, u"", u"", u""},
      {P, u"http://", u"", u""},
      {P, u" HTTPS:// ", u"", u""},
      // Absolute links stay.
      {P, u"http://www.example.net/a.html", u"http://www.example.net/a.html", u"http://www.example.net/a.html"},
      // A "//" link takes the page's scheme, "http" when the page has none, and is then absolute.
      {P, u"//cdn.example.org/lib.html", u"http://cdn.example.org/lib.html", u"http://cdn.example.org/lib.html"},
      {u"HTTPS://www.example.com/", u"//cdn.example.org/lib.html", u"HTTPS://cdn.example.org/lib.html",
       u"HTTPS://cdn.example.org/lib.html"},
      {u"www.example.com/dir/page.html", u"//cdn.example.org/lib.html", u"http://cdn.example.org/lib.html",
       u"http://cdn.example.org/lib.html"},
      {P, u"//cdn.example.org/a/../lib.html?u=http://x", u"http://cdn.example.org/lib.html?u=http://x",
       u"http://cdn.example.org/lib.html?u=http://x"},
      {P, u"//cdn.example.org/logo.gif", u"http://cdn.example.org/logo.gif", u""},
      {P, u"// ", u"", u""},
      // A "?" link replaces the page's query and fragment.
      {P, u"?page=2", u"http://www.example.com/dir/page.html?page=2", u"http://www.example.com/dir/page.html?page=2"},
      {u"http://www.example.com/dir/page.html?page=1#list", u"?page=2#list",
       u"http://www.example.com/dir/page.html?page=2#list", u"http://www.example.com/dir/page.html?page=2#list"},
      {u"http://www.example.com/dir/page.html#a?b", u"?u=http://www.example.net/",
       u"http://www.example.com/dir/page.html?u=http://www.example.net/",
       u"http://www.example.com/dir/page.html?u=http://www.example.net/"},
      {u"http://www.example.com", u"?q=1", u"http://www.example.com?q=1", u"http://www.example.com?q=1"},
      // ... on the page's address trimmed, as an in-page link is: its blanks or CR LF stay out.
      {u" http://www.example.com/dir/page.html \r\n", u"?q=1", u"http://www.example.com/dir/page.html?q=1",
       u"http://www.example.com/dir/page.html?q=1"},
      // An in-page link goes onto the page's address without its fragment; its query stays.
      {P, u"#intro", u"http://www.example.com/dir/page.html#intro", u"http://www.example.com/dir/page.html#intro"},
      {u" http://www.example.com/dir/page.html?q=1#old ", u"#new", u"http://www.example.com/dir/page.html?q=1#new",
       u"http://www.example.com/dir/page.html?q=1#new"},
      {u"http://www.example.com/whatsnew/3.11.html", u"#x", u"http://www.example.com/whatsnew/3.11.html#x",
       u"http://www.example.com/whatsnew/3.11.html#x"},
      {u"http://www.example.com/dir/", u"#x", u"http://www.example.com/dir/#x", u"http://www.example.com/dir/#x"},
      {u"http://www.example.com/logo.gif", u"#x", u"http://www.example.com/logo.gif#x", u""},
      // Root-relative links.
      {P, u"/about.html", u"http://www.example.com/about.html", u"http://www.example.com/about.html"},
      {P, u"/", u"http://www.example.com/", u""},
      {u"http://", u"/a.html", u"http://a.html", u"http://a.html"},
      // Relative links go onto the page's directory, blanks in front included.
      {P, u"news/list.php?id=3", u"http://www.example.com/dir/news/list.php?id=3",
       u"http://www.example.com/dir/news/list.php?id=3"},
      {P, u"  sub/page.html  ", u"http://www.example.com/dir/  sub/page.html",
       u"http://www.example.com/dir/  sub/page.html"},
      // Other schemes stay as written and are never pages; "http:" without "//" is no other scheme.
      {P, u"mailto:a@example.com", u"mailto:a@example.com", u""},
      {P, u"MailTo:a@example.com?subject=x/../y", u"MailTo:a@example.com?subject=x/../y", u""},
      {P, u"tel:+1-555-0100", u"tel:+1-555-0100", u""},
      {P, u"ftp://ftp.example.com/a.html", u"ftp://ftp.example.com/a.html", u""},
      {P, u"news:comp.lang.c", u"news:comp.lang.c", u""},
      {P, u"data:text/html,<b>x</b>", u"data:text/html,<b>x</b>", u""},
      {P, u"x-y.z+1:a.html", u"x-y.z+1:a.html", u""},
      {P, u"http:a.html", u"http://www.example.com/dir/http:a.html", u"http://www.example.com/dir/http:a.html"},
      {P, u"1a:b.html", u"http://www.example.com/dir/1a:b.html", u"http://www.example.com/dir/1a:b.html"},
      {P, u" tel:123", u"http://www.example.com/dir/ tel:123", u"http://www.example.com/dir/ tel:123"},
      {P, u"img/logo.gif", u"http://www.example.com/dir/img/logo.gif", u""},
      {P, u"sub.", u"http://www.example.com/dir/sub.", u""},
      // One closing "#" goes; a fragment with text stays.
      {P, u"a.html#", u"http://www.example.com/dir/a.html", u"http://www.example.com/dir/a.html"},
      {P, u"a.html#top", u"http://www.example.com/dir/a.html#top", u"http://www.example.com/dir/a.html#top"},
      {P, u"os.html#os.open", u"http://www.example.com/dir/os.html#os.open",
       u"http://www.example.com/dir/os.html#os.open"},
      // Dot segments.
      {P, u"../b/c.html", u"http://www.example.com/b/c.html", u"http://www.example.com/b/c.html"},
      {P, u"./c.html", u"http://www.example.com/dir/c.html", u"http://www.example.com/dir/c.html"},
      // A ".." that would climb above the host name goes alone; without "://" the host is not known.
      {P, u"../../../x.html", u"http://www.example.com/x.html", u"http://www.example.com/x.html"},
      {P, u"../../../../x.html", u"http://www.example.com/x.html", u"http://www.example.com/x.html"},
      {P, u"http://www.example.net:8080/../a/.././b.html", u"http://www.example.net:8080/b.html",
       u"http://www.example.net:8080/b.html"},
      {u"www.example.com/dir/page.html", u"../../x.html", u"www.example.com/../x.html", u"www.example.com/../x.html"},
      {P, u"http://www.example.net/a/./b/../c.htm", u"http://www.example.net/a/c.htm",
       u"http://www.example.net/a/c.htm"},
      // A closing "/" stays; the site's root is no page.
      {P, u"http://www.example.net/a/../", u"http://www.example.net/", u""},
      {P, u"a/../", u"http://www.example.com/dir/", u"http://www.example.com/dir/"},
      {P, u"../../", u"http://www.example.com/", u""},
      {P, u"a/./b//", u"http://www.example.com/dir/a/b//", u"http://www.example.com/dir/a/b//"},
      // A last "." or ".." segment, a bare one included, counts with a "/" after it.
      {P, u"http://www.example.com/x/..", u"http://www.example.com/", u""},
      {P, u"http://www.example.com/x/y/.", u"http://www.example.com/x/y/", u"http://www.example.com/x/y/"},
      {P, u".", u"http://www.example.com/dir/", u"http://www.example.com/dir/"},
      {P, u"..", u"http://www.example.com/", u""},
      {P, u"sub/..", u"http://www.example.com/dir/", u"http://www.example.com/dir/"},
      {P, u"sub/..#", u"http://www.example.com/dir/", u"http://www.example.com/dir/"},
      {P, u"sub.", u"http://www.example.com/dir/sub.", u""},
      {P, u"a/./ . /b.html", u"http://www.example.com/dir/a/b.html", u"http://www.example.com/dir/a/b.html"},
      {P, u"a/./b\nc.html", u"http://www.example.com/dir/a/b/c.html", u"http://www.example.com/dir/a/b/c.html"},
      // CR LF inside a link is one segment break; CR or LF next to a "/" is a break of its own.
      {P, u"a/./b\r\nc.html", u"http://www.example.com/dir/a/b/c.html", u"http://www.example.com/dir/a/b/c.html"},
      {P, u"a/./b\r/c.html", u"http://www.example.com/dir/a/b//c.html", u"http://www.example.com/dir/a/b//c.html"},
      {P, u"a/./b/\nc.html", u"http://www.example.com/dir/a/b//c.html", u"http://www.example.com/dir/a/b//c.html"},
      {P, u"a/./b\n\rc.html", u"http://www.example.com/dir/a/b//c.html", u"http://www.example.com/dir/a/b//c.html"},
      {P, u"a/./b\r\n/../c.html", u"http://www.example.com/dir/a/b/c.html", u"http://www.example.com/dir/a/b/c.html"},
      {P, std::u16string(u"a/./b.html\0junk", 15), u"http://www.example.com/dir/a/b.html",
       u"http://www.example.com/dir/a/b.html"},
      // A page address without a scheme: a link that starts with its host stays.
      {P, u"www.example.com/other.html", u"http://www.example.com/dir/www.example.com/other.html",
       u"http://www.example.com/dir/www.example.com/other.html"},
      {u"www.example.com/dir/page.html", u"www.example.com/other.html", u"www.example.com/other.html",
       u"www.example.com/other.html"},
      {u"www.example.com/dir/page.html", u"other.html", u"www.example.com/dir/other.html",
       u"www.example.com/dir/other.html"},
      // A page address without a path.
      {u"http://www.example.com", u"a.html", u"http://www.example.com/a.html", u"http://www.example.com/a.html"},
      {u"http://www.example.com", u"/a.html", u"http://www.example.com/a.html", u"http://www.example.com/a.html"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(Utf8(R.Page) + " + " + Utf8(R.Link));
    EXPECT_EQ(Html.CorrectAHREF(R.Page, R.Link, false), R.Plain);
    EXPECT_EQ(Html.CorrectAHREF(R.Page, R.Link, true), R.Checked);
  }
}

// No input makes any of these throw, crash or hang (a quadratic walk over a megabyte would).
TEST_F(UrlTest, OddAndHugeInputs) {
  std::vector<std::u16string> Inputs = {
      u"", u"   ", std::u16string(3, u'\0'), u"\r\n\r\n", u"a\r/b\n/../c", u"://", u"/./", u"/../",
  };
  for (char16_t C : {u'a', u'/', u'.', u':', u' ', u'?', u'\0', u'\n'}) Inputs.push_back(std::u16string(1 << 20, C));
  std::u16string Segments;
  for (int I = 0; I < (1 << 17); ++I) Segments += u"a/../";
  Inputs.push_back(Segments);
  // A last label that almost matches at every place of the host.
  Inputs.push_back(std::u16string(1 << 19, u'a') + u"." + std::u16string(1 << 18, u'a') + u"b");
  for (const std::u16string& In : Inputs) {
    SCOPED_TRACE(In.size() > 20 ? "megabyte of " + Utf8(In.substr(0, 5)) : Utf8(In));
    const std::u16string Host = Html.GetHostname(In);
    EXPECT_LE(Host.size(), In.size());
    EXPECT_LE(Html.GetURLPath(In).size(), In.size() + 1);
    EXPECT_LE(Html.GetURLFileName(In).size(), In.size());
    EXPECT_LE(Html.GetDomainName(In).size(), In.size());
    EXPECT_LE(Html.GetDomainMainName(In).size(), In.size());
    EXPECT_EQ(Html.IsWebPageFile(In), Html.IsWebPageFile(In + u" "));  // trimmed first
    EXPECT_LE(Html.CorrectAHREF(u"http://www.example.com/dir/p.html", In, false).size(), In.size() + 40);
    EXPECT_LE(Html.CorrectAHREF(In, u"x/./y.html", true).size(), In.size() + 40);
  }
  EXPECT_EQ(Html.CorrectAHREF(u"http://h/", Segments, false), u"http://h/");
}

}  // namespace
