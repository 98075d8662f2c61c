// The lines that the link harvesters of a prepared text examine (the links of a, frame and area tags),
// found in one walk over the text for all three instead of one walk each: on a crawl's pages the walks
// cost more than all the rest of the harvesting. Internal to src/web.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/HarvestText.h"
#include "web/harvest/PreparedHarvest.h"

class THarvestLines {
public:
  // Finds the lines of Text (prepared, see PrepareHarvestText). The lines are views into Text, which
  // must stay as it is while they are read.
  void Find(std::u16string_view Text);

  // Hands Take the lines that one harvester examines, in text order, as ForEachMarkerLine would.
  void ForEach(TLinkTag Tag, const std::function<void(std::u16string_view)>& Take) const;

  // A harvester holds at most this many lines of one page; one with more walks the text on its own
  // when it is read, so that a page of millions of tags is not held twice.
  static constexpr size_t MaxHeldLines = size_t{1} << 14;

private:
  static constexpr size_t RuleCount = 3;  // a, frame, area

  std::array<TMarkerRule, RuleCount> Rules{};
  std::u16string_view Text;
  std::array<std::vector<std::u16string_view>, RuleCount> Held;
  std::array<bool, RuleCount> WalksAlone{};  // its lines are not held: too many
};
