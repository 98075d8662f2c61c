// The site crawler: a depth-first walk over the pages of one site, within a depth limit and the
// toolkit's time budget, gathering page addresses and contacts into the caller's lists.
//
// The walk keeps its pending levels on an explicit stack instead of the call stack, so that a chain of
// new pages as deep as the site allows cannot overflow the thread's stack. Each level is one page: it
// holds the page's new same-site links that its second pass has not reached yet, and its depth. A
// level is visited exactly as a recursive call would visit it (record, fetch, collect, first pass,
// harvest), and its second pass resumes where it left off once the sub-crawl above it is done.
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/SysUtils.h"
#include "scan/HarvestText.h"
#include "web/Harvesters.h"
#include "web/http/HttpCli.h"
#include "web/MyHTMLUnit.h"
#include "web/UrlViews.h"

namespace {

// One page whose second pass is under way.
struct TPendingLevel {
  std::vector<std::u16string> Links;  // new same-site links of the page, in the order of collection
  size_t Next = 0;                    // the first link that the second pass has not taken yet
  int32_t Level = 0;                  // depth of the page
};

// The page's links as the extractors collect them. Nothing looks entries up in it, so it keeps no
// index, and the crawl takes its entries over when the extractors are done.
class TLinkList : public TStrings {
public:
  int Count() const override { return static_cast<int>(Items.size()); }
  const std::u16string& operator[](int Index) const override { return Items.at(static_cast<size_t>(Index)); }
  int Add(const std::u16string& S) override {
    Items.push_back(S);
    return Count() - 1;
  }
  int IndexOf(const std::u16string& S) const override {
    for (size_t I = 0; I < Items.size(); ++I)
      if (SameTextIgnoringCase(Items[I], S)) return static_cast<int>(I);
    return -1;
  }
  void Delete(int Index) override { Items.erase(Items.begin() + Index); }
  void Clear() override { Items.clear(); }

  std::vector<std::u16string> Items;
};

// Hashes host parts as views, so that looking one up costs no copy.
struct THostHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view Host) const { return std::hash<std::u16string_view>()(Host); }
};

// The depth of a descent: one more, wrapping like the 32-bit integer it is.
int32_t NextLevel(int32_t Level) {
  return static_cast<int32_t>(static_cast<uint32_t>(Level) + 1u);
}

}  // namespace

void TMyHTML::CrawlWebPage(const std::u16string& CurURL, const std::u16string& CurRefere, TStrings* URLList,
    TStrings* EmailList, TStrings* QQList, TStrings* MSNList, TStrings* SkypeList, int32_t CurLevel,
    int32_t MaxLevel) {
  if (URLList == nullptr) return;

  // Main names by host part. GetDomainMainName reads nothing of an address but its host part
  // (GetHostname), so its answer for one address holds for every address with the same host part; this
  // spares the walk over the domain suffixes for each link.
  std::unordered_map<std::u16string, std::u16string, THostHash, std::equal_to<>> MainNames;
  auto MainNameOf = [&](const std::u16string& Address) -> const std::u16string& {
    const std::u16string_view Host = HostPartView(Address);
    if (const auto Known = MainNames.find(Host); Known != MainNames.end()) return Known->second;
    return MainNames.emplace(std::u16string(Host), GetDomainMainName(Address)).first->second;
  };

  std::vector<TPendingLevel> Pending;
  std::u16string Text;  // the page text being harvested; one buffer serves every page in turn

  // The steps of one call up to its second pass. Leaves a pending level when the page has links to
  // crawl.
  auto Visit = [&](const std::u16string& PageAddress, int32_t Level) {
    const std::u16string Address = Trim(PageAddress);
    if (Address.empty() || (MaxLevel > 0 && Level > MaxLevel)) return;
    // A start address that the list holds already is crawled all the same; pages are kept from being
    // fetched twice by the test on links below.
    if (URLList->IndexOf(Address) < 0) URLList->Add(Address);

    // The page as GetWebCode answers it, with every CR LF pair, then every LF, removed. The shared
    // preparation of the harvesters does that; it also trims, which changes nothing here, as every
    // harvester trims its text first. The harvesters below take the text as prepared, so that none of
    // them checks it again. A page that is blank yields nothing more, as an empty one.
    FetchHarvestText(*this, *nHttpCli, Address, CurRefere, Text);
    if (Text.empty()) return;
    // Links are resolved against the address that the page finally came from.
    const std::u16string PageURL = nHttpCli->Location();

    TLinkList Found;
    ExtractPreparedLinks(*this, TLinkTag::A, PageURL, Text, &Found);
    ExtractPreparedLinks(*this, TLinkTag::Frame, PageURL, Text, &Found);
    ExtractPreparedLinks(*this, TLinkTag::Area, PageURL, Text, &Found);
    std::vector<std::u16string> Links = std::move(Found.Items);

    // First pass, from the last link to the first: record new same-site links and keep them; drop the
    // rest, harvesting QQ contact links to other sites. An exception skips to the next link and leaves
    // the failed one where it stands.
    std::vector<bool> Keep(Links.size(), true);
    const std::u16string PageMainName = MainNameOf(PageURL);
    for (size_t I = Links.size(); I-- > 0;) {
      try {
        TrimInPlace(Links[I]);
        if (!Links[I].empty() && MainNameOf(Links[I]) == PageMainName) {
          if (URLList->IndexOf(Links[I]) < 0)
            URLList->Add(Links[I]);
          else
            Keep[I] = false;
          continue;
        }
        if (QQList != nullptr) CheckQQLink(Links[I], QQList);
        Keep[I] = false;
      } catch (...) {
      }
    }

    ExtractPreparedEmail(Text, EmailList);
    ExtractPreparedContacts(*this, TContactKind::QQ, Text, QQList);
    ExtractPreparedContacts(*this, TContactKind::MSN, Text, MSNList);
    ExtractPreparedContacts(*this, TContactKind::Skype, Text, SkypeList);

    TPendingLevel Page;
    Page.Level = Level;
    for (size_t I = 0; I < Links.size(); ++I)
      if (Keep[I]) Page.Links.push_back(std::move(Links[I]));
    if (!Page.Links.empty()) Pending.push_back(std::move(Page));
  };

  Visit(CurURL, CurLevel);

  // Second passes. The top level takes its next link: contact links are harvested and not crawled;
  // any other link is crawled unless the budget is spent, which ends that page's pass. A level whose
  // last link is being crawled has nothing left to do afterwards and leaves the stack first.
  while (!Pending.empty()) {
    TPendingLevel& Top = Pending.back();
    if (Top.Next == Top.Links.size()) {
      Pending.pop_back();
      continue;
    }
    std::u16string Link = std::move(Top.Links[Top.Next++]);
    if (CheckMailtoLink(Link, EmailList) || CheckSkypeLink(Link, SkypeList) || CheckQQLink(Link, QQList))
      continue;
    // Read afresh before every descent, so that a budget set meanwhile takes effect here. Ticks are
    // compared by their difference modulo 2^32, which stays right across the counter's wrap.
    const uint32_t Elapsed = GetTickCount() - static_cast<uint32_t>(StartTime);
    if (static_cast<int64_t>(Elapsed) > static_cast<int64_t>(Timeout)) {
      Top.Next = Top.Links.size();
      continue;
    }
    const int32_t Level = NextLevel(Top.Level);
    if (Top.Next == Top.Links.size()) Pending.pop_back();
    Visit(Link, Level);
  }
}
