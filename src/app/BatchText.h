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

// The body of a bulk request from the lines of a text box, built by the batch body builder that every
// program sending a batch shares (common/BatchBody.h): "multiurl=", each line trimmed and encoded, the
// non-empty ones joined by "%0A", then "&access_type=web". Empty when no line is left.
//   lines "a b", " ", "c\t" -> "multiurl=a+b%0Ac&access_type=web"
std::u16string BuildBatchBody(const QTextDocument& Lines);

// The service's reply as the text box shows it: every LF becomes a CR LF line break. A LF that already
// follows a CR keeps that one CR: a doubled CR would show as an extra empty line in this text box.
//   "a\nb\n" -> "a\r\nb\r\n"     "a\r\nb" -> "a\r\nb"     "a\rb" -> "a\rb"
QString ReplyToMemoText(std::u16string_view Reply);
