// The members of TMyHTML that only forward to the free functions where the rules live, with their
// contracts: URL dissection (web/links/UrlRules.h), link resolution (web/links/LinkResolver.h), tag
// attributes (web/links/TagValue.h) and stripping (web/links/Markup.h), e-mail rules
// (web/harvest/EmailRules.h), contact links (web/harvest/ContactLinks.h), the harvesters
// (web/harvest/PageHarvest.h), the crawl (web/crawl/Crawler.h) and SplitAndJoin (scan/SplitAndJoin.h).
#include "web/MyHTMLUnit.h"

#include "scan/SplitAndJoin.h"
#include "web/crawl/CrawlContext.h"
#include "web/crawl/Crawler.h"
#include "web/harvest/ContactLinks.h"
#include "web/harvest/EmailRules.h"
#include "web/harvest/PageHarvest.h"
#include "web/links/LinkResolver.h"
#include "web/links/Markup.h"
#include "web/links/TagValue.h"
#include "web/links/UrlRules.h"

// Gives the toolkit object's callers and its own harvesting code one set of text and link routines
// whose answers depend on the arguments alone. No member here reads or changes a field of the
// object, so the calls need no order among themselves. Where a result is wrapped in
// std::u16string, the conversion hands back text that owns its characters and stays valid after
// the argument is gone.
std::u16string TMyHTML::GetHostname(const std::u16string& CurURL) { return std::u16string(HostPart(CurURL)); }

std::u16string TMyHTML::GetURLPath(const std::u16string& CurURL) { return UrlPath(CurURL); }

std::u16string TMyHTML::GetURLFileName(const std::u16string& CurURL) { return std::u16string(UrlFileName(CurURL)); }

std::u16string TMyHTML::GetDomainName(const std::u16string& CurHostName) {
  // The DomainType list is not consulted here, so changing that field does not change this answer.
  return std::u16string(DomainName(CurHostName));
}

std::u16string TMyHTML::GetDomainMainName(const std::u16string& CurHostName) { return DomainMainName(CurHostName); }

bool TMyHTML::IsWebPageFile(const std::u16string& WebFileURL) { return IsWebPageUrl(WebFileURL); }

std::u16string TMyHTML::CorrectAHREF(const std::u16string& CurURL, const std::u16string& CurAHREF,
                                     bool CheckPageURL) {
  // The resolver is a temporary built from CurURL for this one link, so nothing carries over
  // between calls and links of different pages can be mixed freely.
  return TLinkResolver(CurURL).Resolve(CurAHREF, CheckPageURL);
}

std::u16string TMyHTML::GetHTMLTagItemValue(const std::u16string& AHTMLTagText, const std::u16string& ItemName) {
  return std::u16string(TagItemValueView(AHTMLTagText, ItemName));
}

std::u16string TMyHTML::RemoveHtmlTag(const std::u16string& CurHtmlCode, const std::u16string& EndSpliterChar) {
  return WithoutHtmlTags(CurHtmlCode, EndSpliterChar);
}

void TMyHTML::ExtractALink(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* ALinkList) {
  ExtractLinks(TLinkTag::A, CurURL, WebCodeText, HarvestScratch, ALinkList);
}

void TMyHTML::ExtractFrameLink(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* ALinkList) {
  ExtractLinks(TLinkTag::Frame, CurURL, WebCodeText, HarvestScratch, ALinkList);
}

void TMyHTML::ExtractAreaLink(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* ALinkList) {
  ExtractLinks(TLinkTag::Area, CurURL, WebCodeText, HarvestScratch, ALinkList);
}

void TMyHTML::ExtractEmail(const std::u16string& /*CurURL*/, const std::u16string& WebCodeText, TStrings* EmailList) {
  ExtractPreparedEmail(WebCodeText, EmailList);
}

void TMyHTML::ExtractQQ(const std::u16string& /*CurURL*/, const std::u16string& WebCodeText, TStrings* QQList) {
  ExtractContacts(TContactKind::QQ, WebCodeText, QQList);
}

void TMyHTML::ExtractSkype(const std::u16string& /*CurURL*/, const std::u16string& WebCodeText, TStrings* SkypeList) {
  ExtractContacts(TContactKind::Skype, WebCodeText, SkypeList);
}

void TMyHTML::ExtractMSN(const std::u16string& /*CurURL*/, const std::u16string& WebCodeText, TStrings* MSNList) {
  ExtractContacts(TContactKind::MSN, WebCodeText, MSNList);
}

void TMyHTML::CrawlWebPage(const std::u16string& CurURL, const std::u16string& CurRefere, TStrings* URLList,
    TStrings* EmailList, TStrings* QQList, TStrings* MSNList, TStrings* SkypeList, int32_t CurLevel,
    int32_t MaxLevel) {
  CrawlSiteDepthFirst(CrawlContext(), CurURL, CurRefere, {URLList, EmailList, QQList, MSNList, SkypeList}, CurLevel,
                      MaxLevel);
}

std::u16string TMyHTML::GetEmailLeftPart(const std::u16string& Piece) {
  return std::u16string(EmailLeftPart(Piece));
}

std::u16string TMyHTML::GetEmailRightPart(const std::u16string& Piece) {
  return std::u16string(EmailRightPart(Piece));
}

std::u16string TMyHTML::CheckEmailBox(const std::u16string& EmailBox) {
  return std::u16string(CheckedEmailAddress(EmailBox));
}

std::u16string TMyHTML::TrimEmail(const std::u16string& EmailBox) {
  return std::u16string(EdgeTrimmedEmail(EmailBox));
}

bool TMyHTML::CheckMailtoLink(const std::u16string& Link, TStrings* List) { return HarvestMailtoLink(Link, List); }

bool TMyHTML::CheckQQLink(const std::u16string& Link, TStrings* List) { return HarvestQQLink(Link, List); }

bool TMyHTML::CheckSkypeLink(const std::u16string& Link, TStrings* List) { return HarvestSkypeLink(Link, List); }

std::u16string TMyHTML::SplitAndJoin(const std::u16string& Text, const std::u16string& Separator,
                                     const std::u16string& Joiner) {
  // The leading "::" is needed: inside the class the plain name finds this member first, and the
  // call would recurse without end.
  return ::SplitAndJoin(Text, Separator, Joiner);
}
