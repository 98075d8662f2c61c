#include "text/SmartLoadUni.h"

#include <algorithm>
#include <cstring>

#include "scan/WidePath.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "text/DetectEvidence.h"
#include "text/Utf8Sample.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

int32_t DetectSampleSize = 4096;
bool SimilarityOverDoubleBytes = false;

// Constant-initialized, so they hold the script conversions before any code of the program runs.
std::string (*GBToBig5Proc)(const std::string&) = GBToBig5;
std::string (*Big5ToGBProc)(const std::string&) = Big5ToGB;

namespace {

// ---- The pass, one visited position at a time ----------------------------------------------------

inline bool InRange(uint8_t Byte, uint8_t Low, uint8_t High) {
  return static_cast<uint8_t>(Byte - Low) <= static_cast<uint8_t>(High - Low);
}

inline bool IsContinuation(uint8_t Byte) { return (Byte & 0xC0) == 0x80; }

// The bytes at Q, Q+1 and Q+2 exist and form a three-byte UTF-8 sequence (lead 0xE0-0xEF).
inline bool ThreeByteAt(const uint8_t* S, size_t N, size_t Q) {
  return Q + 2 < N && (S[Q] & 0xF0) == 0xE0 && IsContinuation(S[Q + 1]) && IsContinuation(S[Q + 2]);
}

// From a byte 0x80-0xBF at P: a three-byte sequence that starts right after it, or after one more
// continuation byte.
inline void LookAhead(const uint8_t* S, size_t N, size_t P, TDetectEvidence& E) {
  const size_t Q = P + 1 < N && IsContinuation(S[P + 1]) ? P + 2 : P + 1;
  if (ThreeByteAt(S, N, Q)) {
    E.Utf8Score += 32;
    E.Utf8Hits += 1;
  }
}

// Handles the position P (< N): the pair tests with the byte after it, then its byte class. Returns
// the next position to visit.
size_t Visit(const uint8_t* S, size_t N, size_t P, TDetectEvidence& E) {
  const uint8_t B0 = S[P];
  if (P + 1 < N) {
    const uint8_t B1 = S[P + 1];
    E.Big5Pairs += (InRange(B0, 0xA1, 0xA7) && InRange(B1, 0x40, 0xA0)) ||
                   ((InRange(B0, 0xAA, 0xAF) || InRange(B0, 0xF8, 0xFE)) && InRange(B1, 0xA1, 0xFE));
    E.GbPairs += InRange(B1, 0x7F, 0xA0) || (InRange(B0, 0xC7, 0xC8) && InRange(B1, 0x40, 0xFE)) ||
                 (B0 == 0xC6 && InRange(B1, 0xA1, 0xFE));
  }

  if (B0 < 0x80 || B0 == 0xFF) {
    if (B0 == 0) {
      E.Controls += 1;
      E.NulPairs += P + 1 < N && S[P + 1] == 0;
      if (P & 1)
        E.NulsAtOdd += 1;
      else
        E.NulsAtEven += 1;
    } else if (B0 < 0x20 && B0 != 0x09 && B0 != 0x0A && B0 != 0x0D) {
      E.Controls += 1;
    }
    return P + 1;
  }
  if (B0 == 0x80) {
    LookAhead(S, N, P, E);
    return P + 1;
  }

  E.HighUnits += 1;
  if (B0 < 0xC0) {  // 0x81-0xBF
    E.DbcsScore += 8;
    if (B0 >= 0xA1) E.Big5Score += 8;
    LookAhead(S, N, P, E);
  } else if (B0 < 0xE0) {  // 0xC0-0xDF
    if (P + 1 < N && IsContinuation(S[P + 1])) {
      E.Utf8Score += 1;
      E.Utf8Hits += 1;
    }
    if (P + 1 < N && InRange(S[P + 1], 0x80, 0xA0)) {
      E.DbcsScore += 4;
    } else {
      E.DbcsScore += 1;
      E.Big5Score += 1;
    }
  } else if (B0 < 0xF0) {  // 0xE0-0xEF
    if (ThreeByteAt(S, N, P)) {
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

#if defined(__SSE2__)

// ---- The pass, 64 bytes at a time ----------------------------------------------------------------
//
// Each block of 64 bytes becomes a set of byte-class masks (bit i for byte i). The positions that the
// walk visits follow from the mask of lead bytes 0x81-0xFE: in a run of lead bytes every other one is
// a lead and the byte after each lead is skipped, which carry arithmetic on the mask resolves for the
// whole block at once. Every counter is then the population count of visited positions in a class,
// "the next byte is in a class" being that class's mask shifted by one (with the following block's
// first bits shifted in).

constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAULL;

struct TBlockClasses {
  bool Low = true;         // no byte 0x7F-0xFF: only Control, Nul and the pair bit 63 can be set
  uint64_t Valid = 0;      // bytes inside the sample
  uint64_t Lead = 0;       // 0x81-0xFE: the walk skips the byte after a visited one
  uint64_t Control = 0;    // 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F
  uint64_t Nul = 0;
  uint64_t Cont = 0;       // 0x80-0xBF
  uint64_t Dbcs8 = 0;      // DbcsScore at least +8: 0x81-0xBF, 0xF0-0xFE
  uint64_t Big5By8 = 0;    // Big5Score +8: 0xA1-0xBF, 0xF0-0xFE
  uint64_t FAFE = 0;       // DbcsScore another +8
  uint64_t C0DF = 0;
  uint64_t E0EF = 0;
  uint64_t R80A0 = 0;
  // The pair tests of each byte with the one after it (the following block's first byte for bit 63).
  uint64_t Big5Pair = 0;   // A1-A7 then 40-A0, or AA-AF / F8-FE then A1-FE
  uint64_t GbPair = 0;     // anything then 7F-A0, C7-C8 then 40-FE, or C6 then A1-FE
};

// The thresholds and values that the class masks are made of.
constexpr uint8_t kAtLeast[] = {0x20, 0x40, 0x7F, 0x80, 0x81, 0xA1, 0xA8, 0xAA, 0xB0,
                                0xC0, 0xC6, 0xC7, 0xC9, 0xE0, 0xF0, 0xF8, 0xFA};
enum : int { Ge20, Ge40, Ge7F, Ge80, Ge81, GeA1, GeA8, GeAA, GeB0, GeC0, GeC6, GeC7, GeC9, GeE0, GeF0, GeF8, GeFA,
             kAtLeastCount };
constexpr uint8_t kEqual[] = {0xFF, 0x09, 0x0A, 0x0D, 0x00};
enum : int { IsFF, Is09, Is0A, Is0D, Is00, kEqualCount };

// The class masks of one block from its threshold masks: Ge[K] marks the bytes >= kAtLeast[K], Eq[K]
// the bytes equal to kEqual[K]; NextByte is the byte after the block (0 past the sample's end).
[[gnu::always_inline]] inline TBlockClasses DeriveClasses(const uint64_t* Ge, const uint64_t* Eq, uint64_t Valid,
                                                          bool Low, uint8_t NextByte) {
  const uint64_t F0FE = Ge[GeF0] & ~Eq[IsFF];
  TBlockClasses C;
  C.Low = Low;
  C.Valid = Valid;
  C.Control = ~Ge[Ge20] & ~(Eq[Is09] | Eq[Is0A] | Eq[Is0D]) & Valid;
  C.Nul = Eq[Is00] & Valid;
  const uint64_t Next7FA0 = uint64_t{InRange(NextByte, 0x7F, 0xA0)} << 63;
  if (Low) {
    C.GbPair = Next7FA0;
    return C;
  }
  C.Lead = Ge[Ge81] & ~Eq[IsFF];
  C.Cont = Ge[Ge80] & ~Ge[GeC0];
  C.Dbcs8 = (Ge[Ge81] & ~Ge[GeC0]) | F0FE;
  C.Big5By8 = (Ge[GeA1] & ~Ge[GeC0]) | F0FE;
  C.FAFE = Ge[GeFA] & ~Eq[IsFF];
  C.C0DF = Ge[GeC0] & ~Ge[GeE0];
  C.E0EF = Ge[GeE0] & ~Ge[GeF0];
  C.R80A0 = Ge[Ge80] & ~Ge[GeA1];
  const uint64_t R7FA0 = Ge[Ge7F] & ~Ge[GeA1];
  const uint64_t R40A0 = Ge[Ge40] & ~Ge[GeA1];
  const uint64_t RA1FE = Ge[GeA1] & ~Eq[IsFF];
  const uint64_t R40FE = Ge[Ge40] & ~Eq[IsFF];
  const uint64_t Next40A0 = uint64_t{InRange(NextByte, 0x40, 0xA0)} << 63;
  const uint64_t NextA1FE = uint64_t{InRange(NextByte, 0xA1, 0xFE)} << 63;
  const uint64_t Next40FE = uint64_t{InRange(NextByte, 0x40, 0xFE)} << 63;
  C.Big5Pair = ((Ge[GeA1] & ~Ge[GeA8]) & (R40A0 >> 1 | Next40A0)) |
               (((Ge[GeAA] & ~Ge[GeB0]) | (Ge[GeF8] & ~Eq[IsFF])) & (RA1FE >> 1 | NextA1FE));
  C.GbPair = (R7FA0 >> 1 | Next7FA0) | ((Ge[GeC7] & ~Ge[GeC9]) & (R40FE >> 1 | Next40FE)) |
             ((Ge[GeC6] & ~Ge[GeC7]) & (RA1FE >> 1 | NextA1FE));
  return C;
}

// Classifies 64 readable bytes with SSE2; Valid marks those that belong to the sample (the others are
// zero).
[[gnu::always_inline]] inline TBlockClasses ClassifySse2(const uint8_t* S, uint64_t Valid, uint8_t NextByte) {
  const __m128i Flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i X[4], Signed[4];
  for (int K = 0; K < 4; ++K) {
    X[K] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + 16 * K));
    Signed[K] = _mm_xor_si128(X[K], Flip);  // unsigned order as signed order
  }
  uint64_t Ge[kAtLeastCount] = {}, Eq[kEqualCount] = {};
  // A block without bytes 0x7F-0xFF (markup, English) needs only the thresholds below 0x7F.
  const __m128i Del = _mm_set1_epi8(0x7F);
  const bool Low = (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(X[0], X[1]), _mm_or_si128(X[2], X[3]))) |
                    _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(X[0], Del), _mm_cmpeq_epi8(X[1], Del)),
                                                   _mm_or_si128(_mm_cmpeq_epi8(X[2], Del), _mm_cmpeq_epi8(X[3], Del))))) == 0;
  auto AtLeast = [&](int T) {
    const __m128i Bound = _mm_set1_epi8(static_cast<char>((kAtLeast[T] - 1) ^ 0x80));
    for (int K = 0; K < 4; ++K)
      Ge[T] |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(Signed[K], Bound))))
               << (16 * K);
  };
  auto Equal = [&](int T) {
    const __m128i Value = _mm_set1_epi8(static_cast<char>(kEqual[T]));
    for (int K = 0; K < 4; ++K)
      Eq[T] |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(X[K], Value))))
               << (16 * K);
  };
  // Constant trip counts, so that the loops unroll into straight code with immediate bounds.
