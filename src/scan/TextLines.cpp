/*
 * Cuts text into lines, or rewrites its breaks as CR LF, by running a TLineWalker over it, and
 * supplies the stop sets that such walkers search for.
 */
#include "scan/TextLines.h"

const TCharFinder& LineBreakStops() {
  // Static because a walker keeps only a reference to its stops.
  static const TCharFinder Stops{u'\r', u'\n', u'\0'};
  return Stops;
}

TCharFinder LineBreakStopsWith(char16_t Separator) {
  TCharFinder Stops = LineBreakStops();
  Stops.AddTarget(Separator);
  return Stops;
}

std::vector<std::u16string> SplitLines(std::u16string_view Text) {
  std::vector<std::u16string> Lines;
  TLineWalker Walker(Text);
  for (std::u16string_view Line; Walker.NextLine(Line);) Lines.emplace_back(Line);
  return Lines;
}

std::u16string JoinLinesCRLF(std::u16string_view Text) {
  std::u16string Joined;
  // Room for one extra character in 16 plus a last CR LF: 160 characters reserve 172. Text with
  // shorter lines just makes the string grow.
  Joined.reserve(Text.size() + Text.size() / 16 + 2);
  TLineWalker Walker(Text);
  for (std::u16string_view Line; Walker.NextLine(Line);) Joined.append(Line).append(u"\r\n");
  return Joined;
}
