#include "app/BatchText.h"

#include <QTextBlock>
#include <QTextDocument>
#include <array>
#include <utility>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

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
  Out.push_back(static_cast<char16_t>(HexDigits[Byte >> 4]));
  Out.push_back(static_cast<char16_t>(HexDigits[Byte & 0x0F]));
}

}  // namespace

void AppendEncodedURLLine(std::u16string& Out, std::u16string_view Line) {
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

size_t EncodedURLLineSize(std::u16string_view Line) {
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

namespace {
constexpr std::u16string_view BodyPrefix = u"multiurl=", BodySeparator = u"%0A";
constexpr std::u16string_view BodySuffix = u"&access_type=web";

// A LF that needs a CR put before it.
bool BareLineFeed(std::u16string_view Reply, size_t I) {
  return Reply[I] == u'\n' && (I == 0 || Reply[I - 1] != u'\r');
}
}  // namespace

namespace {
// Calls Take with every line of the document that is not empty once trimmed, trimmed, top to bottom.
template <typename TTake>
void ForEachTakenLine(const QTextDocument& Lines, TTake Take) {
  for (QTextBlock Block = Lines.firstBlock(); Block.isValid(); Block = Block.next()) {
    const QString Line = Block.text();
    if (const std::u16string_view Trimmed = TrimView(Utf16View(Line)); !Trimmed.empty()) Take(Trimmed);
  }
}
}  // namespace

std::u16string BuildBatchBody(const QTextDocument& Lines) {
  // First the size, then the encoding into a buffer that never moves.
  size_t Count = 0, EncodedSize = 0;
  ForEachTakenLine(Lines, [&](std::u16string_view Line) {
    ++Count;
    EncodedSize += EncodedURLLineSize(Line);
  });
  if (Count == 0) return {};
  std::u16string Body;
  Body.reserve(BodyPrefix.size() + EncodedSize + (Count - 1) * BodySeparator.size() + BodySuffix.size());
  Body.append(BodyPrefix);
  ForEachTakenLine(Lines, [&Body, First = true](std::u16string_view Line) mutable {
    if (!std::exchange(First, false)) Body.append(BodySeparator);
    AppendEncodedURLLine(Body, Line);
  });
  Body.append(BodySuffix);
  return Body;
}

QString ReplyToMemoText(std::u16string_view Reply) {
  qsizetype Size = static_cast<qsizetype>(Reply.size());
  for (size_t I = 0; I < Reply.size(); ++I) Size += BareLineFeed(Reply, I);
  // Written straight into the string that the text box takes, with no copy on the way.
  QString Text(Size, Qt::Uninitialized);
  auto* Out = reinterpret_cast<char16_t*>(Text.data());
  for (size_t I = 0; I < Reply.size(); ++I) {
    if (BareLineFeed(Reply, I)) *Out++ = u'\r';
    *Out++ = Reply[I];
  }
  return Text;
}
