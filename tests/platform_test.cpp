#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "platform/SharedLibrary.h"
#include "platform/SysUtils.h"
#include "scan/AsciiCase.h"
#include "scan/TextLines.h"
#include "scan/WidePath.h"

#include <unicode/ustring.h>

TEST(TStringList, IndexOfIgnoresCaseWithUnicodeFolding) {
  TStringList List;
  List.Add(u"Mail@Example.COM");
  List.Add(u"STRASSE");
  List.Add(u"Ärger");
  struct Row { std::u16string Probe; int Expected; };
  const Row Rows[] = {
      {u"mail@example.com", 0}, {u"MAIL@EXAMPLE.COM", 0}, {u"straße", 1}, {u"ÄRGER", 2},
      {u"ärger", 2},            {u"Mail@Example.CO", -1}, {u"", -1},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Probe.begin(), R.Probe.end()));
    EXPECT_EQ(List.IndexOf(R.Probe), R.Expected);
  }
}

TEST(TStringList, IndexOfFindsFirstOfEqualEntries) {
  TStringList List;
  List.Add(u"a");
  List.Add(u"B");
  List.Add(u"A");
  EXPECT_EQ(List.IndexOf(u"a"), 0);
  EXPECT_EQ(List.IndexOf(u"b"), 1);
}

// The hash index must follow every change: a stale index would report moved or deleted entries.
TEST(TStringList, IndexStaysRightThroughDeleteAddAndClear) {
  TStringList List;
  for (const char16_t* S : {u"zero", u"one", u"two", u"three", u"one"}) List.Add(S);
  List.Delete(1);  // zero two three one
  EXPECT_EQ(List.IndexOf(u"zero"), 0);
  EXPECT_EQ(List.IndexOf(u"two"), 1);
  EXPECT_EQ(List.IndexOf(u"ONE"), 3);
  List.Delete(0);  // two three one
  EXPECT_EQ(List.IndexOf(u"zero"), -1);
  EXPECT_EQ(List.IndexOf(u"three"), 1);
  List.Add(u"four");
  EXPECT_EQ(List.IndexOf(u"four"), 3);
  List.Delete(List.IndexOf(u"one"));  // two three four
  EXPECT_EQ(List.IndexOf(u"one"), -1);
  EXPECT_EQ(List.IndexOf(u"four"), 2);
  List.Clear();
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(List.IndexOf(u"two"), -1);
  List.Add(u"two");
  EXPECT_EQ(List.IndexOf(u"Two"), 0);
}

TEST(TStringList, AddStringsToItselfAddsOldEntriesOnce) {
  TStringList List;
  List.Add(u"a");
  List.Add(u"b");
  List.AddStrings(List);
  ASSERT_EQ(List.Count(), 4);
  EXPECT_EQ(List[2], u"a");
  EXPECT_EQ(List[3], u"b");
  EXPECT_THROW(List[4], std::out_of_range);
}

TEST(TMemoryStream, WritesOverOldBytesAndGrowsPastTheEnd) {
  TMemoryStream Stream(std::string("0123456789"));
  Stream.SetPosition(8);
  EXPECT_EQ(Stream.Write("abcd", 4), 4);
  EXPECT_EQ(Stream.Data(), "01234567abcd");
  EXPECT_EQ(Stream.Position(), 12);
  Stream.SetPosition(2);
  char Buffer[4] = {};
  EXPECT_EQ(Stream.Read(Buffer, 4), 4);
  EXPECT_EQ(std::string(Buffer, 4), "2345");
  Stream.SetPosition(11);
  EXPECT_EQ(Stream.Read(Buffer, 4), 1);
  EXPECT_EQ(Stream.Read(Buffer, 4), 0);
  Stream.SetSize(3);
  EXPECT_EQ(Stream.Position(), 3);
  EXPECT_EQ(Stream.Data(), "012");
}

