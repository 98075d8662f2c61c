// Attribute values and tag stripping of TMyHTML.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "web/MyHTMLUnit.h"
#include "web/links/CharacterReferences.h"
#include "web/links/TagValue.h"

namespace {

std::string Utf8(const std::u16string& Text) { return WideToUtf8(Text); }

struct TTagRow {
  std::u16string Tag, Name, Expected;
};

const std::vector<TTagRow>& TagRows() {
  static const std::vector<TTagRow> Rows = {
      // Quoted values, either quote, any letter case of the name; the value keeps its case.
      {u"a href='/a.html' target=_blank", u"href", u"/a.html"},
      {u"a href=\"/a.html\" target=_blank", u"href", u"/a.html"},
      {u"A HREF='x.htm'", u"href", u"x.htm"},
      {u"a href='X.htm'", u"HREF", u"X.htm"},
      // Unquoted values need a blank after them.
      {u"a href=page.html target=_blank", u"href", u"page.html"},
      {u"a href=page.html>", u"href", u""},
      // The first quote anywhere after the "=" wins; double quotes before single ones.
      {u"a href=page.html title='t'", u"href", u"t"},
      {u"a href='x' title=\"y\"", u"href", u"y"},
      {u"a href=\"unclosed value", u"href", u"unclosed value"},
      // Missing attribute: the whole tag; no "=": what follows the name.
      {u"a class=x", u"href", u"a class=x"},
      {u"a href>", u"href", u">"},
      {u"a href", u"href", u""},
      // A longer name that begins with the wanted one matches first.
      {u"link hreflang='en' href='x'", u"href", u"en"},
      // Blanks around "=" and inside the quotes are trimmed.
      {u"a href = ' a b.html '", u"href", u"a b.html"},
      {u"a href=''", u"href", u""},
      // Only a blank in front of the name counts.
      {u"a\thref='x'", u"href", u"a\thref='x'"},
      {u"a\r\nhref='x'", u"href", u"a\r\nhref='x'"},
      {u"ahref='x'", u"href", u"ahref='x'"},
      {u"frame src=\"f.html\"", u"src", u"f.html"},
      // An empty name finds the first blank.
      {u"a b=c d", u"", u"c"},
      {u"", u"href", u""},
      // The raw text: character references stay for the link extractors to decode.
      {u"a href='?a=1&amp;b=&#50;'", u"href", u"?a=1&amp;b=&#50;"},
      // The name in another letter case, and a blank that could begin it twice.
      {u"<A_  HrEf='m.html'", u"href", u"m.html"},
      {u"<A_ hre href='n.html'", u"href", u"n.html"},
  };
  return Rows;
}

TEST(GetHTMLTagItemValue, EdgeCases) {
  TMyHTML Html;
  for (const TTagRow& R : TagRows()) {
    SCOPED_TRACE(Utf8(R.Tag) + " / " + Utf8(R.Name));
    EXPECT_EQ(Html.GetHTMLTagItemValue(R.Tag, R.Name), R.Expected);
  }
}

// The link extractors read a tag as its marker and the rest without joining them: cut anywhere (the
// name may begin in the first part, or stand whole in the second), the answer is the joined text's.
// That is GetHTMLTagItemValue's where a blank stands before the name; the link extractors also take a
// tab, a line break or a form feed there, as a browser does.
TEST(MarkedTagItemValue, AnyCutGivesTheJoinedAnswer) {
  std::vector<TTagRow> Rows;
  for (const TTagRow& R : TagRows())
    if (R.Tag.find_first_of(u"\t\r\n\f") == std::u16string::npos) Rows.push_back(R);  // theirs differ: below
  Rows.push_back({u"a\thref='x'", u"href", u"x"});
  Rows.push_back({u"a\r\nhref='x'", u"href", u"x"});
  Rows.push_back({u"a class=c\fhref='x'", u"href", u"x"});
  Rows.push_back({u"ahref='x'", u"href", u"ahref='x'"});
  for (const TTagRow& R : Rows) {
    if (R.Name.empty()) continue;
    std::u16string Key(1, u' ');
    Key += R.Name;
    auto Lower = [](char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; };
    std::transform(Key.begin(), Key.end(), Key.begin(), Lower);
    auto HoldsKey = [&](std::u16string_view Text) {
      for (const char16_t Blank : {u' ', u'\t', u'\n', u'\r', u'\f'}) {
        std::u16string Spaced = Key;
        Spaced[0] = Blank;
        if (std::search(Text.begin(), Text.end(), Spaced.begin(), Spaced.end(),
                        [&](char16_t A, char16_t B) { return Lower(A) == B; }) != Text.end())
          return true;
      }
      return false;
    };
    const bool Holds = HoldsKey(R.Tag);
    for (size_t Cut = 0; Cut <= R.Tag.size(); ++Cut) {
      const std::u16string_view Marker = std::u16string_view(R.Tag).substr(0, Cut);
      if (HoldsKey(Marker)) continue;  // a marker never holds the whole key
      SCOPED_TRACE(Utf8(R.Tag) + " / " + Utf8(R.Name) + " cut at " + std::to_string(Cut));
      const std::optional<std::u16string_view> Value =
          MarkedTagItemValue(Marker, std::u16string_view(R.Tag).substr(Cut), Key);
      ASSERT_EQ(Value.has_value(), Holds);
      if (Holds) {
        EXPECT_EQ(std::u16string(*Value), R.Expected);
      }
    }
  }
}

TEST(DecodeCharacterReferences, Table) {
  struct Row { std::u16string In, Out; };
  const Row Rows[] = {
      // Numeric references, decimal and hexadecimal in either case, the ";" optional.
      {u"me&#64;example.com", u"me@example.com"},
      {u"&#x41;&#X42;&#x63&#68x", u"ABcDx"},
      {u"&#x1F600;", u"\U0001F600"},
      {u"&#0000065;", u"A"},
      // 0, surrogates and values beyond Unicode give U+FFFD, however many digits they have.
      {u"&#0;&#xD800;&#xDFFF;&#x110000;&#99999999999999999999;", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {u"&#x10FFFF;", u"\U0010FFFF"},
      // 0x80-0x9F read as windows-1252, but for the five bytes it leaves unassigned.
      {u"&#128;&#150;&#x9F;&#x81;&#x9D;", u"\u20AC\u2013\u0178\u0081\u009D"},
      // The six named references, with their ";" and in this case only.
      {u"?a=1&amp;b=2", u"?a=1&b=2"},
      {u"&lt;&gt;&quot;&apos;&nbsp;", u"<>\"'\u00A0"},
      {u"&amp &AMP; &copy; &lt", u"&amp &AMP; &copy; &lt"},
      // Nothing that is not a reference changes.
      {u"a&b & &# &#; &#x; &#xG; &", u"a&b & &# &#; &#x; &#xG; &"},
      {u"&&amp;&", u"&&&"},
      {u"&amp;amp;", u"&amp;"},  // decoded once
      {u"", u""},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(Utf8(R.In));
    std::u16string Buffer;
    EXPECT_EQ(DecodeCharacterReferences(R.In, Buffer), R.Out);
  }
  // A value without "&" is answered in place.
  const std::u16string Plain = u"/a.html?x=1";
  std::u16string Buffer;
  EXPECT_EQ(DecodeCharacterReferences(Plain, Buffer).data(), Plain.data());
}

TEST(RemoveHtmlTag, EdgeCases) {
  struct Row { std::u16string Code, Separator, Expected; };
  const Row Rows[] = {
      {u"<p>Hello <b>World</b></p>", u"", u"Hello World"},
      // One separator for each closing tag opener and each lower-case break tag.
      {u"<p>Hello <b>World</b></p>", u"|", u"Hello World||"},
      {u"a<br>b<BR>c", u"\r\n", u"a\r\nbc"},
      {u"a<br/>b</p>", u"|", u"a|b|"},
      // No "<": unchanged, ">" included.
      {u"a > b", u"", u"a > b"},
      {u"a > b", u"|", u"a > b"},
      // Unclosed last tag kept from its "<"; nesting counted; ">" never below zero.
      {u"a<b>c<d", u"", u"ac<d"},
      {u"a<<b>c>d", u"", u"ad"},
      {u"a>>b<i>c", u"", u"a>>bc"},
      {u"<a>x>y", u"", u"xy"},
      {u"<a", u"", u"<a"},
      // A run of "</" counts once.
      {u"x</</y", u"|", u"x|</y"},
      // The whole text equal to the separated marker gives the marker with its separator.
      {u"</", u"|", u"|</"},
      // Empty, line breaks, NUL and non-ASCII text pass through outside tags.
      {u"", u"", u""},
      {u"", u"|", u""},
      {std::u16string(u"a\0<b>\r\n\u4E2D\u6587", 9), u"", std::u16string(u"a\0\r\n\u4E2D\u6587", 6)},
      // Full-width angle brackets are ordinary characters in the ANSI code page.
      {u"\uFF1Cb\uFF1E<i>c</i>", u"", u"\uFF1Cb\uFF1Ec"},
  };
  TMyHTML Html;
  for (const Row& R : Rows) {
    SCOPED_TRACE(Utf8(R.Code) + " / " + Utf8(R.Separator));
    EXPECT_EQ(Html.RemoveHtmlTag(R.Code, R.Separator), R.Expected);
  }
}

// Characters that the ANSI code page maps onto "<" or ">" count as them (the code page here may have
// none); every other character outside a tag is kept as it is.
TEST(RemoveHtmlTag, AnsiLookAlikesCountAsAngleBrackets) {
  std::vector<char16_t> Opens, Closes;
  for (uint32_t Unit = 0x80; Unit <= 0xFFFF; ++Unit) {
    if (Unit >= 0xD800 && Unit <= 0xDFFF) continue;
    const char16_t C = static_cast<char16_t>(Unit);
    const std::string Ansi = WideToAnsiBytes(std::u16string(1, C));
    if (Ansi == "<") Opens.push_back(C);
    if (Ansi == ">") Closes.push_back(C);
  }
  TMyHTML Html;
  for (char16_t C : Opens) EXPECT_EQ(Html.RemoveHtmlTag(u"a<x" + std::u16string(1, C) + u"y>>z", u""), u"az");
  for (char16_t C : Closes) EXPECT_EQ(Html.RemoveHtmlTag(u"a<x" + std::u16string(1, C) + u"z", u""), u"az");
  // Every other non-ASCII unit outside a tag survives.
  std::u16string Others;
  for (uint32_t Unit = 0x80; Unit <= 0xFFFF; ++Unit) {
    const char16_t C = static_cast<char16_t>(Unit);
    if (std::find(Opens.begin(), Opens.end(), C) == Opens.end() &&
        std::find(Closes.begin(), Closes.end(), C) == Closes.end())
      Others += C;
  }
  EXPECT_EQ(Html.RemoveHtmlTag(Others + u"<b>x</b>", u""), Others + u"x");
}

// No input makes either function throw, crash or hang.
TEST(Markup, OddAndHugeInputs) {
  std::vector<std::u16string> Inputs = {u"", u"   ", std::u16string(2, u'\0'), u"\r\n", u"<", u">", u"</"};
  for (char16_t C : {u'a', u'<', u'>', u' ', u'\'', u'"', u'=', u'\0'}) Inputs.push_back(std::u16string(1 << 20, C));
  std::u16string Tags;
  for (int I = 0; I < (1 << 17); ++I) Tags += u"</a><br>";
  Inputs.push_back(Tags);
  TMyHTML Html;
  for (const std::u16string& In : Inputs) {
    SCOPED_TRACE(In.size() > 20 ? "megabyte of " + Utf8(In.substr(0, 5)) : Utf8(In));
    EXPECT_LE(Html.GetHTMLTagItemValue(In, u"href").size(), In.size());
    EXPECT_LE(Html.GetHTMLTagItemValue(u"a href=" + In, In).size(), In.size() + 7);
    EXPECT_LE(Html.RemoveHtmlTag(In, u"").size(), In.size());
    EXPECT_LE(Html.RemoveHtmlTag(In, u"\r\n").size(), 3 * In.size() + 4);
  }
  EXPECT_EQ(Html.RemoveHtmlTag(Tags, u"|"), std::u16string(2 * (1 << 17), u'|'));
}

}  // namespace
