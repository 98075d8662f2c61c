#include "web/crawl/CrawlRules.h"

#include <algorithm>
#include <typeinfo>

#include "platform/SysUtils.h"
#include "web/crawl/CrawlObserver.h"
#include "web/harvest/PreparedHarvest.h"
#include "web/crawl/CrawlBudget.h"
#include "web/harvest/ContactLinks.h"
#include "web/links/UrlRules.h"

int32_t NextCrawlLevel(int32_t Level) { return static_cast<int32_t>(static_cast<uint32_t>(Level) + 1u); }

void ClearPageText(std::u16string& Text) {
  constexpr size_t KeptCapacity = 1 << 20;  // characters: an ordinary page's buffer is reused
  if (Text.capacity() > KeptCapacity)
    std::u16string().swap(Text);
  else
    Text.clear();
}

// ---- TCrawlRules ----

TCrawlRules::TCrawlRules(const TCrawlBudget& ABudget, int64_t AMaxLinksPerPage, const TCrawlTargets& Targets)
    : Budget(ABudget), MaxLinksPerPage(AMaxLinksPerPage),
      Lists{Targets.URLList, Targets.EmailList, Targets.QQList, Targets.MSNList, Targets.SkypeList} {}

std::vector<std::u16string> TCrawlRules::CollectLinks(const std::u16string& PageURL) {
  std::vector<std::u16string> Links;
  const size_t Most = MaxLinksPerPage > 0 ? static_cast<size_t>(MaxLinksPerPage) : SIZE_MAX;
  LeftOut = ExtractPreparedLinks(TLinkTag::A, PageURL, Lines, Links, Most);
  LeftOut += ExtractPreparedLinks(TLinkTag::Frame, PageURL, Lines, Links, Most);
  LeftOut += ExtractPreparedLinks(TLinkTag::Area, PageURL, Lines, Links, Most);
  return Links;
}

std::vector<std::u16string> TCrawlRules::FirstPass(std::vector<std::u16string> Links, const std::u16string& PageURL) {
  TStrings* const Pages = Lists[0];
  TStrings* const QQList = Lists[2];
  std::vector<bool> Keep(Links.size(), true);
  const std::u16string PageMainName = MainNameOf(PageURL);
  // A page is its address without the fragment: every spelling of one document is looked up,
  // recorded and fetched as one.
  for (std::u16string& Link : Links) {
    TrimInPlace(Link);
    if (!StartsWithOtherScheme(Link)) Link.resize(WithoutFragment(Link).size());
  }
  const std::vector<int> Known = KnownBeforePass(Links);
  for (size_t I = Links.size(); I-- > 0;) {
    try {
      if (StartsWithOtherScheme(Links[I])) {
        // Never a page: a QQ link is harvested here, as one to another site is; a mailto or Skype link
        // stays for the second pass to harvest; any other goes.
        if (HarvestQQLink(Links[I], QQList)) Keep[I] = false;
        else Keep[I] = IsContactLink(Links[I]);
        continue;
      }
      if (!Links[I].empty() && MainNameOf(Links[I]) == PageMainName) {
        if (Known[I] < 0 && Pages->IndexOf(Links[I]) < 0)
          Pages->Add(Links[I]);
        else
          Keep[I] = false;
        continue;
      }
      if (QQList != nullptr) HarvestQQLink(Links[I], QQList);
      Keep[I] = false;
    } catch (...) {
    }
  }
  std::vector<std::u16string> Kept;
  for (size_t I = 0; I < Links.size(); ++I)
    if (Keep[I]) Kept.push_back(std::move(Links[I]));
  return Kept;
}

std::vector<int> TCrawlRules::KnownBeforePass(std::vector<std::u16string>& Links) const {
  std::vector<int> Known(Links.size(), -1);
  // Only the standard list is asked ahead: its lookups change nothing, and an entry it holds stays
  // found however many entries the pass adds. A caller's own list, or one that also takes the QQ
  // numbers of the pass, is asked link by link as the pass goes.
  TStrings* const Pages = Lists[0];
  if (typeid(*Pages) != typeid(TStringList) || Pages == Lists[2]) return Known;
  for (std::u16string& Link : Links) TrimInPlace(Link);
  try {
    static_cast<const TStringList*>(Pages)->IndexOfEach(Links, Known);
  } catch (...) {
    std::fill(Known.begin(), Known.end(), -1);
  }
  return Known;
}

