// Harvesting: links of a, frame, iframe and area tags; e-mail addresses; QQ, Skype and MSN contacts in
// page text and in links; the shared text preparation and marker-line split.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "support/TMyHTMLTestAccess.h"
#include "scan/CharFinder.h"
#include "scan/WidePath.h"
#include "scan/HarvestText.h"
#include "web/harvest/HarvestLines.h"
#include "web/harvest/PreparedHarvest.h"
#include "web/MyHTMLUnit.h"
#include "scan/TextLines.h"

namespace {

using Access = TMyHTMLTestAccess;
using Lines = std::vector<std::u16string>;
using TExtract = void (TMyHTML::*)(const std::u16string&, const std::u16string&, TStrings*);

const std::u16string PageURL = u"http://www.example.com/dir/page.html";

std::string Utf8(const std::u16string& S) { return WideToUtf8(S); }

// Control characters made visible, for failure messages.
std::string Shown(const std::u16string& S) {
  std::u16string Out;
  for (char16_t C : S) {
    if (C == u'\r') Out += u"\\r";
    else if (C == u'\n') Out += u"\\n";
    else if (C == u'\t') Out += u"\\t";
    else if (C == u'\0') Out += u"\\0";
    else Out += C;
  }
  return Utf8(Out);
}

Lines Entries(const TStrings& List) {
  Lines Result;
  for (int I = 0; I < List.Count(); ++I) Result.push_back(List[I]);
  return Result;
}

Lines Harvest(TExtract Method, const std::u16string& Text, const std::u16string& URL = PageURL) {
  TMyHTML Html;
  TStringList List;
  (Html.*Method)(URL, Text, &List);
  return Entries(List);
}

struct ExtractRow {
  std::u16string Text;
  Lines Expected;
};

void CheckRows(TExtract Method, const std::vector<ExtractRow>& Rows) {
  for (const ExtractRow& R : Rows) {
    SCOPED_TRACE(Shown(R.Text));
    EXPECT_EQ(Harvest(Method, R.Text), R.Expected);
  }
}

// A list that refuses every addition, as a list with a size limit or a failing allocation would.
class TRefusingList : public TStringList {
public:
  int Add(const std::u16string&) override { throw std::runtime_error("list refuses"); }
};

// ---------------------------------------------------------------------------------------------------
// Text preparation and the marker-line split, checked against the literal recipe: the replace-all
// routine keyword by keyword, then the shared line splitter.

std::u16string RandomText(std::mt19937& Rng, const std::vector<std::u16string>& Tokens, int MaxTokens) {
  std::uniform_int_distribution<int> Count(0, MaxTokens);
  std::uniform_int_distribution<size_t> Pick(0, Tokens.size() - 1);
  std::u16string Text;
  for (int I = Count(Rng); I > 0; --I) Text += Tokens[Pick(Rng)];
  return Text;
}

bool EqualIgnoringCase(const std::u16string& A, const std::u16string& B) { return LowerCase(A) == LowerCase(B); }

// The link harvesters' text, one character at a time: trimmed, every CR LF pair and then every LF
// removed, except that a line break inside a tag (from a "<" to the next ">") and outside a quoted
// value (quotes counted from the tag's "<") becomes a blank.
std::u16string PreparedOneByOne(std::u16string_view Text) {
  Text = TrimView(Text);
  std::u16string Out;
  bool InTag = false;
  char16_t Quote = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    const bool Pair = C == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n';
    if (Pair || C == u'\n') {
      if (InTag && Quote == 0) Out += u' ';
      I += Pair ? 1 : 0;
      continue;
    }
    Out += C;
    if (C == u'<') {
      InTag = true;
      Quote = 0;
    } else if (C == u'>') {
      InTag = false;
    } else if (InTag && Quote == 0 && (C == u'"' || C == u'\'')) {
      Quote = C;
    } else if (InTag && C == Quote) {
      Quote = 0;
    }
  }
  return Out;
}

TEST(PrepareHarvestText, MatchesTheCharacterByCharacterRules) {
  std::mt19937 Rng(7);
  const std::vector<std::u16string> Tokens = {u"\r", u"\n", u"\r\n", u" ", u"a", u"\t", std::u16string(1, u'\0'),
                                              u"<", u">", u"\"", u"'", u"<a"};
  for (int I = 0; I < 5000; ++I) {
    // Long enough now and then for the finders' wide steps.
    std::u16string Text = RandomText(Rng, Tokens, 12);
    if (I % 3 == 0) Text = RandomText(Rng, Tokens, 12) + std::u16string(40, u'x') + Text + RandomText(Rng, Tokens, 12);
    SCOPED_TRACE(Shown(Text));
    const std::u16string Expected = PreparedOneByOne(Text);
    std::u16string Prepared;
    PrepareHarvestText(Text, Prepared);
    EXPECT_EQ(Prepared, Expected);
    std::u16string InPlace = Text;
    PrepareHarvestTextInPlace(InPlace);
    EXPECT_EQ(InPlace, Expected);
  }
  // Without markup, the line breaks are simply removed.
  std::u16string Prepared;
  PrepareHarvestText(u" a\r\nb\nc\rd ", Prepared);
  EXPECT_EQ(Prepared, u"abc\rd");
  PrepareHarvestText(u"<a\nhref=\"x\ny.html\"\r\nclass=z>\ntext\n<b>", Prepared);
  EXPECT_EQ(Prepared, u"<a href=\"xy.html\" class=z>text<b>");
}

// The one-pass preparation of a decoded page must equal preparing its CR LF lines, and so must the
// preparation in place, whose runs move to the front over the text they are read from.
TEST(PrepareHarvestLines, MatchesPreparingTheJoinedLines) {
  std::mt19937 Rng(5);
  const std::vector<std::u16string> Tokens = {u"\r", u"\n", u"\r\n", u" ", u"a", u"\t", std::u16string(1, u'\0'),
                                              u"<", u">", u"'"};
  std::u16string Prepared;
  for (int I = 0; I < 3000; ++I) {
    // Long enough now and then for the finder's wide steps.
    std::u16string Text = RandomText(Rng, Tokens, 12);
    if (I % 3 == 0) Text = std::u16string(40, u'x') + Text + std::u16string(40, u'y') + RandomText(Rng, Tokens, 12);
    SCOPED_TRACE(Shown(Text));
    PrepareHarvestLines(Text, Prepared);
    std::u16string Expected;
    PrepareHarvestText(JoinLinesCRLF(Text), Expected);
    EXPECT_EQ(Prepared, Expected);
    std::u16string InPlace = Text;
    PrepareHarvestLinesInPlace(InPlace);
    EXPECT_EQ(InPlace, Expected);
  }
}

