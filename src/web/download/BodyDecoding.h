// Turning a received body into text, the same way for every text download.
#pragma once

#include <string>
#include <string_view>

#include "platform/Classes.h"

// Decodes the whole of Body (its position does not matter; it is rewound) into Text, in the encoding
// chosen as browsers choose it:
//   1. a byte-order mark at its start: UTF-8 (EF BB BF), UTF-16LE (FF FE) or UTF-16BE (FE FF);
//   2. else the charset of ContentType (the reply's Content-Type value), when it is a label of the
//      WHATWG Encoding Standard (web/download/DeclaredCharset.h): "utf-8" and "utf8" UTF-8, "gb2312"
//      and "gbk" GB18030 (of which GBK is a part), "big5" code page 950, "iso-8859-1" windows-1252, ...;
//   3. else the same from a <meta charset> or <meta http-equiv="Content-Type" content="...charset=...">
//      in the first 1,024 bytes (a UTF-16 label there reads as UTF-8, as the HTML standard says: the
//      tag itself was read as ASCII);
//   4. else what the encoding detector makes of the body (DetectBodyEncoding: its first bytes, and
//      when they are all ASCII, whether the rest is UTF-8).
// The text:
//   - UTF-8: a leading byte-order mark is skipped, the text ends at its first NUL, and every line
//     break becomes CR LF, with CR LF after the last line too. A body that only the detector calls
//     UTF-8 is decoded strictly: on an ill-formed sequence Text gets the ANSI decoding instead and the
//     result is false (the caller treats that as a failed download step). A marked or declared one is
//     read as a browser reads it: an ill-formed byte becomes U+FFFD.
//   - UTF-16, little- or big-endian: as UTF-8 (byte-order mark skipped, first NUL ends, CR LF
//     lines); an odd last byte is dropped.
//   - Big5 (code page 950), a declared encoding of another kind, or the ANSI code page (GB, and
//     whatever the detector cannot tell): the text as it is.
// A declared encoding is decoded in one pass, without the detector. True unless the strict UTF-8
// decoding failed.
//   GB bytes "\xD6\xD0\xCE\xC4\n"       -> u"中文\n", true
//   "\xEF\xBB\xBFa\nb"  (UTF-8 with BOM) -> u"a\r\nb\r\n", true
bool DecodeResponseBody(TStream& Body, std::u16string& Text, std::string_view ContentType = {});
// The same, with the text prepared for the harvesters (PrepareHarvestText) into Prepared. A UTF-8 body
// goes there in one pass, without its CR LF lines being built first. Decoded receives the text as
// decoded, before its lines are joined, which the e-mail harvester reads (a line break separates words
// there); it may hold more after a NUL, where the text ends. A caller that decodes many bodies keeps
// one buffer for all, which spares an allocation and a zero fill of a page-sized buffer each time.
bool DecodeResponseBodyForHarvest(TStream& Body, std::string_view ContentType, std::u16string& Prepared,
                                  std::u16string& Decoded);
