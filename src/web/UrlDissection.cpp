// Taking a web address apart with plain text rules: no percent-decoding, no validation, no parsing
// beyond the searches below. Searches are case-sensitive and leftmost unless a comment says otherwise;
// lower-casing changes A to Z only; trimming removes characters with codes up to 0x20 at both ends.
// None of these functions throws for any input, and all are linear in it.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/SysUtils.h"
#include "scan/AsciiCase.h"
#include "web/MyHTMLUnit.h"
#include "scan/TextLines.h"
#include "scan/TextSearch.h"
#include "web/UrlViews.h"

namespace {

// The extension of a file name: from its last "." to the end; empty when there is no "." or when a
// "\" or ":" comes after the last one.
std::u16string_view ExtensionOf(std::u16string_view Name) {
  const size_t Delimiter = Name.find_last_of(u".\\:");
  if (Delimiter == npos || Name[Delimiter] != u'.') return {};
  return Name.substr(Delimiter);
}

// The extensions that name a web page, compared ignoring letter case as the domain suffixes are.
constexpr std::u16string_view PageExtensionNames[] = {u".asp", u".aspx", u".php",  u".html", u".htm",
                                                      u".shtml", u".shtm", u".do", u".xml"};

const TStringList& PageExtensions() {
  static const TStringList List = [] {
    TStringList Built;
    for (const std::u16string_view Ext : PageExtensionNames) Built.Add(std::u16string(Ext));
    return Built;
  }();
  return List;
}

// Whether the extension Ext (with its ".") is one of the page extensions in any letter case, by the
// list's own comparison (lower-casing first, as the rule says, cannot change what it finds).
bool IsPageExtension(std::u16string_view Ext) {
  return !Ext.empty() && PageExtensions().IndexOf(std::u16string(Ext)) >= 0;
}

// The host part shared by GetDomainName and GetDomainMainName: the scheme-and-host part of the
// address, without everything up to and including its first ":" and without leading "/" characters.
std::u16string_view BareHost(std::u16string_view HostName) {
  const size_t Colon = HostName.find(u':');
  if (Colon != npos) HostName.remove_prefix(Colon + 1);
  const size_t First = HostName.find_first_not_of(u'/');
  return First == npos ? std::u16string_view() : HostName.substr(First);
}

}  // namespace

// The scheme-and-host part of CurURL: everything up to and including its first "://", followed by
// what comes after it up to (without) the next "/". Scheme, user part, port and letter case stay, and
// so does a query that no "/" precedes. Without "://" the text is cut before its first "/".
//
//   "http://www.example.com:8080/p"                 -> "http://www.example.com:8080"
//   "http://www.example.com?x=1"                    -> "http://www.example.com?x=1"
//   "www.example.com/go?u=http://www.example.net/"  -> "www.example.com/go?u=http://www.example.net"
//     (the first "://" lies in the query)
std::u16string TMyHTML::GetHostname(const std::u16string& CurURL) { return std::u16string(HostPartView(CurURL)); }

std::u16string_view HostPartView(std::u16string_view Url) {
  size_t RestStart = Url.find(u"://");
  RestStart = RestStart == npos ? 0 : RestStart + 3;
  const size_t Slash = Url.find(u'/', RestStart);
  return Url.substr(0, Slash);
}

// CurURL up to and including its last "/". When CurURL has no "/", or that prefix ends with "://"
// (an address without a path), CurURL followed by "/".
//
//   "http://www.example.com/a/b.html" -> "http://www.example.com/a/"
//   "http://www.example.com"          -> "http://www.example.com/"
//   "page.html" -> "page.html/"       "" -> "/"
//   "http://www.example.com/a/b.php?x=/y" -> "http://www.example.com/a/b.php?x=/" (the last "/" wins,
//     even inside a query)
std::u16string TMyHTML::GetURLPath(const std::u16string& CurURL) {
  const size_t Slash = CurURL.rfind(u'/');
  if (Slash != npos) {
    const std::u16string_view Path = std::u16string_view(CurURL).substr(0, Slash + 1);
    if (!Path.ends_with(u"://")) return std::u16string(Path);
  }
  return CurURL + u'/';
}

// The text after the last "/" of CurURL, cut before its first "?" and trimmed; empty when CurURL has
// no "/" at all.
//
//   "http://www.example.com/a.php?id=1" -> "a.php"    "http://www.example.com" -> "www.example.com"
//   "http://www.example.com/dir/" -> ""               "index.html" -> "" (no "/")
//   "http://www.example.com/a.php?x=1/2" -> "2"
std::u16string TMyHTML::GetURLFileName(const std::u16string& CurURL) { return std::u16string(FileNameView(CurURL)); }

