// Encoding detection for downloaded text: tells UTF-8, UTF-16, binary data and the Chinese double-byte
// code pages (GB, code page 936; Big5, code page 950) apart from the first bytes of a body.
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
  deGB = 6,       // code page 936
  deBig5 = 7,     // code page 950
};

// Reads up to DetectSampleSize bytes from the stream's current position and classifies them. The
// position is left behind the bytes read.
TDetectedEncoding DetectStreamEncoding(TStream& Stream, bool UseLocaleTieBreak);
// Classifies a sample in one pass; allocates nothing. With UseLocaleTieBreak, double-byte text that
// the statistics cannot attribute is settled by GuessChineseByLocale.
TDetectedEncoding DetectTextEncoding(const std::string& Sample, bool UseLocaleTieBreak);
// The verdict on a whole body, as the downloads take it: DetectTextEncoding on its first
// DetectSampleSize bytes; but when that answers deUnknown for a sample without any byte above 0x7F,
// a body that has such bytes further on and is well-formed UTF-8 throughout is deUTF8 (a page whose
// first letter beyond ASCII comes late, after a long head of markup). A body without any byte above
// 0x7F stays deUnknown: its text is the same in every encoding the toolkit reads.
TDetectedEncoding DetectBodyEncoding(std::string_view Body, bool UseLocaleTieBreak);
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
