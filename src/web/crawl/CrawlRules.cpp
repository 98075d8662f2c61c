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

namespace {
constexpr size_t KeptPageTextCapacity = 1 << 20;  // characters: an ordinary page's buffer is reused
}  // namespace

void ClearPageText(std::u16string& Text) {
  if (Text.capacity() > KeptPageTextCapacity)
    std::u16string().swap(Text);
  else
    Text.clear();
}

void ReusePageText(std::u16string& Text) {
  if (Text.capacity() > KeptPageTextCapacity) std::u16string().swap(Text);
}

// ---- TRecordedLinks ----

namespace {

template <class TLinks>
bool HoldsLocked(const TLinks& Links, const std::u16string& Link, uint64_t Hash) {
  const auto [First, Last] = Links.equal_range(Hash);
  return std::any_of(First, Last, [&Link](const auto& Entry) { return Entry.second == Link; });
}

}  // namespace

bool TRecordedLinks::Holds(const std::u16string& Link, uint64_t Hash) const {
  const TShard& Shard = ShardOf(Hash);
  const std::lock_guard<std::mutex> Guard(Shard.Mutex);
  return HoldsLocked(Shard.Links, Link, Hash);
}

void TRecordedLinks::Record(const std::u16string& Link, uint64_t Hash) {
  if (Count.load(std::memory_order_relaxed) >= MaxLinks) return;
  TShard& Shard = ShardOf(Hash);
  const std::lock_guard<std::mutex> Guard(Shard.Mutex);
  if (HoldsLocked(Shard.Links, Link, Hash)) return;
  Shard.Links.emplace(Hash, Link);
  Count.fetch_add(1, std::memory_order_relaxed);
}

// ---- TPageReader ----

TPageReader::TPageReader(int64_t AMaxLinksPerPage, const TCrawlTargets& Targets, TRecordedLinks* ARecorded)
    : MaxLinksPerPage(AMaxLinksPerPage), Emails(Targets.EmailList != nullptr),
      Contacts{Targets.QQList != nullptr, Targets.MSNList != nullptr, Targets.SkypeList != nullptr},
      Recorded(ARecorded) {}

void TPageReader::Read(std::u16string& Text, THarvestPreparation How, const std::u16string& PageURL, TPageFinds& Finds,
                       const std::atomic<bool>* Stop) {
  const auto Clear = [&Finds] {
    Finds.Blank = true;
    Finds.Links.clear();
    Finds.Sorts.clear();
    Finds.Hashes.clear();
    Finds.LinksLeftOut = 0;
    Finds.Emails.clear();
    for (auto& Found : Finds.Contacts) Found.clear();
  };
  const auto Stopped = [&] {
    if (Stop == nullptr || !Stop->load()) return false;
    Clear();
    return true;
  };
  Clear();
  // Each kind is kept once per page here; whether an entry is new to the caller's list is for Add.
  const auto TakeNew = [this](std::vector<std::u16string>& Into) {
    Seen.clear();
    return [this, &Into](const std::u16string& Found) {
      if (Seen.insert(Found).second) Into.push_back(Found);
    };
  };
  if (Emails) FindPreparedEmails(Text, TakeNew(Finds.Emails));
  if (Stopped()) return;
  // The contacts too are read from the text as decoded (FindContacts: a line break separates words
  // there), all three kinds in one walk; the links from the text prepared in place.
  if (Contacts[0] || Contacts[1] || Contacts[2]) {
    for (std::unordered_set<std::u16string>& Kind : SeenContacts) Kind.clear();
    FindContacts(Text, Contacts[0], Contacts[1], Contacts[2], [&](TContactKind Kind, const std::u16string& Found) {
      const size_t K = Kind == TContactKind::QQ ? 0 : Kind == TContactKind::MSN ? 1 : 2;
      if (SeenContacts[K].insert(Found).second) Finds.Contacts[K].push_back(Found);
    });
    for (std::unordered_set<std::u16string>& Kind : SeenContacts) Kind.clear();
    if (Stopped()) return;
  }
  PrepareDecodedForHarvest(Text, How);
  if (Text.empty()) {
    Clear();
    return;
  }
  Finds.Blank = false;
  Lines.Find(Text);
  if (Stopped()) return;
  const size_t Most = MaxLinksPerPage > 0 ? static_cast<size_t>(MaxLinksPerPage) : SIZE_MAX;
  Finds.LinksLeftOut = ExtractPreparedLinks(TLinkTag::A, PageURL, Lines, Finds.Links, Most);
  Finds.LinksLeftOut += ExtractPreparedLinks(TLinkTag::Frame, PageURL, Lines, Finds.Links, Most);
  Finds.LinksLeftOut += ExtractPreparedLinks(TLinkTag::Area, PageURL, Lines, Finds.Links, Most);
  if (Stopped()) return;
  SortLinks(PageURL, Finds);
  Seen.clear();
  if (!Stopped()) Remember(Finds);
}

