#include "text/SmartLoadUni.h"

#include <algorithm>
#include <cstring>

#include "platform/SysUtils.h"

int32_t DetectSampleSize = 4096;
bool SimilarityOverDoubleBytes = false;

// Constant-initialized, so they hold the script conversions before any code of the program runs.
std::string (*GBToBig5Proc)(const std::string&) = GBToBig5;
std::string (*Big5ToGBProc)(const std::string&) = Big5ToGB;

namespace {

// The evidence gathered in one pass over a sample. The counters are 64-bit so that no sample, however
// long, can make them overflow.
struct TEvidence {
  int64_t Controls = 0;    // bytes 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F
  int64_t NulsAtOdd = 0;
  int64_t NulsAtEven = 0;
  int64_t NulPairs = 0;    // NUL bytes followed by another NUL
  int64_t Utf8Score = 0;   // +1 per two-byte sequence, +32 per three-byte sequence
  int64_t Utf8Hits = 0;    // UTF-8 sequences found, whatever their length
  int64_t DbcsScore = 0;   // weighted evidence of double-byte lead bytes
  int64_t Big5Score = 0;   // the part of DbcsScore that also fits Big5 lead bytes
  int64_t HighUnits = 0;   // visited bytes 0x81-0xFE
  int64_t Big5Pairs = 0;   // pairs in GBK's user-defined areas, ordinary Big5 characters
  int64_t GbPairs = 0;     // pairs that standard Big5 never uses
};

inline bool InRange(uint8_t Byte, uint8_t Low, uint8_t High) {
  return static_cast<uint8_t>(Byte - Low) <= static_cast<uint8_t>(High - Low);
}

inline bool IsContinuation(uint8_t Byte) { return (Byte & 0xC0) == 0x80; }

// The bytes at Q, Q+1 and Q+2 exist and form a three-byte UTF-8 sequence (lead 0xE0-0xEF).
template <bool Checked>
inline bool ThreeByteAt(const uint8_t* S, size_t N, size_t Q) {
  if (Checked && Q + 2 >= N) return false;
  return (S[Q] & 0xF0) == 0xE0 && IsContinuation(S[Q + 1]) && IsContinuation(S[Q + 2]);
}

// From a byte 0x80-0xBF at P: a three-byte sequence that starts right after it, or after one more
// continuation byte.
template <bool Checked>
inline void LookAhead(const uint8_t* S, size_t N, size_t P, TEvidence& E) {
  const size_t Q = (!Checked || P + 1 < N) && IsContinuation(S[P + 1]) ? P + 2 : P + 1;
  if (ThreeByteAt<Checked>(S, N, Q)) {
    E.Utf8Score += 32;
    E.Utf8Hits += 1;
  }
}

// Pair tests for lead bytes 0xA1 and up, with B1 the byte after it.
inline void HighPairTests(uint8_t B0, uint8_t B1, TEvidence& E) {
  const bool TrailA1FE = InRange(B1, 0xA1, 0xFE);
  E.Big5Pairs += (InRange(B0, 0xA1, 0xA7) && InRange(B1, 0x40, 0xA0)) ||
                 ((InRange(B0, 0xAA, 0xAF) || InRange(B0, 0xF8, 0xFE)) && TrailA1FE);
  E.GbPairs += InRange(B1, 0x7F, 0xA0) || (InRange(B0, 0xC7, 0xC8) && InRange(B1, 0x40, 0xFE)) ||
               (B0 == 0xC6 && TrailA1FE);
}

// Handles the position P (which must be < N) and returns the next one. Without Checked, the caller
// guarantees that the bytes up to P+4 exist, the farthest any test looks.
template <bool Checked>
inline size_t Visit(const uint8_t* S, size_t N, size_t P, TEvidence& E) {
  const uint8_t B0 = S[P];
  const bool HasNext = !Checked || P + 1 < N;
  const uint8_t B1 = HasNext ? S[P + 1] : 0;

  if (B0 < 0x80) {
    if (HasNext) E.GbPairs += InRange(B1, 0x7F, 0xA0);
    if (B0 < 0x20) {
      if (B0 == 0) {
        E.Controls += 1;
        E.NulPairs += HasNext && B1 == 0;
        if (P & 1)
          E.NulsAtOdd += 1;
        else
          E.NulsAtEven += 1;
      } else if (B0 != 0x09 && B0 != 0x0A && B0 != 0x0D) {
        E.Controls += 1;
      }
    }
    return P + 1;
  }

  if (B0 == 0xFF) {
    if (HasNext) E.GbPairs += InRange(B1, 0x7F, 0xA0);
    return P + 1;
  }

  if (HasNext) {
    if (B0 >= 0xA1)
      HighPairTests(B0, B1, E);
    else
      E.GbPairs += InRange(B1, 0x7F, 0xA0);
  }

  if (B0 < 0xC0) {  // 0x80-0xBF
    if (B0 == 0x80) {
      LookAhead<Checked>(S, N, P, E);
      return P + 1;
    }
    E.DbcsScore += 8;
    if (B0 >= 0xA1) E.Big5Score += 8;
    E.HighUnits += 1;
    LookAhead<Checked>(S, N, P, E);
    return P + 2;
  }

  E.HighUnits += 1;
  if (B0 < 0xE0) {  // 0xC0-0xDF
    if (HasNext && IsContinuation(B1)) {
      E.Utf8Score += 1;
      E.Utf8Hits += 1;
      if (B1 <= 0xA0) {
        E.DbcsScore += 4;
      } else {
        E.DbcsScore += 1;
        E.Big5Score += 1;
      }
    } else {
      E.DbcsScore += 1;
      E.Big5Score += 1;
    }
  } else if (B0 < 0xF0) {  // 0xE0-0xEF
    if (ThreeByteAt<Checked>(S, N, P)) {
      E.Utf8Score += 32;
      E.Utf8Hits += 1;
    }
    E.DbcsScore += 1;
    E.Big5Score += 1;
  } else if (B0 < 0xFA) {  // 0xF0-0xF9
    E.DbcsScore += 8;
    E.Big5Score += 8;
  } else {  // 0xFA-0xFE
    E.DbcsScore += 16;
    E.Big5Score += 8;
  }
  return P + 2;
}

// Whether the 8 bytes at S are all printable ASCII (0x20-0x7E): such bytes leave every counter alone.
inline bool EightPrintable(const uint8_t* S) {
  uint64_t W;
  std::memcpy(&W, S, sizeof W);
  constexpr uint64_t Ones = 0x0101010101010101ULL;
  constexpr uint64_t Highs = 0x8080808080808080ULL;
  const uint64_t HighBit = W;
  const uint64_t Below20 = (W - Ones * 0x20) & ~W;   // high bit set where a byte < 0x20 (for bytes < 0x80)
  const uint64_t Is7F = ((W ^ (Ones * 0x7F)) - Ones) & ~(W ^ (Ones * 0x7F));  // high bit where byte == 0x7F
  return ((HighBit | Below20 | Is7F) & Highs) == 0;
}

TEvidence Gather(const uint8_t* S, size_t N) {
  TEvidence E;
  size_t P = 0;
  // The bulk: every test's bytes exist, so no bounds checks.
  while (P + 4 < N) {
    // A run of printable ASCII counts nothing: when the byte at P and the 8 after it are printable,
    // the positions P to P+7 (their pair tests included) change no counter.
    while (P + 8 < N && InRange(S[P], 0x20, 0x7E) && EightPrintable(S + P + 1)) P += 8;
    if (P + 4 >= N) break;
    P = Visit<false>(S, N, P, E);
  }
  while (P < N) P = Visit<true>(S, N, P, E);
  return E;
}

TDetectedEncoding Decide(const TEvidence& E, int64_t N) {
  if (E.Controls > 1 || E.NulsAtOdd > 1 || E.NulsAtEven > 1 || 8 * E.Controls >= N || 8 * E.NulsAtOdd >= N ||
      8 * E.NulsAtEven >= N) {
    const bool Binary = (E.Controls > 2 * E.NulsAtOdd && E.Controls > 2 * E.NulsAtEven) || E.NulPairs > 10 ||
                        std::max(E.NulsAtOdd, E.NulsAtEven) < 8 * E.NulPairs;
    if (Binary) return deBinary;
    return E.NulsAtOdd >= E.NulsAtEven ? deUTF16LE : deUTF16BE;
  }
  if (E.DbcsScore < E.Utf8Score && E.Big5Score < E.Utf8Score && E.HighUnits < 2 * E.Utf8Hits) return deUTF8;
  const int64_t Divisor = std::max<int64_t>(std::max(E.DbcsScore, E.Big5Score), 1);
  if ((E.DbcsScore - E.Big5Score) * 100 / Divisor > 5) return deGB;
  if (E.Big5Pairs > E.GbPairs) return deBig5;
  if (E.Big5Pairs < E.GbPairs) return deGB;
  return deUnknown;
}

}  // namespace

