// The line-break rule of the run-time library's string lists, which every line splitter of the project
// follows, and the splitters built on it.
//
// A line ends at CR LF, at a lone CR or at a lone LF; a NUL character ends the whole text; a line break
// at the very end adds no empty line, but empty lines inside are kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "scan/CharFinder.h"

// The text that the rule reads: Text up to its first NUL.
inline std::u16string_view UpToNul(std::u16string_view Text) { return Text.substr(0, Text.find(u'\0')); }

// CR, LF and NUL: the stops of a plain line walk.
const TCharFinder& LineBreakStops();
// The same with Separator too, which then ends a line like a break ("/" between an address's segments).
TCharFinder LineBreakStopsWith(char16_t Separator);

// Walks the lines of a text, or, for a splitter that also cuts lines elsewhere (at keywords), stops at
// the line breaks, the end of the text and the places that splitter asks for. The text must outlive
// the walker. TStops is the finder of the stops (TLineWalker: TCharFinder).
template <class TStops>
class TBasicLineWalker {
public:
  // Stops must hold CR, LF and NUL (LineBreakStops(), maybe with more added).
  explicit TBasicLineWalker(std::u16string_view AText, const TStops& AStops = LineBreakStops())
      : Text(AText), Stops(AStops) {}

  // The next line, or false after the last one. A stop character other than CR, LF and NUL ends a line
  // like a break, so Stops for this must hold no pairs.
  //   "a\r\nb\rc\nd" -> "a", "b", "c", "d"     "a\n\nb\n" -> "a", "", "b"     "a\0b", "" -> "a", nothing
  bool NextLine(std::u16string_view& Line) {
    if (Pos >= Text.size()) return false;
    const size_t Stop = NextStop(Pos);
    if (Stop == Text.size()) {  // the end of the text: a line is cut off only if it began
      if (Stop == Pos) return false;
      Line = Text.substr(Pos, Stop - Pos);
      Pos = Stop;
      return true;
    }
    Line = Text.substr(Pos, Stop - Pos);
    Pos = AfterBreak(Stop);
    return true;
  }

  // The first stop at or after From, or Size() when none is left. A NUL found here ends the text:
  // Size() becomes its place.
  size_t NextStop(size_t From) {
    const size_t Stop = Stops.Find(Text.data(), From, Text.size());
    if (Stop < Text.size() && Text[Stop] == u'\0') Text = Text.substr(0, Stop);
    return Stop;
  }
  // The place after the break or separator at At (< Size()): CR LF counts as one break.
  size_t AfterBreak(size_t At) const {
    return Text[At] == u'\r' && At + 1 < Text.size() && Text[At + 1] == u'\n' ? At + 2 : At + 1;
  }
  static bool IsBreak(char16_t C) { return C == u'\r' || C == u'\n'; }

  // The text as far as it is known to go (up to a NUL once NextStop met it).
  std::u16string_view Rest() const { return Text; }
  size_t Size() const { return Text.size(); }

private:
  std::u16string_view Text;
  const TStops& Stops;
  size_t Pos = 0;
};
using TLineWalker = TBasicLineWalker<TCharFinder>;

// The lines of Text, by the rule above.
//   "a\r\nb\rc\nd"  -> {"a", "b", "c", "d"}
//   "a\n\nb\n"      -> {"a", "", "b"}
//   "a\0b", ""      -> {"a"}, {}
std::vector<std::u16string> SplitLines(std::u16string_view Text);

// The lines of Text joined again, each followed by CR LF ("a\nb" -> "a\r\nb\r\n").
std::u16string JoinLinesCRLF(std::u16string_view Text);
