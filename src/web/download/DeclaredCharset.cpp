/*
 * Finds the charset label that a Content-Type value or the head of a page declares, and maps such
 * a label to the encoding the body decoder should use. ContentTypeCharset and MetaCharset only cut
 * the label out of their input, and CharsetOfLabel then looks it up in a fixed table. Both finders
 * end in CharsetParameter, the meta path only for a tag that carries its charset in a content
 * attribute. An empty label means that nothing was declared. Labels are views into the caller's
 * text, so they hold only as long as that text does.
 */
#include "web/download/DeclaredCharset.h"

#include <string>

#include "scan/AsciiCase.h"

namespace {

// Entries are spelled in lower case, but CharsetOfLabel compares without regard to ASCII case.
struct TLabel {
  std::string_view Label;
  TCharset Charset;
};

constexpr TCharset Named(const char* Converter) { return {TCharsetKind::Converter, Converter}; }
// These kinds carry no converter name, because DecodeDeclared has a branch of its own for each of
// them.
constexpr TCharset Utf8{TCharsetKind::Utf8};
constexpr TCharset Utf16LE{TCharsetKind::Utf16LE};
constexpr TCharset Utf16BE{TCharsetKind::Utf16BE};
constexpr TCharset Big5{TCharsetKind::Big5};
constexpr TCharset Gb18030 = Named("gb18030");
// The names are what ConverterToWide receives, and they need not match the label: "iso-8859-1" and
// "us-ascii" lead to windows-1252, "iso-8859-9" to windows-1254.
constexpr TCharset Latin2 = Named("ISO-8859-2"), Latin3 = Named("ISO-8859-3"), Latin4 = Named("ISO-8859-4"),
                   Cyrillic = Named("ISO-8859-5"), Arabic = Named("ISO-8859-6"), Greek = Named("ISO-8859-7"),
                   Hebrew = Named("ISO-8859-8"), Latin6 = Named("ISO-8859-10"), Baltic = Named("ISO-8859-13"),
                   Celtic = Named("ISO-8859-14"), Latin9 = Named("ISO-8859-15"), Latin10 = Named("ISO-8859-16"),
                   Windows1252 = Named("windows-1252"), Windows1254 = Named("windows-1254"),
                   Windows874 = Named("windows-874");

// The WHATWG Encoding Standard's labels, each with the encoding it names.
constexpr TLabel Labels[] = {
    {"unicode-1-1-utf-8", Utf8}, {"unicode11utf8", Utf8}, {"unicode20utf8", Utf8}, {"utf-8", Utf8}, {"utf8", Utf8},
    {"x-unicode20utf8", Utf8},
    {"866", Named("ibm-866")}, {"cp866", Named("ibm-866")}, {"csibm866", Named("ibm-866")}, {"ibm866", Named("ibm-866")},
    {"csisolatin2", Latin2}, {"iso-8859-2", Latin2}, {"iso-ir-101", Latin2}, {"iso8859-2", Latin2},
    {"iso88592", Latin2}, {"iso_8859-2", Latin2}, {"iso_8859-2:1987", Latin2}, {"l2", Latin2}, {"latin2", Latin2},
    {"csisolatin3", Latin3}, {"iso-8859-3", Latin3}, {"iso-ir-109", Latin3}, {"iso8859-3", Latin3},
    {"iso88593", Latin3}, {"iso_8859-3", Latin3}, {"iso_8859-3:1988", Latin3}, {"l3", Latin3}, {"latin3", Latin3},
    {"csisolatin4", Latin4}, {"iso-8859-4", Latin4}, {"iso-ir-110", Latin4}, {"iso8859-4", Latin4},
    {"iso88594", Latin4}, {"iso_8859-4", Latin4}, {"iso_8859-4:1988", Latin4}, {"l4", Latin4}, {"latin4", Latin4},
    {"csisolatincyrillic", Cyrillic}, {"cyrillic", Cyrillic}, {"iso-8859-5", Cyrillic}, {"iso-ir-144", Cyrillic},
    {"iso8859-5", Cyrillic}, {"iso88595", Cyrillic}, {"iso_8859-5", Cyrillic}, {"iso_8859-5:1988", Cyrillic},
    {"arabic", Arabic}, {"asmo-708", Arabic}, {"csiso88596e", Arabic}, {"csiso88596i", Arabic},
    {"csisolatinarabic", Arabic}, {"ecma-114", Arabic}, {"iso-8859-6", Arabic}, {"iso-8859-6-e", Arabic},
    {"iso-8859-6-i", Arabic}, {"iso-ir-127", Arabic}, {"iso8859-6", Arabic}, {"iso88596", Arabic},
    {"iso_8859-6", Arabic}, {"iso_8859-6:1987", Arabic},
    {"csisolatingreek", Greek}, {"ecma-118", Greek}, {"elot_928", Greek}, {"greek", Greek}, {"greek8", Greek},
    {"iso-8859-7", Greek}, {"iso-ir-126", Greek}, {"iso8859-7", Greek}, {"iso88597", Greek}, {"iso_8859-7", Greek},
    {"iso_8859-7:1987", Greek}, {"sun_eu_greek", Greek},
    {"csiso88598e", Hebrew}, {"csisolatinhebrew", Hebrew}, {"hebrew", Hebrew}, {"iso-8859-8", Hebrew},
    {"iso-8859-8-e", Hebrew}, {"iso-ir-138", Hebrew}, {"iso8859-8", Hebrew}, {"iso88598", Hebrew},
    {"iso_8859-8", Hebrew}, {"iso_8859-8:1988", Hebrew}, {"visual", Hebrew},
    {"csiso88598i", Hebrew}, {"iso-8859-8-i", Hebrew}, {"logical", Hebrew},
    {"csisolatin6", Latin6}, {"iso-8859-10", Latin6}, {"iso-ir-157", Latin6}, {"iso8859-10", Latin6},
    {"iso885910", Latin6}, {"l6", Latin6}, {"latin6", Latin6},
    {"iso-8859-13", Baltic}, {"iso8859-13", Baltic}, {"iso885913", Baltic},
    {"iso-8859-14", Celtic}, {"iso8859-14", Celtic}, {"iso885914", Celtic},
    {"csisolatin9", Latin9}, {"iso-8859-15", Latin9}, {"iso8859-15", Latin9}, {"iso885915", Latin9},
    {"iso_8859-15", Latin9}, {"l9", Latin9},
    {"iso-8859-16", Latin10},
    {"cskoi8r", Named("KOI8-R")}, {"koi", Named("KOI8-R")}, {"koi8", Named("KOI8-R")}, {"koi8-r", Named("KOI8-R")},
    {"koi8_r", Named("KOI8-R")}, {"koi8-ru", Named("KOI8-U")}, {"koi8-u", Named("KOI8-U")},
    {"csmacintosh", Named("macintosh")}, {"mac", Named("macintosh")}, {"macintosh", Named("macintosh")},
    {"x-mac-roman", Named("macintosh")},
    {"dos-874", Windows874}, {"iso-8859-11", Windows874}, {"iso8859-11", Windows874}, {"iso885911", Windows874},
    {"tis-620", Windows874}, {"windows-874", Windows874},
    {"cp1250", Named("windows-1250")}, {"windows-1250", Named("windows-1250")}, {"x-cp1250", Named("windows-1250")},
    {"cp1251", Named("windows-1251")}, {"windows-1251", Named("windows-1251")}, {"x-cp1251", Named("windows-1251")},
    {"ansi_x3.4-1968", Windows1252}, {"ascii", Windows1252}, {"cp1252", Windows1252}, {"cp819", Windows1252},
    {"csisolatin1", Windows1252}, {"ibm819", Windows1252}, {"iso-8859-1", Windows1252}, {"iso-ir-100", Windows1252},
    {"iso8859-1", Windows1252}, {"iso88591", Windows1252}, {"iso_8859-1", Windows1252},
    {"iso_8859-1:1987", Windows1252}, {"l1", Windows1252}, {"latin1", Windows1252}, {"us-ascii", Windows1252},
    {"windows-1252", Windows1252}, {"x-cp1252", Windows1252},
    {"cp1253", Named("windows-1253")}, {"windows-1253", Named("windows-1253")}, {"x-cp1253", Named("windows-1253")},
    {"cp1254", Windows1254}, {"csisolatin5", Windows1254}, {"iso-8859-9", Windows1254}, {"iso-ir-148", Windows1254},
    {"iso8859-9", Windows1254}, {"iso88599", Windows1254}, {"iso_8859-9", Windows1254},
    {"iso_8859-9:1989", Windows1254}, {"l5", Windows1254}, {"latin5", Windows1254}, {"windows-1254", Windows1254},
    {"x-cp1254", Windows1254},
    {"cp1255", Named("windows-1255")}, {"windows-1255", Named("windows-1255")}, {"x-cp1255", Named("windows-1255")},
    {"cp1256", Named("windows-1256")}, {"windows-1256", Named("windows-1256")}, {"x-cp1256", Named("windows-1256")},
    {"cp1257", Named("windows-1257")}, {"windows-1257", Named("windows-1257")}, {"x-cp1257", Named("windows-1257")},
    {"cp1258", Named("windows-1258")}, {"windows-1258", Named("windows-1258")}, {"x-cp1258", Named("windows-1258")},
    {"x-mac-cyrillic", Named("x-mac-cyrillic")}, {"x-mac-ukrainian", Named("x-mac-cyrillic")},
    {"chinese", Gb18030}, {"csgb2312", Gb18030}, {"csiso58gb231280", Gb18030}, {"gb2312", Gb18030},
    {"gb_2312", Gb18030}, {"gb_2312-80", Gb18030}, {"gbk", Gb18030}, {"iso-ir-58", Gb18030}, {"x-gbk", Gb18030},
    {"gb18030", Gb18030},
    {"big5", Big5}, {"big5-hkscs", Big5}, {"cn-big5", Big5}, {"csbig5", Big5}, {"x-x-big5", Big5},
    {"cseucpkdfmtjapanese", Named("EUC-JP")}, {"euc-jp", Named("EUC-JP")}, {"x-euc-jp", Named("EUC-JP")},
    {"csiso2022jp", Named("ISO-2022-JP")}, {"iso-2022-jp", Named("ISO-2022-JP")},
    {"csshiftjis", Named("windows-31j")}, {"ms932", Named("windows-31j")}, {"ms_kanji", Named("windows-31j")},
    {"shift-jis", Named("windows-31j")}, {"shift_jis", Named("windows-31j")}, {"sjis", Named("windows-31j")},
    {"windows-31j", Named("windows-31j")}, {"x-sjis", Named("windows-31j")},
    {"cseuckr", Named("windows-949")}, {"csksc56011987", Named("windows-949")}, {"euc-kr", Named("windows-949")},
    {"iso-ir-149", Named("windows-949")}, {"korean", Named("windows-949")}, {"ks_c_5601-1987", Named("windows-949")},
    {"ks_c_5601-1989", Named("windows-949")}, {"ksc5601", Named("windows-949")}, {"ksc_5601", Named("windows-949")},
    {"windows-949", Named("windows-949")},
    {"unicodefffe", Utf16BE}, {"utf-16be", Utf16BE},
    {"csunicode", Utf16LE}, {"iso-10646-ucs-2", Utf16LE}, {"ucs-2", Utf16LE}, {"unicode", Utf16LE},
    {"unicodefeff", Utf16LE}, {"utf-16", Utf16LE}, {"utf-16le", Utf16LE},
};

// The blanks of the HTML standard: tab, LF, FF, CR, space.
bool IsHtmlBlank(char C) { return C == '\t' || C == '\n' || C == '\f' || C == '\r' || C == ' '; }

std::string_view TrimBlanks(std::string_view S) {
  while (!S.empty() && IsHtmlBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsHtmlBlank(S.back())) S.remove_suffix(1);
  return S;
}

// The value of a "charset=" inside Text (a Content-Type value or a meta tag's content), as the HTML
// standard extracts it: the first "charset" (any letter case) followed, after blanks, by "=", then
// the value after blanks, up to its closing quote, or unquoted up to a blank or ";".
std::string_view CharsetParameter(std::string_view Text) {
  // The lower-case copy serves only to find positions. The value is cut from Text itself, so it
  // keeps its letter case and does not point into this local string.
  const std::string Lower = LowerCase(Text);
  // A "charset" without "=" does not end the search. In "charsetx; charset=utf-8" the hit at 0 is
  // followed by "x", so the search goes on from 1, hits at 10 and yields "utf-8".
  for (size_t At = Lower.find("charset"); At != std::string::npos; At = Lower.find("charset", At + 1)) {
    // 7 is the length of "charset".
    size_t I = At + 7;
    while (I < Text.size() && IsHtmlBlank(Text[I])) ++I;
    if (I == Text.size() || Text[I] != '=') continue;
    ++I;
    while (I < Text.size() && IsHtmlBlank(Text[I])) ++I;
    // An "=" with nothing after it ends the search with an empty answer; later text is not tried.
    if (I == Text.size()) return {};
    if (Text[I] == '"' || Text[I] == '\'') {
      // Only the same kind of quote closes the value, so the other kind may stand inside it.
      // Without a closing quote there is no value at all, unlike in NextAttribute, which then
      // takes the rest.
      const size_t Close = Text.find(Text[I], I + 1);
      if (Close == std::string_view::npos) return {};
      return Text.substr(I + 1, Close - I - 1);
    }
    // For "charset=gbk; x" the value starts at 8 and End stops at the ";" at 11, giving "gbk".
    size_t End = I;
    while (End < Text.size() && !IsHtmlBlank(Text[End]) && Text[End] != ';') ++End;
    return Text.substr(I, End - I);
  }
  return {};
}

// One attribute of a tag, as the prescan of the HTML standard reads it.
struct TAttribute {
  // Both are views into the tag's text. Value is empty for an attribute without "=" as well as for
  // one with an empty value.
  std::string_view Name, Value;
};

// Reads the attribute at Tag[I] on; answers false at the tag's end (">" or the end of the text).
bool NextAttribute(std::string_view Tag, size_t& I, TAttribute& Attribute) {
  while (I < Tag.size() && (IsHtmlBlank(Tag[I]) || Tag[I] == '/')) ++I;
  if (I >= Tag.size() || Tag[I] == '>') return false;
  const size_t NameStart = I;
  while (I < Tag.size() && !IsHtmlBlank(Tag[I]) && Tag[I] != '=' && Tag[I] != '>' && Tag[I] != '/') ++I;
  Attribute.Name = Tag.substr(NameStart, I - NameStart);
  // The caller passes the same TAttribute each time, so the value of the attribute before must not
  // survive into one that has none.
  Attribute.Value = {};
  while (I < Tag.size() && IsHtmlBlank(Tag[I])) ++I;
  if (I >= Tag.size() || Tag[I] != '=') return true;
  ++I;
  while (I < Tag.size() && IsHtmlBlank(Tag[I])) ++I;
  if (I >= Tag.size()) return true;
  if (Tag[I] == '"' || Tag[I] == '\'') {
    const size_t Close = Tag.find(Tag[I], I + 1);
    // A quoted value may contain ">" and blanks. If its quote is never closed, it takes everything
    // up to the end of the text.
    const size_t End = Close == std::string_view::npos ? Tag.size() : Close;
    Attribute.Value = Tag.substr(I + 1, End - I - 1);
    I = End + 1;
    return true;
  }
  // A "/" does not end an unquoted value: "charset=gbk/>" gives "gbk/", which matches no label,
  // while "charset=gbk />" gives "gbk".
  const size_t ValueStart = I;
  while (I < Tag.size() && !IsHtmlBlank(Tag[I]) && Tag[I] != '>') ++I;
  Attribute.Value = Tag.substr(ValueStart, I - ValueStart);
  return true;
}

// The charset that the meta tag whose attributes begin at Tag[0] declares, or empty.
std::string_view MetaTagCharset(std::string_view Tag) {
  std::string_view Charset, Content;
  bool HttpEquivContentType = false;
  TAttribute Attribute;
  for (size_t I = 0; NextAttribute(Tag, I, Attribute);) {
    // The first charset and the first content that are not empty stand, whereas the last
    // http-equiv decides.
    if (SameIgnoringAsciiCase(Attribute.Name, "charset") && Charset.empty()) Charset = Attribute.Value;
    else if (SameIgnoringAsciiCase(Attribute.Name, "content") && Content.empty()) Content = Attribute.Value;
    else if (SameIgnoringAsciiCase(Attribute.Name, "http-equiv"))
      HttpEquivContentType = SameIgnoringAsciiCase(Attribute.Value, "content-type");
  }
  // Judged only after all attributes are read, since they may come in either order:
  // content="text/html; charset=gbk" may precede http-equiv="Content-Type". A charset attribute
  // wins over content wherever it stands.
  if (!Charset.empty()) return Charset;
  if (HttpEquivContentType) return CharsetParameter(Content);
  return {};
}

}  // namespace

