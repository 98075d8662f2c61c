// A search for the next of a few characters in UTF-16 text, for the scanners that walk a whole page
// looking for a handful of characters (line breaks, the first letters of keywords).
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "scan/WidePath.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define SCAN_CHAR_FINDER_WIDE 1
#include <immintrin.h>
#endif

// Finds the next place in UTF-16 text where one of a few characters stands, or one of a few pairs of
// characters begins. Pairs let a scanner whose keywords are longer than one character skip the many
// places where only a keyword's first character stands ("<" in markup). TCharFinder (four characters,
// two pairs) serves the scanners of one keyword list; TManyCharFinder (eight characters, no pairs)
// serves a walk that looks for the first characters of several lists at once.
//
// Builds (see WidePath.h): one character at a time; eight a step with SSE2, which the wider levels use
// too: on pages where a sought character stands every few dozen characters, 16 or 32 a step measured
// slower (wide_path_bench, and the harvesters in harvest_bench).
// The wide builds compare each step with all MaxTargets characters and MaxPairs pairs held in
// registers, unused places repeating one that is sought anyway. With StepBlocks 2 a step reads two
// blocks of eight (of sixteen with AVX2, when no pairs are sought) and tests them together, for walks
// where a sought character stands only every few hundred characters (TRareCharFinder), where the
// test and the loop's own work are half the cost.
template <size_t TargetSlots, size_t PairSlots, size_t StepBlocks = 1>
class TBasicCharFinder {
public:
  static constexpr size_t MaxTargets = TargetSlots;
  static constexpr size_t MaxPairs = PairSlots;
  static_assert(StepBlocks == 1 || StepBlocks == 2);

  TBasicCharFinder() = default;
  explicit TBasicCharFinder(std::initializer_list<char16_t> Chars) {
    for (char16_t C : Chars) AddTarget(C);
  }
  // A repeated character or pair is taken once. More than MaxTargets characters or MaxPairs pairs is a
  // fault of the caller (std::length_error).
  void AddTarget(char16_t C) {
    for (size_t I = 0; I < Count; ++I)
      if (Targets[I] == C) return;
    if (Count == MaxTargets) throw std::length_error("TCharFinder: too many characters");
    Targets[Count++] = C;
    for (size_t I = Count; I < MaxTargets; ++I) Targets[I] = Targets[0];
    Spread();
  }
  // First directly followed by Second; found at the place of First.
  void AddPair(char16_t First, char16_t Second) {
    for (size_t I = 0; I < PairCount; ++I)
      if (PairFirst[I] == First && PairSecond[I] == Second) return;
    if (PairCount == MaxPairs) throw std::length_error("TCharFinder: too many pairs");
    PairFirst[PairCount] = First;
    PairSecond[PairCount] = Second;
    ++PairCount;
    for (size_t I = PairCount; I < MaxPairs; ++I) {
      PairFirst[I] = PairFirst[0];
      PairSecond[I] = PairSecond[0];
    }
    Spread();
  }
  bool Holds(char16_t C) const {
    for (size_t I = 0; I < Count; ++I)
      if (Targets[I] == C) return true;
    return false;
  }
  bool Holds(char16_t First, char16_t Second) const {
    for (size_t I = 0; I < PairCount; ++I)
      if (PairFirst[I] == First && PairSecond[I] == Second) return true;
    return false;
  }
  bool Full() const { return Count == MaxTargets; }
  bool FullOfPairs() const { return PairCount == MaxPairs; }

