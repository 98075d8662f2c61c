// Reading an attribute value from the text of one tag, and stripping the tags from a piece of markup.
// Neither parses markup: both are the plain searches below.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "scan/AsciiCase.h"
#include "scan/SplitAndJoin.h"
#include "web/links/Markup.h"
#include "web/links/TagValue.h"
#include "scan/TextSearch.h"

namespace {

// The value inside the first pair of Quote characters of Rest: the text after the first Quote,
// trimmed, cut before the next Quote when there is one, trimmed again.
std::u16string_view QuotedValue(std::u16string_view Rest, char16_t Quote) {
  std::u16string_view Inner = TrimView(Rest.substr(Rest.find(Quote) + 1));
  Inner = Inner.substr(0, Inner.find(Quote));
  return TrimView(Inner);
}

// How the system's ANSI code page sees each UTF-16 code unit taken alone: as "<", as ">" or as
// something else. Besides "<" and ">" themselves, a character that the code page maps onto one of
// them (a best-fit look-alike) counts as that character. Built once per process from a single
// conversion of every non-ASCII code unit; ASCII maps onto itself and needs no table.
enum class TAngle : uint8_t { None, Open, Close };

class TAngleTable {
public:
  TAngleTable() : Table(0x10000, TAngle::None) {
    Table[u'<'] = TAngle::Open;
    Table[u'>'] = TAngle::Close;
    // Every non-ASCII unit, each followed by LF: LF maps onto the byte 0x0A, which no double-byte
    // character of the code page contains, so the converted text splits back into one piece per unit.
    std::u16string Probe;
    Probe.reserve(2 * 0x10000);
    for (uint32_t Unit = 0x80; Unit <= 0xFFFF; ++Unit) {
      Probe += static_cast<char16_t>(Unit);
      Probe += u'\n';
    }
    const std::string Bytes = WideToAnsiBytes(Probe);
    std::vector<std::string_view> Pieces;
    Pieces.reserve(0x10000);
    size_t Start = 0;
    for (size_t End; (End = Bytes.find('\n', Start)) != std::string::npos; Start = End + 1)
      Pieces.push_back(std::string_view(Bytes).substr(Start, End - Start));
    if (Pieces.size() == 0x10000 - 0x80 && Start == Bytes.size()) {
      for (size_t I = 0; I < Pieces.size(); ++I) Classify(static_cast<char16_t>(0x80 + I), Pieces[I]);
    } else {
      // Some unit did not come out as one piece: convert each unit on its own instead.
      for (uint32_t Unit = 0x80; Unit <= 0xFFFF; ++Unit) {
        const char16_t C = static_cast<char16_t>(Unit);
        Classify(C, WideToAnsiBytes(std::u16string_view(&C, 1)));
      }
    }
  }

  TAngle operator[](char16_t C) const { return Table[C]; }

private:
  void Classify(char16_t C, std::string_view Ansi) {
    if (Ansi == "<") Table[C] = TAngle::Open;
    if (Ansi == ">") Table[C] = TAngle::Close;
  }

  std::vector<TAngle> Table;
};

const TAngleTable& AngleTable() {
  static const TAngleTable Table;
  return Table;
}

}  // namespace

// Every answer is a piece of the tag text, so it is given as a view into it.
std::u16string_view TagItemValueView(std::u16string_view AHTMLTagText, std::u16string_view ItemName) {
  std::u16string Key(1, u' ');  // appended, not " " + text: GCC 12 warns wrongly about the latter
  Key += LowerCase(ItemName);
  const size_t At = FindLowerCased(AHTMLTagText, Key);
  if (At == npos) return AHTMLTagText;
  return ValueAfterItemName(AHTMLTagText.substr(At + Key.size()));
}

std::optional<std::u16string_view> MarkedTagItemValue(std::u16string_view Marker, std::u16string_view Body,
                                                      std::u16string_view Key) {
  // The name counts where HTML whitespace stands before it: the blank of Key, a tab, a line break or a
  // form feed.
  const auto IsHtmlWhitespace = [](char16_t C) {
    return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r' || C == u'\f';
  };
  const std::u16string_view Name = Key.substr(1);
  // A name that begins inside the marker: its start there, the rest at the start of Body.
  for (size_t At = 0; At < Marker.size(); ++At) {
    if (!IsHtmlWhitespace(Marker[At])) continue;
    const std::u16string_view InMarker = Marker.substr(At + 1);
    if (InMarker.size() < Name.size() && EqualsLowerCased(InMarker, Name.substr(0, InMarker.size())) &&
        StartsWithLowerCased(Body, Name.substr(InMarker.size())))
      return ValueAfterItemName(Body.substr(Name.size() - InMarker.size()));
  }
  for (size_t From = 0; From < Body.size();) {
    const size_t Found = FindLowerCased(Body.substr(From), Name);
    if (Found == npos) break;
    const size_t At = From + Found;
    if (At > 0 && IsHtmlWhitespace(Body[At - 1])) return ValueAfterItemName(Body.substr(At + Name.size()));
    From = At + 1;
  }
  return std::nullopt;
}

std::u16string_view ValueAfterItemName(std::u16string_view Rest) {
  const size_t Equals = Rest.find(u'=');
  if (Equals == npos) return Rest;
  const std::u16string_view Value = TrimView(Rest.substr(Equals + 1));
  if (Value.find(u'"') != npos) return QuotedValue(Value, u'"');
  if (Value.find(u'\'') != npos) return QuotedValue(Value, u'\'');
  const size_t Blank = Value.find(u' ');
  if (Blank != npos) return TrimView(Value.substr(0, Blank));
  return {};
}

std::u16string WithoutHtmlTags(const std::u16string& CurHtmlCode, const std::u16string& EndSpliterChar) {
  std::u16string Code;
  if (EndSpliterChar.empty()) {
    Code = CurHtmlCode;
  } else {
    Code = SplitAndJoin(CurHtmlCode, u"</", EndSpliterChar + u"</");
    Code = SplitAndJoin(Code, u"<br", EndSpliterChar + u"<br");
  }
  const size_t FirstOpen = Code.find(u'<');
  if (FirstOpen == npos) return Code;

  // Tags are removed in place: the write position never passes the read position. When a tag is still
  // open at the end nothing was written since its "<", so the text from there on is still intact.
  const TAngleTable& Angles = AngleTable();
  size_t Written = FirstOpen;
  size_t Depth = 0;
  size_t LastOpen = FirstOpen;
  for (size_t I = FirstOpen; I < Code.size(); ++I) {
    const char16_t C = Code[I];
    switch (Angles[C]) {
      case TAngle::Open:
        ++Depth;
        LastOpen = I;
        break;
      case TAngle::Close:
        if (Depth > 0) --Depth;
        break;
      case TAngle::None:
        if (Depth == 0) Code[Written++] = C;
        break;
    }
  }
  if (Depth > 0)
    Code.erase(Written, LastOpen - Written);
  else
    Code.resize(Written);
  return Code;
}
