// The toolkit's replace-all routine, which the URL, markup and harvesting code build their text work on
// (TMyHTML::SplitAndJoin forwards to it).
#pragma once

#include <string>
#include <string_view>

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
// Linear in the length of Text plus the result (no list of pieces is built).
std::u16string SplitAndJoin(std::u16string_view Text, std::u16string_view Separator, std::u16string_view Joiner);
