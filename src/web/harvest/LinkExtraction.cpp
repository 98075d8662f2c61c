// Link extraction: the links of a page's a, frame, iframe and area tags, resolved against the page's
// own address. One routine serves all three tag kinds; a table row says what differs.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/HarvestText.h"
#include "web/links/CharacterReferences.h"
#include "web/links/TagValue.h"
#include "web/links/LinkResolver.h"
#include "web/harvest/HarvestLines.h"
#include "web/harvest/PageHarvest.h"
#include "web/harvest/PreparedHarvest.h"

namespace {

struct TLinkRule {
  // The tag openers that start a link tag. Only these exact spellings count: a tag name followed by
  // a tab, or written in another letter case, is not found.
  std::span<const std::u16string_view> Keywords;
  std::u16string_view Marker;     // what a found tag's line begins with
  std::u16string_view Attribute;  // the attribute that holds the link
  // When set, a tag whose text (cut after its first ">") lacks the attribute (a blank and its name, in
  // any letter case, as GetHTMLTagItemValue seeks it) adds nothing: an <a> without href is a named
  // anchor, no link. Otherwise such a tag's whole text goes to the resolver, as GetHTMLTagItemValue
  // answers it.
  bool NeedsAttribute;
};

constexpr std::u16string_view AKeywords[] = {u"<a ", u"<A "};
constexpr std::u16string_view FrameKeywords[] = {u"<frame ", u"<iframe "};
constexpr std::u16string_view AreaKeywords[] = {u"<area "};

constexpr TLinkRule ALinkRule{AKeywords, u"<A_ ", u"href", true};
constexpr TLinkRule FrameLinkRule{FrameKeywords, u"<FRAME_ ", u"src", false};
constexpr TLinkRule AreaLinkRule{AreaKeywords, u"<AREA_ ", u"href", false};

// Hands Append one entry per found tag that has a link (see TLinkRule), in document order, with no
// duplicate test: the attribute's value with its character references decoded, resolved with the page
// check (empty when CorrectAHREF rejects it). KeepOtherSchemes: see TLinkResolver::Resolve. ForEachLine
// hands its argument the rule's marker lines (ForEachMarkerLine) of the text.
template <class TForEachLine, class TAppend>
void ExtractTagLinks(const TLinkRule& Rule, const std::u16string& CurURL, bool KeepOtherSchemes,
                     TForEachLine&& ForEachLine, TAppend&& Append) {
  TLinkResolver Resolver(CurURL);
  std::u16string Tag, Decoded;
  std::u16string Key(1, u' ');  // appended, not " " + text: GCC 12 warns wrongly about the latter
  Key += Rule.Attribute;
  ForEachLine([&](std::u16string_view Body) {
    const size_t Close = Body.find(u'>');
    if (Close != std::u16string_view::npos) Body = Body.substr(0, Close + 1);
    // The tag's text is its marker and Body; it is joined only when its whole text is the answer.
    std::optional<std::u16string_view> Found = MarkedTagItemValue(Rule.Marker, Body, Key);
    if (!Found) {
      if (Rule.NeedsAttribute) return;
      Tag.assign(Rule.Marker).append(Body);
      Found = Tag;
    }
    Append(Resolver.Resolve(DecodeCharacterReferences(*Found, Decoded), true, KeepOtherSchemes));
  });
}

// The public extractors add to the caller's list.
void ExtractTagLinksInto(const TLinkRule& Rule, const std::u16string& CurURL, const std::u16string& WebCodeText,
                         std::u16string& Scratch, TStrings* ALinkList) {
  if (ALinkList == nullptr) return;
  const TPreparedText Prepared(WebCodeText, Scratch);
  if (Prepared.Text.empty()) return;
  ExtractTagLinks(
      Rule, CurURL, false,
      [&](const std::function<void(std::u16string_view)>& Take) {
        ForEachMarkerLine(Prepared.Text, Rule.Keywords, Rule.Marker, Take);
      },
      [ALinkList](const std::u16string& Link) { ALinkList->Add(Link); });
}

const TLinkRule& RuleOf(TLinkTag Tag) {
  switch (Tag) {
    case TLinkTag::A: return ALinkRule;
    case TLinkTag::Frame: return FrameLinkRule;
    case TLinkTag::Area: break;
  }
  return AreaLinkRule;
}

}  // namespace

TMarkerRule LinkMarkerRule(TLinkTag Tag) { return {RuleOf(Tag).Keywords, RuleOf(Tag).Marker}; }

size_t ExtractPreparedLinks(TLinkTag Tag, const std::u16string& CurURL, const THarvestLines& Lines,
                            std::vector<std::u16string>& Links, size_t MaxLinks) {
  size_t Dropped = 0;
  const auto ForEachLine = [&](const std::function<void(std::u16string_view)>& Take) { Lines.ForEach(Tag, Take); };
  ExtractTagLinks(RuleOf(Tag), CurURL, true, ForEachLine, [&](std::u16string&& Link) {
    if (Links.size() < MaxLinks)
      Links.push_back(std::move(Link));
    else
      ++Dropped;
  });
  return Dropped;
}

void ExtractLinks(TLinkTag Tag, const std::u16string& CurURL, const std::u16string& WebCodeText, std::u16string& Scratch,
                  TStrings* ALinkList) {
  ExtractTagLinksInto(RuleOf(Tag), CurURL, WebCodeText, Scratch, ALinkList);
}