#pragma GCC unroll 32
  for (int T = 0; T < Ge7F; ++T) AtLeast(T);
#pragma GCC unroll 32
  for (int T = Is09; T < kEqualCount; ++T) Equal(T);
  if (!Low) {
#pragma GCC unroll 32
    for (int T = Ge7F; T < kAtLeastCount; ++T) AtLeast(T);
    Equal(IsFF);
  }
  return DeriveClasses(Ge, Eq, Valid, Low, NextByte);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define SMARTLOAD_HAVE_AVX2 1
// With AVX2 each class is made in the vector registers, a range by one addition and one compare, and
// becomes a bit mask only at the end: moving a mask out of a vector is the scarce step. The pair tests
// compare the block with itself loaded one byte later, so S[64] must be readable (0 past the sample).
// Ten masks come out per 32 bytes.
// A byte spread over 32 bytes, made opaque to the compiler: it would otherwise build each of the two
// dozen constants of a block again at every use (three instructions each), the registers being too
// few to keep them, where a value that it cannot build again is kept or reloaded in one.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i SplatAvx2(uint8_t Value) {
  __m256i Spread = _mm256_set1_epi8(static_cast<char>(Value));
  __asm__("" : "+x"(Spread));
  return Spread;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i InRangeAvx2(__m256i X, uint8_t Low, uint8_t High) {
  // X - Low (wrapping) is at most High - Low exactly when X is in range; the addition of 0x80 - Low
  // maps that onto the signed bytes -128 ... -128 + High - Low.
  const __m256i Shifted = _mm256_add_epi8(X, SplatAvx2(static_cast<uint8_t>(0x80 - Low)));
  return _mm256_cmpgt_epi8(SplatAvx2(static_cast<uint8_t>(-128 + (High - Low) + 1)), Shifted);
}