void TCrawlRules::ReadDecoded(std::u16string& Text, THarvestPreparation How) {
  EmailsRead.clear();
  EmailsInOrder.clear();
  if (Lists[1] != nullptr)
    FindPreparedEmails(Text, [this](const std::u16string& Found) {
      if (const auto [Read, New] = EmailsRead.insert(Found); New) EmailsInOrder.push_back(&*Read);
    });
  PrepareDecodedForHarvest(Text, How);
  Lines.Find(Text);
}

void TCrawlRules::Harvest() {
  // As ExtractPreparedEmail adds them: each asked for when its turn comes, the list's failures the
  // caller's to see.
  for (const std::u16string* Email : EmailsInOrder)
    if (Lists[1]->IndexOf(*Email) < 0) Lists[1]->Add(*Email);
  EmailsInOrder.clear();
  EmailsRead.clear();
  ExtractPreparedContacts(TContactKind::QQ, Lines, Lists[2]);
  ExtractPreparedContacts(TContactKind::MSN, Lines, Lists[3]);
  ExtractPreparedContacts(TContactKind::Skype, Lines, Lists[4]);
}

bool TCrawlRules::HarvestContactLink(const std::u16string& Link) {
  return HarvestMailtoLink(Link, Lists[1]) || HarvestSkypeLink(Link, Lists[4]) || HarvestQQLink(Link, Lists[2]);
}

bool TCrawlRules::IsContactLink(const std::u16string& Link) {
  return HarvestMailtoLink(Link, nullptr) || HarvestSkypeLink(Link, nullptr) || HarvestQQLink(Link, nullptr);
}

bool TCrawlRules::BudgetSpent() const { return Budget.Spent(); }

const std::u16string& TCrawlRules::MainNameOf(const std::u16string& Address) {
  const std::u16string_view Host = HostPart(Address);
  if (const auto Known = MainNames.find(Host); Known != MainNames.end()) return Known->second;
  return MainNames.emplace(std::u16string(Host), DomainMainName(Address)).first->second;
}

// ---- TCrawlReports ----

TCrawlReports::TCrawlReports(const TCrawlRules& Rules, TCrawlObserver* AObserver)
    : Lists(Rules.Lists), FObserver(AObserver) {
  if (FObserver != nullptr) MarkReported();
}

void TCrawlReports::MarkReported() {
  for (size_t K = 0; K < Lists.size(); ++K) Reported[K] = Lists[K] != nullptr ? Lists[K]->Count() : 0;
}

bool TCrawlReports::HasUnreported() const {
  for (size_t K = 0; K < Lists.size(); ++K)
    if (Lists[K] != nullptr && Lists[K]->Count() > Reported[K]) return true;
  return false;
}

void TCrawlReports::Report(std::u16string_view Page, std::u16string_view Location, std::u16string_view Link,
                           int32_t Level, const TPageFetch& Fetch) {
  if (FObserver == nullptr) return;
  TCrawlStep Step;
  Step.Fetch = Fetch;
  Step.Page = Page;
  Step.Location = Location;
  Step.Link = Link;
  Step.Level = Level;
  TCrawlAdded* const Added[TCrawlRules::ListCount] = {&Step.URLs, &Step.Emails, &Step.QQs, &Step.MSNs, &Step.Skypes};
  for (size_t K = 0; K < Lists.size(); ++K) {
    if (const TStrings* List = Lists[K]) {
      Added[K]->List = List;
      Added[K]->First = Reported[K];
      Added[K]->Count = std::max(List->Count() - Reported[K], 0);
    }
  }
  MarkReported();
  FObserver->AfterPage(Step);
}
