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
#include "scan/Trim.h"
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
// duplicate test: what Resolve makes of the attribute's value with its character references decoded
// (for the page's links, the value resolved with the page check, empty when CorrectAHREF rejects it).
// ForEachLine hands its argument the rule's marker lines (ForEachMarkerLine) of the text.
template <class TResolve, class TForEachLine, class TAppend>
void ExtractTagLinks(const TLinkRule& Rule, TResolve&& Resolve, TForEachLine&& ForEachLine, TAppend&& Append) {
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
    Append(Resolve(DecodeCharacterReferences(*Found, Decoded)));
  });
}

// A page's link resolved against CurURL with the page check; KeepOtherSchemes: see
// TLinkResolver::Resolve.
struct TPageLinks {
  TPageLinks(const std::u16string& CurURL, bool AKeepOtherSchemes) : Resolver(CurURL), KeepOtherSchemes(AKeepOtherSchemes) {}
  std::u16string operator()(std::u16string_view Link) { return Resolver.Resolve(Link, true, KeepOtherSchemes); }
  TLinkResolver Resolver;
  const bool KeepOtherSchemes;
};

// A link of a page that has no address: an absolute one as the page check gives it, a relative one as
// written (trimmed) when the page check passes it, never made into an address that the page does not
// give. The check runs on the link put under a stand-in address.
struct TWrittenLinks {
  std::u16string operator()(std::u16string_view Link) {
    std::u16string Checked = Resolver.Resolve(Link, true, false);
    const std::u16string_view Trimmed = TrimView(Link);
    if (Checked.empty() || Trimmed.starts_with(u"//") || Trimmed.find(u"://") != std::u16string_view::npos)
      return Checked;
    return std::u16string(Trimmed);
  }
  // The resolver keeps a reference to its page address, which must outlive it.
  const std::u16string StandIn = u"http://page.invalid/";
  TLinkResolver Resolver{StandIn};
};

// The public extractors add to the caller's list.
void ExtractTagLinksInto(const TLinkRule& Rule, const std::u16string& CurURL, const std::u16string& WebCodeText,
                         std::u16string& Scratch, TStrings* ALinkList) {
  if (ALinkList == nullptr) return;
  const TPreparedText Prepared(WebCodeText, Scratch);
  if (Prepared.Text.empty()) return;
  ExtractTagLinks(
      Rule, TPageLinks(CurURL, false),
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
  ExtractTagLinks(RuleOf(Tag), TPageLinks(CurURL, true), ForEachLine, [&](std::u16string&& Link) {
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

void ExtractWrittenLinks(TLinkTag Tag, const std::u16string& WebCodeText, std::u16string& Scratch, TStrings* ALinkList) {
  if (ALinkList == nullptr) return;
  const TPreparedText Prepared(WebCodeText, Scratch);
  if (Prepared.Text.empty()) return;
  const TLinkRule& Rule = RuleOf(Tag);
  ExtractTagLinks(
      Rule, TWrittenLinks(),
      [&](const std::function<void(std::u16string_view)>& Take) {
        ForEachMarkerLine(Prepared.Text, Rule.Keywords, Rule.Marker, Take);
      },
      [ALinkList](const std::u16string& Link) { ALinkList->Add(Link); });
}
