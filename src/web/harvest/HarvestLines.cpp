#include "web/harvest/HarvestLines.h"

namespace {

size_t RuleIndex(TLinkTag Tag) {
  switch (Tag) {
    case TLinkTag::A: return 0;
    case TLinkTag::Frame: return 1;
    case TLinkTag::Area: break;
  }
  return 2;
}

}  // namespace

void THarvestLines::Find(std::u16string_view AText) {
  Rules = {LinkMarkerRule(TLinkTag::A), LinkMarkerRule(TLinkTag::Frame), LinkMarkerRule(TLinkTag::Area)};
  Text = AText;
  for (size_t R = 0; R < RuleCount; ++R) {
    Held[R].clear();
    WalksAlone[R] = false;
  }
  ForEachMarkerLineOfEach(Text, Rules, [this](size_t R, std::u16string_view Line) {
    if (WalksAlone[R]) return;
    if (Held[R].size() < MaxHeldLines) {
      Held[R].push_back(Line);
    } else {
      WalksAlone[R] = true;
      Held[R].clear();
    }
  });
}

void THarvestLines::ForEach(TLinkTag Tag, const std::function<void(std::u16string_view)>& Take) const {
  const size_t R = RuleIndex(Tag);
  if (WalksAlone[R]) {
    ForEachMarkerLine(Text, Rules[R].Keywords, Rules[R].Marker, Take);
    return;
  }
  for (std::u16string_view Line : Held[R]) Take(Line);
}