TEST(SysUtils, TrimRemovesEveryCodeUpToBlank) {
  EXPECT_EQ(Trim(u"\x01\t a b \r\n\x1f"), u"a b");
  EXPECT_EQ(Trim(u" \t\r\n"), u"");
  EXPECT_EQ(Trim(std::u16string(u"\0x\0", 3)), u"x");
  EXPECT_EQ(Trim(u"\u3000x\u3000"), u"\u3000x\u3000");  // the ideographic blank is above 0x20
  for (const std::u16string In : {u"\x01\t a b \r\n\x1f", u" \t\r\n", u"x", u"", u"  x", u"x  "}) {
    std::u16string InPlace = In;
    TrimInPlace(InPlace);
    EXPECT_EQ(InPlace, Trim(In));
  }
}

// Lines of the window's text box are trimmed with the view form: same rule, no copy.
TEST(SysUtils, TrimViewMatchesTrim) {
  const std::u16string Rows[] = {
      u"", u" \ta b\x01", u"\x1f\x20", u"\u00a0x\u00a0" /* the no-break space stays */, u"x", u"  \r\n",
  };
  for (const std::u16string& Row : Rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(Row.begin(), Row.end())));
    EXPECT_EQ(std::u16string(TrimView(Row)), Trim(Row));
  }
  EXPECT_EQ(TrimView(u" \ta b\x01"), u"a b");
  EXPECT_EQ(TrimView(u"\u00a0x\u00a0"), u"\u00a0x\u00a0");
}

TEST(SysUtils, LowerCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(LowerCase(u"ABC xyz ÄÖ 123 [@]"), u"abc xyz ÄÖ 123 [@]");
}

// Every form of the ASCII rule agrees with the one-character form on every ASCII unit: the byte form,
// the four-units-at-once form in each of its lanes, and the comparisons over byte text.
TEST(AsciiCase, EveryFormFollowsTheOneRule) {
  for (char16_t C = 0; C < 0x80; ++C) {
    SCOPED_TRACE(static_cast<int>(C));
    const char16_t Lower = AsciiLower(C);
    EXPECT_EQ(Lower, C >= u'A' && C <= u'Z' ? C + 0x20 : C);
    EXPECT_EQ(static_cast<char16_t>(AsciiLower(static_cast<char>(C))), Lower);
    for (int Lane = 0; Lane < 4; ++Lane) {
      // The other lanes hold the characters around the alphabet's edges.
      const uint64_t Mask = 0xFFFFull << (16 * Lane);
      const uint64_t Word = (0x005B0040005A0041ull & ~Mask) | (uint64_t{C} << (16 * Lane));
      const uint64_t Expected = (0x005B0040007A0061ull & ~Mask) | (uint64_t{Lower} << (16 * Lane));
      EXPECT_EQ(AsciiLowerLanes(Word), Expected);
    }
  }
  EXPECT_TRUE(StartsWithLowerCased(std::string_view("HTTPS://Example"), "https://"));
  EXPECT_FALSE(StartsWithLowerCased(std::string_view("HTTP"), "http:"));
  EXPECT_TRUE(EqualsLowerCased(std::string_view("Close"), "close"));
  EXPECT_FALSE(EqualsLowerCased(std::string_view("Close"), "CLOSE"));  // the second side is lower already
  EXPECT_EQ(LowerCase(std::string_view("Host.EXAMPLE:80 \xC4")), "host.example:80 \xC4");
}

TEST(SysUtils, LocaleIdFromPosixName) {
  struct Row { const char* Name; uint16_t Expected; };
  const Row Rows[] = {
      {"zh_CN.UTF-8", LOCALE_ZH_CN}, {"zh_SG", LOCALE_ZH_SG}, {"zh_TW.Big5", LOCALE_ZH_TW},
      {"zh_HK.UTF-8", LOCALE_ZH_HK}, {"zh_MO", LOCALE_EN_US}, {"C", LOCALE_EN_US},
      {"de_DE.UTF-8", LOCALE_EN_US}, {"", LOCALE_EN_US},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(LocaleIdFromPosixName(R.Name), R.Expected);
  }
}

TEST(SysUtils, TickCountMovesForward) {
  const uint32_t First = GetTickCount();
  const uint32_t Second = GetTickCount();
  EXPECT_LT(static_cast<uint32_t>(Second - First), 1000u);
}

