// Turning the value of a link found in a page into an absolute address measured against the page.
#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"
#include "scan/AsciiCase.h"
#include "scan/TextLines.h"
#include "web/links/LinkResolver.h"
#include "web/links/UrlRules.h"

namespace {

// Removes "." and ".." segments from Link. Link is cut at every "/" as a multi-line text is cut into
// lines: a "/" at the very end makes no empty last segment, CR and LF also end a segment (CR LF as one
// break) and a NUL ends the link. Each segment is trimmed; "." goes; ".." goes together with the
// segment before it when at least two segments precede it, otherwise it stays. In a link with "://" the
// segments up to its host name (what HostPart answers) are never removed: a ".." that would remove
// one of them goes alone. The rest is joined with "/", and a link that ended with "/" still does. A
// stack gives the same result as walking the list and deleting in place, in linear time.
const TCharFinder& SegmentStops() {
  static const TCharFinder Stops = LineBreakStopsWith(u'/');
  return Stops;
}

std::u16string RemoveDotSegments(std::u16string_view Link) {
  Link = UpToNul(Link);
  // How many leading segments are scheme, empty segment and host name: one more than the breaks
  // inside the host part.
  size_t Fixed = 0;
  if (Link.find(u"://") != npos) {
    const std::u16string_view Host = HostPart(Link);
    TLineWalker Breaks(Host, SegmentStops());
    Fixed = 1;
    for (size_t At = Breaks.NextStop(0); At < Breaks.Size(); At = Breaks.NextStop(Breaks.AfterBreak(At))) ++Fixed;
  }
  std::vector<std::u16string_view> Kept;
  Kept.reserve(16);  // one allocation for the segments of any usual address
  TLineWalker Segments(Link, SegmentStops());
  for (std::u16string_view Line; Segments.NextLine(Line);) {
    const std::u16string_view Segment = TrimView(Line);
    if (Kept.size() < Fixed) {
      Kept.push_back(Segment);
    } else if (Segment == u".." && Kept.size() >= 2) {
      if (Kept.size() > Fixed) Kept.pop_back();
    } else if (Segment != u".") {
      Kept.push_back(Segment);
    }
  }
  std::u16string Joined;
  Joined.reserve(Link.size());
  for (size_t I = 0; I < Kept.size(); ++I) {
    if (I > 0) Joined += u'/';
    Joined += Kept[I];
  }
  if (Link.ends_with(u'/')) Joined += u'/';
  return Joined;
}

// Whether Link holds "/./" or "/../": one walk over its dots, which are few in an address.
bool HasDotSegment(std::u16string_view Link) {
  for (size_t Dot = Link.find(u'.'); Dot != npos; Dot = Link.find(u'.', Dot + 1)) {
    if (Dot == 0 || Link[Dot - 1] != u'/') continue;
    const std::u16string_view After = Link.substr(Dot + 1);
    if (After.starts_with(u'/') || After.starts_with(u"./")) return true;
  }
  return false;
}

}  // namespace

TLinkResolver::TLinkResolver(const std::u16string& APageURL) : PageURL(APageURL) {}

const TLinkResolver::TPageParts& TLinkResolver::Parts() {
  if (!Page) {
    TPageParts Parts;
    Parts.Host = HostPart(PageURL);
    Parts.Path = UrlPath(PageURL);
    Parts.PathHost = HostPart(Parts.Path);
    Page = std::move(Parts);
  }
  return *Page;
}

std::u16string TLinkResolver::Resolve(std::u16string_view CurAHREF, bool CheckPageURL, bool KeepOtherSchemes) {
  const std::u16string& CurURL = PageURL;
  if (StartsWithLowerCased(CurAHREF, u"javascript")) return std::u16string();
  if (CurAHREF.empty() || TrimView(CurAHREF) == u"#") return std::u16string();
  // Another scheme's link is absolute as it stands, and no page of a crawl.
  if (StartsWithOtherScheme(CurAHREF))
    return CheckPageURL && !KeepOtherSchemes ? std::u16string() : std::u16string(CurAHREF);

  std::u16string Link;
  if (CurAHREF[0] == u'#') {
    Link.assign(WithoutFragment(TrimView(CurURL))).append(CurAHREF);
  } else if (CurAHREF[0] == u'?') {
    // Against the page's address trimmed, as a fragment is: blanks or a CR LF at its end stay out.
    const std::u16string_view Page = TrimView(CurURL);
    Link.assign(Page.substr(0, Page.find_first_of(u"?#"))).append(CurAHREF);
  } else if (CurAHREF.starts_with(u"//") || CurAHREF.find(u"://") != npos) {
    if (CurAHREF.starts_with(u"//")) {
      const size_t SchemeEnd = CurURL.find(u"://");
      Link.assign(SchemeEnd == npos ? u"http" : std::u16string_view(CurURL).substr(0, SchemeEnd)).append(u":");
    }
    Link.append(CurAHREF);
    const std::u16string_view Bare = TrimView(Link);
    if (EqualsLowerCased(Bare, u"http://") || EqualsLowerCased(Bare, u"https://")) Link.clear();
  } else if (CurAHREF[0] == u'/') {
    const std::u16string& Host = Parts().Host;
    Link.reserve(Host.size() + CurAHREF.size());
    Link.append(Host).append(CurAHREF, Host.ends_with(u'/') ? 1 : 0);
  } else {
    const TPageParts& Page = Parts();
    if (Page.PathHost != HostPart(CurAHREF)) {
      Link.reserve(Page.Path.size() + CurAHREF.size());
      Link.append(Page.Path).append(CurAHREF);
    } else {
      Link = CurAHREF;
    }
  }

  TrimInPlace(Link);
  if (Link.ends_with(u'#')) Link.pop_back();
  // A last "." or ".." segment is one as much as any other.
  if (Link == u"." || Link == u".." || Link.ends_with(u"/.") || Link.ends_with(u"/..")) Link += u'/';
  if (HasDotSegment(Link)) Link = RemoveDotSegments(Link);
  if (CheckPageURL && !IsWebPageUrl(Link)) return std::u16string();
  return Link;
}