std::u16string_view FileNameView(std::u16string_view Url) {
  const size_t Slash = Url.rfind(u'/');
  if (Slash == npos) return {};
  std::u16string_view Name = Url.substr(Slash + 1);
  Name = Name.substr(0, Name.find(u'?'));
  return TrimView(Name);
}

// The registrable domain of CurHostName, which may be a whole address: take its scheme-and-host part
// (GetHostname), drop everything up to and including its first ":" and any leading "/"; call that
// Host. Remove every occurrence of each domain suffix from Host, longest suffixes first (anywhere, not
// only at the end, and case-sensitively, so upper-case hosts lose nothing); the last "."-separated
// label of what remains is the main name (GetDomainMainName). The result is Host from the first
// occurrence of that label to the end, or all of Host when the label does not occur in it. Host is
// not trimmed here.
//
//   "http://www.example.com.cn/x" -> "example.com.cn"   "news.example.com" -> "example.com"
//   "http://www.example.com:8080/" -> "www.example.com:8080" (main name "example:8080" is not in Host)
//   "www.example.com:8080" -> "8080" (without a scheme the ":" cut removes the host name)
//   "www.comexample.com" -> "www.comexample.com" (".com" also goes from "comexample")
//   "WWW.EXAMPLE.COM" -> "COM"    "http://192.168.1.10/a" -> "10"    "" -> ""
std::u16string TMyHTML::GetDomainName(const std::u16string& CurHostName) {
  const std::u16string Host(BareHost(GetHostname(CurHostName)));
  std::u16string Work = Host;
  for (int I = 0; I < DomainType.Count(); ++I) Work = SplitAndJoin(Work, DomainType[I], std::u16string());
  const std::vector<std::u16string> Labels = SplitLines(SplitAndJoin(Work, u".", u"\r\n"));
  if (Labels.empty()) return std::u16string();
  const size_t At = TTextFinder(Labels.back()).Find(Host);
  return At == npos ? Host : Host.substr(At);
}

// The main name of CurHostName: the label that GetDomainName looks for, computed the same way except
// that Host is trimmed before the suffixes are removed. Labels are split at ".", and CR, LF and a NUL
// (which ends the text) split them too; the last one is the answer, empty when there is none.
//
//   "http://www.example.com.cn/x" -> "example"   "bbs.example.org.cn" -> "example"
//   "http://www.example.com:8080/" -> "example:8080"   "www.comexample.com" -> "wwwexample"
//   "WWW.EXAMPLE.COM" -> "COM"   "http://192.168.1.10/a" -> "10"   "" -> ""
std::u16string TMyHTML::GetDomainMainName(const std::u16string& CurHostName) {
  std::u16string Work = Trim(BareHost(GetHostname(CurHostName)));
  for (int I = 0; I < DomainType.Count(); ++I) Work = SplitAndJoin(Work, DomainType[I], std::u16string());
  const std::vector<std::u16string> Labels = SplitLines(SplitAndJoin(Work, u".", u"\r\n"));
  return Labels.empty() ? std::u16string() : Labels.back();
}

// Whether WebFileURL names a web page. After trimming (a blank or empty text is no page):
//   1. true when the file name (GetURLFileName) has one of the extensions .asp .aspx .php .html .htm
//      .shtml .shtm .do .xml, in any letter case;
//   2. otherwise the final piece of the address is taken: the text after the last "/" that is not the
//      last character (a closing "/" stays on it). It is a page when it is empty or has no "." (a
//      directory, an extension-less name), or when its extension, without the ".", lower-cased and
//      trimmed, is a domain suffix (a bare host name).
//
//   pages: "http://www.example.com/a/B.PHP", ".../read.asp?x=a.b", ".../dir/", ".../dir",
//          "http://www.example.com", "http://www.example.com.cn"
//   not:   "http://www.example.com/" (its final piece has the extension ".com/"), ".../logo.gif",
//          ".../a.html#top", ".../a.txt?b.html", "   "
bool TMyHTML::IsWebPageFile(const std::u16string& WebFileURL) {
  const std::u16string_view Url = TrimView(WebFileURL);
  if (Url.empty()) return false;
  if (IsPageExtension(ExtensionOf(FileNameView(Url)))) return true;

  std::u16string_view Last(Url);
  if (Last.size() >= 2) {
    const size_t Slash = Last.rfind(u'/', Last.size() - 2);
    if (Slash != npos) Last.remove_prefix(Slash + 1);
  }
  if (Last.empty() || Last.find(u'.') == npos) return true;
  std::u16string_view Ext = ExtensionOf(Last);
  Ext.remove_prefix(Ext.empty() ? 0 : 1);
  std::u16string Suffix(1, u'.');  // appended, not "." + text: GCC 12 warns wrongly about the latter
  Suffix += Trim(LowerCase(Ext));
  return DomainType.IndexOf(Suffix) >= 0;
}