TEST(CodePage, AnsiRoundTripAndReplacement) {
  const std::u16string Chinese = u"中文网址";
  const std::string Gbk = WideToAnsiBytes(Chinese);
  EXPECT_EQ(Gbk, "\xD6\xD0\xCE\xC4\xCD\xF8\xD6\xB7");
  EXPECT_EQ(AnsiBytesToWide(Gbk), Chinese);
  EXPECT_EQ(AnsiBytesToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));  // NUL kept
  EXPECT_EQ(WideToAnsiBytes(u"x\U0001F600y"), "x?y");  // an emoji is outside code page 936
}

TEST(CodePage, Big5Conversion) {
  std::string Big5;
  ASSERT_TRUE(WideToCodePage(u"中文", CP_BIG5, Big5));
  EXPECT_EQ(Big5, "\xA4\xA4\xA4\xE5");
  std::u16string Back;
  ASSERT_TRUE(CodePageToWide(Big5, CP_BIG5, Back));
  EXPECT_EQ(Back, u"中文");
  EXPECT_FALSE(CodePageToWide("x", 1252, Back));
}

TEST(CodePage, StrictUtf8) {
  std::u16string Out;
  EXPECT_TRUE(Utf8ToWideStrict("\xE4\xB8\xAD\xF0\x9F\x98\x80", Out));
  EXPECT_EQ(Out, u"中\U0001F600");
  for (const char* Bad : {"\xC0\xAF", "\xE4\xB8", "\xED\xA0\x80", "a\xFF"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(Utf8ToWideStrict(Bad, Out));
    EXPECT_TRUE(Out.empty());
  }
  EXPECT_EQ(WideToUtf8(u"网\U0001F600"), "\xE7\xBD\x91\xF0\x9F\x98\x80");
}

// A text of unknown encoding is UTF-8 when it reads as such, else ANSI (GBK here): "中文" in GBK is no
// UTF-8, and its UTF-8 bytes would be other characters in GBK.
TEST(CodePage, Utf8OrAnsi) {
  EXPECT_EQ(Utf8OrAnsiToWide("http://h/\xE4\xB8\xAD\xE6\x96\x87"), u"http://h/中文");
  EXPECT_EQ(Utf8OrAnsiToWide("http://h/\xD6\xD0\xCE\xC4"), u"http://h/中文");
  EXPECT_EQ(Utf8OrAnsiToWide(""), u"");
}

// Texts longer than ICU's 32-bit counts go through in pieces: the same result as in one go, with no
// character split between two pieces, and a bad sequence still found wherever the pieces fall.
// The ASCII test reads words at a time: a unit above 0x7F must be found wherever it stands (in a word,
// in the tail after the last whole word) and whatever bits it sets, in either width.
TEST(CodePage, IsAsciiTextFindsAHighUnitAnywhere) {
  for (size_t Size : {0, 1, 7, 8, 31, 32, 33, 64, 70}) {
    const std::string Bytes(Size, 'a');
    const std::u16string Units(Size, u'\x7F');
    EXPECT_TRUE(IsAsciiText(Bytes)) << Size;
    EXPECT_TRUE(IsAsciiText(Units)) << Size;
    for (size_t At = 0; At < Size; ++At) {
      for (const char High : {'\x80', '\xFF'}) {
        std::string Marked = Bytes;
        Marked[At] = High;
        EXPECT_FALSE(IsAsciiText(Marked)) << Size << " " << At;
      }
      for (const char16_t High : {u'\x80', u'\u0100', u'\uFF00', u'\uFFFF'}) {
        std::u16string Marked = Units;
        Marked[At] = High;
        EXPECT_FALSE(IsAsciiText(Marked)) << Size << " " << At << " " << static_cast<int>(High);
      }
    }
  }
}

TEST(CodePage, PiecesJoinToTheWholeConversion) {
  const std::u16string Text = u"a中文网页b\U0001F600c测试，第二行\r\n末";
  const std::string Gbk = WideToAnsiBytes(Text), Utf8 = WideToUtf8(Text);
  std::string Big5;
  ASSERT_TRUE(WideToCodePage(u"中文網頁x測試", CP_BIG5, Big5));
  struct TRestore {
    size_t Saved = ConversionPieceSize;
    ~TRestore() { ConversionPieceSize = Saved; }
  } Restore;
  for (size_t Piece = 1; Piece <= 9; ++Piece) {
    SCOPED_TRACE(Piece);
    ConversionPieceSize = Piece;
    std::u16string Wide;
    std::string Bytes;
    EXPECT_EQ(AnsiBytesToWide(Gbk), u"a中文网页b?c测试，第二行\r\n末");
    EXPECT_EQ(WideToAnsiBytes(Text), Gbk);
    ASSERT_TRUE(CodePageToWide(Big5, CP_BIG5, Wide));
    EXPECT_EQ(Wide, u"中文網頁x測試");
    ASSERT_TRUE(WideToCodePage(u"中文網頁x測試", CP_BIG5, Bytes));
    EXPECT_EQ(Bytes, Big5);
    ASSERT_TRUE(Utf8ToWideStrict(Utf8, Wide));
    EXPECT_EQ(Wide, Text);
    EXPECT_EQ(WideToUtf8(Text), Utf8);
    EXPECT_FALSE(Utf8ToWideStrict("\xE4\xB8\xAD\xFF\xE6\x96\x87", Wide));
    EXPECT_FALSE(Utf8ToWideStrict("\xE4\xB8\xAD\xE6\x96", Wide));  // cut short at the end
  }
}

// The decoder's own walk over well-formed UTF-8 hands every other sequence to ICU: on any bytes at all,
// with either build of the walk and pieces of any size, the result is ICU's own over the whole text,
// in both the replacing and the strict way. The bytes are drawn mostly from the edges of the UTF-8
// table (the bounds of each lead byte's second byte, surrogates, past U+10FFFF, bytes no sequence
// takes), between runs of ASCII longer than a wide step.
TEST(CodePage, Utf8DecodingIsIcusOnAnyBytes) {
  const auto IcuDecoding = [](const std::string& Bytes, UChar32 Sub, std::u16string& Out) {
    Out.assign(Bytes.size() + 1, u'\0');
    int32_t Length = 0;
    UErrorCode Status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(Out.data(), static_cast<int32_t>(Out.size()), &Length, Bytes.data(),
                         static_cast<int32_t>(Bytes.size()), Sub, nullptr, &Status);
    Out.resize(U_SUCCESS(Status) ? static_cast<size_t>(Length) : 0);
    return U_SUCCESS(Status);
  };
  const unsigned char Edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE4, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  const std::string Samples[] = {"\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xC3\xA9", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"};
  uint64_t Seed = 0x2545F4914F6CDD1Dull;
  const auto Next = [&Seed](uint64_t Bound) {
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    return (Seed >> 33) % Bound;
  };
  struct TRestore {
    size_t Saved = ConversionPieceSize;
    ~TRestore() { ConversionPieceSize = Saved; }
  } Restore;
  for (const TWidePath Path : {TWidePath::Scalar, TWidePath::Sse2}) {
    const TForcedWidePath Force(Path);
    for (int Round = 0; Round < 3000; ++Round) {
      std::string Bytes;
      for (size_t Parts = Next(40); Parts-- > 0;) {
        switch (Next(4)) {
          case 0:
            for (size_t Count = Next(40); Count-- > 0;) Bytes += static_cast<char>('a' + Next(26));
            break;
          case 1:
            for (size_t Times = 1 + Next(30); Times-- > 0;) Bytes += Samples[Next(std::size(Samples))];
            break;
          default: Bytes += static_cast<char>(Edges[Next(std::size(Edges))]); break;
        }
      }
      ConversionPieceSize = Round % 3 == 0 ? 1 + Next(9) : size_t{1} << 28;
      SCOPED_TRACE(testing::PrintToString(Bytes));
      std::u16string Expected, Decoded(u"left over from before");
      IcuDecoding(Bytes, 0xFFFD, Expected);
      Utf8ToWideReplacing(Bytes, Decoded);
      ASSERT_EQ(Decoded, Expected) << WidePathName(Path);
      const bool WellFormed = IcuDecoding(Bytes, -1, Expected);
      ASSERT_EQ(Utf8ToWideStrict(Bytes, Decoded), WellFormed) << WidePathName(Path);
      if (WellFormed) {
        ASSERT_EQ(Decoded, Expected) << WidePathName(Path);
      }
    }
  }
}

TEST(TextLines, SplitLines) {
  struct Row { std::u16string Text; std::vector<std::u16string> Lines; };
  const Row Rows[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\nb\rc\nd", {u"a", u"b", u"c", u"d"}},
      {u"a\n\nb\n", {u"a", u"", u"b"}},
      {u"\n", {u""}},
      {u"\r\n\r\n", {u"", u""}},
      {u"a\n\rb", {u"a", u"", u"b"}},  // LF then CR are two breaks
      {std::u16string(u"a\r\nb\0c\nd", 8), {u"a", u"b"}},
      {std::u16string(u"\0a", 2), {}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(R.Text.begin(), R.Text.end())));
    EXPECT_EQ(SplitLines(R.Text), R.Lines);
    std::u16string Joined;
    for (const std::u16string& Line : R.Lines) Joined += Line + u"\r\n";
    EXPECT_EQ(JoinLinesCRLF(R.Text), Joined);
  }
  EXPECT_EQ(JoinLinesCRLF(u"a\nb\r\rc"), u"a\r\nb\r\n\r\nc\r\n");
  EXPECT_EQ(JoinLinesCRLF(u""), u"");
}

// The joined text scans eight characters a step; breaks, CR LF pairs and NULs on every side of a
// step's edge must cut exactly as SplitLines does.
TEST(TextLines, JoinLinesCRLFAgreesWithSplitLines) {
  const char16_t Alphabet[] = {u'a', u'b', u'\r', u'\n', u'\0', u'x', u'y', u'z'};
  uint32_t Seed = 12345;
  for (int Round = 0; Round < 3000; ++Round) {
    std::u16string Text;
    const size_t Length = Round % 41;
    for (size_t I = 0; I < Length; ++I) {
      Seed = Seed * 1103515245u + 12345u;
      const uint32_t Pick = (Seed >> 16) % 32;  // mostly letters, breaks now and then, rarely a NUL
      Text += Pick < 24 ? Alphabet[Pick % 2 == 0 ? 0 : 5 + Pick % 3] : Alphabet[Pick == 31 ? 4 : 2 + Pick % 2];
    }
    std::u16string Expected;
    for (const std::u16string& Line : SplitLines(Text)) Expected += Line + u"\r\n";
    ASSERT_EQ(JoinLinesCRLF(Text), Expected) << testing::PrintToString(std::string(Text.begin(), Text.end()));
  }
}

// Equal ignoring case must mean equal hashes, or IndexOf would miss entries that differ only in case.
TEST(TStringList, CaseFoldingEqualityAndHashAgree) {
  struct Row { std::u16string A, B; bool Same; };
  const Row Rows[] = {
      {u"Mail@Example.com", u"mail@EXAMPLE.COM", true},
      {u"STRASSE", u"straße", true},            // full folding lengthens ß
      {u"straße", u"STRASSEN", false},
      {u"\u212A", u"k", true},                  // the Kelvin sign folds to an ASCII letter
      {u"Ärger", u"äRGER", true},
      {u"abc", u"abd", false},
      {u"abc", u"abcd", false},
      {u"", u"", true},
      {u"a\u00E9", u"a\u00C9x", false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(R.A.begin(), R.A.end())));
    EXPECT_EQ(SameTextIgnoringCase(R.A, R.B), R.Same);
    EXPECT_EQ(SameTextIgnoringCase(R.B, R.A), R.Same);
    if (R.Same) {
      EXPECT_EQ(FoldedHash(R.A), FoldedHash(R.B));
    }
    TStringList List;
    List.Add(R.A);
    EXPECT_EQ(List.IndexOf(R.B), R.Same ? 0 : -1);
  }
}

