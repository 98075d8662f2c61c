#include "common/BatchBody.h"

#include <array>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "scan/ByteText.h"

namespace {

// How each ASCII unit is written: kept, a plus sign (the blank), or percent-encoded.
enum : unsigned char { Encode = 0, Keep = 1, Plus = 2 };
constexpr auto AsciiRule = [] {
  std::array<unsigned char, 128> Rule{};
  for (char16_t C = u'A'; C <= u'Z'; ++C) Rule[C] = Keep;
  for (char16_t C = u'a'; C <= u'z'; ++C) Rule[C] = Keep;
  for (char16_t C = u'0'; C <= u'9'; ++C) Rule[C] = Keep;
  for (const char16_t C : u"!$'()*-.@_") Rule[C] = C ? Keep : Encode;
  Rule[u' '] = Plus;
  return Rule;
}();

void AppendPercentByte(std::u16string& Out, unsigned char Byte) {
  Out.push_back(u'%');
  Out.push_back(static_cast<char16_t>(UpperHexDigits[Byte >> 4]));
  Out.push_back(static_cast<char16_t>(UpperHexDigits[Byte & 0x0F]));
}

constexpr std::u16string_view BodyPrefix = u"multiurl=", BodySeparator = u"%0A";
constexpr std::u16string_view BodySuffix = u"&access_type=web";

}  // namespace

void AppendBatchLine(std::u16string& Out, std::u16string_view Line) {
  size_t I = 0;
  while (I < Line.size()) {
    // A run of kept units is copied in one piece: most of an address is such runs.
    size_t Run = I;
    while (Run < Line.size() && Line[Run] < 128 && AsciiRule[Line[Run]] == Keep) ++Run;
    Out.append(Line.data() + I, Run - I);
    if ((I = Run) == Line.size()) break;
    const char16_t Unit = Line[I];
    if (Unit < 128) {
      if (AsciiRule[Unit] == Plus)
        Out.push_back(u'+');
      else
        AppendPercentByte(Out, static_cast<unsigned char>(Unit));
      ++I;
      continue;
    }
    // A run of non-ASCII units goes through UTF-8 in one piece, so that surrogate pairs stay whole.
    size_t End = I + 1;
    while (End < Line.size() && Line[End] >= 128) ++End;
    for (const char Byte : WideToUtf8(Line.substr(I, End - I)))
      AppendPercentByte(Out, static_cast<unsigned char>(Byte));
    I = End;
  }
}

size_t BatchLineSize(std::u16string_view Line) {
  size_t Size = 0;
  for (size_t I = 0; I < Line.size(); ++I) {
    const char16_t Unit = Line[I];
    if (Unit < 128) {
      Size += AsciiRule[Unit] == Encode ? 3 : 1;
    } else if (Unit < 0x800) {
      Size += 2 * 3;
    } else if (Unit >= 0xD800 && Unit < 0xDC00 && I + 1 < Line.size() && Line[I + 1] >= 0xDC00 &&
               Line[I + 1] < 0xE000) {
      Size += 4 * 3;  // a surrogate pair: one code point of four bytes
      ++I;
    } else {
      Size += 3 * 3;  // the rest of the plane, a lone surrogate too (as U+FFFD)
    }
  }
  return Size;
}

void TBatchBodyBuilder::Reserve(std::u16string_view Line) {
  const std::u16string_view Trimmed = TrimView(Line);
  if (Trimmed.empty()) return;
  ++Lines;
  EncodedSize += BatchLineSize(Trimmed);
}

void TBatchBodyBuilder::Add(std::u16string_view Line) {
  const std::u16string_view Trimmed = TrimView(Line);
  if (Trimmed.empty()) return;
  if (!Taken) {
    Body.reserve(BodyPrefix.size() + EncodedSize + Lines * BodySeparator.size() + BodySuffix.size());
    Body.append(BodyPrefix);
  } else {
    Body.append(BodySeparator);
  }
  AppendBatchLine(Body, Trimmed);
  Taken = true;
}

std::u16string TBatchBodyBuilder::Finish() {
  if (!Taken) return {};
  Body.append(BodySuffix);
  Taken = false;
  Lines = EncodedSize = 0;
  return std::move(Body);
}

std::u16string BuildBatchBodyFromText(std::u16string_view Text) {
  return BuildBatchBody([Text](const auto& Take) {
    size_t Start = 0;
    while (Start <= Text.size()) {
      const size_t Break = Text.find_first_of(u"\r\n", Start);
      if (Break == std::u16string_view::npos) {
        Take(Text.substr(Start));
        return;
      }
      Take(Text.substr(Start, Break - Start));
      Start = Break + (Text[Break] == u'\r' && Break + 1 < Text.size() && Text[Break + 1] == u'\n' ? 2 : 1);
    }
  });
}
