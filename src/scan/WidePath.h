// The one switch between the scanners' builds for wider vector instructions (the encoding detector's
// block pass, the character finder). Each build is an ordinary function compiled for its instruction
// set with a target attribute; the processor's features are read once, and every scanner asks
// ActiveWidePath() which build to take, so that tests can force each build in turn and compare it
// with the one-at-a-time walk on the same input.
#pragma once

#include <atomic>
#include <cstdint>

// The levels that a scanner may have a build for, narrowest first. A scanner takes its widest build
// at or below the active level; the levels above Scalar exist on x86-64 only.
enum class TWidePath : uint8_t {
  Scalar,  // one character at a time
  Sse2,    // 16-byte vectors: every x86-64 processor
  Popcnt,  // Sse2 with the population-count instruction
  Avx2,    // 32-byte vectors, with popcnt
  Avx512,  // 64-byte vectors (AVX-512BW), with popcnt
};

inline constexpr TWidePath AllWidePaths[] = {TWidePath::Scalar, TWidePath::Sse2, TWidePath::Popcnt, TWidePath::Avx2,
                                             TWidePath::Avx512};

// The name of a level ("avx2"), for test and benchmark labels.
const char* WidePathName(TWidePath Path);

// Whether this processor and build can run Path.
bool WidePathRuns(TWidePath Path);

namespace wide_path_detail {
// Set once before main to the widest level that runs (Scalar until then, which is always right).
extern std::atomic<TWidePath> Active;
}  // namespace wide_path_detail

// The level in force: the widest that runs, unless a TForcedWidePath says otherwise.
inline TWidePath ActiveWidePath() { return wide_path_detail::Active.load(std::memory_order_relaxed); }

// Makes the scanners take Path while it lives, then restores the level before. For tests and
// benchmarks, while no other thread scans. A Path that does not run here is not taken: Forced() is
// false and nothing changes.
class TForcedWidePath {
public:
  explicit TForcedWidePath(TWidePath Path);
  ~TForcedWidePath();
  TForcedWidePath(const TForcedWidePath&) = delete;
  TForcedWidePath& operator=(const TForcedWidePath&) = delete;

  bool Forced() const { return Taken; }

private:
  TWidePath Before;
  bool Taken;
};
