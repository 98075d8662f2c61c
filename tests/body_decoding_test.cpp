// How a received body becomes text: the encoding that a byte-order mark, the reply's Content-Type or a
// meta tag declares, else the detector, whose all-ASCII sample does not hide the text further on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestText.h"
#include "text/SmartLoadUni.h"
#include "text/Utf8Sample.h"
#include "web/MyHTMLUnit.h"
#include "web/download/BodyDecoding.h"
#include "web/download/DeclaredCharset.h"
#include "web/http/IdHTTPStandins.h"

namespace {

// Encodes a UTF-16 literal in the given code page, which lets a row state GBK or Big5 input as
// readable text. A failed conversion is recorded without ending the test, since gtest's ASSERT
// macros need a function that returns void; the caller then goes on with whatever Out holds.
std::string Bytes(std::u16string_view Text, int32_t CodePage) {
  std::string Out;
  EXPECT_TRUE(WideToCodePage(Text, CodePage, Out));
  return Out;
}

const std::u16string kSimplifiedText =
    u"中文网页的编码检测在下载之后进行。程序读取正文的前几千个字节，统计双字节字符的特征，判断它是简体还是繁体。";
const std::u16string kTraditionalText =
    u"中文網頁的編碼檢測在下載之後進行。程式讀取正文的前幾千個位元組，統計雙位元組字元的特徵，判斷它是簡體還是繁體。";

// Markup that fills the detector's whole sample with ASCII.
const std::string AsciiHead = "<html><head><title>x</title></head><body>" + std::string(5000, ' ');

TEST(DeclaredCharset, LabelsAsTheEncodingStandardReadsThem) {
  // An empty Kind means that the label must give no charset at all. A null Converter means that
  // the converter's name is not compared, as in the UTF-8, UTF-16 and Big5 rows.
  struct Row { const char* Label; std::optional<TCharsetKind> Kind; const char* Converter; };
  const Row Rows[] = {
      {"utf-8", TCharsetKind::Utf8, nullptr},       {" UTF8 ", TCharsetKind::Utf8, nullptr},
      {"unicode-1-1-utf-8", TCharsetKind::Utf8, nullptr},
      {"gb2312", TCharsetKind::Converter, "gb18030"}, {"GBK", TCharsetKind::Converter, "gb18030"},
      {"x-gbk", TCharsetKind::Converter, "gb18030"},  {"gb18030", TCharsetKind::Converter, "gb18030"},
      {"big5", TCharsetKind::Big5, nullptr},        {"Big5-HKSCS", TCharsetKind::Big5, nullptr},
      {"iso-8859-1", TCharsetKind::Converter, "windows-1252"}, {"us-ascii", TCharsetKind::Converter, "windows-1252"},
      {"shift_jis", TCharsetKind::Converter, "windows-31j"},   {"euc-kr", TCharsetKind::Converter, "windows-949"},
      {"utf-16", TCharsetKind::Utf16LE, nullptr},   {"utf-16be", TCharsetKind::Utf16BE, nullptr},
      {"utf-7", std::nullopt, nullptr}, {"replacement", std::nullopt, nullptr}, {"", std::nullopt, nullptr},
      {"utf-8;", std::nullopt, nullptr},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Label);
    const std::optional<TCharset> Charset = CharsetOfLabel(R.Label);
    // Fatal because the lines below dereference both optionals: once they agree, a Charset with a
    // value guarantees that R.Kind has one too. A mismatch ends the test, so later labels are not
    // tried.
    ASSERT_EQ(Charset.has_value(), R.Kind.has_value());
    if (!Charset) continue;
    EXPECT_EQ(Charset->Kind, *R.Kind);
    if (R.Converter != nullptr) {
      // Compares the characters; EXPECT_EQ on two const char* would compare the pointers.
      EXPECT_STREQ(Charset->Converter, R.Converter);
    }
  }
}