TEST(SplitMarkerLines, DocumentedExamples) {
  const std::u16string_view QQ[] = {u"QQ"};
  const std::u16string_view At[] = {u"@"};
  using Views = std::vector<std::u16string_view>;
  EXPECT_EQ(SplitMarkerLines(u"xQQ:1QQQQ2\rQQ3", QQ, u"Q_Q"), (Views{u":1", u"2", u"3"}));
  EXPECT_EQ(SplitMarkerLines(u"a@@b\rc@", At, u""), (Views{u"a", u"b", u"c"}));
  EXPECT_EQ(SplitMarkerLines(u"@b", At, u""), (Views{u"", u"b"}));
  // Text that already reads like a marker line, at the start or after a lone CR, is examined too.
  EXPECT_EQ(SplitMarkerLines(u"Q_Q1\rQ_Q2 Q_Q3", QQ, u"Q_Q"), (Views{u"1", u"2 Q_Q3"}));
}

// The finder reads several characters a step (and one beyond the step for pairs): every build of it,
// from every start, in texts of every length around the step sizes, must answer what a plain walk
// answers; so must the finder of eight characters and the one that reads two blocks a step.
TEST(TCharFinder, EveryBuildAgreesWithAPlainWalk) {
  enum TFinder { Plain, Many, Rare };  // TCharFinder, TManyCharFinder, TRareCharFinder
  struct Case {
    std::u16string Chars;
    std::vector<std::pair<char16_t, char16_t>> Pairs;
    TFinder Finder = Plain;
  };
  const std::vector<Case> Cases = {
      {u"\r@", {{u'<', u'a'}, {u'<', u'A'}}},
      {u"\n", {}},
      {std::u16string(u"\r\n@") + u'\0', {}},
      {std::u16string(u"\r\n") + u'\0', {{u'Q', u'Q'}}},
      {std::u16string(u"\r\n<QA@a") + u'\0', {}, Many},
      {u"Q", {}, Many},
      {std::u16string(u"Q@A") + u'\0', {}, Rare},
      {u"\n", {}, Rare},
  };
  const char16_t Alphabet[] = {u'<', u'a', u'A', u'x', u'\r', u'\n', u'@', u'Q', u'\0', u'<'};
  int Builds = 0;
  for (TWidePath Path : AllWidePaths) {
    const TForcedWidePath Force(Path);
    if (!Force.Forced()) continue;
    ++Builds;
    SCOPED_TRACE(WidePathName(Path));
    std::mt19937 Rng(7);
    for (const Case& C : Cases) {
      TCharFinder PlainFinder;
      TManyCharFinder ManyFinder;
      TRareCharFinder RareFinder;
      for (char16_t Char : C.Chars)
        (C.Finder == Many ? ManyFinder.AddTarget(Char)
                          : C.Finder == Rare ? RareFinder.AddTarget(Char) : PlainFinder.AddTarget(Char));
      for (const auto& [First, Second] : C.Pairs) PlainFinder.AddPair(First, Second);
      auto Find = [&](const std::u16string& T, size_t From) {
        if (C.Finder == Many) return ManyFinder.Find(T.data(), From, T.size());
        if (C.Finder == Rare) return RareFinder.Find(T.data(), From, T.size());
        return PlainFinder.Find(T.data(), From, T.size());
      };
      auto Walk = [&C](const std::u16string& T, size_t From) {
        for (size_t I = From; I < T.size(); ++I) {
          if (C.Chars.find(T[I]) != std::u16string::npos) return I;
          for (const auto& [First, Second] : C.Pairs)
            if (T[I] == First && I + 1 < T.size() && T[I + 1] == Second) return I;
        }
        return T.size();
      };
      for (size_t Length = 0; Length <= 100; ++Length) {
        for (int Round = 0; Round < 10; ++Round) {
          std::u16string Text;
          for (size_t I = 0; I < Length; ++I) Text += Rng() % 6 == 0 ? Alphabet[Rng() % std::size(Alphabet)] : u'x';
          for (size_t From = 0; From <= Length; ++From)
            ASSERT_EQ(Find(Text, From), Walk(Text, From)) << Shown(Text) << " from " << From;
        }
      }
    }
  }
  EXPECT_GE(Builds, 1);
}

TEST(TCharFinder, RefusesMoreTargetsThanItHolds) {
  TCharFinder Finder{u'a', u'b', u'c', u'd'};
  Finder.AddTarget(u'a');  // a repeat is taken once
  EXPECT_THROW(Finder.AddTarget(u'e'), std::length_error);
  Finder.AddPair(u'x', u'y');
  Finder.AddPair(u'x', u'z');
  EXPECT_THROW(Finder.AddPair(u'y', u'y'), std::length_error);
}

// The literal recipe of the marker-line split: every keyword replaced by CR LF and the marker, keyword
// by keyword, the result split into lines, the lines that begin with the marker kept. False for a text
// that the recipe's replace-all routine treats apart (a whole text equal to a keyword in another
// letter case answers the joiner); no harvester can tell, so tests leave such texts out.
bool ReplaceAllThenSplit(TMyHTML& Html, const std::u16string& Text, std::span<const std::u16string_view> Keywords,
                         const std::u16string& Marker, Lines& Examined) {
  std::u16string Marked = Text;
  for (std::u16string_view Keyword : Keywords) {
    const std::u16string K(Keyword);
    if (EqualIgnoringCase(Marked, K)) return false;
    Marked = Access::SplitAndJoin(Html, Marked, K, u"\r\n" + Marker);
  }
  Examined.clear();
  for (const std::u16string& Line : SplitLines(Marked))
    if (Line.starts_with(Marker)) Examined.push_back(Line.substr(Marker.size()));
  return true;
}

