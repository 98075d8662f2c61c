// The body of a bulk request to the short-link service, from the lines of a batch of addresses. Pure
// and free of any window toolkit, so that every program that sends a batch (the window, webtk) sends
// the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bulk-creation endpoint and its referer, both under the service root.
inline constexpr std::u16string_view BatchRequestPath = u"/index.php?m=api&a=addall";
inline constexpr std::u16string_view BatchRefererPath = u"/index.php";

// URL-encodes one address for the "multiurl" form field and appends it to Out, code unit by code unit:
//  - A-Z, a-z, 0-9 and ! $ ' ( ) * - . @ _ stay as they are;
//  - a blank becomes "+";
//  - every other unit below 128 becomes "%" and two upper-case hex digits ("%" itself is "%25");
//  - everything from 128 up becomes the percent-encoded bytes of its UTF-8 form, a surrogate pair the
//    4-byte form of its code point (a lone surrogate counts as U+FFFD).
//   u"a:b/c?d=e&f#g" -> "a%3Ab%2Fc%3Fd%3De%26f%23g"    u"网址" -> "%E7%BD%91%E5%9D%80"    u"a b" -> "a+b"
void AppendBatchLine(std::u16string& Out, std::u16string_view Line);
// The number of units AppendBatchLine appends for Line, counted without encoding.
size_t BatchLineSize(std::u16string_view Line);

// Builds a body a line at a time: "multiurl=", each line trimmed (characters up to the blank go at
// both ends) and encoded, the non-empty ones joined by "%0A", then "&access_type=web". Reserve first
// with the sizes of the lines and the body is written into one buffer that never moves (a big batch
// runs to tens of megabytes).
class TBatchBodyBuilder {
public:
  // Room for the line, when it is not blank; call for every line before the first Add.
  void Reserve(std::u16string_view Line);
  // A blank line is not taken.
  void Add(std::u16string_view Line);
  // The body; empty when no line was taken.
  std::u16string Finish();

private:
  std::u16string Body;
  size_t Lines = 0, EncodedSize = 0;
  bool Taken = false;
};

// The body from the lines of ForEachLine, a callable that calls its argument with every line in turn
// (as a std::u16string_view) and may be called twice: once to size the body, once to fill it.
//   lines "a b", " ", "c\t" -> "multiurl=a+b%0Ac&access_type=web"
template <typename TForEachLine>
std::u16string BuildBatchBody(const TForEachLine& ForEachLine) {
  TBatchBodyBuilder Builder;
  ForEachLine([&Builder](std::u16string_view Line) { Builder.Reserve(Line); });
  ForEachLine([&Builder](std::u16string_view Line) { Builder.Add(Line); });
  return Builder.Finish();
}

// The body from a whole text, its lines ending at CR LF, a lone CR or a lone LF.
std::u16string BuildBatchBodyFromText(std::u16string_view Text);
