// The toolkit's replace-all routine, which the URL, markup and harvesting code build their text work on.
#include <new>
#include <string_view>

#include "web/MyHTMLUnit.h"
#include "web/TextSearch.h"

namespace {

// The guard that SplitAndJoin wraps around its text (U+0001 U+0002 U+0003 on each side).
constexpr std::u16string_view Guard = u"\u0001\u0002\u0003";

// True when A and B are equal once A to Z are lower-cased in both.
bool SameIgnoringAsciiCase(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char16_t X = A[I], Y = B[I];
    if (X >= u'A' && X <= u'Z') X = static_cast<char16_t>(X + 32);
    if (Y >= u'A' && Y <= u'Z') Y = static_cast<char16_t>(Y + 32);
    if (X != Y) return false;
  }
  return true;
}

// The size of the result of JoinPieces below: at most Text plus what each replacement adds. Counting the
// matches first costs one more scan but spares the output its regrowth, which for a long text costs
// more (copies and fresh pages) than the scan.
size_t JoinedSizeBound(std::u16string_view S, const TTextFinder& Separator, std::u16string_view Joiner) {
  if (Joiner.size() <= Separator.Size()) return S.size();
  size_t Matches = 0;
  for (size_t Hit = Separator.Find(S); Hit != std::u16string_view::npos;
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
    const bool Last = Hit == std::u16string_view::npos;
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

// Replaces every occurrence of Separator in Text by Joiner, matching case-sensitively from left to
// right without overlap; a run of adjacent Separators is replaced once.
//
//   SplitAndJoin("a..b", ".", "|")  -> "a|b"      SplitAndJoin(".a.", ".", "|") -> "|a|"
//   SplitAndJoin("..", ".", "|")    -> "|"        SplitAndJoin("aXbxc", "x", "-") -> "aXb-c"
//
// The odd corners, all deliberate:
//   - When Text equals Separator, also after lower-casing A to Z in both, the result is Joiner
//     ("COM", "com", "X" -> "X"). So an empty Text with an empty Separator gives Joiner.
//   - Otherwise an empty Separator matches nowhere and Text comes back unchanged; an empty Text with a
//     non-empty Separator gives the empty text.
//   - Text is wrapped in the guard U+0001 U+0002 U+0003 on each side, split, joined and the three
//     characters at each end removed again. Only a Separator that holds one of these control
//     characters can match into the guard; the guard then shortens the result accordingly (to the
//     empty text when fewer than seven characters remain).
//   - Should memory run out, Text comes back unchanged.
//
// Linear in the length of Text plus the result: each kept piece and Joiner are appended to an output
// sized beforehand (a counting scan first when Joiner is longer than Separator); no list of pieces is
// built.
std::u16string TMyHTML::SplitAndJoin(const std::u16string& Text, const std::u16string& Separator,
                                     const std::u16string& Joiner) {
  if (SameIgnoringAsciiCase(Text, Separator)) return Joiner;
  try {
    const TTextFinder Finder(Separator);
    std::u16string Out;
    if (Separator.find_first_of(Guard) == std::u16string::npos) {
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
    return Text;
  }
}
