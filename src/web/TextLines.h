// Splitting text into lines the way the run-time library's string lists take a multi-line text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits Text into lines. A line ends at CR LF, at a lone CR or at a lone LF; a NUL character ends the
// whole text; a line break at the very end adds no empty line, but empty lines inside are kept.
//   "a\r\nb\rc\nd"  -> {"a", "b", "c", "d"}
//   "a\n\nb\n"      -> {"a", "", "b"}
//   "a\0b", ""      -> {"a"}, {}
std::vector<std::u16string> SplitLines(std::u16string_view Text);

// The lines of Text joined again, each followed by CR LF ("a\nb" -> "a\r\nb\r\n").
std::u16string JoinLinesCRLF(std::u16string_view Text);
