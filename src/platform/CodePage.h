// Code-page conversions over ICU. The system's ANSI code page is code page 936 (simplified Chinese GBK);
// code page 950 (Big5) serves the script conversions; GB18030 (code page 54936), which holds all of
// code page 936 and the rest of Unicode in four-byte sequences, is how downloaded GB text is read. These convert whole byte texts, NUL bytes
// included; callers that want the Windows "stops at the first NUL" rule cut the input themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int32_t CP_GBK = 936;
inline constexpr int32_t CP_BIG5 = 950;
inline constexpr int32_t CP_GB18030 = 54936;
inline constexpr int32_t CP_ANSI = CP_GBK;  // the system's ANSI code page

// Bytes in CodePage (936, 950 or 54936) to UTF-16. Fallback mappings are on; bytes without a mapping
// become U+FFFD, except that GB18030 reads the single byte 0x80 as the euro sign, as code page 936 and
// the WHATWG Encoding Standard do. Returns false (and an empty Out) for an unknown code page or a
// converter failure.
//   "\xD6\xD0" (936 or 54936) -> u"中"      "\x81\x30\x81\x30" (54936) -> u"\u0080"
bool CodePageToWide(std::string_view Bytes, int32_t CodePage, std::u16string& Out);
// UTF-16 to bytes in CodePage (936, 950 or 54936). Characters that the code page lacks become its
// best-fit character where ICU has one, else "?". Returns false (and an empty Out) on failure.
bool WideToCodePage(std::u16string_view Text, int32_t CodePage, std::string& Out);
// The characters of Text that CodePage (936, 950 or 54936) has no form of its own for: those that
// WideToCodePage changes into a best-fit character or "?" (a lone surrogate counts too). Count is how
// many there are, FirstAt the offset in Text of the first (Text.size() when there is none, and for a
// code page that is not one of the three).
//   u"\U0001F600\u011A" in 936 -> Count 2, FirstAt 0     u"中文" in 936 -> Count 0, FirstAt 2
struct TUnencodable {
  size_t Count = 0;
  size_t FirstAt = 0;
};
TUnencodable FindUnencodable(std::u16string_view Text, int32_t CodePage);

// The system's ANSI code page both ways; failures give the empty text.
std::u16string AnsiBytesToWide(std::string_view Bytes);
std::string WideToAnsiBytes(std::u16string_view Text);

// Whether every unit of the text is below 0x80. The code pages here and UTF-8 agree with ASCII there,
// so such a text converts unit by unit.
bool IsAsciiText(std::string_view Text);
bool IsAsciiText(std::u16string_view Text);

// Strict UTF-8 to UTF-16: false on any ill-formed sequence (overlongs, surrogates, truncation).
bool Utf8ToWideStrict(std::string_view Bytes, std::u16string& Out);
// UTF-8 to UTF-16 as a browser decodes a page declared UTF-8: an ill-formed byte becomes U+FFFD.
void Utf8ToWideReplacing(std::string_view Bytes, std::u16string& Out);
// A text whose encoding is not known (an address a server sent, a line a user gave): read as UTF-8
// when it is well-formed UTF-8, else in the ANSI code page.
std::u16string Utf8OrAnsiToWide(std::string_view Bytes);
// Bytes in the encoding of the ICU converter named Converter ("gb18030", "windows-1252", ...) to
// UTF-16; bytes without a mapping become U+FFFD. False (and an empty Out) when ICU has no such
// converter.
bool ConverterToWide(std::string_view Bytes, const char* Converter, std::u16string& Out);
// UTF-16 to UTF-8; a surrogate pair becomes the 4-byte form of its code point, a lone surrogate U+FFFD.
std::string WideToUtf8(std::u16string_view Text);

// The conversions above take texts of any length. ICU counts lengths in 32 bits, so a longer text goes
// through in pieces of about this many input units; a character is never split between two pieces.
// Tests make it small to cross piece boundaries without texts of gigabytes.
extern size_t ConversionPieceSize;
