// Character references in attribute values, decoded as a browser decodes them in a link it reads from
// markup. Internal to src/web.
#pragma once

#include <string>
#include <string_view>

// Value with its character references replaced by the characters they stand for:
//   - "&#" and decimal digits, or "&#x" / "&#X" and hexadecimal digits, the closing ";" optional. A
//     value of 0, a surrogate (0xD800-0xDFFF) or one above 0x10FFFF gives U+FFFD; 0x80-0x9F map as
//     windows-1252 maps those bytes, as the HTML standard says ("&#150;" is U+2013), except the five
//     that windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D), which stay themselves.
//   - the named references "&amp;" "&lt;" "&gt;" "&quot;" "&apos;" "&nbsp;", in this letter case and
//     with their ";".
// Anything else stays as written ("&copy;", "&amp", "&#;", "&#xZ", a lone "&").
//
//   "?a=1&amp;b=2" -> "?a=1&b=2"    "me&#64;example.com" -> "me@example.com"    "&#x1F600" -> U+1F600
//   "&#0;" -> U+FFFD    "&#150;" -> U+2013    "a&b" -> "a&b"
//
// The answer is Value itself when it holds no "&" (no copy is made), else the decoded text, which goes
// into Buffer (its old content is lost).
std::u16string_view DecodeCharacterReferences(std::u16string_view Value, std::u16string& Buffer);
