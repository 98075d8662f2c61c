#include "web/TextLines.h"

#include "web/CharFinder.h"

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

namespace {

const TCharFinder LineEnds{u'\r', u'\n', u'\0'};

}  // namespace

// The same cut as SplitLines, written straight into the result: one pass, no list of lines.
std::u16string JoinLinesCRLF(std::u16string_view Text) {
  const char16_t* const Data = Text.data();
  const size_t N = Text.size();
  std::u16string Joined;
  Joined.reserve(N + N / 16 + 2);
  size_t Start = 0;
  while (Start < N) {
    const size_t End = LineEnds.Find(Data, Start, N);
    if (End < N && Data[End] == u'\0') {  // the end of the text; a line is cut off only if it began
      if (End > Start) Joined.append(Data + Start, End - Start).append(u"\r\n");
      break;
    }
    Joined.append(Data + Start, End - Start).append(u"\r\n");
    Start = End + 1;
    if (End < N && Data[End] == u'\r' && Start < N && Data[Start] == u'\n') ++Start;  // CR LF is one break
  }
  return Joined;
}
