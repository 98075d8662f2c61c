// The URL rules (web/links/UrlRules.h, where their contracts stand).
#include "web/links/UrlRules.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "scan/AsciiCase.h"
#include "scan/CharFinder.h"
#include "scan/SplitAndJoin.h"
#include "scan/TextLines.h"
#include "scan/TextSearch.h"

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
// list's own comparison (lower-casing first, as the rule says, cannot change what it finds). For ASCII
// that comparison is the ASCII one, made here in place; only other text needs the list's case folding.
bool IsPageExtension(std::u16string_view Ext) {
  if (Ext.empty()) return false;
  for (const char16_t C : Ext)
    if (C >= 0x80) return PageExtensions().IndexOf(std::u16string(Ext)) >= 0;
  for (const std::u16string_view Name : PageExtensionNames)
    if (EqualsLowerCased(Ext, Name)) return true;
  return false;
}

// Where a page address's path ends: at its first "?" or "#".
const TCharFinder QueryOrFragment{u'?', u'#'};

// The host part shared by DomainName and DomainMainName: the scheme-and-host part of the address,
// without everything up to and including its first ":" and without leading "/" characters.
std::u16string_view BareHost(std::u16string_view HostName) {
  HostName = HostPart(HostName);
  const size_t Colon = HostName.find(u':');
  if (Colon != npos) HostName.remove_prefix(Colon + 1);
  const size_t First = HostName.find_first_not_of(u'/');
  return First == npos ? std::u16string_view() : HostName.substr(First);
}

// The last label of Host once every domain suffix is removed from it, or nothing when no label is
// left; CR, LF and a NUL split labels as "." does.
std::optional<std::u16string> LastLabel(std::u16string_view Host) {
  std::u16string Work(Host);
  const TStringList& Suffixes = DomainSuffixes();
  for (int I = 0; I < Suffixes.Count(); ++I) Work = SplitAndJoin(Work, Suffixes[I], std::u16string_view());
  std::vector<std::u16string> Labels = SplitLines(SplitAndJoin(Work, u".", u"\r\n"));
  if (Labels.empty()) return std::nullopt;
  return std::move(Labels.back());
}

}  // namespace

const TStringList& DomainSuffixes() {
  static const TStringList List = [] {
    static constexpr std::array<std::u16string_view, 24> Names = {
        u"ac",   u"com",  u"edu",  u"gov",  u"mil",  u"arpa", u"net",    u"org", u"biz", u"info", u"pro", u"name",
        u"coop", u"aero", u"museum", u"mobi", u"asia", u"tel", u"int", u"cc", u"tv", u"travel", u"xxx", u"idv"};
    std::vector<std::u16string> Entries;
    Entries.reserve(2 * Names.size() + 1);
    for (const std::u16string_view Name : Names) {
      std::u16string Entry(1, u'.');  // appended, not "." + text: GCC 12 warns wrongly about the latter
      Entries.push_back(std::move(Entry += Name));
    }
    for (size_t I = 0; I < Names.size(); ++I) Entries.push_back(Entries[I] + u".cn");
    Entries.push_back(u".cn");
    // This exchange sort, and no other, gives the order that equal lengths end up in.
    for (size_t I = 0; I + 1 < Entries.size(); ++I)
      for (size_t K = I + 1; K < Entries.size(); ++K)
        if (Entries[K].size() > Entries[I].size()) std::swap(Entries[I], Entries[K]);
    TStringList Built;
    for (const std::u16string& Entry : Entries) Built.Add(Entry);
    return Built;
  }();
  return List;
}

std::u16string_view HostPart(std::u16string_view Url) {
  size_t RestStart = Url.find(u"://");
  RestStart = RestStart == npos ? 0 : RestStart + 3;
  const size_t Slash = Url.find(u'/', RestStart);
  return Url.substr(0, Slash);
}

std::u16string UrlPath(std::u16string_view Url) {
  const size_t Slash = Url.rfind(u'/');
  if (Slash != npos) {
    const std::u16string_view Path = Url.substr(0, Slash + 1);
    if (!Path.ends_with(u"://")) return std::u16string(Path);
  }
  std::u16string Path;
  Path.reserve(Url.size() + 1);
  Path.append(Url).push_back(u'/');
  return Path;
}

std::u16string_view UrlFileName(std::u16string_view Url) {
  const size_t Slash = Url.rfind(u'/');
  if (Slash == npos) return {};
  std::u16string_view Name = Url.substr(Slash + 1);
  Name = Name.substr(0, Name.find(u'?'));
  return TrimView(Name);
}

std::u16string_view DomainName(std::u16string_view HostName) {
  const std::u16string_view Host = BareHost(HostName);
  const std::optional<std::u16string> Label = LastLabel(Host);
  if (!Label) return {};
  const size_t At = TTextFinder(*Label).Find(Host);
  return At == npos ? Host : Host.substr(At);
}

std::u16string DomainMainName(std::u16string_view HostName) {
  return LastLabel(TrimView(BareHost(HostName))).value_or(std::u16string());
}

bool IsWebPageUrl(std::u16string_view Url) {
  Url = TrimView(Url);
  Url = Url.substr(0, QueryOrFragment.Find(Url.data(), 0, Url.size()));
  if (Url.empty()) return false;
  if (IsPageExtension(ExtensionOf(UrlFileName(Url)))) return true;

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
  return DomainSuffixes().IndexOf(Suffix) >= 0;
}

bool StartsWithOtherScheme(std::u16string_view Link) {
  if (Link.empty() || !IsAsciiLetter(Link[0])) return false;
  size_t End = 1;
  while (End < Link.size() &&
         (IsAsciiLetter(Link[End]) || IsAsciiDigit(Link[End]) || Link[End] == u'+' || Link[End] == u'-' ||
          Link[End] == u'.'))
    ++End;
  if (End == Link.size() || Link[End] != u':') return false;
  const std::u16string_view Scheme = Link.substr(0, End);
  return !EqualsLowerCased(Scheme, u"http") && !EqualsLowerCased(Scheme, u"https");
}

std::u16string_view WithoutFragment(std::u16string_view Url) { return Url.substr(0, Url.find(u'#')); }
