// Turning the value of a link found in a page into an absolute address measured against the page.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"
#include "scan/AsciiCase.h"
#include "web/Harvesters.h"
#include "web/MyHTMLUnit.h"
#include "web/UrlViews.h"

namespace {

// Removes "." and ".." segments from Link. Link is cut at every "/" as a multi-line text is cut into
// lines: a "/" at the very end makes no empty last segment (so a closing "/" is lost), CR and LF also
// end a segment (CR LF as one break) and a NUL ends the link. Each segment is trimmed; "." goes; ".."
// goes together with the segment before it when at least two segments precede it, otherwise it stays.
// The rest is joined with "/". A stack gives the same result as walking the list and deleting in
// place, in linear time.
std::u16string RemoveDotSegments(std::u16string_view Link) {
  Link = Link.substr(0, Link.find(u'\0'));
  std::vector<std::u16string_view> Kept;
  Kept.reserve(16);  // one allocation for the segments of any usual address
  size_t Start = 0;
  while (Start < Link.size()) {
    size_t End = Start;
    while (End < Link.size() && Link[End] != u'/' && Link[End] != u'\r' && Link[End] != u'\n') ++End;
    const std::u16string_view Segment = TrimView(Link.substr(Start, End - Start));
    if (Segment == u".." && Kept.size() >= 2)
      Kept.pop_back();
    else if (Segment != u".")
      Kept.push_back(Segment);
    Start = End + 1;
    if (End < Link.size() && Link[End] == u'\r' && Start < Link.size() && Link[Start] == u'\n') ++Start;
  }
  std::u16string Joined;
  Joined.reserve(Link.size());
  for (size_t I = 0; I < Kept.size(); ++I) {
    if (I > 0) Joined += u'/';
    Joined += Kept[I];
  }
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

// The parts of a page address that its relative links are put after. The extractors resolve every
// link of a page against the same address, so the parts of the last address are kept (per thread;
// they depend on nothing but the address) instead of being taken apart again for each link.
struct TPageParts {
  std::u16string Url;
  std::u16string Host;      // GetHostname(Url)
  std::u16string Path;      // GetURLPath(Url)
  std::u16string PathHost;  // GetHostname(Path)
};

const TPageParts& PagePartsOf(TMyHTML& Html, const std::u16string& Url) {
  thread_local TPageParts Parts;
  thread_local bool Valid = false;
  // Compared with memcmp, which reads many units a step where the string's own compare for UTF-16
  // takes them one by one; this runs for every link of a page.
  const bool SameUrl = Parts.Url.size() == Url.size() &&
                       std::memcmp(Parts.Url.data(), Url.data(), Url.size() * sizeof(char16_t)) == 0;
  if (!Valid || !SameUrl) {
    Valid = false;  // stays so if a copy fails half-way
    Parts.Host = Html.GetHostname(Url);
    Parts.Path = Html.GetURLPath(Url);
    Parts.PathHost = Html.GetHostname(Parts.Path);
    Parts.Url = Url;
    Valid = true;
  }
  return Parts;
}

}  // namespace

// Resolves the link value CurAHREF found in the page at CurURL. The empty text means "dropped".
//
//   1. Dropped: a link that begins with "javascript" in any letter case at its very first character
//      (a blank in front defeats this), a link that trims to "#", the empty link.
//   2. A link containing "://" anywhere is absolute and stays, except that one which trims to
//      "http://" or "https://" (any letter case) becomes empty. A link that starts with "/" is put
//      after GetHostname(CurURL) with exactly one "/" where they meet. Any other link is put after
//      GetURLPath(CurURL), unless it starts with the same host as that path (possible only for a page
//      address without a scheme), in which case it stays as it is. This happens before trimming, so
//      blanks in front of a relative link end up inside the result.
//   3. The result is trimmed and one "#" at its very end removed ("a.html#" -> ".../a.html").
//   4. Only when it contains "/./" or "/../", "." and ".." segments are resolved (see
//      RemoveDotSegments): a ".." can remove the host and even the empty segment after the scheme
//      ("../../../x.html" on "http://h/dir/p.html" gives "http:/x.html"), and the closing "/" is lost
//      ("http://h/a/../" gives "http://h"). "http://h/x/.." has no marker and stays.
//   5. With CheckPageURL the result is empty unless IsWebPageFile accepts it.
//
//   on "http://www.example.com/dir/page.html":
//     "/about.html" -> "http://www.example.com/about.html"   "?page=2" -> ".../dir/?page=2"
//     "../b/c.html" -> "http://www.example.com/b/c.html"     "img/logo.gif" -> "" with the page check
std::u16string TMyHTML::CorrectAHREF(const std::u16string& CurURL, const std::u16string& CurAHREF,
                                     bool CheckPageURL) {
  return ResolveLink(*this, CurURL, CurAHREF, CheckPageURL);
}

std::u16string ResolveLink(TMyHTML& Html, const std::u16string& CurURL, std::u16string_view CurAHREF,
                           bool CheckPageURL) {
  if (StartsWithLowerCased(CurAHREF, u"javascript")) return std::u16string();
  if (CurAHREF.empty() || TrimView(CurAHREF) == u"#") return std::u16string();

  std::u16string Link;
  if (CurAHREF.find(u"://") != npos) {
    const std::u16string_view Bare = TrimView(CurAHREF);
    if (!EqualsLowerCased(Bare, u"http://") && !EqualsLowerCased(Bare, u"https://")) Link = CurAHREF;
  } else if (CurAHREF[0] == u'/') {
    const std::u16string& Host = PagePartsOf(Html, CurURL).Host;
    Link.reserve(Host.size() + CurAHREF.size());
    Link.append(Host).append(CurAHREF, Host.ends_with(u'/') ? 1 : 0);
  } else {
    const TPageParts& Page = PagePartsOf(Html, CurURL);
    if (Page.PathHost != HostPartView(CurAHREF)) {
      Link.reserve(Page.Path.size() + CurAHREF.size());
      Link.append(Page.Path).append(CurAHREF);
    } else {
      Link = CurAHREF;
    }
  }

  TrimInPlace(Link);
  if (Link.ends_with(u'#')) Link.pop_back();
  if (HasDotSegment(Link)) Link = RemoveDotSegments(Link);
  if (CheckPageURL && !Html.IsWebPageFile(Link)) return std::u16string();
  return Link;
}
