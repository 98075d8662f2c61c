#include "scan/SplitAndJoin.h"

#include <new>

#include "scan/AsciiCase.h"
#include "scan/TextSearch.h"

namespace {

// The guard that SplitAndJoin wraps around its text (U+0001 U+0002 U+0003 on each side).
constexpr std::u16string_view Guard = u"\u0001\u0002\u0003";

// The size of the result of JoinPieces below: at most Text plus what each replacement adds. Counting the
// matches first costs one more scan but spares the output its regrowth, which for a long text costs
// more (copies and fresh pages) than the scan.
size_t JoinedSizeBound(std::u16string_view S, const TTextFinder& Separator, std::u16string_view Joiner) {
  if (Joiner.size() <= Separator.Size()) return S.size();
  size_t Matches = 0;
  for (size_t Hit = Separator.Find(S); Hit != npos;
       Hit = Separator.Find(S, Hit + Separator.Size()))
    ++Matches;
  return S.size() + Matches * (Joiner.size() - Separator.Size());
}

// Splits S at every occurrence of the finder's pattern (left to right, no overlap), drops empty pieces
// and appends the rest to Out with Joiner between each two. With KeepEnds the first and the last piece
// count as non-empty even when they are empty.
void JoinPieces(std::u16string_view S, const TTextFinder& Separator, std::u16string_view Joiner,
                bool KeepEnds, std::u16string& Out) {
  bool Written = false;
  size_t Start = 0;
  for (;;) {
    const size_t Hit = Separator.Find(S, Start);
    const bool Last = Hit == npos;
    const size_t End = Last ? S.size() : Hit;
    if (End > Start || (KeepEnds && (Start == 0 || Last))) {
      if (Written) Out.append(Joiner);
      Out.append(S.substr(Start, End - Start));
      Written = true;
    }
    if (Last) break;
    Start = Hit + Separator.Size();
  }
}

}  // namespace

// Each kept piece and Joiner are appended to an output sized beforehand (a counting scan first when
// Joiner is longer than Separator).
std::u16string SplitAndJoin(std::u16string_view Text, std::u16string_view Separator, std::u16string_view Joiner) {
  if (SameIgnoringAsciiCase(Text, Separator)) return std::u16string(Joiner);
  try {
    const TTextFinder Finder(Separator);
    std::u16string Out;
    if (Separator.find_first_of(Guard) == npos) {
      // No match can touch the guard: the guarded ends are never empty, so they are kept, and the
      // guard itself need not be written and removed.
      Out.reserve(JoinedSizeBound(Text, Finder, Joiner));
      JoinPieces(Text, Finder, Joiner, /*KeepEnds=*/true, Out);
      return Out;
    }
    std::u16string Wrapped;
    Wrapped.reserve(Text.size() + 2 * Guard.size());
    Wrapped.append(Guard).append(Text).append(Guard);
    Out.reserve(JoinedSizeBound(Wrapped, Finder, Joiner));
    JoinPieces(Wrapped, Finder, Joiner, /*KeepEnds=*/false, Out);
    if (Out.size() <= 2 * Guard.size()) return std::u16string();
    Out.resize(Out.size() - Guard.size());
    Out.erase(0, Guard.size());
    return Out;
  } catch (const std::bad_alloc&) {
    return std::u16string(Text);
  }
}
