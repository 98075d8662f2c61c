#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "support/Paragraphs.h"
#include "text/DetectEvidence.h"
#include "text/GB2BigUni.h"
#include "text/SmartLoadUni.h"
#include "text/Utf8Sample.h"
#include "scan/WidePath.h"

// Shows a result as its code, not as a raw byte.
void PrintTo(TDetectedEncoding Encoding, std::ostream* Out) { *Out << static_cast<int>(Encoding); }

namespace {

// "E4 B8 AD" style text to bytes.
std::string Hex(const std::string& Text) {
  std::string Bytes;
  for (size_t I = 0; I < Text.size(); I += 3)
    Bytes.push_back(static_cast<char>(std::stoi(Text.substr(I, 2), nullptr, 16)));
  return Bytes;
}

std::string Encode(const std::u16string& Text, int32_t CodePage) {
  std::string Bytes;
  EXPECT_TRUE(WideToCodePage(Text, CodePage, Bytes));
  return Bytes;
}

std::u16string Utf16(const char* Utf8) {
  std::u16string Text;
  EXPECT_TRUE(Utf8ToWideStrict(Utf8, Text));
  return Text;
}

// Restores the recorded locale, the settings and the hooks that a test changes.
class EncodingTest : public ::testing::Test {
protected:
  void TearDown() override {
    SetThreadLocale(SavedLocale);
    DetectSampleSize = 4096;
    SimilarityOverDoubleBytes = false;
    GBToBig5Proc = GBToBig5;
    Big5ToGBProc = Big5ToGB;
  }
  const uint16_t SavedLocale = GetThreadLocale();
};

const char kSimplifiedParagraph[] =
    "中文网页的编码检测在下载之后进行，程序读取正文的前四千字节，统计双字节字符的特征，判断它是简体还是繁体。"
    "我们的网址缩短服务把很长的网址变成短链接，用户只要粘贴地址并点击按钮，结果就会显示在文本框里。";
const char kTraditionalParagraph[] =
    "中文網頁的編碼檢測在下載之後進行，程式讀取正文的前四千位元組，統計雙位元組字元的特徵，判斷它是簡體還是繁體。"
    "我們的網址縮短服務把很長的網址變成短連結，使用者只要貼上地址並點擊按鈕，結果就會顯示在文字方塊裡。";

}  // namespace

TEST_F(EncodingTest, ClassifiesEdgeCases) {
  struct Row { std::string Sample; TDetectedEncoding Expected; const char* Why; };
  const std::string Letters7 = "abcdefg", Letters8 = "abcdefgh";
  const Row Rows[] = {
      {"", deUTF16LE, "empty: 8*Controls >= 0 and no NUL majority"},
      {"Hello", deUnknown, "ASCII letters"},
      {"\t\r\n", deUnknown, "TAB, CR and LF are not control bytes here"},
      {Hex("E4 B8 AD E6 96 87"), deUTF8, "中文 in UTF-8"},
      {Hex("D6 D0 CE C4"), deUnknown, "中文 in GB: no telling evidence"},
      {Hex("81 40"), deGB, "GBK-only lead byte"},
      {Hex("A4 40"), deBig5, "Big5 pair in GBK's user-defined area"},
      {Hex("C3 A9"), deUTF8, "é in UTF-8: valid UTF-8 throughout"},
      {Hex("63 61 66 C3 A9 20 C3"), deUTF8, "a sequence cut by the end of the sample"},
      {Hex("E4 B8"), deUnknown, "nothing but a cut sequence"},
      {Hex("C0 80 C3 A9"), deGB, "an overlong form is not UTF-8"},
      {Hex("41 00 42 00 43 00"), deUTF16LE, "NULs at odd offsets"},
      {Hex("00 41 00 42 00 43"), deUTF16BE, "NULs at even offsets"},
      {Hex("00"), deUTF16BE, "a single NUL at offset 0"},
      {Hex("61 00"), deUTF16LE, "one NUL at an odd offset"},
      {std::string(12, '\0'), deBinary, "NulPairs 11 > 10"},
      {std::string(11, '\0'), deBinary, "NulPairs 10 outweighs the NUL counts"},
      {"\x01" + Letters7, deBinary, "one control byte in 8"},
      {"\x01" + Letters8, deUnknown, "one control byte in 9"},
      {Hex("01 02 03 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55"), deBinary,
       "control bytes without NULs"},
      {Hex("FA 40"), deGB, "lead 0xFA weighs double for GB"},
      {Hex("C6 FE"), deGB, "GB-only pair (lead C6, trail A1-FE)"},
      {Hex("C6 A1"), deUTF8, "the same kind of pair that is valid UTF-8 (U+01A1)"},
      {Hex("B0 7F"), deGB, "trail 0x7F is never Big5"},
      {Hex("AA A1"), deBig5, "row AA is Big5 only"},
      {Hex("B0 B0 FF"), deUnknown, "equal scores, no pair evidence, 0xFF neutral"},
      {Hex("F9 F9"), deBig5, "row F8-FE pair is Big5 only"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Why);
    EXPECT_EQ(DetectTextEncoding(R.Sample, false), R.Expected);
  }
}