// An unknown or empty label gives no encoding. MarkedOrDeclared goes on to the meta tag when the
// Content-Type label is unknown, and to the detector when the meta label is.
std::optional<TCharset> CharsetOfLabel(std::string_view Label) {
  Label = TrimBlanks(Label);
  for (const TLabel& Entry : Labels)
    if (SameIgnoringAsciiCase(Label, Entry.Label)) return Entry.Charset;
  return std::nullopt;
}

std::string_view ContentTypeCharset(std::string_view ContentType) {
  // Only the parameters after the first ";" are searched. "text/html; charset=utf-8" is cut at 9
  // and yields "utf-8"; a value without ";" yields nothing.
  const size_t Semicolon = ContentType.find(';');
  if (Semicolon == std::string_view::npos) return {};
  return CharsetParameter(ContentType.substr(Semicolon + 1));
}

std::string_view MetaCharset(std::string_view Head) {
  // A shorter Head stays whole. A tag that crosses the limit is read as far as it goes.
  Head = Head.substr(0, MetaPrescanBytes);
  size_t I = 0;
  while ((I = Head.find('<', I)) != std::string_view::npos) {
    const std::string_view Rest = Head.substr(I);
    // Comments are skipped whole, so that a meta tag inside one declares nothing.
    if (Rest.starts_with("<!--")) {
      const size_t End = Head.find("-->", I + 4);
      // A comment still open at the end of Head hides all that follows it.
      if (End == std::string_view::npos) return {};
      // In "<!--x--><meta charset=gbk>" End is 5, so the scan resumes at 8, on the "<" of the meta
      // tag.
      I = End + 3;
      continue;
    }
    // The character after "<meta" must be a blank or "/", which keeps out names such as
    // "<metadata". The size test comes first because Rest[5] is read.
    if (Rest.size() > 5 && SameIgnoringAsciiCase(Rest.substr(0, 5), "<meta") &&
        (IsHtmlBlank(Rest[5]) || Rest[5] == '/')) {
      // What is passed on runs to the end of Head, not to the tag's ">"; NextAttribute finds where
      // the tag ends.
      const std::string_view Charset = MetaTagCharset(Rest.substr(5));
      // A meta tag without a charset, such as one for the viewport, does not stop the scan.
      if (!Charset.empty()) return Charset;
    }
    // Steps past this "<", or the next find would return it again.
    ++I;
  }
  return {};
}