void TPageReader::SortLinks(const std::u16string& PageURL, TPageFinds& Finds) {
  const std::u16string PageMainName = MainNameOf(PageURL);
  Finds.Sorts.assign(Finds.Links.size(), TLinkSort::Unsorted);
  Finds.Hashes.assign(Finds.Links.size(), 0);
  for (size_t I = 0; I < Finds.Links.size(); ++I) {
    std::u16string& Link = Finds.Links[I];
    // A page is its address without the fragment: every spelling of one document is looked up,
    // recorded and fetched as one.
    TrimInPlace(Link);
    if (StartsWithOtherScheme(Link)) {
      Finds.Sorts[I] = TLinkSort::OtherScheme;
      Finds.Hashes[I] = FoldedHash(Link);
      continue;
    }
    Link.resize(WithoutFragment(Link).size());
    Finds.Hashes[I] = FoldedHash(Link);
    try {
      if (Link.empty() || MainNameOf(Link) != PageMainName)
        Finds.Sorts[I] = HarvestQQLink(Link, nullptr) ? TLinkSort::OtherSiteQQ : TLinkSort::OtherSite;
      else
        Finds.Sorts[I] = Recorded != nullptr && Recorded->Holds(Link, Finds.Hashes[I]) ? TLinkSort::SameSiteSeen
                                                                                         : TLinkSort::SameSite;
    } catch (...) {
    }
  }
}

void TPageReader::Remember(const TPageFinds& Finds) {
  if (Recorded == nullptr) return;
  for (size_t I = 0; I < Finds.Links.size(); ++I)
    if (Finds.Sorts[I] == TLinkSort::SameSite) Recorded->Record(Finds.Links[I], Finds.Hashes[I]);
}

const std::u16string& TPageReader::MainNameOf(const std::u16string& Address) {
  const std::u16string_view Host = HostPart(Address);
  if (const auto Known = MainNames.find(Host); Known != MainNames.end()) return Known->second;
  return MainNames.emplace(std::u16string(Host), DomainMainName(Address)).first->second;
}

// ---- TCrawlRules ----

TCrawlRules::TCrawlRules(const TCrawlBudget& ABudget, int64_t AMaxLinksPerPage, const TCrawlTargets& ATargets)
    : Budget(ABudget), Lists{ATargets.URLList, ATargets.EmailList, ATargets.QQList, ATargets.MSNList, ATargets.SkypeList},
      StandardPageList(ATargets.URLList != nullptr && typeid(*ATargets.URLList) == typeid(TStringList) &&
                       ATargets.URLList != ATargets.QQList),
      MaxLinksPerPage(AMaxLinksPerPage), Targets(ATargets), OwnReader(AMaxLinksPerPage, ATargets, nullptr) {}

std::u16string TCrawlRules::RecordVisit(const std::u16string& Address, int32_t Level, int32_t MaxLevel) {
  std::u16string Page(WithoutFragment(Trim(Address)));
  if (Page.empty() || (MaxLevel > 0 && Level > MaxLevel)) return std::u16string();
  TStrings* const Pages = Lists[0];
  if (Pages->IndexOf(Page) < 0) Pages->Add(Page);
  return Page;
}