// Real text in every encoding the detector knows.
TEST_F(EncodingTest, ClassifiesRealParagraphs) {
  const std::u16string Simplified = Utf16(kSimplifiedParagraph);
  const std::u16string Traditional = Utf16(kTraditionalParagraph);
  // UTF-16 shows itself by the NUL halves of its ASCII characters: markup around Chinese text.
  const std::u16string Page = u"<html><head><title>短链接</title></head><body><p class=\"intro\">" + Simplified +
                              u"</p><a href=\"http://www.example.com/\">home</a></body></html>";
  const std::string Le(reinterpret_cast<const char*>(Page.data()), Page.size() * 2);
  std::string Be = Le;
  for (size_t I = 0; I + 1 < Be.size(); I += 2) std::swap(Be[I], Be[I + 1]);

  struct Row { std::string Sample; TDetectedEncoding Expected; const char* Why; };
  const Row Rows[] = {
      {kSimplifiedParagraph, deUTF8, "UTF-8, simplified"},
      {kTraditionalParagraph, deUTF8, "UTF-8, traditional"},
      {Encode(Simplified, CP_GBK), deGB, "GB"},
      {Encode(Traditional, CP_BIG5), deBig5, "Big5"},
      {Le, deUTF16LE, "UTF-16LE"},
      {Be, deUTF16BE, "UTF-16BE"},
      {std::string("<html><head><title>test</title></head><body>") + kSimplifiedParagraph + "</body></html>",
       deUTF8, "UTF-8 inside markup"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Why);
    EXPECT_EQ(DetectTextEncoding(R.Sample, false), R.Expected);
    EXPECT_EQ(DetectTextEncoding(R.Sample, true), R.Expected);  // the tie-break never overrides evidence
  }
}

// Text that is valid UTF-8 is UTF-8, in every language and script, also in markup, also when the
// sample ends inside a character; the same text in a single-byte or double-byte code page is not.
TEST_F(EncodingTest, ValidUtf8IsUtf8InEveryLanguage) {
  for (const TParagraph& P : kParagraphs) {
    SCOPED_TRACE(P.Language);
    const std::string Text = P.Utf8;
    const std::string Page = "<html><head><meta charset=\"utf-8\"><title>x</title></head><body><p>" + Text +
                             "</p><a href=\"http://www.example.com/\">home</a></body></html>\n";
    EXPECT_EQ(DetectTextEncoding(Text, false), deUTF8);
    EXPECT_EQ(DetectTextEncoding(Text, true), deUTF8);
    EXPECT_EQ(DetectTextEncoding(Page, false), deUTF8);
    // Cut one, two and three bytes short: the last character of a non-Latin text is cut in its middle.
    for (size_t Short = 1; Short <= 3; ++Short)
      EXPECT_EQ(DetectTextEncoding(Text.substr(0, Text.size() - Short), false), deUTF8) << Short;
    // A whole page larger than the sample, cut by the sample size anywhere.
    std::string Long;
    while (Long.size() < 6000) Long += Page;
    TMemoryStream Stream(Long);
    EXPECT_EQ(DetectStreamEncoding(Stream, false), deUTF8);
  }
  // Chinese in its own code pages stays with the double-byte rules.
  const std::u16string Simplified = Utf16(kParagraphs[std::size(kParagraphs) - 2].Utf8);
  const std::u16string Traditional = Utf16(kParagraphs[std::size(kParagraphs) - 1].Utf8);
  EXPECT_EQ(DetectTextEncoding(Encode(Simplified, CP_GBK), false), deGB);
  EXPECT_EQ(DetectTextEncoding(Encode(Traditional, CP_BIG5), false), deBig5);
  // Central European text in ISO 8859-2 bytes is not UTF-8: "Vložte adresy do textového pole, každou".
  EXPECT_NE(DetectTextEncoding("Vlo\xBEte adresy do textov\xE9ho pole, ka\xBE" "dou", false), deUTF8);
}