[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t Bits(__m256i Mask) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(Mask));
}

// The classes of the 32 bytes at S into bits Shift ... Shift + 31 of C; Y is the same bytes one later.
[[gnu::target("avx2"), gnu::always_inline]] inline void ClassifyHalfAvx2(__m256i X, __m256i Y, int Shift,
                                                                          TBlockClasses& C) {
  const __m256i F0FE = InRangeAvx2(X, 0xF0, 0xFE);
  const __m256i NextA1FE = InRangeAvx2(Y, 0xA1, 0xFE);
  C.Cont |= Bits(InRangeAvx2(X, 0x80, 0xBF)) << Shift;
  C.Dbcs8 |= Bits(_mm256_or_si256(InRangeAvx2(X, 0x81, 0xBF), F0FE)) << Shift;
  C.FAFE |= Bits(InRangeAvx2(X, 0xFA, 0xFE)) << Shift;
  C.C0DF |= Bits(InRangeAvx2(X, 0xC0, 0xDF)) << Shift;
  C.E0EF |= Bits(InRangeAvx2(X, 0xE0, 0xEF)) << Shift;
  C.R80A0 |= Bits(InRangeAvx2(X, 0x80, 0xA0)) << Shift;
  C.Big5Pair |=
      Bits(_mm256_or_si256(
          _mm256_and_si256(InRangeAvx2(X, 0xA1, 0xA7), InRangeAvx2(Y, 0x40, 0xA0)),
          _mm256_and_si256(_mm256_or_si256(InRangeAvx2(X, 0xAA, 0xAF), InRangeAvx2(X, 0xF8, 0xFE)), NextA1FE)))
      << Shift;
  C.GbPair |= Bits(_mm256_or_si256(
                  InRangeAvx2(Y, 0x7F, 0xA0),
                  _mm256_or_si256(_mm256_and_si256(InRangeAvx2(X, 0xC7, 0xC8), InRangeAvx2(Y, 0x40, 0xFE)),
                                  _mm256_and_si256(_mm256_cmpeq_epi8(X, SplatAvx2(0xC6)),
                                                   NextA1FE))))
              << Shift;
}