TEST(DeclaredCharset, ContentTypeAndMetaDeclarations) {
  // Charset is the label as the header spells it, without quotes and surrounding spaces but with
  // its case kept. An empty string stands for no declaration, and "foo=charset" shows that the
  // word counts only as a parameter's name.
  const struct { const char* ContentType; const char* Charset; } Types[] = {
      {"text/html; charset=UTF-8", "UTF-8"}, {"text/html;charset=\"gbk\"", "gbk"},
      {"text/html; Charset = big5 ; x=y", "big5"}, {"text/html", ""}, {"", ""}, {"text/html; charset=", ""},
      {"text/html; foo=charset", ""},
  };
  for (const auto& R : Types) EXPECT_EQ(ContentTypeCharset(R.ContentType), R.Charset) << R.ContentType;

  // In the row with 1,020 spaces the tag starts inside the first 1,024 bytes, but only its four
  // characters "<met" fit there. A tag cut off by the limit therefore has to count as absent.
  const struct { std::string Head; const char* Charset; } Metas[] = {
      {"<html><head><meta charset=\"utf-8\"><title>", "utf-8"},
      {"<META CHARSET=gb2312>", "gb2312"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GBK\">", "GBK"},
      {"<meta content='text/html; charset=big5' http-equiv='content-type'/>", "big5"},
      {"<meta name=\"viewport\" content=\"width=device-width\"><meta charset=utf-8>", "utf-8"},
      {"<meta content=\"text/html; charset=gbk\">", ""},  // no http-equiv
      {"<!-- <meta charset=\"gbk\"> --><meta charset=\"utf-8\">", "utf-8"},
      {"<metadata charset=gbk>", ""},
      {std::string(1020, ' ') + "<meta charset=\"utf-8\">", ""},  // past the first 1,024 bytes
      {"", ""},
  };
  for (const auto& R : Metas) EXPECT_EQ(MetaCharset(R.Head), R.Charset) << R.Head;
}

// A body whose first sample is all ASCII is judged by the sample that begins at its first byte above
// 0x7F: by its text, not by the markup or the style sheet before it.
TEST(DetectBodyEncoding, JudgesAnAllAsciiHeadByTheTextAfterIt) {
  const std::string Gbk = Bytes(kSimplifiedText, CP_GBK), Big5 = Bytes(kTraditionalText, CP_BIG5);
  const struct { const char* Name; std::string Body; TDetectedEncoding Expected; } Rows[] = {
      {"UTF-8 after the sample", AsciiHead + "\xC2\xB6 中文", deUTF8},
      {"GB after the sample", AsciiHead + Gbk, deGB},
      {"Big5 after the sample", AsciiHead + Big5, deBig5},
      {"Big5 more than a sample after the first sample", AsciiHead + std::string(5000, 'a') + Big5, deBig5},
      {"four bytes of GB that could be Big5 stay ambiguous", AsciiHead + "\xD6\xD0\xCE\xC4", deUnknown},
      {"ASCII throughout", AsciiHead + "</body>", deUnknown},
      {"short ASCII", "abc", deUnknown},
      {"UTF-8 in the sample", "中文" + AsciiHead, deUTF8},
      // a sample with a byte beyond ASCII is judged on its own
      {"GB in the sample, UTF-8 later", "\xD6\xD0\xCE\xC4" + AsciiHead + "中文", deUnknown},
      // and one that the detector places already stays placed
      {"UTF-16 of ASCII, then Chinese", [] {
         std::string Utf16;
         for (const char16_t Unit : U(AsciiHead) + kSimplifiedText) Utf16 += {static_cast<char>(Unit & 0xFF), static_cast<char>(Unit >> 8)};
         return Utf16;
       }(), deUTF16LE},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(DetectBodyEncoding(R.Body, false), R.Expected);
  }
  EXPECT_TRUE(IsWellFormedUtf8("caf\xC3\xA9"));
  EXPECT_FALSE(IsWellFormedUtf8("\xC0\x80"));
}