// Many entries force the index to grow several times; every entry must still be found at its first
// index, and absent ones not at all.
TEST(TStringList, IndexSurvivesGrowthAndRebuild) {
  TStringList List;
  for (int I = 0; I < 5000; ++I) {
    const std::string Ascii = "http://www.example.com/page" + std::to_string(I) + ".html";
    List.Add(std::u16string(Ascii.begin(), Ascii.end()));
  }
  List.Add(u"HTTP://WWW.EXAMPLE.COM/PAGE7.HTML");  // a duplicate by case: IndexOf keeps the first
  for (int I = 0; I < 5000; I += 37) {
    const std::string Upper = "HTTP://WWW.EXAMPLE.COM/PAGE" + std::to_string(I) + ".HTML";
    EXPECT_EQ(List.IndexOf(std::u16string(Upper.begin(), Upper.end())), I);
  }
  EXPECT_EQ(List.IndexOf(u"http://www.example.com/page5000.html"), -1);
  List.Delete(0);
  EXPECT_EQ(List.IndexOf(u"http://www.example.com/page7.html"), 6);
  EXPECT_EQ(List.IndexOf(u"http://www.example.com/page0.html"), -1);
}

// The lookups side by side answer as IndexOf one at a time: across more keys than one round takes,
// with case and Unicode folding, duplicates, an empty key, an index made stale by Delete, and an
// empty list.
TEST(TStringList, IndexOfEachAnswersAsIndexOf) {
  TStringList List;
  std::vector<std::u16string> Keys;
  for (int I = 0; I < 300; ++I) {
    const std::string Ascii = "http://example.com/p" + std::to_string(I) + ".html";
    if (I % 3 == 0) List.Add(std::u16string(Ascii.begin(), Ascii.end()));
    const std::string Key = I % 2 == 0 ? Ascii : "HTTP://EXAMPLE.COM/P" + std::to_string(I) + ".HTML";
    Keys.push_back(std::u16string(Key.begin(), Key.end()));
  }
  List.Add(u"Straße");
  List.Add(u"http://example.com/p0.html");  // equal to entry 0: never the answer
  for (const char16_t* Extra : {u"STRASSE", u"straße", u"", u"http://example.com/p0.html", u"Stra"})
    Keys.push_back(Extra);
  List.Delete(1);  // the index is stale until the next lookup

  const auto Check = [&] {
    std::vector<int> Found(Keys.size(), 12345);
    List.IndexOfEach(Keys, Found);
    for (size_t K = 0; K < Keys.size(); ++K) {
      SCOPED_TRACE(std::string(Keys[K].begin(), Keys[K].end()));
      EXPECT_EQ(Found[K], List.IndexOf(Keys[K]));
    }
    return Found;
  };
  const std::vector<int> Found = Check();
  EXPECT_EQ(Found[0], 0);
  EXPECT_EQ(Found[1], -1);
  EXPECT_EQ(Found[6], 1);    // p6, moved down by the Delete
  EXPECT_EQ(Found[3], -1);   // p3 was deleted
  EXPECT_EQ(Found[300], 99);  // STRASSE finds Straße
  List.Clear();
  for (int Answer : Check()) EXPECT_EQ(Answer, -1);
  std::vector<int> TooFew(1);
  EXPECT_THROW(List.IndexOfEach(Keys, TooFew), std::invalid_argument);
}