// Control bytes and NULs of 32 bytes, the classes that a block of ASCII has too.
[[gnu::target("avx2"), gnu::always_inline]] inline void ClassifyLowHalfAvx2(__m256i X, int Shift, TBlockClasses& C) {
  const __m256i Blanks = _mm256_or_si256(_mm256_cmpeq_epi8(X, SplatAvx2(0x09)),
                                         _mm256_or_si256(_mm256_cmpeq_epi8(X, SplatAvx2(0x0A)),
                                                         _mm256_cmpeq_epi8(X, SplatAvx2(0x0D))));
  C.Control |= Bits(_mm256_andnot_si256(Blanks, InRangeAvx2(X, 0x00, 0x1F))) << Shift;
  C.Nul |= Bits(_mm256_cmpeq_epi8(X, _mm256_setzero_si256())) << Shift;
}

[[gnu::target("avx2"), gnu::always_inline]] inline TBlockClasses ClassifyAvx2(const uint8_t* S, uint64_t Valid) {
  const __m256i X0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S));
  const __m256i X1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + 32));
  TBlockClasses C;
  C.Valid = Valid;
  const __m256i Del = SplatAvx2(0x7F);
  C.Low = (_mm256_movemask_epi8(_mm256_or_si256(X0, X1)) |
           _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(X0, Del), _mm256_cmpeq_epi8(X1, Del)))) == 0;
  ClassifyLowHalfAvx2(X0, 0, C);
  ClassifyLowHalfAvx2(X1, 32, C);
  C.Control &= Valid;
  C.Nul &= Valid;
  if (C.Low) {
    C.GbPair = uint64_t{InRange(S[64], 0x7F, 0xA0)} << 63;
    return C;
  }
  ClassifyHalfAvx2(X0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + 1)), 0, C);
  ClassifyHalfAvx2(X1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + 33)), 32, C);
  // Two classes follow from the others, which saves moving their masks out: 0x81-0xFE is 0x81-0xBF,
  // 0xC0-0xDF, 0xE0-0xEF and 0xF0-0xFE; 0xA1-0xBF with 0xF0-0xFE is that without 0x81-0xA0.
  C.Lead = C.Dbcs8 | C.C0DF | C.E0EF;
  C.Big5By8 = C.Dbcs8 & ~C.R80A0;
  return C;
}