// Each download decodes a body in the encoding that is declared for it, and the detector's choice
// only where none is.
TEST(BodyDecoding, DeclaredEncodingFirstThenTheDetector) {
  const std::string Pilcrow = "\xC2\xB6 中文";  // "¶ 中文" in UTF-8
  const std::u16string PilcrowText = u"\u00B6 中文";
  const std::string Gbk = Bytes(u"中文网页", CP_GBK);
  struct Row {
    const char* Name;
    std::string Headers, Body;
    std::u16string Expected;
  };
  const Row Rows[] = {
      {"UTF-8 declared by the server, its first letter beyond ASCII late", "Content-Type: text/html; charset=utf-8\r\n",
       AsciiHead + Pilcrow + "\n", U(AsciiHead) + PilcrowText + u"\r\n"},
      {"UTF-8 declared by a meta tag", "", "<meta charset=\"utf-8\">" + AsciiHead + Pilcrow,
       U("<meta charset=\"utf-8\">" + AsciiHead) + PilcrowText + u"\r\n"},
      {"UTF-8 undeclared, after an ASCII sample", "", AsciiHead + Pilcrow, U(AsciiHead) + PilcrowText + u"\r\n"},
      {"GBK declared gb2312, kept as it is", "Content-Type: text/html; charset=gb2312\r\n", Gbk + "\n", u"中文网页\n"},
      {"GBK declared by http-equiv", "",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">" + Gbk,
       U("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">") + u"中文网页"},
      {"the server wins over a meta tag", "Content-Type: text/html; charset=gbk\r\n",
       "<meta charset=\"utf-8\">" + Gbk, U("<meta charset=\"utf-8\">") + u"中文网页"},
      {"a byte-order mark wins over the server", "Content-Type: text/html; charset=gbk\r\n",
       "\xEF\xBB\xBF" + Pilcrow, PilcrowText + u"\r\n"},
      {"declared UTF-8 that is not: U+FFFD", "Content-Type: text/html; charset=UTF-8\r\n", "a\xFF" "b",
       u"a\uFFFDb\r\n"},
      {"Latin-1 reads as windows-1252", "Content-Type: text/html; charset=ISO-8859-1\r\n", "caf\xE9 \x93q\x94",
       u"caf\u00E9 \u201Cq\u201D"},
      {"Big5 declared", "Content-Type: text/html; charset=big5\r\n", Bytes(u"中文網頁", CP_BIG5), u"中文網頁"},
      {"an unknown label leaves it to the detector", "Content-Type: text/html; charset=x-nonsense\r\n", Gbk,
       u"中文网页"},
      {"GB after an ASCII sample", "", AsciiHead + Gbk, U(AsciiHead) + u"中文网页"},
      // GB text is read as GB18030: its four-byte sequences are characters, and 0x80 is the euro sign
      // as in code page 936.
      {"GB18030 undeclared", "", Gbk + "\x95\x32\x82\x36" + Bytes(u"\u0F56\u0F7C\u0F51", CP_GB18030) + "\x80",
       u"中文网页\U00020000\u0F56\u0F7C\u0F51\u20AC"},
      {"Big5 after an ASCII sample", "", AsciiHead + Bytes(kTraditionalText, CP_BIG5), U(AsciiHead) + kTraditionalText},
  };
  ScriptedHttpServer Server;
  TMyHTML Html;
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Target = "/" + std::to_string(&R - Rows);
    Server.Script(Target, ScriptedReply::Make("HTTP/1.1 200 OK", R.Headers, R.Body));
    // The stream client and the request object.
    EXPECT_EQ(Html.GetWebCode(Server.Url16(Target), u"", u"", nullptr, false, u""), R.Expected);
    EXPECT_EQ(Html.GetWebCode(Server.Url16(Target), u"", u"", nullptr, false, nullptr, nullptr, nullptr, u""),
              R.Expected);
    // Decoded with the header alone, as webtk decodes a file.
    TMemoryStream Body(R.Body);
    std::u16string Text;
    const size_t Colon = R.Headers.find(':');
    const std::string ContentType = Colon == std::string::npos ? "" : R.Headers.substr(Colon + 2, R.Headers.size() - Colon - 4);
    EXPECT_TRUE(DecodeResponseBody(Body, Text, ContentType));
    EXPECT_EQ(Text, R.Expected);
  }
}

}  // namespace
