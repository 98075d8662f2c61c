// A search for the next of a few characters in UTF-16 text, for the scanners that walk a whole page
// looking for a handful of characters (line breaks, the first letters of keywords). Internal to
// src/web.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

#include "platform/CpuFeatures.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif

// Finds the next place in UTF-16 text where one of a few characters stands, or one of a few pairs of
// characters begins: thirty-two characters a step where the processor has AVX-512BW, sixteen where it
// has AVX2, else eight where SSE2 is there. Pairs let a scanner whose keywords are longer than one
// character skip the many places where only a keyword's first character stands ("<" in markup).
class TCharFinder {
public:
  static constexpr size_t MaxTargets = 8;

  explicit TCharFinder(std::initializer_list<char16_t> Chars) {
    for (char16_t C : Chars) AddTarget(C);
  }
  // A repeated character or pair is taken once. Callers keep within MaxTargets of each (the
  // harvesters need at most five); further ones would be ignored.
  void AddTarget(char16_t C) {
    for (size_t I = 0; I < Count; ++I)
      if (Targets[I] == C) return;
    if (Count == MaxTargets) return;
    Targets[Count] = C;
#ifdef __SSE2__
    Wide[Count] = _mm_set1_epi16(static_cast<short>(C));
#endif
    ++Count;
  }
  // First directly followed by Second; found at the place of First.
  void AddPair(char16_t First, char16_t Second) {
    for (size_t I = 0; I < PairCount; ++I)
      if (PairFirst[I] == First && PairSecond[I] == Second) return;
    if (PairCount == MaxTargets) return;
    PairFirst[PairCount] = First;
    PairSecond[PairCount] = Second;
#ifdef __SSE2__
    WideFirst[PairCount] = _mm_set1_epi16(static_cast<short>(First));
    WideSecond[PairCount] = _mm_set1_epi16(static_cast<short>(Second));
#endif
    ++PairCount;
  }

  // The index of the first target character or pair in Data[From, N), or N.
  size_t Find(const char16_t* Data, size_t From, size_t N) const {
#ifdef __SSE2__
    // A step also reads the character after its block when pairs are sought.
    const size_t Reach = PairCount > 0 ? 1 : 0;
    if (From + 32 + Reach <= N) {
      const bool Fixed = Count >= 1 && Count <= FixedTargets && PairCount <= FixedPairs;
      if (HasAvx512()) {
        if (!Fixed) From = ScanAvx512(Data, From, N - Reach);
        else if (PairCount > 0) From = ScanAvx512Fixed<true>(Data, From, N - Reach);
        else From = ScanAvx512Fixed<false>(Data, From, N - Reach);
      } else if (HasAvx2()) {
        if (!Fixed) From = ScanAvx2(Data, From, N - Reach);
        else if (PairCount > 0) From = ScanAvx2Fixed<true>(Data, From, N - Reach);
        else From = ScanAvx2Fixed<false>(Data, From, N - Reach);
      }
    }
    for (; From + 8 + Reach <= N; From += 8) {
      const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + From));
      __m128i Hit = _mm_setzero_si128();
      for (size_t I = 0; I < Count; ++I) Hit = _mm_or_si128(Hit, _mm_cmpeq_epi16(Block, Wide[I]));
      if (PairCount > 0) {
        const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + From + 1));
        for (size_t I = 0; I < PairCount; ++I)
          Hit = _mm_or_si128(Hit, _mm_and_si128(_mm_cmpeq_epi16(Block, WideFirst[I]),
                                                _mm_cmpeq_epi16(Next, WideSecond[I])));
      }
      const unsigned Mask = static_cast<unsigned>(_mm_movemask_epi8(Hit));
      if (Mask != 0) return From + (static_cast<unsigned>(__builtin_ctz(Mask)) >> 1);
    }
#endif
    for (; From < N; ++From)
      if (StandsAt(Data, From, N)) return From;
    return N;
  }

private:
  bool StandsAt(const char16_t* Data, size_t At, size_t N) const {
    for (size_t I = 0; I < Count; ++I)
      if (Data[At] == Targets[I]) return true;
    for (size_t I = 0; I < PairCount; ++I)
      if (Data[At] == PairFirst[I] && At + 1 < N && Data[At + 1] == PairSecond[I]) return true;
    return false;
  }

