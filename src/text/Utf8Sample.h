// The check that tells a UTF-8 sample apart before the double-byte rules of the detector look at it.
#pragma once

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
