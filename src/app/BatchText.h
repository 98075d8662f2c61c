// The text work of batch shortening: the bulk request's body from the lines of the text box, and the
// service's reply as the text box shows it. The window runs exactly these; tests call them directly.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QTextDocument;

// A QString's UTF-16 units as a view, without a copy; valid while Text lives unchanged.
inline std::u16string_view Utf16View(const QString& Text) {
  return {reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size())};
}

// URL-encodes one address for the "multiurl" form field and appends it to Out, code unit by code unit:
//  - A-Z, a-z, 0-9 and ! $ ' ( ) * - . @ _ stay as they are;
//  - a blank becomes "+";
//  - every other unit below 128 becomes "%" and two upper-case hex digits ("%" itself is "%25");
//  - everything from 128 up becomes the percent-encoded bytes of its UTF-8 form, a surrogate pair the
//    4-byte form of its code point (a lone surrogate counts as U+FFFD).
//   u"a:b/c?d=e&f#g" -> "a%3Ab%2Fc%3Fd%3De%26f%23g"    u"网址" -> "%E7%BD%91%E5%9D%80"    u"a b" -> "a+b"
void AppendEncodedURLLine(std::u16string& Out, std::u16string_view Line);
// The number of units AppendEncodedURLLine appends for Line, counted without encoding.
size_t EncodedURLLineSize(std::u16string_view Line);

// The body of a bulk request from the lines of a text box: "multiurl=", each line trimmed (characters
// up to the blank go at both ends) and encoded, the non-empty ones joined by "%0A", then
// "&access_type=web". Empty when no line is left. The body, tens of megabytes for a big batch, is
// written into one buffer reserved at its final size.
//   lines "a b", " ", "c\t" -> "multiurl=a+b%0Ac&access_type=web"
std::u16string BuildBatchBody(const QTextDocument& Lines);

// The service's reply as the text box shows it: every LF becomes a CR LF line break. A LF that already
// follows a CR keeps that one CR: a doubled CR would show as an extra empty line in this text box.
//   "a\nb\n" -> "a\r\nb\r\n"     "a\r\nb" -> "a\r\nb"     "a\rb" -> "a\rb"
QString ReplyToMemoText(std::u16string_view Reply);