std::vector<std::u16string> TCrawlRules::Add(TPageFinds& Finds) {
  std::vector<std::u16string> Kept;
  if (Finds.Blank) return Kept;
  TStrings* const Pages = Lists[0];
  TStrings* const QQList = Lists[2];
  std::vector<std::u16string>& Links = Finds.Links;
  std::vector<bool> Keep(Links.size(), true);
  const std::vector<int> Known = KnownBeforePass(Finds);
  for (size_t I = Links.size(); I-- > 0;) {
    try {
      switch (Finds.Sorts[I]) {
        case TLinkSort::OtherScheme:
          // Never a page: a QQ link is harvested here, as one to another site is; a mailto or Skype
          // link stays for the second pass to harvest; any other goes.
          if (HarvestQQLink(Links[I], QQList)) Keep[I] = false;
          else Keep[I] = IsContactLink(Links[I]);
          break;
        case TLinkSort::SameSiteSeen:
          if (StandardPageList) {
            Keep[I] = false;
            break;
          }
          [[fallthrough]];
        case TLinkSort::SameSite:
          if (Known[I] < 0 && Pages->IndexOf(Links[I]) < 0)
            Pages->Add(Links[I]);
          else
            Keep[I] = false;
          break;
        case TLinkSort::OtherSiteQQ:
          if (QQList != nullptr) HarvestQQLink(Links[I], QQList);
          Keep[I] = false;
          break;
        case TLinkSort::OtherSite:
          Keep[I] = false;
          break;
        case TLinkSort::Unsorted:
          break;
      }
    } catch (...) {
    }
  }
  for (size_t I = 0; I < Links.size(); ++I)
    if (Keep[I]) Kept.push_back(std::move(Links[I]));
  for (const std::u16string& Email : Finds.Emails)
    if (Lists[1]->IndexOf(Email) < 0) Lists[1]->Add(Email);
  for (size_t K = 0; K < Finds.Contacts.size(); ++K)
    for (const std::u16string& Contact : Finds.Contacts[K])
      if (Lists[2 + K]->IndexOf(Contact) < 0) Lists[2 + K]->Add(Contact);
  return Kept;
}

std::vector<int> TCrawlRules::KnownBeforePass(TPageFinds& Finds) {
  std::vector<int> Known(Finds.Links.size(), -1);
  // Only the standard list is asked ahead: its lookups change nothing, and an entry it holds stays
  // found however many entries the pass adds. A caller's own list, or one that also takes the QQ
  // numbers of the pass, is asked link by link as the pass goes. Only the links that may be new are
  // asked, moved out for the lookup and back.
  if (!StandardPageList) return Known;
  Asked.clear();
  for (size_t I = 0; I < Finds.Links.size(); ++I)
    if (Finds.Sorts[I] == TLinkSort::SameSite) Asked.push_back(I);
  if (Asked.empty()) return Known;
  AskedLinks.resize(Asked.size());
  AskedHashes.resize(Asked.size());
  Answers.assign(Asked.size(), -1);
  for (size_t K = 0; K < Asked.size(); ++K) {
    AskedLinks[K] = std::move(Finds.Links[Asked[K]]);
    AskedHashes[K] = Finds.Hashes[Asked[K]];
  }
  try {
    static_cast<const TStringList*>(Lists[0])->IndexOfEach(AskedLinks, AskedHashes, Answers);
  } catch (...) {
    std::fill(Answers.begin(), Answers.end(), -1);
  }
  for (size_t K = 0; K < Asked.size(); ++K) {
    Finds.Links[Asked[K]] = std::move(AskedLinks[K]);
    Known[Asked[K]] = Answers[K];
  }
  return Known;
}

bool TCrawlRules::HarvestContactLink(const std::u16string& Link) {
  return HarvestMailtoLink(Link, Lists[1]) || HarvestSkypeLink(Link, Lists[4]) || HarvestQQLink(Link, Lists[2]);
}

bool TCrawlRules::IsContactLink(const std::u16string& Link) {
  return HarvestMailtoLink(Link, nullptr) || HarvestSkypeLink(Link, nullptr) || HarvestQQLink(Link, nullptr);
}

bool TCrawlRules::BudgetSpent() const { return Budget.Spent(); }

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