  // The index of the first target character or pair in Data[From, N), or N.
  size_t Find(const char16_t* Data, size_t From, size_t N) const {
#ifdef SCAN_CHAR_FINDER_WIDE
    // The wide builds need a character to compare with; a step also reads the character after its
    // block when pairs are sought.
    const size_t Reach = PairCount > 0 ? 1 : 0;
    if (Count > 0 && From + 8 + Reach <= N) {
      const TWidePath Path = ActiveWidePath();
      // The AVX2 build answers the first target or where less than its step is left; the SSE2 build
      // then finds that target at once or scans the rest.
      if constexpr (StepBlocks == 2 && MaxPairs == 0)
        if (Path >= TWidePath::Avx2) From = ScanAvx2(Data, From, N);
      if (Path >= TWidePath::Sse2)
        From = PairCount > 0 ? ScanSse2<true>(Data, From, N - Reach) : ScanSse2<false>(Data, From, N - Reach);
      if (From + 8 + Reach <= N && Path >= TWidePath::Sse2) return From;  // a wide step found it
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

#ifdef SCAN_CHAR_FINDER_WIDE
  // The wide scans take steps while a whole step (and, for pairs, the character after it) lies before
  // End, the end of the text less that one character. They answer the index of the first target, or
  // the index from which fewer than a step's characters remain unscanned.
  template <bool Pairs>
  size_t ScanSse2(const char16_t* Data, size_t From, size_t End) const {
    return ScanSse2<Pairs>(Data, From, End, std::make_index_sequence<MaxTargets>(),
                           std::make_index_sequence<MaxPairs>());
  }
  template <bool Pairs, size_t... T, size_t... P>
  size_t ScanSse2(const char16_t* Data, size_t From, size_t End, std::index_sequence<T...>,
                  std::index_sequence<P...>) const {
    const __m128i S[] = {Wide.Targets[T]...};
    [[maybe_unused]] const __m128i F[] = {Wide.PairFirst[P]..., _mm_setzero_si128()};
    [[maybe_unused]] const __m128i Nx[] = {Wide.PairSecond[P]..., _mm_setzero_si128()};
    // The lanes of the block at At that hold a sought character or begin a sought pair.
    const auto HitsAt = [&](size_t At) {
      const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + At));
      __m128i Hit = Any(_mm_cmpeq_epi16(Block, S[T])...);
      if constexpr (Pairs && MaxPairs > 0) {
        const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + At + 1));
        Hit = _mm_or_si128(Hit, Any(_mm_and_si128(_mm_cmpeq_epi16(Block, F[P]), _mm_cmpeq_epi16(Next, Nx[P]))...));
      }
      return Hit;
    };
    const auto MaskOf = [](__m128i Hit) { return static_cast<unsigned>(_mm_movemask_epi8(Hit)); };
    const auto FirstLane = [](unsigned Mask) { return static_cast<unsigned>(__builtin_ctz(Mask)) >> 1; };
    if constexpr (StepBlocks == 2)
      for (; From + 16 <= End; From += 16) {
        const __m128i Low = HitsAt(From), High = HitsAt(From + 8);
        if (MaskOf(_mm_or_si128(Low, High)) == 0) continue;
        if (const unsigned Mask = MaskOf(Low); Mask != 0) return From + FirstLane(Mask);
        return From + 8 + FirstLane(MaskOf(High));
      }
    for (; From + 8 <= End; From += 8)
      if (const unsigned Mask = MaskOf(HitsAt(From)); Mask != 0) return From + FirstLane(Mask);
    return From;
  }
  // Two blocks of 16 a step, for a finder without pairs that reads two blocks a step (TRareCharFinder).
  [[gnu::target("avx2")]] size_t ScanAvx2(const char16_t* Data, size_t From, size_t End) const {
    __m256i S[MaxTargets];
    for (size_t I = 0; I < MaxTargets; ++I) S[I] = _mm256_set1_epi16(static_cast<short>(Targets[I]));
    for (; From + 32 <= End; From += 32) {
      const __m256i Low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + From));
      const __m256i High = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + From + 16));
      __m256i LowHit = _mm256_cmpeq_epi16(Low, S[0]), HighHit = _mm256_cmpeq_epi16(High, S[0]);
      for (size_t I = 1; I < MaxTargets; ++I) {
        LowHit = _mm256_or_si256(LowHit, _mm256_cmpeq_epi16(Low, S[I]));
        HighHit = _mm256_or_si256(HighHit, _mm256_cmpeq_epi16(High, S[I]));
      }
      if (_mm256_movemask_epi8(_mm256_or_si256(LowHit, HighHit)) == 0) continue;
      if (const unsigned Mask = static_cast<unsigned>(_mm256_movemask_epi8(LowHit)); Mask != 0)
        return From + (static_cast<unsigned>(__builtin_ctz(Mask)) >> 1);
      const unsigned HighMask = static_cast<unsigned>(_mm256_movemask_epi8(HighHit));
      return From + 16 + (static_cast<unsigned>(__builtin_ctz(HighMask)) >> 1);
    }
    return From;
  }

  // The lanes set in any of the masks, joined two by two (a tree, not a chain of dependent steps).
  static __m128i Any(__m128i A) { return A; }
  template <class... TMasks>
  static __m128i Any(__m128i A, __m128i B, TMasks... Rest) {
    return Any(Rest..., _mm_or_si128(A, B));
  }
#endif

  // Unused places repeat the first character or pair (see the class comment).
  std::array<char16_t, MaxTargets> Targets{};
  std::array<char16_t, MaxPairs> PairFirst{};
  std::array<char16_t, MaxPairs> PairSecond{};
  size_t Count = 0;
  size_t PairCount = 0;

#ifdef SCAN_CHAR_FINDER_WIDE
  // The characters spread over every lane once, as they are added, not at every search: a scanner
  // that stops every few dozen characters searches again as often.
  // (Plain arrays: a vector type as a template argument loses its alignment attribute. A finder without
  // pairs still has one unused place, as an array cannot be empty.)
  struct TWide {
    __m128i Targets[MaxTargets]{};
    __m128i PairFirst[MaxPairs > 0 ? MaxPairs : 1]{};
    __m128i PairSecond[MaxPairs > 0 ? MaxPairs : 1]{};
  } Wide;
  void Spread() {
    for (size_t I = 0; I < MaxTargets; ++I) Wide.Targets[I] = _mm_set1_epi16(static_cast<short>(Targets[I]));
    for (size_t I = 0; I < MaxPairs; ++I) {
      Wide.PairFirst[I] = _mm_set1_epi16(static_cast<short>(PairFirst[I]));
      Wide.PairSecond[I] = _mm_set1_epi16(static_cast<short>(PairSecond[I]));
    }
  }
#else
  void Spread() {}
#endif
};

using TCharFinder = TBasicCharFinder<4, 2>;
using TManyCharFinder = TBasicCharFinder<8, 0>;
using TRareCharFinder = TBasicCharFinder<4, 0, 2>;
