// Turning a received body into text, the same way for every text download.
#pragma once

#include <string>

#include "platform/Classes.h"

// Decodes the whole of Body (its position does not matter; it is rewound) into Text, by what the
// encoding detector makes of its first bytes:
//   - UTF-8: a leading byte-order mark is skipped, the text ends at its first NUL, and every line
//     break becomes CR LF, with CR LF after the last line too. The decoding is strict: on an
//     ill-formed sequence Text gets the ANSI decoding instead and the result is false (the caller
//     treats that as a failed download step).
//   - UTF-16, little- or big-endian as detected: as UTF-8 (byte-order mark skipped, first NUL ends,
//     CR LF lines); an odd last byte is dropped.
//   - Big5: code page 950, the text as it is.
//   - anything else: the system's ANSI code page, the text as it is.
// True unless the UTF-8 decoding failed.
//   GB bytes "\xD6\xD0\xCE\xC4\n"       -> u"中文\n", true
//   "\xEF\xBB\xBFa\nb"  (UTF-8 with BOM) -> u"a\r\nb\r\n", true
bool DecodeResponseBody(TStream& Body, std::u16string& Text);
// The same, with the text prepared for the harvesters (PrepareHarvestText) into Prepared. A UTF-8 body
// goes there in one pass, without its CR LF lines being built first. Scratch is a buffer of the
// caller's that serves as a step on the way; a caller that decodes many bodies keeps one for all, which
// spares an allocation and a zero fill of a page-sized buffer each time.
bool DecodeResponseBodyForHarvest(TStream& Body, std::u16string& Prepared, std::u16string& Scratch);
