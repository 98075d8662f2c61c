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

// Whether a reply reads as the service's answer to a batch: at least one line, and every line that is
// not blank a short link (an http:// or https:// address, in any letter case) or the service's word that
// an address got none ("无效网址: ..."). A web page, an error text or nothing at all is not.
//   "http://s.cn/1\r\n无效网址: x\r\n" -> true     "<html>..." -> false     "" -> false
bool IsShortLinkList(std::u16string_view Reply);

// The second line of the failure message: what failed, from how the request ended. Status is the
// status of the last reply received (0: none came), Failed whether the download failed, ServiceRoot
// the "http://host[:port]" asked.
//   no reply                 -> "无法连接 127.0.0.1:8517"
//   a reply of 400 or above  -> "服务器返回 HTTP 500"
//   a reply cut off          -> "服务器的回答不完整"
//   anything else            -> "服务器的回答不是短网址列表"
QString FailureDetail(long Status, bool Failed, std::u16string_view ServiceRoot);

// The service's reply as the text box shows it: every LF becomes a CR LF line break. A LF that already
// follows a CR keeps that one CR: a doubled CR would show as an extra empty line in this text box.
//   "a\nb\n" -> "a\r\nb\r\n"     "a\r\nb" -> "a\r\nb"     "a\rb" -> "a\rb"
QString ReplyToMemoText(std::u16string_view Reply);
