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
//   4. else what the encoding detector makes of the body (DetectBodyEncoding: its first bytes, or
//      when they are all ASCII, the bytes from its first byte above 0x7F on).
// The text:
//   - UTF-8: a leading byte-order mark is skipped, the text ends at its first NUL, and every line
//     break becomes CR LF, with CR LF after the last line too. A body that only the detector calls
//     UTF-8 is decoded strictly: on an ill-formed sequence Text gets the ANSI decoding instead and the
//     result is false (the caller treats that as a failed download step). A marked or declared one is
//     read as a browser reads it: an ill-formed byte becomes U+FFFD. The ANSI decoding here is the
//     GB18030 one below.
//   - UTF-16, little- or big-endian: as UTF-8 (byte-order mark skipped, first NUL ends, CR LF
//     lines); an odd last byte is dropped.
//   - Big5 (code page 950), a declared encoding of another kind, or GB18030 (GB text, which holds
//     code page 936, and whatever the detector cannot tell): the text as it is.
// A declared encoding is decoded in one pass, without the detector. True unless the strict UTF-8
// decoding failed.
//   GB bytes "\xD6\xD0\xCE\xC4\n"       -> u"中文\n", true
//   GB18030 "\x95\x32\x82\x36"         -> u"\U00020000", true (a four-byte sequence)
//   "\xEF\xBB\xBFa\nb"  (UTF-8 with BOM) -> u"a\r\nb\r\n", true
bool DecodeResponseBody(TStream& Body, std::u16string& Text, std::string_view ContentType = {});
// How a decoded body becomes the harvesters' text: a Unicode one by its lines (PrepareHarvestLines), one
// from a code page as it is (PrepareHarvestText).
enum class THarvestPreparation { Lines, Text };
// The body decoded for the harvesters in two steps, so that one page-sized buffer serves both of their
// texts: Decoded receives the text as decoded (the e-mail harvester reads it: a line break separates
// words there; it may hold more after a NUL, where the text ends) and How what it becomes; the caller
// then prepares it in place with PrepareDecodedForHarvest. The result as DecodeResponseBody's.
bool DecodeResponseBodyForHarvest(TStream& Body, std::string_view ContentType, std::u16string& Decoded,
                                  THarvestPreparation& How);
// Turns the text that DecodeResponseBodyForHarvest left into the text that every harvester reads
// (PrepareHarvestText of DecodeResponseBody's text), in place.
void PrepareDecodedForHarvest(std::u16string& Text, THarvestPreparation How);