TDetectedEncoding DetectStreamEncoding(TStream& Stream, bool UseLocaleTieBreak) {
  const int64_t Remaining = Stream.Size() - Stream.Position();
  const int64_t Count = std::min<int64_t>(DetectSampleSize, Remaining);
  std::string Sample;
  if (Count > 0) {
    Sample.resize(static_cast<size_t>(Count));
    const int64_t Read = Stream.Read(Sample.data(), Count);
    Sample.resize(static_cast<size_t>(std::max<int64_t>(Read, 0)));  // a short read keeps what came
  }
  return DetectTextEncoding(Sample, UseLocaleTieBreak);
}

TDetectedEncoding DetectTextEncoding(const std::string& Sample, bool UseLocaleTieBreak) {
  const auto* S = reinterpret_cast<const uint8_t*>(Sample.data());
  const TEvidence E = Gather(S, Sample.size());
  const TDetectedEncoding Result = Decide(E, static_cast<int64_t>(Sample.size()));
  if (Result == deUnknown && UseLocaleTieBreak && E.DbcsScore > 0) return GuessChineseByLocale(Sample);
  return Result;
}

TDetectedEncoding GuessChineseByLocale(const std::string& Sample) {
  uint16_t Locale = GetThreadLocale();
  if (Locale == 0) Locale = LOCALE_EN_US;
  const uint16_t Primary = Locale & 0x3FF;
  const uint16_t Sub = Locale >> 10;
  if (Primary != LANG_CHINESE) return deUnknown;
  switch (Sub) {
    case 2:  // simplified
    case 4:  // Singapore
      return IsRoundTripSimilar(Sample, Big5ToGBProc(GBToBig5Proc(Sample))) ? deGB : deBig5;
    case 1:  // traditional
    case 3:  // Hong Kong
      return IsRoundTripSimilar(Sample, GBToBig5Proc(Big5ToGBProc(Sample))) ? deBig5 : deGB;
    default:
      return deUnknown;
  }
}