// The same with AVX-512BW: one compare gives the 64-bit mask of a whole block. The bytes past the
// sample's end are read as zero by a masked load.
[[gnu::target("avx512bw"), gnu::always_inline]] inline TBlockClasses ClassifyAvx512(const uint8_t* S, uint64_t Valid,
                                                                                     uint8_t NextByte) {
  const __m512i X = _mm512_maskz_loadu_epi8(Valid, S);
  uint64_t Ge[kAtLeastCount] = {}, Eq[kEqualCount] = {};
  const bool Low = _mm512_cmpge_epu8_mask(X, _mm512_set1_epi8(0x7F)) == 0;
#pragma GCC unroll 32
  for (int T = 0; T < kAtLeastCount; ++T) {
    if (Low && T >= Ge7F) break;
    Ge[T] = _mm512_cmpge_epu8_mask(X, _mm512_set1_epi8(static_cast<char>(kAtLeast[T])));
  }
#pragma GCC unroll 32
  for (int T = 0; T < kEqualCount; ++T) {
    if (Low && T == IsFF) continue;
    Eq[T] = _mm512_cmpeq_epi8_mask(X, _mm512_set1_epi8(static_cast<char>(kEqual[T])));
  }
  return DeriveClasses(Ge, Eq, Valid, Low, NextByte);
}
#endif

[[gnu::always_inline]] inline int64_t Pop(uint64_t Bits) { return __builtin_popcountll(Bits); }

// Bit i: the class holds at position i+1 (i+2), the following block supplying the top bits.
[[gnu::always_inline]] inline uint64_t Next1(uint64_t Cur, uint64_t Following) { return Cur >> 1 | Following << 63; }
[[gnu::always_inline]] inline uint64_t Next2(uint64_t Cur, uint64_t Following) { return Cur >> 2 | Following << 62; }

