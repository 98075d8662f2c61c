// The check that tells a UTF-8 sample apart before the double-byte rules of the detector look at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Whether Sample is well-formed UTF-8 throughout and holds at least one complete multi-byte sequence.
// A sample is a cut from the front of a longer text, so a sequence that the cut ends early (a lead
// byte and as many fitting continuation bytes as there are before the end) counts as well-formed;
// overlong forms, surrogates and code points above U+10FFFF do not.
//   "caf\xC3\xA9" -> true      "\xE4\xB8\xAD\xE6\x96" -> true (cut after two bytes of 文)
//   "abc" -> false (no multi-byte sequence)      "\xD6\xD0\xCE\xC4" (中文 in GB) -> false
//   "\xE4\xB8" -> false (the only sequence is cut)      "\xC0\x80" -> false (overlong)
bool IsMultiByteUtf8Sample(std::string_view Sample);

// Whether Text is well-formed UTF-8 throughout, to its very end (a sequence cut by the end is not).
//   "abc" -> true    "caf\xC3\xA9" -> true    "\xE4\xB8" -> false    "\xD6\xD0" -> false
bool IsWellFormedUtf8(std::string_view Text);

// IsWellFormedUtf8 of a text taken in pieces cut anywhere (a file read a block at a time), without
// holding it whole, and whether the text has any byte above 0x7F. A sequence that a cut splits is
// judged once the next piece completes it.
//   Add("caf\xC3"), Add("\xA9") -> WellFormed() and NonAscii()
//   Add("\xE4\xB8") alone -> !WellFormed() (the text ends inside a sequence)
//   Add("\xD6\xD0...") -> false at once: no byte that follows can make the text well-formed
class TUtf8Pieces {
public:
  // Takes the next piece. False once the text so far cannot be the start of well-formed UTF-8, so the
  // rest need not be read.
  bool Add(std::string_view Piece);
  // After the last piece: whether the whole text is well-formed, to its very end.
  bool WellFormed() const { return Good && PendingSize == 0; }
  // Whether any byte above 0x7F came.
  bool NonAscii() const { return High; }

private:
  bool Good = true;
  bool High = false;
  uint8_t Pending[4] = {};  // the start of a sequence that the end of the last piece split
  size_t PendingSize = 0;
};
