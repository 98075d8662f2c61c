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

std::u16string JoinLinesCRLF(std::u16string_view Text) {
  std::u16string Joined;
  Joined.reserve(Text.size() + Text.size() / 16 + 2);
  for (const std::u16string& Line : SplitLines(Text)) {
    Joined += Line;
    Joined += u"\r\n";
  }
  return Joined;
}
