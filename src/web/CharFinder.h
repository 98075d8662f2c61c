// A search for the next of a few characters in UTF-16 text, for the scanners that walk a whole page
// looking for a handful of characters (line breaks, the first letters of keywords). Internal to
// src/web.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

#ifdef __SSE2__
#include <immintrin.h>
#endif

// Finds the next of a few characters in UTF-16 text: thirty-two characters a step where the processor
// has AVX-512BW, sixteen where it has AVX2, else eight where SSE2 is there.
class TCharFinder {
public:
  static constexpr size_t MaxTargets = 8;

  explicit TCharFinder(std::initializer_list<char16_t> Chars) {
    for (char16_t C : Chars) AddTarget(C);
  }
  // A repeated character is taken once. Callers keep within MaxTargets distinct characters (the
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

  // The index of the first target character in Data[From, N), or N.
  size_t Find(const char16_t* Data, size_t From, size_t N) const {
#ifdef __SSE2__
    if (From + 32 <= N) {
      if (HasAvx512()) From = ScanAvx512(Data, From, N);
      else if (HasAvx2()) From = ScanAvx2(Data, From, N);
    }
    for (; From + 8 <= N; From += 8) {
      const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + From));
      __m128i Hit = _mm_cmpeq_epi16(Block, Wide[0]);
      for (size_t I = 1; I < Count; ++I) Hit = _mm_or_si128(Hit, _mm_cmpeq_epi16(Block, Wide[I]));
      const unsigned Mask = static_cast<unsigned>(_mm_movemask_epi8(Hit));
      if (Mask != 0) return From + (static_cast<unsigned>(__builtin_ctz(Mask)) >> 1);
    }
#endif
    for (; From < N; ++From)
      for (size_t I = 0; I < Count; ++I)
        if (Data[From] == Targets[I]) return From;
    return N;
  }

private:
#ifdef __SSE2__
  static bool HasAvx2() {
    static const bool Has = __builtin_cpu_supports("avx2");
    return Has;
  }
  static bool HasAvx512() {
    static const bool Has = __builtin_cpu_supports("avx512bw");
    return Has;
  }

  // As ScanAvx2, thirty-two characters a step.
  [[gnu::target("avx512bw")]] size_t ScanAvx512(const char16_t* Data, size_t From, size_t N) const {
    __m512i Wide512[MaxTargets];
    Wide512[0] = _mm512_set1_epi16(static_cast<short>(Targets[0]));  // as the SSE2 loop, also when empty
    for (size_t I = 1; I < Count; ++I) Wide512[I] = _mm512_set1_epi16(static_cast<short>(Targets[I]));
    for (; From + 32 <= N; From += 32) {
      const __m512i Block = _mm512_loadu_si512(Data + From);
      __mmask32 Hit = _mm512_cmpeq_epi16_mask(Block, Wide512[0]);
      for (size_t I = 1; I < Count; ++I) Hit |= _mm512_cmpeq_epi16_mask(Block, Wide512[I]);
      if (Hit != 0) return From + static_cast<unsigned>(__builtin_ctz(Hit));
    }
    return From;
  }

  // Scans sixteen characters a step while that many remain. Answers the index of the first target
  // character, or the index from which fewer than sixteen characters remain unscanned.
  [[gnu::target("avx2")]] size_t ScanAvx2(const char16_t* Data, size_t From, size_t N) const {
    __m256i Wide256[MaxTargets];
    Wide256[0] = _mm256_set1_epi16(static_cast<short>(Targets[0]));  // as the SSE2 loop, also when empty
    for (size_t I = 1; I < Count; ++I) Wide256[I] = _mm256_set1_epi16(static_cast<short>(Targets[I]));
    for (; From + 16 <= N; From += 16) {
      const __m256i Block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + From));
      __m256i Hit = _mm256_cmpeq_epi16(Block, Wide256[0]);
      for (size_t I = 1; I < Count; ++I) Hit = _mm256_or_si256(Hit, _mm256_cmpeq_epi16(Block, Wide256[I]));
      const unsigned Mask = static_cast<unsigned>(_mm256_movemask_epi8(Hit));
      if (Mask != 0) return From + (static_cast<unsigned>(__builtin_ctz(Mask)) >> 1);
    }
    return From;
  }
#endif

  std::array<char16_t, MaxTargets> Targets{};
#ifdef __SSE2__
  __m128i Wide[MaxTargets] = {};
#endif
  size_t Count = 0;
};