TEST_F(EncodingTest, MultiByteUtf8Samples) {
  struct Row { std::string Sample; bool Expected; const char* Why; };
  const Row Rows[] = {
      {"", false, "empty"},
      {"plain ASCII", false, "no multi-byte sequence"},
      {Hex("63 61 66 C3 A9"), true, "two bytes"},
      {Hex("E4 B8 AD"), true, "three bytes"},
      {Hex("F0 9F 98 80"), true, "four bytes"},
      {Hex("E4 B8 AD E6 96"), true, "the last sequence cut by the end"},
      {Hex("E4 B8 AD F0 9F 98"), true, "a four-byte sequence cut after three"},
      {Hex("E4 B8"), false, "only a cut sequence"},
      {Hex("E4 B8 AD 80"), false, "a stray continuation byte"},
      {Hex("E4 B8 AD E6 41"), false, "a sequence broken off before the end"},
      {Hex("C0 80 E4 B8 AD"), false, "an overlong NUL"},
      {Hex("E0 80 80 E4 B8 AD"), false, "an overlong three-byte form"},
      {Hex("E4 B8 AD ED A0 80"), false, "a surrogate"},
      {Hex("E4 B8 AD ED A0"), false, "a cut surrogate"},
      {Hex("E4 B8 AD F4 90 80 80"), false, "above U+10FFFF"},
      {Hex("E4 B8 AD F5"), false, "a byte that never leads"},
      {Hex("D6 D0 CE C4"), false, "中文 in GB"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Why);
    EXPECT_EQ(IsMultiByteUtf8Sample(R.Sample), R.Expected);
  }
}

// A text taken in pieces is judged as the whole text is, wherever the cuts fall: inside a sequence,
// between its bytes, at every byte. A piece that shows the text ill-formed says so at once.
TEST_F(EncodingTest, Utf8PiecesJudgeAsTheWholeText) {
  const std::string Texts[] = {
      "", "plain ASCII", Hex("63 61 66 C3 A9"), Hex("E4 B8 AD E6 96 87"), Hex("F0 9F 98 80 41"),
      Hex("41 E4 B8"), Hex("E4 B8 AD 80"), Hex("E4 B8 AD E6 41"), Hex("C0 80 41"), Hex("E0 80 80"),
      Hex("ED A0 80"), Hex("F4 90 80 80"), Hex("41 F5"), Hex("D6 D0 CE C4"), Hex("C2"), Hex("F0 9F 98"),
      Hex("C2 B6 20 E4 B8 AD F0 9F 98 80 C3 A9"),
  };
  for (const std::string& Text : Texts) {
    SCOPED_TRACE(Text);
    const bool WellFormed = IsWellFormedUtf8(Text);
    // Every cut into three pieces (empty pieces included), and every byte a piece of its own.
    std::vector<std::vector<std::string>> Splits;
    for (size_t A = 0; A <= Text.size(); ++A)
      for (size_t B = A; B <= Text.size(); ++B)
        Splits.push_back({Text.substr(0, A), Text.substr(A, B - A), Text.substr(B)});
    Splits.emplace_back();
    for (const char Byte : Text) Splits.back().emplace_back(1, Byte);
    for (const std::vector<std::string>& Pieces : Splits) {
      TUtf8Pieces Check;
      bool Stopped = false;
      for (const std::string& Piece : Pieces) {
        const bool More = Check.Add(Piece);
        EXPECT_FALSE(Stopped && More) << "a stopped check went on";
        Stopped = Stopped || !More;
      }
      EXPECT_EQ(Check.WellFormed(), WellFormed) << ::testing::PrintToString(Pieces);
      EXPECT_EQ(Check.NonAscii(), !IsAsciiText(Text)) << ::testing::PrintToString(Pieces);
      if (WellFormed) {
        EXPECT_FALSE(Stopped) << ::testing::PrintToString(Pieces);
      }
    }
  }
  // GB bytes are ill-formed at their second byte: the first piece that holds it stops the check.
  TUtf8Pieces Gb;
  EXPECT_TRUE(Gb.Add(Hex("41 D6")));
  EXPECT_FALSE(Gb.Add(Hex("D0 CE C4")));
}

