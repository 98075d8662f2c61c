// Turning a received body into text, the same way for every text download.
#pragma once

#include <string>

#include "platform/Classes.h"

// Decodes the whole of Body (its position does not matter; it is rewound) into Text.
// The bytes are first decoded with the system's ANSI code page. When the encoding detector calls the
// body UTF-8, it is decoded again as UTF-8 in place of that: a leading byte-order mark is skipped, the
// text ends at its first NUL, and every line break becomes CR LF, with CR LF after the last line too.
// UTF-8 decoding is strict: on an ill-formed sequence Text keeps the ANSI decoding and the result is
// false (the caller treats that as a failed download step). True otherwise.
//   GB bytes "\xD6\xD0\xCE\xC4\n"       -> u"中文\n", true
//   "\xEF\xBB\xBFa\nb"  (UTF-8 with BOM) -> u"a\r\nb\r\n", true
bool DecodeResponseBody(TStream& Body, std::u16string& Text);
// The same, with the text prepared for the harvesters (PrepareHarvestText) into Prepared. A UTF-8 body
// goes there in one pass, without its CR LF lines being built first. Scratch is a buffer of the
// caller's that serves as a step on the way; a caller that decodes many bodies keeps one for all, which
// spares an allocation and a zero fill of a page-sized buffer each time.
bool DecodeResponseBodyForHarvest(TStream& Body, std::u16string& Prepared, std::u16string& Scratch);
