/*
 * Asks the processor once, during static initialization, for the widest level it supports, and
 * starts the shared active level there. A TForcedWidePath swaps that level and puts the old one
 * back, so nested ones must end in the reverse order of their creation.
 */
#include "scan/WidePath.h"

namespace {

TWidePath WidestRunning() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // this may run before the run-time library's own initialization
  // Asked first because the levels above Sse2 count on popcnt too; without it the answer stays
  // Sse2, whatever else is supported.
  if (!__builtin_cpu_supports("popcnt")) return TWidePath::Sse2;
  if (__builtin_cpu_supports("avx512bw")) return TWidePath::Avx512;
  if (__builtin_cpu_supports("avx2")) return TWidePath::Avx2;
  return TWidePath::Popcnt;
#else
  return TWidePath::Scalar;
#endif
}

// Must stay above Active, which is initialized from it: within one file, dynamic initialization
// follows the order of definition.
const TWidePath Widest = WidestRunning();

}  // namespace

std::atomic<TWidePath> wide_path_detail::Active{Widest};

const char* WidePathName(TWidePath Path) {
  switch (Path) {
    case TWidePath::Scalar: return "scalar";
    case TWidePath::Sse2: return "sse2";
    case TWidePath::Popcnt: return "sse2+popcnt";
    case TWidePath::Avx2: return "avx2";
    case TWidePath::Avx512: break;
  }
  return "avx512bw";
}

// Relies on the enumerators standing narrowest first.
bool WidePathRuns(TWidePath Path) { return Path <= Widest; }

TForcedWidePath::TForcedWidePath(TWidePath Path) : Before(ActiveWidePath()), Taken(WidePathRuns(Path)) {
  if (Taken) wide_path_detail::Active.store(Path, std::memory_order_relaxed);
}

TForcedWidePath::~TForcedWidePath() { wide_path_detail::Active.store(Before, std::memory_order_relaxed); }
