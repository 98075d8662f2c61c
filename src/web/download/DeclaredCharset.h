// The encoding that a reply declares for its body, found as browsers find it: the charset of the
// Content-Type header, else a <meta> declaration near the start of the body, each label read as the
// WHATWG Encoding Standard reads it. Internal to src/web.
#pragma once

#include <optional>
#include <string_view>

// An encoding that a label names.
enum class TCharsetKind {
  Utf8,
  Utf16LE,
  Utf16BE,
  Big5,      // code page 950, with the HKSCS characters it knows
  Converter, // any other: the ICU converter Converter names
};
struct TCharset {
  TCharsetKind Kind;
  const char* Converter = nullptr;  // for TCharsetKind::Converter
};

// The encoding that Label names, by the WHATWG Encoding Standard's table of labels (blanks around it
// and letter case do not matter): "utf-8" and "utf8" UTF-8; "gb2312", "gbk" and the other GBK labels
// as GB18030, of which GBK is a part; "big5" and "big5-hkscs" Big5; "iso-8859-1", "ascii" and
// "us-ascii" windows-1252; and so on. None for a label that the table lacks, and for the labels of the
// "replacement" and "x-user-defined" encodings, which have no converter here.
std::optional<TCharset> CharsetOfLabel(std::string_view Label);

// The value of the charset parameter of a Content-Type value, quotes removed; empty when it has none.
//   "text/html; charset=UTF-8" -> "UTF-8"    "text/html;charset=\"gbk\"" -> "gbk"    "text/html" -> ""
std::string_view ContentTypeCharset(std::string_view ContentType);

// The charset that a <meta charset="..."> or <meta http-equiv="Content-Type" content="...charset=...">
// in Head declares (the caller hands the first 1,024 bytes of the body): the first such tag outside a
// comment counts. Attribute names and "http-equiv"'s value compare ignoring letter case; values may
// be quoted with either quote or not at all. Empty when none is found.
std::string_view MetaCharset(std::string_view Head);

// How many bytes at the start of a body MetaCharset looks at.
inline constexpr size_t MetaPrescanBytes = 1024;