// Every position of the sample's tail is handled with its bounds checked: cutting a sample at each
// length must classify exactly as a copy that owns only those bytes (no look past the end).
TEST_F(EncodingTest, TruncatedSamplesLookNoFurtherThanTheirEnd) {
  const std::string Utf8 = std::string("ab") + kSimplifiedParagraph;
  const std::string Gb = Encode(Utf16(kSimplifiedParagraph), CP_GBK);
  for (const std::string* Text : {&Utf8, &Gb}) {
    for (size_t Length = 0; Length <= 24; ++Length) {
      const std::string Cut = Text->substr(0, Length);
      std::string Padded = Cut;
      Padded.append("\xE4\xB8\xAD\xE4\xB8\xAD");  // bytes that would count if read
      const std::string_view View(Padded.data(), Length);
      EXPECT_EQ(DetectTextEncoding(std::string(View), false), DetectTextEncoding(Cut, false)) << Length;
    }
  }
  EXPECT_EQ(DetectTextEncoding(Hex("E4 B8"), false), deUnknown);   // an unfinished three-byte sequence
  EXPECT_EQ(DetectTextEncoding(Hex("96 E4 B8"), false), deGB);     // look-ahead beyond the end finds nothing
}

// The pass built for Path; false when this processor cannot run it.
bool GatherDetectEvidenceWith(TWidePath Path, std::string_view Sample, TDetectEvidence& Evidence) {
  const TForcedWidePath Force(Path);
  if (!Force.Forced()) return false;
  Evidence = GatherDetectEvidence(Sample);
  return true;
}

// The counters of the rules' own example, 中文 in UTF-8, by every build of the pass.
TEST_F(EncodingTest, EvidenceOfTheUtf8Example) {
  for (TWidePath Path : AllWidePaths) {
    TDetectEvidence E;
    if (!GatherDetectEvidenceWith(Path, Hex("E4 B8 AD E6 96 87"), E)) continue;
    SCOPED_TRACE(WidePathName(Path));
    EXPECT_EQ(E.Utf8Score, 64);
    EXPECT_EQ(E.Utf8Hits, 2);
    EXPECT_EQ(E.DbcsScore, 17);
    EXPECT_EQ(E.Big5Score, 9);
    EXPECT_EQ(E.HighUnits, 3);
    EXPECT_EQ(E.Big5Pairs, 1);  // AD E6 at offset 2
    EXPECT_EQ(E.GbPairs, 1);    // 96 87 at offset 4
    EXPECT_EQ(E.Controls, 0);
  }
}

// The 64-byte block pass must count exactly what the walk one position at a time counts, whatever the
// bytes and wherever a block boundary falls (lead/trail pairs, three-byte sequences and NUL pairs
// across boundaries, samples of every length around a block).
TEST_F(EncodingTest, BlockPassesAgreeWithTheBytewiseWalk) {
  std::vector<std::string> Samples = {
      std::string(kSimplifiedParagraph), std::string(kTraditionalParagraph),
      Encode(Utf16(kSimplifiedParagraph), CP_GBK), Encode(Utf16(kTraditionalParagraph), CP_BIG5),
      std::string(200, '\0'), std::string(130, '\xB0'), std::string(129, '\xB0') + "\xE4\xB8\xAD",
      std::string(64, 'a') + "\x90\x41",                     // an ASCII block, then a pair test across
      std::string(63, 'a') + std::string(2, '\0'),            // a NUL pair across the boundary
      std::string(63, 'a') + "\xB0\x01" + std::string(63, 'a'),  // a trail control byte opens an ASCII block
      std::string(62, 'a') + "\x80\xE4\xB8\xAD",              // a look-ahead across the boundary
  };
  // Random texts over the bytes that matter to some rule, and runs of one kind so that lead runs of
  // every parity meet the block boundaries.
  const uint8_t Alphabet[] = {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1F, 0x20, 0x40, 0x41, 0x7E, 0x7F, 0x80,
                              0x81, 0x9F, 0xA0, 0xA1, 0xA4, 0xA7, 0xA8, 0xAA, 0xAF, 0xB0, 0xBF, 0xC0,
                              0xC3, 0xC6, 0xC7, 0xC8, 0xC9, 0xDF, 0xE0, 0xE4, 0xEF, 0xF0, 0xF7, 0xF8,
                              0xF9, 0xFA, 0xFE, 0xFF};
  std::mt19937 Random(20261216);
  for (int K = 0; K < 600; ++K) {
    const size_t Length = Random() % 300;
    const bool MostlyAscii = K % 3 == 0;  // whole ASCII blocks between the others
    std::string Sample;
    while (Sample.size() < Length) {
      const uint8_t Byte = MostlyAscii && Random() % 16 != 0 ? 'a' : Alphabet[Random() % sizeof Alphabet];
      Sample.append(Random() % 4 == 0 ? 1 + Random() % 9 : 1, static_cast<char>(Byte));
    }
    Samples.push_back(Sample);
  }
  // Every cut of a real text around the first block boundaries.
  const std::string Utf8Long = std::string("x") + kSimplifiedParagraph;
  for (size_t Length = 0; Length <= 140 && Length <= Utf8Long.size(); ++Length) Samples.push_back(Utf8Long.substr(0, Length));

  auto Show = [](const TDetectEvidence& E) {
    return std::to_string(E.Controls) + "," + std::to_string(E.NulsAtOdd) + "," + std::to_string(E.NulsAtEven) +
           "," + std::to_string(E.NulPairs) + "," + std::to_string(E.Utf8Score) + "," + std::to_string(E.Utf8Hits) +
           "," + std::to_string(E.DbcsScore) + "," + std::to_string(E.Big5Score) + "," +
           std::to_string(E.HighUnits) + "," + std::to_string(E.Big5Pairs) + "," + std::to_string(E.GbPairs);
  };
  int Compared = 0;
  for (const std::string& Sample : Samples) {
    TDetectEvidence Expected;
    ASSERT_TRUE(GatherDetectEvidenceWith(TWidePath::Scalar, Sample, Expected));
    EXPECT_EQ(Show(GatherDetectEvidence(Sample)), Show(Expected)) << "length " << Sample.size();
    for (TWidePath Path : AllWidePaths) {
      TDetectEvidence Got;
      if (Path == TWidePath::Scalar || !GatherDetectEvidenceWith(Path, Sample, Got)) continue;
      ++Compared;
      EXPECT_EQ(Show(Got), Show(Expected)) << "pass " << WidePathName(Path) << ", length " << Sample.size();
    }
  }
  EXPECT_GT(Compared, 0) << "no block pass runs on this machine";
}