TEST(SplitMarkerLines, MatchesReplaceAllThenSplitLines) {
  struct Case {
    std::vector<std::u16string_view> Keywords;
    std::u16string Marker;
    std::vector<std::u16string> Tokens;
  };
  const std::u16string Nul(1, u'\0');
  const std::vector<Case> Cases = {
      {{u"<a ", u"<A "}, u"<A_ ", {u"<a ", u"<A ", u"<a", u"<A_ ", u"a", u" ", u">", u"\r", u"\n", u"\r\n", Nul}},
      {{u"<frame ", u"<iframe "}, u"<FRAME_ ", {u"<frame ", u"<iframe ", u"<FRAME_ ", u"<i", u"frame ", u"x", u"\r"}},
      {{u"QQ"}, u"Q_Q", {u"Q", u"QQ", u"Q_Q", u"q", u"1", u":", u" ", u"\r", u"\n", Nul}},
      {{u"@"}, u"", {u"@", u"a", u".", u" ", u"\r", u"\n", u"\r\n", Nul}},
  };
  TMyHTML Html;
  std::mt19937 Rng(11);
  for (const Case& C : Cases) {
    for (int I = 0; I < 3000; ++I) {
      const std::u16string Text = RandomText(Rng, C.Tokens, 10);
      SCOPED_TRACE(Shown(Text));
      Lines Expected;
      if (!ReplaceAllThenSplit(Html, Text, C.Keywords, C.Marker, Expected)) continue;
      Lines Actual;
      for (std::u16string_view Line : SplitMarkerLines(Text, C.Keywords, C.Marker)) Actual.emplace_back(Line);
      ASSERT_EQ(Actual, Expected);
    }
  }
}

// One walk for several rules gives each rule the lines of its own split, whether the rules' stops are
// pairs, first characters, or too many for one finder; keywords of different rules may begin alike
// ("<a " and "<area ") or overlap ("ab" and "bc" in "abc").
TEST(ForEachMarkerLineOfEach, EachRuleGetsTheLinesOfItsOwnSplit) {
  struct TRule {
    std::vector<std::u16string_view> Keywords;
    std::u16string Marker;
  };
  const std::u16string Nul(1, u'\0');
  const std::vector<TRule> Harvesters = {
      {{u"<a ", u"<A "}, u"<A_ "},   {{u"<frame ", u"<iframe "}, u"<FRAME_ "}, {{u"<area "}, u"<AREA_ "},
      {{u"QQ"}, u"Q_Q"},             {{u"MSN"}, u"M_S_N"},                     {{u"Skype"}, u"S_K_Y_P_E"}};
  const std::vector<TRule> Overlapping = {{{u"ab"}, u"<"}, {{u"bc"}, u""}, {{u"@"}, u""}};
  const std::vector<TRule> ManyFirsts = {{{u"a1"}, u"A"}, {{u"b1"}, u"B"}, {{u"c1"}, u"C"}, {{u"d1"}, u"D"},
                                         {{u"e1"}, u"E"}, {{u"f1"}, u"F"}};
  struct Case {
    const std::vector<TRule>& Rules;
    std::vector<std::u16string> Tokens;
  };
  const Case Cases[] = {
      {Harvesters, {u"<a ", u"<A ", u"<area ", u"<a", u"<frame ", u"<iframe ", u"<A_ ", u"<AREA_ ", u"QQ", u"Q",
                    u"MSN", u"M_S_N", u"Skype", u"S", u"x", u" ", u">", u"\r", u"\n", u"\r\n", Nul}},
      {Overlapping, {u"a", u"b", u"c", u"abc", u"<", u"@", u"x", u"\r", u"\n", Nul}},
      {ManyFirsts, {u"a1", u"b1", u"c1", u"d1", u"e1", u"f1", u"A", u"B", u"1", u"x", u"\r", u"\n", Nul}},
  };
  TMyHTML Html;
  std::mt19937 Rng(13);
  for (const Case& C : Cases) {
    std::vector<TMarkerRule> Rules;
    for (const TRule& R : C.Rules) Rules.push_back({R.Keywords, R.Marker});
    for (int I = 0; I < 2000; ++I) {
      const std::u16string Text = RandomText(Rng, C.Tokens, 16);
      SCOPED_TRACE(Shown(Text));
      std::vector<Lines> Actual(Rules.size());
      ForEachMarkerLineOfEach(Text, Rules, [&Actual](size_t R, std::u16string_view Line) {
        Actual.at(R).emplace_back(Line);
      });
      for (size_t R = 0; R < Rules.size(); ++R) {
        Lines Expected;
        if (!ReplaceAllThenSplit(Html, Text, C.Rules[R].Keywords, C.Rules[R].Marker, Expected)) continue;
        ASSERT_EQ(Actual[R], Expected) << "rule " << R;
      }
    }
  }
}

TEST(JoinSpellings, MatchesReplaceAllOverTheWholeText) {
  const std::u16string_view Spellings[] = {
      u"Q    Q", u"Q   Q", u"Q  Q", u"Q Q",
      u"Q&nbsp;&nbsp;&nbsp;&nbsp;Q", u"Q&nbsp;&nbsp;&nbsp;Q", u"Q&nbsp;&nbsp;Q", u"Q&nbsp;Q"};
  TMyHTML Html;
  auto ReplaceAll = [&Html](const std::u16string& T, const std::u16string& S, const std::u16string& J) {
    return Access::SplitAndJoin(Html, T, S, J);
  };
  std::mt19937 Rng(5);
  const std::vector<std::u16string> Tokens = {u"Q", u"Q", u" ", u" ", u"&nbsp;", u"q", u"x", u"&", u"n", u"1"};
  for (int I = 0; I < 5000; ++I) {
    const std::u16string Text = RandomText(Rng, Tokens, 14);
    SCOPED_TRACE(Shown(Text));
    std::u16string Expected = Text;
    bool WholeTextRule = false;
    for (std::u16string_view Spelling : Spellings) {
      WholeTextRule = WholeTextRule || (EqualIgnoringCase(Expected, std::u16string(Spelling)) &&
                                        Expected != Spelling);
      Expected = ReplaceAll(Expected, std::u16string(Spelling), u"QQ");
    }
    if (WholeTextRule) continue;
    std::u16string Joined;
    if (!JoinSpellings(Text, Spellings, u"QQ", Joined)) Joined = Text;
    ASSERT_EQ(Joined, Expected);
  }
}

