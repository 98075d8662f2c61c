// Encoding detection for downloaded text: tells UTF-8, UTF-16, binary data and the Chinese double-byte
// code pages (GB: code page 936 and GB18030, which holds it; Big5, code page 950) apart from the first
// bytes of a body. A short sample may be ambiguous and stays so: 8 bytes of Big5 that are also GBK can
// come out either way, or deUnknown. UTF-16 without a byte-order mark shows by the NUL bytes of its
// ASCII characters; Chinese characters alone without a mark are not told apart from binary data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Classes.h"
#include "text/GB2BigUni.h"

enum TDetectedEncoding : uint8_t {
  deUnknown = 0,  // plain ASCII, or double-byte text that could not be attributed
  deBinary = 1,
  deUTF8 = 2,
  deUTF16LE = 3,
  deUTF16BE = 4,
  deGB = 6,       // GB: GBK (code page 936) or GB18030 with its four-byte sequences; read as GB18030
  deBig5 = 7,     // code page 950
};

// Reads up to DetectSampleSize bytes from the stream's current position and classifies them. The
// position is left behind the bytes read.
TDetectedEncoding DetectStreamEncoding(TStream& Stream, bool UseLocaleTieBreak);
// Classifies a sample in one pass; allocates nothing. With UseLocaleTieBreak, double-byte text that
// the statistics cannot attribute is settled by GuessChineseByLocale.
TDetectedEncoding DetectTextEncoding(const std::string& Sample, bool UseLocaleTieBreak);
// The verdict on a whole body, as the downloads and webtk take it: DetectTextEncoding on its first
// DetectSampleSize bytes; but when that answers deUnknown for a sample without any byte above 0x7F
// (a head of markup, a style sheet, a script), the verdict is DetectTextEncoding on the
// DetectSampleSize bytes that begin at the body's first byte above 0x7F, so that a page is judged by
// its text. A body without any byte above 0x7F stays deUnknown: its text is the same in every
// encoding the toolkit reads. An ASCII sample that is placed already (UTF-16 of ASCII letters) stays.
//   5,000 bytes of "<style>...", then GB text  -> deGB      the same, then Big5 text -> deBig5
TDetectedEncoding DetectBodyEncoding(std::string_view Body, bool UseLocaleTieBreak);
// The encoding that a byte-order mark at the start of Bytes names (EF BB BF UTF-8, FF FE UTF-16LE,
// FE FF UTF-16BE), as the downloads honour it before any detection; deUnknown without a mark.
TDetectedEncoding MarkedEncoding(std::string_view Bytes);
// The offset of the first byte above 0x7F in Text; Text.size() when there is none.
size_t FirstNonAscii(std::string_view Text);

// Whether GB text holds a four-byte sequence of GB18030 (a lead byte 0x81-0xFE, a digit, a lead byte,
// a digit: a character beyond code page 936), read a piece at a time from the start of a character
// on. The text is walked as GB18030 is read, so that a digit after a two-byte character (D6 D0 31,
// "中1") is no sequence.
//   Add("\x95\x32\x82\x36") -> true (U+20000)     Add("\xD6\xD0" "12") -> false
//   Add("\x95\x32"), Add("\x82\x36") -> false, then true: a sequence that a cut splits counts
class TGbFourByteFinder {
public:
  // Takes the next piece; true once a four-byte sequence has come, in this piece or before.
  bool Add(std::string_view Piece);
  bool Holds() const { return Found; }

private:
  bool Found = false;
  uint8_t Pending[4] = {};  // the start of a character that the end of the last piece cut
  size_t PendingSize = 0;
};

// GB or Big5 by a script round trip in the direction of the recorded thread locale; deUnknown when
// that locale is not a Chinese one.
TDetectedEncoding GuessChineseByLocale(const std::string& Sample);
// Whether Converted differs from Text in under 7 % of the bytes, a single inserted or dropped byte
// not counting as a difference.
bool IsRoundTripSimilar(const std::string& Text, const std::string& Converted);
// The number of bytes in double-byte characters (lead bytes 0x81-0xFF).
int32_t DoubleByteLength(const std::string& Text);

// The most bytes that DetectStreamEncoding reads.
extern int32_t DetectSampleSize;
// When true, IsRoundTripSimilar takes its percentage over DoubleByteLength of the text, not its length.
extern bool SimilarityOverDoubleBytes;

// The script conversions used by the locale tie-break; they point at GBToBig5 and Big5ToGB from the
// start of the program and may be replaced by another conversion.
extern std::string (*GBToBig5Proc)(const std::string&);
extern std::string (*Big5ToGBProc)(const std::string&);