bool IsRoundTripSimilar(const std::string& Text, const std::string& Converted) {
  const size_t TextLen = Text.size();
  const size_t ConvLen = Converted.size();
  int64_t Mismatches = 0;
  size_t I = 0, J = 0;
  while (I < TextLen && J < ConvLen) {
    if (Text[I] == Converted[J]) {
      ++I;
      ++J;
    } else if (I + 2 < TextLen && J + 2 < ConvLen) {
      if (Text[I + 1] == Converted[J] && Text[I + 2] == Converted[J + 1]) {
        I += 2;  // one byte of Text skipped
        J += 1;
      } else if (Text[I] == Converted[J + 1] && Text[I + 1] == Converted[J + 2]) {
        I += 1;  // one byte of Converted skipped
        J += 2;
      } else {
        ++Mismatches;
        ++I;
        ++J;
      }
    } else {
      ++Mismatches;
      ++I;
      ++J;
    }
  }
  int64_t Base = SimilarityOverDoubleBytes ? DoubleByteLength(Text) : static_cast<int64_t>(TextLen);
  if (Base < 1) Base = 1;
  return Mismatches * 100 / Base <= 6;
}

int32_t DoubleByteLength(const std::string& Text) {
  int64_t Count = 0;
  size_t P = 0;
  while (P < Text.size()) {
    if (static_cast<uint8_t>(Text[P]) <= 0x80) {
      P += 1;
    } else {
      Count += 2;
      P += 2;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
}