// ---------------------------------------------------------------------------------------------------
// Links. Every link here is absolute and names a page, so resolution answers it unchanged.

TEST(ExtractALink, EdgeCases) {
  CheckRows(&TMyHTML::ExtractALink, {
      // both spellings, document order
      {u"<a href='http://example.com/a.html'>A</a> <A HREF='http://example.com/b.htm'>B</A>",
       {u"http://example.com/a.html", u"http://example.com/b.htm"}},
      // no duplicate test
      {u"<a href='http://example.com/a.html'>1</a><a href='http://example.com/a.html'>2</a>",
       {u"http://example.com/a.html", u"http://example.com/a.html"}},
      // an <a> without "href" (up to the first ">") is a named anchor and adds nothing
      {u"<a name='top'>Top</a>", {}},
      {u"<a title='x>y' href='http://example.com/a.html'>", {}},
      // a line break after the tag's name separates it from the attribute, as a blank does; a tab
      // there is no keyword, as before
      {u"<a\r\nhref='http://example.com/a.html'>", {u"http://example.com/a.html"}},
      {u"<a\nhref='http://example.com/a.html'>", {u"http://example.com/a.html"}},
      // between two attributes too, and any HTML whitespace before the attribute's name counts;
      // a line break inside a value is removed
      {u"<a class='c'\nhref='http://example.com/a.html'>", {u"http://example.com/a.html"}},
      {u"<a class='c'\thref='http://example.com/a.html'>", {u"http://example.com/a.html"}},
      {u"<a class='c'\fhref='http://example.com/a.html'>", {u"http://example.com/a.html"}},
      {u"<a href='http://example.com/lo\r\nng.html'\nclass=x>", {u"http://example.com/long.html"}},
      {u"<a href=http://example.com/a.html\nclass=x>", {u"http://example.com/a.html"}},
      {u"<a title='it\'s'\nhref='http://example.com/a.html'>", {}},  // an unclosed quote: removed as before
      {u"<a\thref='http://example.com/a.html'>", {}},
      {u"<A  href='http://example.com/a.html'>", {u"http://example.com/a.html"}},
      // a rejected link leaves an empty entry
      {u"<a href='javascript:void(0)'>x</a>", {u""}},
      // a run of one spelling is one tag; the two spellings side by side are two
      {u"<a <a href='http://example.com/a.html'>", {u"http://example.com/a.html"}},
      {u"<a <A href='http://example.com/a.html'>", {u"http://example.com/a.html"}},
      // a line break inside a name parts it, as a browser reads it: attributes hr and ef; a lone CR
      // ends the tag's line, so no ">" is found
      {u"<a hr\nef='http://example.com/a.html'>", {}},
      {u"<a href='http://example.com/a.html' \r>", {u"http://example.com/a.html"}},
      // character references are decoded before the link is resolved
      {u"<a href='list.php?a=1&amp;b=2&#38;c=&#x33'>", {u"http://www.example.com/dir/list.php?a=1&b=2&c=3"}},
      {u"<a href=\"&#104;ttp://example.com/&#97;.html\">", {u"http://example.com/a.html"}},
      {u"<a href='x.html?q=&copy;&amp'>", {u"http://www.example.com/dir/x.html?q=&copy;&amp"}},
      // in-page links and fragments name the page; other schemes are no pages
      {u"<a href='#top'>", {u"http://www.example.com/dir/page.html#top"}},
      {u"<a href='os.html#os.open'>", {u"http://www.example.com/dir/os.html#os.open"}},
      {u"<a href='mailto:me&#64;example.com'>m</a> <a href='tel:+15550100'>t</a>", {u"", u""}},
  });
}

TEST(ExtractFrameLink, LowerCaseFrameAndIframeOnly) {
  CheckRows(&TMyHTML::ExtractFrameLink, {
      {u"<FRAME src='http://example.com/f.html'>", {}},
      {u"<iframe src='http://example.com/f.html'></iframe>", {u"http://example.com/f.html"}},
      {u"<frameset><frame src='http://example.com/a.html'><frame name=x src='http://example.com/b.htm'>",
       {u"http://example.com/a.html", u"http://example.com/b.htm"}},
      // no presence test: a frame without "src" is resolved from what the attribute reader answers
      // for a missing attribute (the whole tag text), here a page-like relative link
      {u"<frame name='x'>", {u"http://www.example.com/dir/<FRAME_ name='x'>"}},
  });
}

TEST(ExtractAreaLink, LowerCaseAreaOnly) {
  CheckRows(&TMyHTML::ExtractAreaLink, {
      {u"<map><area shape='rect' href='http://example.com/m.html'><AREA href='http://example.com/n.html'></map>",
       {u"http://example.com/m.html"}},
      {u"<area href='javascript:go()'>", {u""}},
  });
}

// Each extractor resolves every link form a real page writes against the page's own address: a "//"
// link onto the page's scheme, a "?" link onto the page itself, ".." never above the host, a closing
// "/" kept.
TEST(ExtractLinks, ResolveEveryFormAgainstThePage) {
  const std::u16string Forms[] = {u"//cdn.example.org/lib.html", u"?page=2", u"../../../x.html", u"a/../",
                                  u"/about.html", u"news/list.php?id=3"};
  const Lines Expected = {u"http://cdn.example.org/lib.html", u"http://www.example.com/dir/page.html?page=2",
                          u"http://www.example.com/x.html", u"http://www.example.com/dir/",
                          u"http://www.example.com/about.html", u"http://www.example.com/dir/news/list.php?id=3"};
  std::u16string A, Frames, Areas;
  for (const std::u16string& Form : Forms) {
    A += u"<a href='" + Form + u"'>x</a> ";
    Frames += u"<iframe src=\"" + Form + u"\"></iframe>";
    Areas += u"<area shape='rect' href=\"" + Form + u"\">";
  }
  EXPECT_EQ(Harvest(&TMyHTML::ExtractALink, A), Expected);
  EXPECT_EQ(Harvest(&TMyHTML::ExtractFrameLink, Frames), Expected);
  EXPECT_EQ(Harvest(&TMyHTML::ExtractAreaLink, Areas), Expected);
  // On a page of a secure site a "//" link stays secure.
  EXPECT_EQ(Harvest(&TMyHTML::ExtractALink, u"<a href='//cdn.example.org/lib.html'>", u"https://www.example.com/"),
            (Lines{u"https://cdn.example.org/lib.html"}));
}

