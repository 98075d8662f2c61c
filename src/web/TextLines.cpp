#include "web/TextLines.h"

std::vector<std::u16string> SplitLines(std::u16string_view Text) {
  const size_t Nul = Text.find(u'\0');
  if (Nul != std::u16string_view::npos) Text = Text.substr(0, Nul);
  std::vector<std::u16string> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Start;
    while (End < Text.size() && Text[End] != u'\r' && Text[End] != u'\n') ++End;
    Lines.emplace_back(Text.substr(Start, End - Start));
    if (End < Text.size()) {
      const bool CarriageReturn = Text[End] == u'\r';
      ++End;
      if (CarriageReturn && End < Text.size() && Text[End] == u'\n') ++End;  // CR LF is one break
    }
    Start = End;
  }
  return Lines;
}

// The same cut as SplitLines, written straight into the result: one pass, no list of lines.
std::u16string JoinLinesCRLF(std::u16string_view Text) {
  const size_t Nul = Text.find(u'\0');
  if (Nul != std::u16string_view::npos) Text = Text.substr(0, Nul);
  std::u16string Joined;
  Joined.reserve(Text.size() + Text.size() / 16 + 2);
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Start;
    while (End < Text.size() && Text[End] != u'\r' && Text[End] != u'\n') ++End;
    Joined.append(Text.substr(Start, End - Start));
    Joined.append(u"\r\n");
    if (End < Text.size()) {
      const bool CarriageReturn = Text[End] == u'\r';
      ++End;
      if (CarriageReturn && End < Text.size() && Text[End] == u'\n') ++End;  // CR LF is one break
    }
    Start = End;
  }
  return Joined;
}
