// The e-mail rules of the toolkit as free functions over views: the address test, the edge trimmer
// and the address parts on either side of an "@". TMyHTML's CheckEmailBox, TrimEmail,
// GetEmailLeftPart and GetEmailRightPart forward to them; the harvesters call them directly.
#pragma once

#include <string_view>

#include "scan/AsciiCase.h"

// Letters and digits of ASCII and the three characters ".", "_" and "-"; nothing else ("%", an
// apostrophe, a non-ASCII letter) belongs to either side of an address, but for "+", which belongs to
// the left part only (IsEmailLeftPartChar). Inline: every address test and trim of a harvest walks
// characters through it.
inline bool IsEmailAddressChar(char16_t C) {
  return IsAsciiLetter(C) || IsAsciiDigit(C) || C == u'.' || C == u'_' || C == u'-';
}
// The characters of the part before the "@": those of IsEmailAddressChar and "+" ("user+tag").
inline bool IsEmailLeftPartChar(char16_t C) { return IsEmailAddressChar(C) || C == u'+'; }

// The run of left-part characters at the end of the trimmed piece ("mail to: a.b" -> "a.b",
// "x user+tag" -> "user+tag").
std::u16string_view EmailLeftPart(std::u16string_view Piece);
// The run of address characters at the start of the trimmed piece ("example.com</b>" -> "example.com").
std::u16string_view EmailRightPart(std::u16string_view Piece);

// The trimmed text when it looks like an address, else the empty text. It must hold a "." and an "@",
// neither at either end, and at least four characters after its first "@". Nothing else is tested:
//   " user@example.com " -> "user@example.com"    "a.b@cdef" -> "a.b@cdef"    "a@b@c.de" passes
//   "a@b.c", ".a@example.com", "a@bcdef", "user@example.com." -> ""
std::u16string_view CheckedEmailAddress(std::u16string_view EmailBox);

// Strips from the front everything up to the first ASCII letter or digit (or "_" as well, with
// KeepLeadingUnderscore), and from the back everything after the last ASCII letter (trailing digits go
// too), trimming as it goes:
//   "__a@example.com--" -> "a@example.com"    "user@example.com2" -> "user@example.com"
//   "...." -> ""    " - a b 1 " -> "a b"    with KeepLeadingUnderscore: "-_info@example.com" -> "_info@example.com"
std::u16string_view EdgeTrimmedEmail(std::u16string_view EmailBox, bool KeepLeadingUnderscore = false);