#ifdef __SSE2__
  static bool HasAvx2() { return CpuFeatures().Avx2; }
  static bool HasAvx512() { return CpuFeatures().Avx512BW; }

  // The fixed scans compare each step with a fixed set of characters and pairs that stay in
  // registers, where the general ones loop over the targets: up to FixedTargets characters (with at
  // least one) and FixedPairs pairs, unused places repeating a character or pair that is sought anyway.
  // They serve every finder of the harvesters.
  static constexpr size_t FixedTargets = 4;
  static constexpr size_t FixedPairs = 2;
  size_t TargetOrFirst(size_t I) const { return I < Count ? I : 0; }
  size_t PairOrFirst(size_t I) const { return I < PairCount ? I : 0; }

  // The wide scans take steps while a whole step (and, for pairs, the character after it) lies before
  // End, the end of the text less that one character. They answer the index of the first target, or
  // the index from which fewer than a step's characters remain unscanned.
  [[gnu::target("avx512bw")]] size_t ScanAvx512(const char16_t* Data, size_t From, size_t End) const {
    __m512i Single[MaxTargets], First[MaxTargets], Second[MaxTargets];
    for (size_t I = 0; I < Count; ++I) Single[I] = _mm512_set1_epi16(static_cast<short>(Targets[I]));
    for (size_t I = 0; I < PairCount; ++I) {
      First[I] = _mm512_set1_epi16(static_cast<short>(PairFirst[I]));
      Second[I] = _mm512_set1_epi16(static_cast<short>(PairSecond[I]));
    }
    for (; From + 32 <= End; From += 32) {
      const __m512i Block = _mm512_loadu_si512(Data + From);
      __mmask32 Hit = 0;
      for (size_t I = 0; I < Count; ++I) Hit |= _mm512_cmpeq_epi16_mask(Block, Single[I]);
      if (PairCount > 0) {
        const __m512i Next = _mm512_loadu_si512(Data + From + 1);
        for (size_t I = 0; I < PairCount; ++I)
          Hit |= _mm512_cmpeq_epi16_mask(Block, First[I]) & _mm512_cmpeq_epi16_mask(Next, Second[I]);
      }
      if (Hit != 0) return From + static_cast<unsigned>(__builtin_ctz(Hit));
    }
    return From;
  }

  template <bool Pairs>
  [[gnu::target("avx512bw")]] size_t ScanAvx512Fixed(const char16_t* Data, size_t From, size_t End) const {
    const __m512i S0 = _mm512_set1_epi16(static_cast<short>(Targets[TargetOrFirst(0)]));
    const __m512i S1 = _mm512_set1_epi16(static_cast<short>(Targets[TargetOrFirst(1)]));
    const __m512i S2 = _mm512_set1_epi16(static_cast<short>(Targets[TargetOrFirst(2)]));
    const __m512i S3 = _mm512_set1_epi16(static_cast<short>(Targets[TargetOrFirst(3)]));
    const __m512i F0 = _mm512_set1_epi16(static_cast<short>(PairFirst[PairOrFirst(0)]));
    const __m512i F1 = _mm512_set1_epi16(static_cast<short>(PairFirst[PairOrFirst(1)]));
    const __m512i N0 = _mm512_set1_epi16(static_cast<short>(PairSecond[PairOrFirst(0)]));
    const __m512i N1 = _mm512_set1_epi16(static_cast<short>(PairSecond[PairOrFirst(1)]));
    for (; From + 32 <= End; From += 32) {
      const __m512i Block = _mm512_loadu_si512(Data + From);
      __mmask32 Hit = _mm512_cmpeq_epi16_mask(Block, S0) | _mm512_cmpeq_epi16_mask(Block, S1) |
                      _mm512_cmpeq_epi16_mask(Block, S2) | _mm512_cmpeq_epi16_mask(Block, S3);
      if constexpr (Pairs) {
        const __m512i Next = _mm512_loadu_si512(Data + From + 1);
        Hit |= (_mm512_cmpeq_epi16_mask(Block, F0) & _mm512_cmpeq_epi16_mask(Next, N0)) |
               (_mm512_cmpeq_epi16_mask(Block, F1) & _mm512_cmpeq_epi16_mask(Next, N1));
      }
      if (Hit != 0) return From + static_cast<unsigned>(__builtin_ctz(Hit));
    }
    return From;
  }

  template <bool Pairs>
  [[gnu::target("avx2")]] size_t ScanAvx2Fixed(const char16_t* Data, size_t From, size_t End) const {
    const __m256i S0 = _mm256_set1_epi16(static_cast<short>(Targets[TargetOrFirst(0)]));
    const __m256i S1 = _mm256_set1_epi16(static_cast<short>(Targets[TargetOrFirst(1)]));
    const __m256i S2 = _mm256_set1_epi16(static_cast<short>(Targets[TargetOrFirst(2)]));
    const __m256i S3 = _mm256_set1_epi16(static_cast<short>(Targets[TargetOrFirst(3)]));
    const __m256i F0 = _mm256_set1_epi16(static_cast<short>(PairFirst[PairOrFirst(0)]));
    const __m256i F1 = _mm256_set1_epi16(static_cast<short>(PairFirst[PairOrFirst(1)]));
    const __m256i N0 = _mm256_set1_epi16(static_cast<short>(PairSecond[PairOrFirst(0)]));
    const __m256i N1 = _mm256_set1_epi16(static_cast<short>(PairSecond[PairOrFirst(1)]));
    for (; From + 16 <= End; From += 16) {
      const __m256i Block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + From));
      __m256i Hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi16(Block, S0), _mm256_cmpeq_epi16(Block, S1)),
                                    _mm256_or_si256(_mm256_cmpeq_epi16(Block, S2), _mm256_cmpeq_epi16(Block, S3)));
      if constexpr (Pairs) {
        const __m256i Next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + From + 1));
        Hit = _mm256_or_si256(
            Hit, _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi16(Block, F0), _mm256_cmpeq_epi16(Next, N0)),
                                 _mm256_and_si256(_mm256_cmpeq_epi16(Block, F1), _mm256_cmpeq_epi16(Next, N1))));
      }
      const unsigned Mask = static_cast<unsigned>(_mm256_movemask_epi8(Hit));
      if (Mask != 0) return From + (static_cast<unsigned>(__builtin_ctz(Mask)) >> 1);
    }
    return From;
  }

  [[gnu::target("avx2")]] size_t ScanAvx2(const char16_t* Data, size_t From, size_t End) const {
    __m256i Single[MaxTargets], First[MaxTargets], Second[MaxTargets];
    for (size_t I = 0; I < Count; ++I) Single[I] = _mm256_set1_epi16(static_cast<short>(Targets[I]));
    for (size_t I = 0; I < PairCount; ++I) {
      First[I] = _mm256_set1_epi16(static_cast<short>(PairFirst[I]));
      Second[I] = _mm256_set1_epi16(static_cast<short>(PairSecond[I]));
    }
    for (; From + 16 <= End; From += 16) {
      const __m256i Block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + From));
      __m256i Hit = _mm256_setzero_si256();
      for (size_t I = 0; I < Count; ++I) Hit = _mm256_or_si256(Hit, _mm256_cmpeq_epi16(Block, Single[I]));
      if (PairCount > 0) {
        const __m256i Next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + From + 1));
        for (size_t I = 0; I < PairCount; ++I)
          Hit = _mm256_or_si256(Hit, _mm256_and_si256(_mm256_cmpeq_epi16(Block, First[I]),
                                                      _mm256_cmpeq_epi16(Next, Second[I])));
      }
      const unsigned Mask = static_cast<unsigned>(_mm256_movemask_epi8(Hit));
      if (Mask != 0) return From + (static_cast<unsigned>(__builtin_ctz(Mask)) >> 1);
    }
    return From;
  }
#endif

  std::array<char16_t, MaxTargets> Targets{};
  std::array<char16_t, MaxTargets> PairFirst{};
  std::array<char16_t, MaxTargets> PairSecond{};
#ifdef __SSE2__
  __m128i Wide[MaxTargets] = {};
  __m128i WideFirst[MaxTargets] = {};
  __m128i WideSecond[MaxTargets] = {};
#endif
  size_t Count = 0;
  size_t PairCount = 0;
};
