#include "web/harvest/HarvestLines.h"

#include <algorithm>

namespace {

constexpr size_t QQRule = 3;

size_t RuleIndex(TLinkTag Tag) {
  switch (Tag) {
    case TLinkTag::A: return 0;
    case TLinkTag::Frame: return 1;
    case TLinkTag::Area: break;
  }
  return 2;
}

size_t RuleIndex(TContactKind Kind) {
  switch (Kind) {
    case TContactKind::QQ: return QQRule;
    case TContactKind::MSN: return 4;
    case TContactKind::Skype: break;
  }
  return 5;
}

}  // namespace

void THarvestLines::Find(std::u16string_view Text, std::u16string_view ContactText) {
  Rules = {LinkMarkerRule(TLinkTag::A),         LinkMarkerRule(TLinkTag::Frame),
           LinkMarkerRule(TLinkTag::Area),      ContactMarkerRule(TContactKind::QQ),
           ContactMarkerRule(TContactKind::MSN), ContactMarkerRule(TContactKind::Skype)};
  for (size_t R = 0; R < RuleCount; ++R) {
    Texts[R] = R < LinkRules ? Text : ContactText;
    Held[R].clear();
    WalksAlone[R] = false;
  }
  const auto Hold = [this](size_t R, std::u16string_view Line) {
    if (WalksAlone[R]) return;
    if (Held[R].size() < MaxHeldLines) {
      Held[R].push_back(Line);
    } else {
      WalksAlone[R] = true;
      Held[R].clear();
    }
  };
  ForEachMarkerLineOfEach(Text, std::span(Rules).first(LinkRules), Hold);
  // The QQ harvester reads the text with its spellings ("Q Q") joined. Whether one stands is learnt in
  // the same walk, from one more rule whose keywords are the spellings: its marker, a NUL, begins no
  // line (a NUL ends the text), so a line of it comes only from a spelling, and its lines are no more
  // than that sign.
  static constexpr char16_t Nul[] = {u'\0'};
  constexpr size_t ContactRules = RuleCount - LinkRules;
  std::array<TMarkerRule, ContactRules + 1> Walked;
  std::copy(Rules.begin() + LinkRules, Rules.end(), Walked.begin());
  constexpr size_t SpellingRule = ContactRules;
  Walked[SpellingRule] = {ContactSpellings(TContactKind::QQ), std::u16string_view(Nul, 1)};
  bool SpellingStands = false;
  ForEachMarkerLineOfEach(ContactText, Walked, [&](size_t R, std::u16string_view Line) {
    if (R == SpellingRule)
      SpellingStands = true;
    else
      Hold(LinkRules + R, Line);
  });
  if (SpellingStands && JoinContactSpellings(TContactKind::QQ, ContactText, JoinedQQ)) {
    Texts[QQRule] = JoinedQQ;
    WalksAlone[QQRule] = true;
    Held[QQRule].clear();
  }
}

void THarvestLines::ForEach(TLinkTag Tag, const std::function<void(std::u16string_view)>& Take) const {
  ForEachOf(RuleIndex(Tag), Take);
}

void THarvestLines::ForEach(TContactKind Kind, const std::function<void(std::u16string_view)>& Take) const {
  ForEachOf(RuleIndex(Kind), Take);
}

void THarvestLines::ForEachOf(size_t Rule, const std::function<void(std::u16string_view)>& Take) const {
  if (WalksAlone[Rule]) {
    ForEachMarkerLine(Texts[Rule], Rules[Rule].Keywords, Rules[Rule].Marker, Take);
    return;
  }
  for (std::u16string_view Line : Held[Rule]) Take(Line);
}