// ---------------------------------------------------------------------------------------------------
// E-mail addresses.

TEST(ExtractEmail, EdgeCases) {
  CheckRows(&TMyHTML::ExtractEmail, {
      {u"Mail: <b>a_b-c@mail.example.org</b>", {u"a_b-c@mail.example.org"}},
      // an address closing a sentence loses the sentence's full stops, not the address
      {u"Write to john.doe@example.com.", {u"john.doe@example.com"}},
      {u"Sales: sales331@example.com. Support: help@mail.example.com.cn...", {u"sales331@example.com",
                                                                             u"help@mail.example.com.cn"}},
      {u"(see x@example.com.)", {u"x@example.com"}},
      {u"x@y.c.", {}},                             // what is left has three characters after the "@"
      {u"john.doe@localhost.", {}},  // a "." before the "@" satisfies the test, but no host name is left
      {u"user@example.com", {u"user@example.com"}},
      {u"x@y.c", {}},
      {u"user@example.com2", {u"user@example.com"}},
      {u"-user@example.com", {u"user@example.com"}},
      {u"a@@example.com", {u"a@example.com"}},
      {u"a@ @example.com", {}},
      {u"a.b@cdef", {}},
      {u"email@127.0.0.1", {}},  // the trimming of trailing digits leaves "email"
      {u"first@example.com second@example.com", {u"first@example.com", u"second@example.com"}},
      // the list's own comparison decides what is a duplicate
      {u"ab@example.com AB@Example.com", {u"ab@example.com"}},
      // a line break, or a run of them, separates words as one blank does: no address runs into the
      // next line (though the parts are trimmed, as "a@ example.com" shows)
      {u"host.example.com\rother.example.net", {}},
      {u"user\r\n@exam\nple.com", {}},
      {u"a@\rexample.com", {u"a@example.com"}},
      {u"From: author@example.com\r\nUser-Agent: x", {u"author@example.com"}},
      {u"version 2.0\npeter@localhost.localdomain", {u"peter@localhost.localdomain"}},
      {u"mail\r\n\r\n\rme@example.com\n\n\nplease", {u"me@example.com"}},
      // "+" belongs to the left part only; a leading "_" stays
      {u"user+tag@example.com a+b+c@example.org x@example.net+y", {u"user+tag@example.com", u"a+b+c@example.org",
                                                                   u"x@example.net"}},
      {u"_info@example.com", {u"_info@example.com"}},
      {u"-_x@example.com", {u"_x@example.com"}},
      // no host name begins with "." or "-"
      {u"extschema@.pair extschema@-x.example.com", {}},
      // a chain: each "@" pairs the pieces on its two sides
      {u"a@bcd.ef@ghi.jk", {u"a@bcd.ef", u"bcd.ef@ghi.jk"}},
      {u"邮箱：张三zhang@example.com，", {u"zhang@example.com"}},
  });
}

TEST(CheckEmailBox, Table) {
  TMyHTML Html;
  const struct { std::u16string In, Out; } Rows[] = {
      {u" user@example.com ", u"user@example.com"},
      {u"a.b@cdef", u"a.b@cdef"},
      {u"a b@c@d.ef", u"a b@c@d.ef"},  // nothing beyond the listed rules is tested
      {u"a@b.c", u""},                 // three characters after the "@"
      {u".a@example.com", u""},
      {u"user@example.com.", u""},
      {u"@example.com", u""},
      {u"user.name@", u""},
      {u"a@bcdef", u""},
      {u"abc.def", u""},
      {u"@", u""},
      {u".", u""},
      {u"", u""},
      {u" \t\r\n", u""},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(Utf8(R.In));
    EXPECT_EQ(Html.CheckEmailBox(R.In), R.Out);
  }
}

TEST(TrimEmail, Table) {
  TMyHTML Html;
  const struct { std::u16string In, Out; } Rows[] = {
      {u"__a@example.com--", u"a@example.com"},
      {u"user@example.com2", u"user@example.com"},
      {u"1user@example.com", u"1user@example.com"},  // a digit may lead
      {u" - a b 1 ", u"a b"},                        // trimmed after every drop
      {u"....", u""},
      {u"12", u""},
      {u"", u""},
      {u"é@example.comé", u"example.com"},  // the "@" goes with what leads it
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(Utf8(R.In));
    EXPECT_EQ(Html.TrimEmail(R.In), R.Out);
  }
}

TEST(GetEmailParts, RunOfAddressCharactersAtTheEdge) {
  TMyHTML Html;
  const struct { std::u16string Piece, Left, Right; } Rows[] = {
      {u"mail to: a.b", u"a.b", u"mail"},
      {u"example.com</b> x", u"x", u"example.com"},
      {u"  x+y_z  ", u"x+y_z", u"x"},
      {u"张三abc", u"abc", u""},
      {u"it's", u"s", u"it"},
      {u"   ", u"", u""},
      {u"", u"", u""},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(Utf8(R.Piece));
    EXPECT_EQ(Access::GetEmailLeftPart(Html, R.Piece), R.Left);
    EXPECT_EQ(Access::GetEmailRightPart(Html, R.Piece), R.Right);
  }
}

// ---------------------------------------------------------------------------------------------------
// Messenger contacts in page text.

