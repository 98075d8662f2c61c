// The text work of batch shortening, kept apart from the window so that it can be tested alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// URL-encodes one address for the "multiurl" form field, code unit by code unit:
//  - A-Z, a-z, 0-9 and ! $ ' ( ) * - . @ _ stay as they are;
//  - a blank becomes "+";
//  - every other unit below 128 becomes "%" and two upper-case hex digits ("%" itself is "%25");
//  - everything from 128 up becomes the percent-encoded bytes of its UTF-8 form, a surrogate pair the
//    4-byte form of its code point (a lone surrogate counts as U+FFFD).
//   u"a:b/c?d=e&f#g" -> "a%3Ab%2Fc%3Fd%3De%26f%23g"    u"网址" -> "%E7%BD%91%E5%9D%80"    u"a b" -> "a+b"
void AppendEncodedURLLine(std::u16string& Out, std::u16string_view Line);
std::u16string EncodeURLLine(std::u16string_view Line);
// The number of units EncodeURLLine(Line) gives, counted without encoding.
size_t EncodedURLLineSize(std::u16string_view Line);

// The body of a bulk request: "multiurl=", the non-empty lines encoded and joined by "%0A", then
// "&access_type=web". Lines are taken as given (the caller trims them). Built a line at a time, for
// callers that read the lines from somewhere else than memory; Reserve first with the lines' sizes
// and the body is written into one buffer that never moves (it runs to tens of megabytes).
class TBatchBody {
public:
  // Room for Count more lines whose EncodedURLLineSize add up to EncodedSize.
  void Reserve(size_t Count, size_t EncodedSize);
  // An empty line is not taken.
  void Add(std::u16string_view Line);
  // The body; empty when no line was taken.
  std::u16string Finish();

private:
  std::u16string Body;
  bool Taken = false;
};

// The body from lines held in memory.
//   {"a b", "", "c"} -> "multiurl=a+b%0Ac&access_type=web"
std::u16string BuildBatchBody(const std::vector<std::u16string_view>& Lines);

// The service's reply as the text box shows it: every LF becomes a CR LF line break. A LF that already
// follows a CR keeps that one CR: a doubled CR would show as an extra empty line in this text box.
//   "a\nb\n" -> "a\r\nb\r\n"     "a\r\nb" -> "a\r\nb"     "a\rb" -> "a\rb"
std::u16string ReplyToMemoText(std::u16string_view Reply);
// The same written into a buffer of the caller's: MemoTextSize units long, filled by WriteMemoText.
size_t MemoTextSize(std::u16string_view Reply);
void WriteMemoText(std::u16string_view Reply, char16_t* Out);