// Adds the evidence of the block Cur, whose following block is Next. Carry is 1 when Cur's first byte
// is the trail of a lead that ended the previous block; it is updated for Next.
[[gnu::always_inline]] inline void CountBlock(const TBlockClasses& Cur, const TBlockClasses& Next, uint64_t& Carry,
                                              TDetectEvidence& E) {
  if (Cur.Low) {
    // No lead, continuation or pair-lead bytes: only control bytes, NULs and a pair test of the last
    // byte with the next block's first byte can count.
    const uint64_t V = ~Carry & Cur.Valid;
    Carry = 0;
    E.Controls += Pop(V & Cur.Control);
    if (const uint64_t Nuls = V & Cur.Nul) {
      E.NulsAtOdd += Pop(Nuls & kOddBits);
      E.NulsAtEven += Pop(Nuls & ~kOddBits);
      E.NulPairs += Pop(Nuls & Next1(Cur.Nul, Next.Nul));
    }
    E.GbPairs += Pop(V & Cur.GbPair);
    return;
  }
  // Visited leads and skipped trails: a run of lead bytes alternates lead, trail, ..., and the byte
  // after a run of odd length is a trail too.
  const uint64_t Potential = Cur.Lead & ~Carry;
  const uint64_t Code = (((Potential << 1) | kOddBits) - Potential) ^ kOddBits;
  const uint64_t Trails = Code ^ (Cur.Lead | Carry);
  Carry = (Code & Cur.Lead) >> 63;
  const uint64_t V = ~Trails & Cur.Valid;

  E.Controls += Pop(V & Cur.Control);
  if (const uint64_t Nuls = V & Cur.Nul) {
    E.NulsAtOdd += Pop(Nuls & kOddBits);
    E.NulsAtEven += Pop(Nuls & ~kOddBits);
    E.NulPairs += Pop(Nuls & Next1(Cur.Nul, Next.Nul));
  }
  E.HighUnits += Pop(V & Cur.Lead);

  const uint64_t NextCont = Next1(Cur.Cont, Next.Cont);
  const uint64_t C0DF = V & Cur.C0DF;
  const uint64_t C0DFWeak = C0DF & ~Next1(Cur.R80A0, Next.R80A0);  // +1 to both scores
  const int64_t ThreeByteLeads = Pop(V & Cur.E0EF);
  E.DbcsScore += 8 * Pop(V & Cur.Dbcs8) + 8 * Pop(V & Cur.FAFE) + 4 * Pop(C0DF & ~C0DFWeak) +
                 Pop(C0DFWeak) + ThreeByteLeads;
  E.Big5Score += 8 * Pop(V & Cur.Big5By8) + Pop(C0DFWeak) + ThreeByteLeads;

  // Three-byte sequences at each position, then as found at a lead and by the look-ahead of a
  // visited byte 0x80-0xBF (at p+2 after a continuation byte at p+1, else at p+1).
  const uint64_t Three = Cur.E0EF & NextCont & Next2(Cur.Cont, Next.Cont);
  const uint64_t NextThree = Next.E0EF & Next.Cont >> 1 & Next.Cont >> 2;  // right in bits 0 and 1
  const uint64_t LookFrom = V & Cur.Cont;
  const int64_t Threes = Pop(V & Three) + Pop(LookFrom & NextCont & Next2(Three, NextThree)) +
                         Pop(LookFrom & ~NextCont & Next1(Three, NextThree));
  const int64_t Twos = Pop(C0DF & NextCont);
  E.Utf8Score += Twos + 32 * Threes;
  E.Utf8Hits += Twos + Threes;

  E.Big5Pairs += Pop(V & Cur.Big5Pair);
  E.GbPairs += Pop(V & Cur.GbPair);
}

// The classes of the block at Offset: all empty past the end, a short last block read through a copy.
// Classify is given the byte after the block too (0 past the end).
template <typename TClassify>
[[gnu::always_inline]] inline TBlockClasses LoadBlock(const uint8_t* S, size_t N, size_t Offset, TClassify Classify) {
  if (Offset >= N) return TBlockClasses{};
  const size_t Left = N - Offset;
  if (Left > 64) return Classify(S + Offset, ~uint64_t{0}, S[Offset + 64]);
  uint8_t Tail[64] = {};
  std::memcpy(Tail, S + Offset, Left);
  return Classify(Tail, Left == 64 ? ~uint64_t{0} : (uint64_t{1} << Left) - 1, 0);
}