TEST(ExtractQQ, EdgeCases) {
  CheckRows(&TMyHTML::ExtractQQ, {
      {u"QQ：678", {u"678"}},
      // the walk stops at the first character that is neither digit nor separator
      {u"Q Q: 123, 456；789 abc 999", {u"123", u"456", u"789"}},
      {u"QQ号码：345", {}},
      {u"QQ：345 电话:555", {}},  // the later ":" hides the full-width colon
      {u"qq: 345", {}},
      {u"QQ:0", {u"0"}},
      {u"QQ: 12345678901234567890", {u"12345678901234567890"}},
      {u"QQ:\t1\t2，3\t", {u"1", u"2", u"3"}},
      {u"QQ:5 QQ:5 QQ:6", {u"5", u"6"}},
      // the spaced spellings: up to four blanks or four "&nbsp;", not mixed
      {u"Q    Q:1 Q&nbsp;&nbsp;&nbsp;&nbsp;Q:2 Q&nbsp;Q:3", {u"1", u"2", u"3"}},
      {u"Q     Q:1", {}},
      {u"Q&nbsp; Q:1", {}},
      {u"q q:1", {}},
      // "QQQQ" is one keyword run; "QQQ" leaves a "Q" that ends the reading
      {u"QQQQ:9", {u"9"}},
      {u"QQQ:9", {}},
  });
}

TEST(ExtractSkype, EdgeCases) {
  CheckRows(&TMyHTML::ExtractSkype, {
      {u"<td>Skype: john.doe</td>", {u"john.doe"}},
      {u"Skype: 2cool_user;", {}},
      {u"Skype: _abc_", {u"abc"}},
      {u"Skype：abc，def；ghi-2", {u"abc", u"def", u"ghi"}},  // trailing digits are trimmed
      {u"skype: abc SKYPE: def", {}},
      {u"Skype: a.b Skype: A.B", {u"a.b"}},
  });
}

TEST(ExtractMSN, EdgeCases) {
  CheckRows(&TMyHTML::ExtractMSN, {
      {u"MSN: someone@example.com, other@example.net", {u"someone@example.com", u"other@example.net"}},
      {u"MSN: someone@example.com.", {}},
      {u"MSN:345", {}},
      {u"MSNBC: x@example.com", {}},
      {u"msn: someone@example.com", {}},
  });
}

// ---------------------------------------------------------------------------------------------------
// Contacts in links.

struct LinkRow {
  std::u16string Link;
  bool IsKind;
  Lines Added;
};

void CheckLinkRows(bool (*Check)(TMyHTML&, const std::u16string&, TStrings*), const std::vector<LinkRow>& Rows) {
  TMyHTML Html;
  for (const LinkRow& R : Rows) {
    SCOPED_TRACE(Utf8(R.Link));
    TStringList List;
    EXPECT_EQ(Check(Html, R.Link, &List), R.IsKind);
    EXPECT_EQ(Entries(List), R.Added);
    // Without a list the link is recognised all the same.
    EXPECT_EQ(Check(Html, R.Link, nullptr), R.IsKind);
  }
}

TEST(CheckMailtoLink, Table) {
  CheckLinkRows(&Access::CheckMailtoLink, {
      {u"mailto:john@example.com?subject=Hi", true, {u"john@example.com?subject=Hi"}},
      {u"  mailto: jane@example.com  ", true, {u"jane@example.com"}},
      {u"mailto:@example.com", true, {}},
      {u"mailto:john@", true, {}},
      {u"mailto:", true, {}},
      {u"MAILTO:john@example.com", false, {}},
      {u"http://www.example.com/a.html", false, {}},
      {u"", false, {}},
  });
}

TEST(CheckQQLink, Table) {
  CheckLinkRows(&Access::CheckQQLink, {
      {u"tencent://talk?uin=345&x=1", true, {u"345"}},
      {u"tencent://talk?uin_id=7", true, {}},
      {u"tencent://talk?uin=0", true, {}},
      {u"tencent://message/", true, {}},
      {u"tencent://message/?uin=", true, {}},
      {u"tencent://message/?uin=12ab", true, {}},
      {u"TENCENT://message/?UIN = 007 &Site=x", true, {u"007"}},
      {u"http://wpa.QQ.com/msgrd?v=3&uin=0x1F&site=qq", true, {u"0x1F"}},
      {u"http://wpa.qq.com/msgrd?uin=-$ff", true, {u"-$ff"}},
      {u"http://wpa.qq.com/msgrd?uin=99999999999999999999", true, {}},  // beyond 64 bits
      {u"http://www.example.com/?uin=5", false, {}},
      {u"  ", false, {}},
  });
}

TEST(CheckSkypeLink, Table) {
  CheckLinkRows(&Access::CheckSkypeLink, {
      {u"skype:john.doe?call", true, {u"john.doe"}},
      {u"callto://+155", true, {u"//+155"}},
      {u"http://www.example.com/skype.html", true, {u".html"}},
      {u"skype:?call", true, {}},
      {u"Skype:john.doe", false, {}},
      {u"", false, {}},
  });
}

TEST(ReadInt64, AcceptsSignDecimalAndHexadecimalOnly) {
  const struct { std::u16string Text; bool Ok; int64_t Value; } Rows[] = {
      {u"345", true, 345},
      {u"+007", true, 7},
      {u"-12", true, -12},
      {u"0", true, 0},
      {u"-0", true, 0},
      {u"$ff", true, 255},
      {u"xFF", true, 255},
      {u"X1a", true, 26},
      {u"0x1F", true, 31},
      {u"-0X1f", true, -31},
      {u"+$10", true, 16},
      {u"9223372036854775807", true, INT64_MAX},
      {u"-9223372036854775808", true, INT64_MIN},
      {u"$7FFFFFFFFFFFFFFF", true, INT64_MAX},
      {u"-$8000000000000000", true, INT64_MIN},
      {u"9223372036854775808", false, 0},
      {u"$8000000000000000", false, 0},
      {u"$FFFFFFFFFFFFFFFF", false, 0},
      {u"99999999999999999999", false, 0},
      {u"", false, 0},
      {u"+", false, 0},
      {u"-", false, 0},
      {u"$", false, 0},
      {u"0x", false, 0},
      {u"00x1", false, 0},
      {u"0b1", false, 0},
      {u"1e3", false, 0},
      {u"12ab", false, 0},
      {u" 5", false, 0},
      {u"5 ", false, 0},
      {u"+-5", false, 0},
      {u"$-5", false, 0},
      {u"１２", false, 0},  // full-width digits are not digits
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(Utf8(R.Text));
    int64_t Value = -1;
    EXPECT_EQ(ReadInt64(R.Text, Value), R.Ok);
    EXPECT_EQ(Value, R.Value);
  }
}

