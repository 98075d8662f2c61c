#include "app/BatchText.h"

#include "platform/CodePage.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

bool KeptAsIs(char16_t Unit) {
  if ((Unit >= u'A' && Unit <= u'Z') || (Unit >= u'a' && Unit <= u'z') || (Unit >= u'0' && Unit <= u'9'))
    return true;
  switch (Unit) {
    case u'!': case u'$': case u'\'': case u'(': case u')': case u'*': case u'-': case u'.': case u'@':
    case u'_':
      return true;
    default:
      return false;
  }
}

void AppendPercentByte(std::u16string& Out, unsigned char Byte) {
  Out.push_back(u'%');
  Out.push_back(static_cast<char16_t>(HexDigits[Byte >> 4]));
  Out.push_back(static_cast<char16_t>(HexDigits[Byte & 0x0F]));
}

}  // namespace

void AppendEncodedURLLine(std::u16string& Out, std::u16string_view Line) {
  size_t I = 0;
  while (I < Line.size()) {
    const char16_t Unit = Line[I];
    if (Unit < 128) {
      if (KeptAsIs(Unit))
        Out.push_back(Unit);
      else if (Unit == u' ')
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

std::u16string EncodeURLLine(std::u16string_view Line) {
  std::u16string Out;
  Out.reserve(Line.size());
  AppendEncodedURLLine(Out, Line);
  return Out;
}

std::u16string BuildBatchBody(const std::vector<std::u16string>& Lines) {
  static constexpr std::u16string_view Prefix = u"multiurl=", Separator = u"%0A", Suffix = u"&access_type=web";
  size_t Estimate = Prefix.size() + Suffix.size();
  for (const std::u16string& Line : Lines) Estimate += Line.size() + Separator.size();
  std::u16string Body;
  Body.reserve(Estimate + Estimate / 8);
  Body.append(Prefix);
  bool Taken = false;
  for (const std::u16string& Line : Lines) {
    if (Line.empty()) continue;
    if (Taken) Body.append(Separator);
    AppendEncodedURLLine(Body, Line);
    Taken = true;
  }
  if (!Taken) return {};
  Body.append(Suffix);
  return Body;
}

std::u16string ReplyToMemoText(std::u16string_view Reply) {
  std::u16string Out;
  Out.reserve(Reply.size() + Reply.size() / 16);
  for (size_t I = 0; I < Reply.size(); ++I) {
    if (Reply[I] == u'\n' && (I == 0 || Reply[I - 1] != u'\r')) Out.push_back(u'\r');
    Out.push_back(Reply[I]);
  }
  return Out;
}