TEST(TMemoryStream, WritePastTheEndFillsTheGapWithZeros) {
  TMemoryStream Stream(std::string("ab"));
  Stream.SetPosition(4);
  EXPECT_EQ(Stream.Write("xy", 2), 2);
  EXPECT_EQ(Stream.Data(), std::string("ab\0\0xy", 6));
  Stream.SetPosition(1);
  EXPECT_EQ(Stream.Write("1234567", 7), 7);  // part overwrites, part grows
  EXPECT_EQ(Stream.Data(), "a1234567");
  EXPECT_EQ(Stream.Position(), 8);
}

// A library loaded at run time gives its functions; one that is missing, or a function it lacks, is
// one message that names it.
TEST(TSharedLibrary, GivesFunctionsAndNamesWhatIsMissing) {
  const TSharedLibrary Zlib("libz.so.1");
  EXPECT_STREQ(Zlib.Function<const char* (*)()>("zlibVersion")(), zlibVersion());
  try {
    Zlib.Function<void (*)()>("no_such_function");
    ADD_FAILURE() << "no exception";
  } catch (const ESharedLibraryError& Error) {
    EXPECT_STREQ(Error.what(), "libz.so.1 has no function no_such_function");
  }
  try {
    TSharedLibrary Missing("libwebtk-absent.so.1");
    ADD_FAILURE() << "no exception";
  } catch (const ESharedLibraryError& Error) {
    EXPECT_STREQ(Error.what(), "cannot load libwebtk-absent.so.1: cannot open shared object file: No such file or directory");
  }
}