TEST_F(EncodingTest, StreamDetectionReadsOneSampleAndLeavesThePositionBehindIt) {
  std::string Body(4096, 'a');
  Body += kSimplifiedParagraph;
  TMemoryStream Stream(Body);
  EXPECT_EQ(DetectStreamEncoding(Stream, false), deUnknown);  // the first 4096 bytes: ASCII only
  EXPECT_EQ(Stream.Position(), 4096);
  EXPECT_EQ(DetectStreamEncoding(Stream, false), deUTF8);     // the following bytes, without rewinding
  EXPECT_EQ(Stream.Position(), static_cast<int64_t>(Body.size()));
  EXPECT_EQ(DetectStreamEncoding(Stream, false), deUTF16LE);  // at the end: the empty sample
  EXPECT_EQ(Stream.Position(), static_cast<int64_t>(Body.size()));

  Stream.SetPosition(static_cast<int64_t>(Body.size()) + 10);  // past the end
  EXPECT_EQ(DetectStreamEncoding(Stream, false), deUTF16LE);

  DetectSampleSize = 6;
  TMemoryStream Short(Hex("E4 B8 AD E6 96 87 00 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(DetectStreamEncoding(Short, false), deUTF8);
  EXPECT_EQ(Short.Position(), 6);
}

// The tie-break asks the recorded locale, and under a Chinese one a script round trip of the sample.
TEST_F(EncodingTest, LocaleTieBreak) {
  const std::string SimplifiedGb = Encode(u"简体中文", CP_GBK);
  const std::string TraditionalBig5 = Encode(u"繁體中文", CP_BIG5);
  const std::string ZhongWenGb = Hex("D6 D0 CE C4");
  const std::string ZhongWenBig5 = Hex("A4 A4 A4 E5");
  for (const std::string* Sample : {&SimplifiedGb, &TraditionalBig5, &ZhongWenGb, &ZhongWenBig5})
    ASSERT_EQ(DetectTextEncoding(*Sample, false), deUnknown);  // all of them need the tie-break

  struct Row { const std::string* Sample; uint16_t Locale; TDetectedEncoding Expected; const char* Why; };
  const Row Rows[] = {
      {&ZhongWenGb, LOCALE_ZH_CN, deGB, "GB 中文 survives GB->Big5->GB"},
      {&ZhongWenGb, LOCALE_ZH_SG, deGB, "Singapore counts as simplified"},
      {&ZhongWenGb, LOCALE_EN_US, deUnknown, "non-Chinese locale"},
      {&ZhongWenGb, 0x0411, deUnknown, "Japanese locale"},
      {&ZhongWenGb, 0x1404, deUnknown, "Chinese locale of another sub-language (Macau)"},
      {&ZhongWenGb, 0, deUnknown, "no locale counts as 0x0409"},
      {&SimplifiedGb, LOCALE_ZH_CN, deGB, "simplified text in a simplified locale"},
      {&SimplifiedGb, LOCALE_ZH_TW, deGB, "GB text does not survive Big5->GB->Big5"},
      {&SimplifiedGb, LOCALE_ZH_HK, deGB, "Hong Kong counts as traditional"},
      {&TraditionalBig5, LOCALE_ZH_TW, deBig5, "Big5 text in a traditional locale"},
      {&TraditionalBig5, LOCALE_ZH_HK, deBig5, "Big5 text in a Hong Kong locale"},
      {&TraditionalBig5, LOCALE_ZH_CN, deBig5, "Big5 text does not survive GB->Big5->GB"},
      {&TraditionalBig5, LOCALE_EN_US, deUnknown, "non-Chinese locale"},
      {&ZhongWenBig5, LOCALE_ZH_TW, deBig5, "Big5 中文"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Why);
    SetThreadLocale(R.Locale);
    EXPECT_EQ(DetectTextEncoding(*R.Sample, true), R.Expected);
    EXPECT_EQ(GuessChineseByLocale(*R.Sample), R.Expected);
    EXPECT_EQ(DetectTextEncoding(*R.Sample, false), deUnknown);
  }

  // Plain ASCII never reaches the tie-break: it has no double-byte evidence.
  SetThreadLocale(LOCALE_ZH_CN);
  EXPECT_EQ(DetectTextEncoding("plain text", true), deUnknown);
}

// The tie-break goes through the hooks, in the locale's direction, so another conversion can be
// plugged in.
std::vector<std::string> HookCalls;
std::string RecordGbToBig5(const std::string& Text) { HookCalls.push_back("GBToBig5"); return Text; }
std::string RecordBig5ToGb(const std::string&) { HookCalls.push_back("Big5ToGB"); return "garbage!"; }

TEST_F(EncodingTest, TieBreakUsesTheHooksInTheLocalesOrder) {
  EXPECT_EQ(GBToBig5Proc, &GBToBig5);  // set before main
  EXPECT_EQ(Big5ToGBProc, &Big5ToGB);
  GBToBig5Proc = RecordGbToBig5;
  Big5ToGBProc = RecordBig5ToGb;
  const std::string Sample = Hex("D6 D0 CE C4");

  HookCalls.clear();
  SetThreadLocale(LOCALE_ZH_CN);
  EXPECT_EQ(DetectTextEncoding(Sample, true), deBig5);  // the round trip came back different
  EXPECT_EQ(HookCalls, (std::vector<std::string>{"GBToBig5", "Big5ToGB"}));

  HookCalls.clear();
  SetThreadLocale(LOCALE_ZH_TW);
  EXPECT_EQ(DetectTextEncoding(Sample, true), deGB);
  EXPECT_EQ(HookCalls, (std::vector<std::string>{"Big5ToGB", "GBToBig5"}));
}

TEST_F(EncodingTest, RoundTripSimilarity) {
  // Text of distinct neighbouring bytes, with some of them replaced by 'X'.
  auto Cycle = [](size_t Length) {
    std::string S;
    for (size_t I = 0; I < Length; ++I) S.push_back(static_cast<char>('a' + I % 26));
    return S;
  };
  auto Spoil = [](std::string S, int Count) {
    for (int K = 0; K < Count; ++K) S[static_cast<size_t>(5 + K * 10)] = 'X';
    return S;
  };
  const std::string Text100 = Cycle(100), Text30 = Cycle(30);
  struct Row { std::string Text, Converted; bool Similar; const char* Why; };
  const Row Rows[] = {
      {"abcdef", "abXcdef", true, "an inserted byte is skipped"},
      {"abXcdef", "abcdef", true, "a dropped byte is skipped"},
      {Text100, Spoil(Text100, 6), true, "6 mismatches in 100"},
      {Text100, Spoil(Text100, 7), false, "7 mismatches in 100"},
      {Text30, Spoil(Text30, 2), true, "200 div 30 = 6"},
      {Text30, Spoil(Text30, 3), false, "300 div 30 = 10"},
      {"abcdefghij", "abc", true, "bytes left over do not count"},
      {"", "", true, "empty texts"},
      {"a", "b", false, "one mismatch in one byte"},
      {"ab", "ba", false, "too short for the skip rules"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Why);
    EXPECT_EQ(IsRoundTripSimilar(R.Text, R.Converted), R.Similar);
  }

  // Over the double-byte bytes only, one mismatch in a mostly-ASCII text weighs far more.
  const std::string Mixed = Cycle(96) + Hex("D6 D0 CE C4");
  const std::string MixedSpoiled = Cycle(95) + "X" + Hex("D6 D0 CE C4");
  EXPECT_TRUE(IsRoundTripSimilar(Mixed, MixedSpoiled));
  SimilarityOverDoubleBytes = true;
  EXPECT_FALSE(IsRoundTripSimilar(Mixed, MixedSpoiled));  // 100 div 4
}

TEST_F(EncodingTest, DoubleByteLength) {
  struct Row { std::string Text; int32_t Expected; };
  const Row Rows[] = {
      {"", 0}, {"abc", 0}, {Hex("D6 D0 CE C4"), 4}, {Hex("61 80 62"), 0},
      {Hex("61 D6 D0 62"), 2}, {Hex("61 D6"), 2} /* a lead byte at the end counts whole */, {Hex("FF 41"), 2},
  };
  for (const Row& R : Rows) EXPECT_EQ(DoubleByteLength(R.Text), R.Expected);
}

TEST_F(EncodingTest, CodePageHelpers) {
  EXPECT_EQ(AnsiToWide(Hex("D6 D0 CE C4"), 936), u"中文");
  EXPECT_EQ(AnsiToWide(Hex("A4 A4 A4 E5"), 950), u"中文");
  EXPECT_EQ(AnsiToWide(std::string("ab\0cd", 5), 936), u"ab");  // stops at the first NUL
  EXPECT_EQ(AnsiToWide("abc", 1234), u"");                      // unknown code page: failure
  EXPECT_EQ(WideToAnsi(u"中文", 936), Hex("D6 D0 CE C4"));
  EXPECT_EQ(WideToAnsi(u"中文", 950), Hex("A4 A4 A4 E5"));
  EXPECT_EQ(WideToAnsi(std::u16string(u"中\0文", 3), 936), Hex("D6 D0"));
  EXPECT_EQ(WideToAnsi(u"a\u0E01b", 950), "a?b");  // Thai is in neither code page
  EXPECT_EQ(WideToAnsi(u"a\u0E01b", 936), "a?b");
  EXPECT_EQ(WideToAnsi(u"abc", 1234), "");
}

// GB18030 holds code page 936 and reads the four-byte sequences of everything beyond it; the single
// byte 0x80 stays the euro sign of code page 936.
TEST_F(EncodingTest, Gb18030ReadsGbkAndTheCharactersBeyondIt) {
  const struct { std::string Bytes; std::u16string Text; } Rows[] = {
      {Hex("D6 D0 CE C4"), u"中文"},
      {Hex("95 32 82 36"), u"\U00020000"},             // a rare name's character
      {Hex("81 30 81 30"), u"\u0080"},
      {Hex("81 32 F1 30"), u"\u0F56"},                  // Tibetan
      {Hex("80 41"), u"\u20ACA"},
      {Hex("A1 AA"), u"\u2014"},
      {Hex("D6"), u"\uFFFD"},                           // a lead without its trail
  };
  for (const auto& R : Rows) {
    std::u16string Text;
    EXPECT_TRUE(CodePageToWide(R.Bytes, CP_GB18030, Text));
    EXPECT_EQ(Text, R.Text) << R.Bytes;
    if (R.Text != u"\uFFFD") {
      std::string Back;
      EXPECT_TRUE(WideToCodePage(R.Text, CP_GB18030, Back));
      EXPECT_EQ(Back, R.Bytes == Hex("80 41") ? Hex("A2 E3 41") : R.Bytes);  // GB18030 writes the euro so
    }
  }
}

// A four-byte sequence is found as GB18030 is read, from the start of a character on, in pieces cut
// anywhere; digits after a two-byte character or a lone lead are none.
TEST_F(EncodingTest, GbFourByteSequencesInPieces) {
  const std::string Sequence = Hex("95 32 82 36");
  const struct { const char* Name; std::string Text; bool Holds; } Rows[] = {
      {"alone", Sequence, true},
      {"after GBK text and ASCII", Hex("D6 D0 CE C4") + "abc" + Sequence, true},
      {"GBK then digits", Hex("D6 D0") + "12" + Hex("CE C4") + "3", false},
      {"a trail byte that looks like a lead, then digits", Hex("B0 A1") + "1" + Hex("B0 A1") + "2", false},
      {"lead and digit with no lead after", Hex("95 32") + "a2", false},
      {"cut at the end", Hex("95 32 82"), false},
      {"ASCII", "abc 123", false},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(R.Name);
    TGbFourByteFinder Whole;
    EXPECT_EQ(Whole.Add(R.Text), R.Holds);
    // Every cut into two pieces, and one byte at a time.
    for (size_t Cut = 0; Cut <= R.Text.size(); ++Cut) {
      TGbFourByteFinder Pieces;
      Pieces.Add(std::string_view(R.Text).substr(0, Cut));
      Pieces.Add(std::string_view(R.Text).substr(Cut));
      EXPECT_EQ(Pieces.Holds(), R.Holds) << "cut at " << Cut;
    }
    TGbFourByteFinder Bytes;
    for (const char Byte : R.Text) Bytes.Add(std::string_view(&Byte, 1));
    EXPECT_EQ(Bytes.Holds(), R.Holds);
  }
}

// The characters that a code page has no form of its own for, best-fit ones included.
TEST_F(EncodingTest, FindsWhatACodePageCannotHold) {
  const struct { std::u16string Text; int32_t CodePage; size_t Count, FirstAt; } Rows[] = {
      {u"中文", CP_GBK, 0, 2},
      {u"中\u011A", CP_GBK, 1, 1},                    // Ě: GBK's best fit would be ě
      {u"\U0001F600\u011A", CP_GBK, 2, 0},
      {u"ab\u0E01\u0E01", CP_GBK, 2, 2},
      {u"中文\u00CA\u5586\u5803", CP_BIG5, 3, 2},     // Ê (best fit E), 喆, 堃
      {u"\U0001F600\u011A", CP_GB18030, 0, 3},       // GB18030 holds all of Unicode
      {std::u16string(u"a\xD800" u"b"), CP_GBK, 1, 1},  // a lone surrogate
      {u"abc", CP_GBK, 0, 3},
  };
  for (const auto& R : Rows) {
    const TUnencodable Found = FindUnencodable(R.Text, R.CodePage);
    EXPECT_EQ(Found.Count, R.Count) << &R - Rows;
    EXPECT_EQ(Found.FirstAt, R.FirstAt) << &R - Rows;
  }
}

TEST_F(EncodingTest, ScriptConversionsOnRealSentences) {
  struct Row { const char* Simplified; const char* Traditional; };
  const Row Rows[] = {
      {"简体中文和繁体中文的转换", "簡體中文和繁體中文的轉換"},
      {"我们的网址缩短服务很快。", "我們的網址縮短服務很快。"},
      {"这是一个测试，请勿回答。", "這是一個測試，請勿回答。"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Simplified);
    const std::string Gb = Encode(Utf16(R.Simplified), CP_GBK);
    const std::string Big5 = Encode(Utf16(R.Traditional), CP_BIG5);
    EXPECT_EQ(GBToBig5(Gb), Big5);
    EXPECT_EQ(Big5ToGB(Big5), Gb);
  }
  // Mixed with ASCII, and cut at the first NUL like every code-page conversion.
  EXPECT_EQ(GBToBig5(Encode(u"Web 网页", CP_GBK)), Encode(u"Web 網頁", CP_BIG5));
  EXPECT_EQ(GBToBig5(Hex("D6 D0 00 CE C4")), Hex("A4 A4"));
  EXPECT_EQ(Big5ToGB(Hex("A4 A4 00 A4 E5")), Hex("D6 D0"));
  EXPECT_EQ(GBToBig5(""), "");
  EXPECT_EQ(Big5ToGB(""), "");
}

// Each thread keeps its own transliterators and converters.
TEST_F(EncodingTest, ScriptConversionsRunInParallel) {
  const std::string Gb = Encode(Utf16(kSimplifiedParagraph), CP_GBK);
  const std::string Expected = GBToBig5(Gb);
  ASSERT_FALSE(Expected.empty());
  std::vector<std::string> Results(4);
  std::vector<std::thread> Threads;
  for (size_t T = 0; T < Results.size(); ++T)
    Threads.emplace_back([&, T] {
      for (int K = 0; K < 20; ++K) Results[T] = Big5ToGB(GBToBig5(Gb));
    });
  for (std::thread& Thread : Threads) Thread.join();
  for (const std::string& Result : Results) EXPECT_EQ(GBToBig5(Result), Expected);
}