// ---------------------------------------------------------------------------------------------------
// Whole pages.

TEST(Harvest, OnePageFeedsEveryExtractor) {
  const std::u16string Page =
      u"<html><head><title>联系我们</title></head>\r\n"
      u"<frameset><frame src='http://example.com/top.html'><iframe src='http://example.com/ad.htm'></iframe>\r\n"
      u"<body><a href='http://example.com/a.html'>A</a> <A HREF=\"http://example.com/b.htm\">B</A>\r\n"
      u"<a name='end'>\r\n"
      u"<map><area shape='rect' href='http://example.com/m.html'></map>\r\n"
      u"<p>Mail: sales@example.com, Support@Example.org; sales@EXAMPLE.com</p>\n"
      u"<p>QQ：10001，10002 客服QQ:10003</p>\n"
      u"<p>Skype: sales.team</p><p>MSN: sales@example.net</p>\n"
      u"</body></html>\r\n";
  TMyHTML Html;
  EXPECT_EQ(Harvest(&TMyHTML::ExtractALink, Page),
            (Lines{u"http://example.com/a.html", u"http://example.com/b.htm"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractFrameLink, Page),
            (Lines{u"http://example.com/top.html", u"http://example.com/ad.htm"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractAreaLink, Page), (Lines{u"http://example.com/m.html"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractEmail, Page),
            (Lines{u"sales@example.com", u"Support@Example.org", u"sales@example.net"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractQQ, Page), (Lines{u"10001", u"10002", u"10003"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractSkype, Page), (Lines{u"sales.team"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractMSN, Page), (Lines{u"sales@example.net"}));
}

// The crawl finds the lines of all six link and contact harvesters in one walk and holds them; what
// each harvester makes of them is what its public member makes of the page: on an ordinary page, on
// one with more tags than are held (those walk the text again), and where the QQ spellings are joined
// first (QQ walks its own text).
TEST(HarvestLines, EachHarvesterGetsWhatItsOwnWalkFinds) {
  const std::u16string Mixed =
      u"<a href='p1.html'>x</a> <A href=\"/q\"><iframe src='f.html'><frame src=x.html>\r"
      u"<area href=m.htm>QQ: 123, 456 MSN: a@b.com Skype: joe.doe <a name=top> <a <a href=z.html>";
  const std::u16string Many = [&Mixed] {
    std::u16string Text = Mixed;
    for (size_t I = 0; I < THarvestLines::MaxHeldLines + 5; ++I) {
      const std::string Number = std::to_string(I);
      Text += u"<a href='l" + std::u16string(Number.begin(), Number.end()) + u".html'>";
    }
    return Text + u"<area href='last.htm'> QQ:9 <iframe src=end.html>";
  }();
  const std::u16string Spelled = u"Q Q: 77 QQ:88 <a href=a.html> Q&nbsp;Q 99 MSN:m@n.org";
  const std::u16string Broken = u"QQ:1\n2 MSN: a@b.cn\r\nhello Skype: x.y\nMSN:c@d.org\rQ Q:3\n<a\nhref=b.html>";
  struct TLinkKind {
    TLinkTag Tag;
    TExtract Method;
  };
  const TLinkKind LinkKinds[] = {{TLinkTag::A, &TMyHTML::ExtractALink},
                                 {TLinkTag::Frame, &TMyHTML::ExtractFrameLink},
                                 {TLinkTag::Area, &TMyHTML::ExtractAreaLink}};
  struct TContactKindRow {
    TContactKind Kind;
    TExtract Method;
  };
  const TContactKindRow ContactKinds[] = {{TContactKind::QQ, &TMyHTML::ExtractQQ},
                                          {TContactKind::MSN, &TMyHTML::ExtractMSN},
                                          {TContactKind::Skype, &TMyHTML::ExtractSkype}};
  THarvestLines Found;  // one for all pages, as a crawl keeps it
  for (const std::u16string* Text : {&Many, &Mixed, &Spelled, &Broken, &Many}) {
    SCOPED_TRACE(Shown(Text->substr(0, 80)));
    // The links from the text prepared, the contacts from the text as it is, as a crawl reads a page.
    std::u16string Prepared;
    PrepareHarvestText(*Text, Prepared);
    Found.Find(Prepared);
    for (const TLinkKind& K : LinkKinds) {
      std::vector<std::u16string> Links;
      ExtractPreparedLinks(K.Tag, PageURL, Found, Links);
      EXPECT_EQ(Links, Harvest(K.Method, *Text));
    }
    // All three contact kinds in one walk, each as its own harvester finds it.
    std::map<TContactKind, TStringList> Lists;
    FindContacts(*Text, true, true, true, [&Lists](TContactKind Kind, const std::u16string& Contact) {
      if (Lists[Kind].IndexOf(Contact) < 0) Lists[Kind].Add(Contact);
    });
    for (const TContactKindRow& K : ContactKinds) EXPECT_EQ(Entries(Lists[K.Kind]), Harvest(K.Method, *Text));
  }
  std::vector<std::u16string> Links;
  Found.Find(Many);
  ExtractPreparedLinks(TLinkTag::A, PageURL, Found, Links);
  EXPECT_EQ(Links.size(), THarvestLines::MaxHeldLines + 8);
}

const TExtract AllSeven[] = {&TMyHTML::ExtractALink, &TMyHTML::ExtractFrameLink, &TMyHTML::ExtractAreaLink,
                             &TMyHTML::ExtractEmail, &TMyHTML::ExtractQQ,        &TMyHTML::ExtractSkype,
                             &TMyHTML::ExtractMSN};

TEST(Harvest, NothingFromEmptyBlankOrKeywordFreeText) {
  for (const std::u16string& Text : {std::u16string(), std::u16string(u" \r\n\t "),
                                     std::u16string(u"<p>Nothing to see: here, 12345.</p>")}) {
    SCOPED_TRACE(Shown(Text));
    for (TExtract Method : AllSeven) EXPECT_EQ(Harvest(Method, Text), Lines{});
  }
}

TEST(Harvest, AbsentListIsLeftAlone) {
  TMyHTML Html;
  const std::u16string Page = u"<a href='http://example.com/a.html'> a@example.com QQ:1 Skype:x MSN:y@example.com";
  for (TExtract Method : AllSeven) EXPECT_NO_THROW((Html.*Method)(PageURL, Page, nullptr));
}

TEST(Harvest, KeywordAtTheVeryEnd) {
  EXPECT_EQ(Harvest(&TMyHTML::ExtractALink, u"<a href='http://example.com/a.html'>x</a> <a"), (Lines{u"http://example.com/a.html"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractALink, u"x <a href='http://example.com/a.html'"), (Lines{u"http://example.com/a.html"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractEmail, u"a@example.com b@"), (Lines{u"a@example.com"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractQQ, u"QQ:1 QQ"), (Lines{u"1"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractSkype, u"Skype:abc Skype"), (Lines{u"abc"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractMSN, u"MSN:a@example.com MSN"), (Lines{u"a@example.com"}));
}

// For the messenger contacts a line break separates words, as for e-mail addresses: a run of line
// breaks of any kind is one blank, so no contact takes characters from the next line, and what
// follows on that line is read on as after a blank.
TEST(Harvest, ALineBreakSeparatesContacts) {
  const struct { TExtract Method; std::u16string Text; Lines Expected; } Rows[] = {
      {&TMyHTML::ExtractMSN, u"MSN: li.si@hotmail.com\nhello", {u"li.si@hotmail.com"}},
      {&TMyHTML::ExtractMSN, u"MSN: li.si@hotmail.com\r\n\r\nQQ: 1", {u"li.si@hotmail.com"}},
      {&TMyHTML::ExtractMSN, u"MSN: a@exam\r\nple.com", {}},
      {&TMyHTML::ExtractSkype, u"Skype: zhang.san\nMSN: li.si@hotmail.com", {u"zhang.san", u"MSN"}},
      {&TMyHTML::ExtractSkype, u"Skype: zhang.san MSN: li.si@hotmail.com", {u"zhang.san", u"MSN"}},  // the same
      {&TMyHTML::ExtractSkype, u"Skype: ab\rcd", {u"ab", u"cd"}},
      {&TMyHTML::ExtractSkype, u"Skype: zhang.san\nSkype: li.si", {u"zhang.san", u"li.si"}},
      {&TMyHTML::ExtractQQ, u"QQ:12\n34", {u"12", u"34"}},
      {&TMyHTML::ExtractQQ, u"QQ:1 \r 2 QQ:3", {u"1", u"2", u"3"}},
      {&TMyHTML::ExtractQQ, u"QQ\uFF1A12345\r\n67890\u53F7", {u"12345", u"67890"}},
      {&TMyHTML::ExtractQQ, u"Q Q:5\nQ&nbsp;Q:6", {u"5", u"6"}},
      // A keyword that a line break cuts is no keyword.
      {&TMyHTML::ExtractMSN, u"MS\r\nN: a@example.com", {}},
  };
  for (const auto& R : Rows) EXPECT_EQ(Harvest(R.Method, R.Text), R.Expected) << Shown(R.Text);
}

TEST(Harvest, NulEndsTheText) {
  const std::u16string Nul(1, u'\0');
  EXPECT_EQ(Harvest(&TMyHTML::ExtractQQ, u"QQ:1" + Nul + u" QQ:2"), (Lines{u"1"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractEmail, u"a@example.com " + Nul + u"b@example.com"), (Lines{u"a@example.com"}));
  EXPECT_EQ(Harvest(&TMyHTML::ExtractALink, u"<a href='http://example.com/a.html'>" + Nul + u"<a href='http://example.com/b.html'>"),
            (Lines{u"http://example.com/a.html"}));
  // A NUL at either end is trimmed away like any control character.
  EXPECT_EQ(Harvest(&TMyHTML::ExtractQQ, Nul + u"QQ:7" + Nul), (Lines{u"7"}));
}

TEST(Harvest, AppendsAfterWhatTheListHolds) {
  TMyHTML Html;
  TStringList List;
  List.Add(u"first");
  List.Add(u"a@example.com");
  Html.ExtractEmail(PageURL, u"A@EXAMPLE.COM b@example.com", &List);
  Html.ExtractALink(PageURL, u"<a href='http://example.com/a.html'>", &List);
  EXPECT_EQ(Entries(List), (Lines{u"first", u"a@example.com", u"b@example.com", u"http://example.com/a.html"}));
}

// A list whose Add runs another harvest on the same thread: the two harvests' page texts must not mix.
class THarvestingList : public TStringList {
public:
  explicit THarvestingList(TMyHTML& AHtml) : Html(AHtml) {}
  int Add(const std::u16string& S) override {
    Html.ExtractQQ(PageURL, u"QQ: " + S.substr(0, 1) + u"0" + std::u16string(300, u' ') + u"x", &Inner);
    return TStringList::Add(S);
  }
  TMyHTML& Html;
  TStringList Inner;
};

TEST(Harvest, HarvestInsideAnAddKeepsTheOuterPage) {
  TMyHTML Html;
  THarvestingList List(Html);
  Html.ExtractEmail(PageURL, u"1a@example.com 2b@example.com 3c@example.com", &List);
  EXPECT_EQ(Entries(List), (Lines{u"1a@example.com", u"2b@example.com", u"3c@example.com"}));
  EXPECT_EQ(Entries(List.Inner), (Lines{u"10", u"20", u"30"}));
}

TEST(Harvest, TargetListFailurePropagates) {
  TMyHTML Html;
  const std::u16string Page =
      u"<a href='http://example.com/a.html'> <frame src='http://example.com/f.html'> "
      u"<area href='http://example.com/m.html'> a@example.com QQ:1 Skype:abc MSN:b@example.com";
  for (TExtract Method : AllSeven) {
    TRefusingList List;
    EXPECT_THROW((Html.*Method)(PageURL, Page, &List), std::runtime_error);
  }
  TRefusingList List;
  EXPECT_THROW(Access::CheckMailtoLink(Html, u"mailto:a@example.com", &List), std::runtime_error);
  EXPECT_THROW(Access::CheckQQLink(Html, u"tencent://talk?uin=345", &List), std::runtime_error);
  EXPECT_THROW(Access::CheckSkypeLink(Html, u"skype:abc", &List), std::runtime_error);
}

}  // namespace