// The loop over the blocks, written out in each entry below so that all of it is compiled for that
// entry's instruction set. Each block is counted once the one after it is classified; the two
// block slots take turns, so no block is copied. The counters are added up in a local of their own,
// which can stay in registers: the returned object lives in the caller's memory.
#define SMARTLOAD_GATHER_BLOCKS(LoadBlockAt)        \
  TDetectEvidence E;                                \
  uint64_t Carry = 0;                               \
  TBlockClasses First = LoadBlockAt(S, N, 0), Second; \
  for (size_t Offset = 64;; Offset += 128) {        \
    Second = LoadBlockAt(S, N, Offset);             \
    CountBlock(First, Second, Carry, E);            \
    if (Offset >= N) break;                         \
    First = LoadBlockAt(S, N, Offset + 64);         \
    CountBlock(Second, First, Carry, E);            \
    if (Offset + 64 >= N) break;                    \
  }                                                 \
  TDetectEvidence Result = E;                       \
  return Result;

[[gnu::always_inline]] inline TBlockClasses LoadBlockSse2(const uint8_t* S, size_t N, size_t Offset) {
  return LoadBlock(S, N, Offset, ClassifySse2);
}

#if defined(SMARTLOAD_HAVE_AVX2)
// The AVX2 classes read the byte after the block themselves, so a block that ends the sample is
// copied with a zero behind it.
[[gnu::target("avx2"), gnu::always_inline]] inline TBlockClasses LoadBlockAvx2(const uint8_t* S, size_t N,
                                                                                 size_t Offset) {
  if (Offset >= N) return TBlockClasses{};
  const size_t Left = N - Offset;
  if (Left > 64) return ClassifyAvx2(S + Offset, ~uint64_t{0});
  uint8_t Tail[96] = {};
  std::memcpy(Tail, S + Offset, Left);
  return ClassifyAvx2(Tail, Left == 64 ? ~uint64_t{0} : (uint64_t{1} << Left) - 1);
}

[[gnu::target("avx512bw"), gnu::always_inline]] inline TBlockClasses LoadBlockAvx512(const uint8_t* S, size_t N,
                                                                                       size_t Offset) {
  if (Offset >= N) return TBlockClasses{};
  const size_t Left = N - Offset;
  return ClassifyAvx512(S + Offset, Left >= 64 ? ~uint64_t{0} : (uint64_t{1} << Left) - 1,
                        Left > 64 ? S[Offset + 64] : 0);
}

[[gnu::target("avx512bw,popcnt")]] TDetectEvidence GatherBlocksAvx512(const uint8_t* S, size_t N) {
  SMARTLOAD_GATHER_BLOCKS(LoadBlockAvx512)
}

[[gnu::target("avx2,popcnt")]] TDetectEvidence GatherBlocksAvx2(const uint8_t* S, size_t N) {
  SMARTLOAD_GATHER_BLOCKS(LoadBlockAvx2)
}

[[gnu::target("popcnt")]] TDetectEvidence GatherBlocksPopcnt(const uint8_t* S, size_t N) {
  SMARTLOAD_GATHER_BLOCKS(LoadBlockSse2)
}
#endif

TDetectEvidence GatherBlocksSse2(const uint8_t* S, size_t N) { SMARTLOAD_GATHER_BLOCKS(LoadBlockSse2) }

#undef SMARTLOAD_GATHER_BLOCKS

#endif  // __SSE2__

