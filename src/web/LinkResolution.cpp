// Turning the value of a link found in a page into an absolute address measured against the page.
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"
#include "web/MyHTMLUnit.h"
#include "web/TextLines.h"

namespace {

constexpr auto npos = std::u16string::npos;

// Removes "." and ".." segments from Link. Link is cut at every "/" as a multi-line text is cut into
// lines: a "/" at the very end makes no empty last segment (so a closing "/" is lost), CR and LF also
// end a segment and a NUL ends the link. Each segment is trimmed; "." goes; ".." goes together with the
// segment before it when at least two segments precede it, otherwise it stays. The rest is joined with
// "/". A stack gives the same result as walking the list and deleting in place, in linear time.
std::u16string RemoveDotSegments(std::u16string_view Link) {
  std::u16string Lines;
  Lines.reserve(Link.size() + Link.size() / 8);
  for (const char16_t C : Link) {
    if (C == u'/')
      Lines += u"\r\n";
    else
      Lines += C;
  }
  std::vector<std::u16string> Kept;
  for (std::u16string& Segment : SplitLines(Lines)) {
    Segment = Trim(Segment);
    if (Segment == u".") continue;
    if (Segment == u".." && Kept.size() >= 2) {
      Kept.pop_back();
      continue;
    }
    Kept.push_back(std::move(Segment));
  }
  std::u16string Joined;
  Joined.reserve(Link.size());
  for (size_t I = 0; I < Kept.size(); ++I) {
    if (I > 0) Joined += u'/';
    Joined += Kept[I];
  }
  return Joined;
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
  if (CurAHREF.size() >= 10 && LowerCase(std::u16string_view(CurAHREF).substr(0, 10)) == u"javascript")
    return std::u16string();
  if (Trim(CurAHREF) == u"#" || CurAHREF.empty()) return std::u16string();

  const std::u16string Host = GetHostname(CurURL);
  const std::u16string Path = GetURLPath(CurURL);
  std::u16string Link;
  if (CurAHREF.find(u"://") != npos) {
    const std::u16string Lower = Trim(LowerCase(CurAHREF));
    if (Lower != u"http://" && Lower != u"https://") Link = CurAHREF;
  } else if (CurAHREF[0] == u'/') {
    Link = Host.ends_with(u'/') ? Host + CurAHREF.substr(1) : Host + CurAHREF;
  } else {
    Link = GetHostname(Path) != GetHostname(CurAHREF) ? Path + CurAHREF : CurAHREF;
  }

  Link = Trim(Link);
  if (Link.ends_with(u'#')) Link.pop_back();
  if (Link.find(u"/./") != npos || Link.find(u"/../") != npos) Link = RemoveDotSegments(Link);
  if (CheckPageURL && !IsWebPageFile(Link)) return std::u16string();
  return Link;
}
