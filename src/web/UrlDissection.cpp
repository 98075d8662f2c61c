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

std::u16string TMyHTML::GetHostname(const std::u16string& CurURL) { return std::u16string(HostPartView(CurURL)); }

std::u16string_view HostPartView(std::u16string_view Url) {
  size_t RestStart = Url.find(u"://");
  RestStart = RestStart == npos ? 0 : RestStart + 3;
  const size_t Slash = Url.find(u'/', RestStart);
  return Url.substr(0, Slash);
}

std::u16string TMyHTML::GetURLPath(const std::u16string& CurURL) {
  const size_t Slash = CurURL.rfind(u'/');
  if (Slash != npos) {
    const std::u16string_view Path = std::u16string_view(CurURL).substr(0, Slash + 1);
    if (!Path.ends_with(u"://")) return std::u16string(Path);
  }
  return CurURL + u'/';
}

std::u16string TMyHTML::GetURLFileName(const std::u16string& CurURL) { return std::u16string(FileNameView(CurURL)); }

std::u16string_view FileNameView(std::u16string_view Url) {
  const size_t Slash = Url.rfind(u'/');
  if (Slash == npos) return {};
  std::u16string_view Name = Url.substr(Slash + 1);
  Name = Name.substr(0, Name.find(u'?'));
  return TrimView(Name);
}

std::u16string TMyHTML::GetDomainName(const std::u16string& CurHostName) {
  const std::u16string Host(BareHost(GetHostname(CurHostName)));
  std::u16string Work = Host;
  for (int I = 0; I < DomainType.Count(); ++I) Work = SplitAndJoin(Work, DomainType[I], std::u16string());
  const std::vector<std::u16string> Labels = SplitLines(SplitAndJoin(Work, u".", u"\r\n"));
  if (Labels.empty()) return std::u16string();
  const size_t At = TTextFinder(Labels.back()).Find(Host);
  return At == npos ? Host : Host.substr(At);
}

std::u16string TMyHTML::GetDomainMainName(const std::u16string& CurHostName) {
  std::u16string Work = Trim(BareHost(GetHostname(CurHostName)));
  for (int I = 0; I < DomainType.Count(); ++I) Work = SplitAndJoin(Work, DomainType[I], std::u16string());
  const std::vector<std::u16string> Labels = SplitLines(SplitAndJoin(Work, u".", u"\r\n"));
  return Labels.empty() ? std::u16string() : Labels.back();
}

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