TDetectedEncoding Decide(const TDetectEvidence& E, int64_t N) {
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

TDetectEvidence GatherDetectEvidence(std::string_view Sample) {
  const auto* S = reinterpret_cast<const uint8_t*>(Sample.data());
  const size_t N = Sample.size();
  switch (ActiveWidePath()) {
#if defined(SMARTLOAD_HAVE_AVX2)
    case TWidePath::Avx512: return GatherBlocksAvx512(S, N);
    case TWidePath::Avx2: return GatherBlocksAvx2(S, N);
    case TWidePath::Popcnt: return GatherBlocksPopcnt(S, N);
#endif
#if defined(__SSE2__)
    default: return GatherBlocksSse2(S, N);
#endif
    case TWidePath::Scalar: break;
  }
  TDetectEvidence E;
  for (size_t P = 0; P < N;) P = Visit(S, N, P, E);
  return E;
}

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

TDetectedEncoding MarkedEncoding(std::string_view Bytes) {
  if (Bytes.starts_with("\xEF\xBB\xBF")) return deUTF8;
  if (Bytes.starts_with("\xFF\xFE")) return deUTF16LE;
  if (Bytes.starts_with("\xFE\xFF")) return deUTF16BE;
  return deUnknown;
}

size_t FirstNonAscii(std::string_view Text) {
  size_t At = 0;
  // 64 bytes a step until a step holds a byte above 0x7F, then the byte itself.
  for (; At + 64 <= Text.size() && IsAsciiText(Text.substr(At, 64)); At += 64) {
  }
  while (At < Text.size() && static_cast<uint8_t>(Text[At]) < 0x80) ++At;
  return At;
}

TDetectedEncoding DetectBodyEncoding(std::string_view Body, bool UseLocaleTieBreak) {
  const auto SampleSize = static_cast<size_t>(std::max(DetectSampleSize, 0));
  std::string Sample(Body.substr(0, SampleSize));
  const TDetectedEncoding Verdict = DetectTextEncoding(Sample, UseLocaleTieBreak);
  if (Verdict != deUnknown || !IsAsciiText(Sample)) return Verdict;
  const size_t Start = Sample.size() + FirstNonAscii(Body.substr(Sample.size()));
  if (Start >= Body.size()) return Verdict;
  Sample.assign(Body.substr(Start, SampleSize));
  return DetectTextEncoding(Sample, UseLocaleTieBreak);
}

bool TGbFourByteFinder::Add(std::string_view Piece) {
  const auto* S = reinterpret_cast<const uint8_t*>(Piece.data());
  const size_t N = Piece.size();
  size_t P = 0;
  // A sequence that the last piece cut: the bytes it still needs come first.
  while (PendingSize > 0 && P < N) {
    Pending[PendingSize % 4] = S[P++];  // PendingSize is 1 to 3 here; the remainder says so to the compiler
    ++PendingSize;
    if (PendingSize == 2 && !InRange(Pending[1], 0x30, 0x39)) {
      PendingSize = 0;  // a two-byte character
    } else if (PendingSize == 4) {
      Found = InRange(Pending[2], 0x81, 0xFE) && InRange(Pending[3], 0x30, 0x39);
      PendingSize = 0;
    }
  }
  while (P < N && !Found) {
    const uint8_t B = S[P];
    if (B < 0x81 || B == 0xFF) {
      ++P;
      continue;
    }
    if (N - P < 4) {
      // A lead near the end: the rest of its character comes with the next piece, unless what is here
      // already shows a two-byte one.
      if (N - P >= 2 && !InRange(S[P + 1], 0x30, 0x39)) {
        P += 2;
        continue;
      }
      PendingSize = N - P;
      std::memcpy(Pending, S + P, PendingSize);
      return false;
    }
    if (InRange(S[P + 1], 0x30, 0x39)) {
      Found = InRange(S[P + 2], 0x81, 0xFE) && InRange(S[P + 3], 0x30, 0x39);
      P += 4;
    } else {
      P += 2;
    }
  }
  return Found;
}

TDetectedEncoding DetectTextEncoding(const std::string& Sample, bool UseLocaleTieBreak) {
  const TDetectEvidence E = GatherDetectEvidence(Sample);
  const TDetectedEncoding Result = Decide(E, static_cast<int64_t>(Sample.size()));
  // Text that is UTF-8 throughout is UTF-8 whatever its letters: the double-byte rules would call
  // much of Greek, Hebrew, Arabic or Central European text GB. Every lead byte of a UTF-8 sequence is
  // one of the high units that the evidence counts (the first of them always stands where the walk
  // visits), so a sample without any holds no sequence.
  if ((Result == deGB || Result == deBig5 || Result == deUnknown) && E.HighUnits > 0 &&
      IsMultiByteUtf8Sample(Sample))
    return deUTF8;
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
