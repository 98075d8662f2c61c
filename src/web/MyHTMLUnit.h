// The web page toolkit: page downloads over two HTTP clients, URL dissection and link resolution,
// tag attributes and tag stripping, harvesting of links, e-mail addresses and messenger contacts, and a
// depth-first same-site crawler. One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Classes.h"
#include "platform/StdCtrls.h"
#include "web/crawl/CrawlBudget.h"
#include "web/http/HttpLimits.h"
#include "web/http/IdHTTPStandins.h"

class TParallelAborts;
class TCrawlObserver;
class THttpCli;
class TIdCookieManager;
class TIdSSLIOHandlerSocketOpenSSL;
class TIdCompressorZLib;
struct TDownloadRequest;
struct TDownloadResult;
struct TCrawlContext;

class TMyHTML {
public:
  explicit TMyHTML(TMemo* AMsgBox = nullptr);
  ~TMyHTML();
  TMyHTML(const TMyHTML&) = delete;
  TMyHTML& operator=(const TMyHTML&) = delete;

  // The crawler's time budget: it stops descending once more than ATimeout ms have passed since
  // AStartTime (a GetTickCount reading). Stored unchecked.
  void SetTimeout(int32_t AStartTime, int32_t ATimeout);

  // Stream-client downloads: one long-lived client, plain "http" only unless TLS is turned on for it
  // (SetTls), keep-alive reuse.
  std::u16string GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
      const std::u16string& CurPOST, const char16_t* CurCookie, bool reHead,
      const std::u16string& ContentType);
  bool GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
      const std::u16string& CurPOST, TStream* WebStream, const char16_t* CurCookie,
      const std::u16string& ContentType);
  // Request-object downloads: a fresh client per call, cookies, redirects, TLS, decompression. A
  // download given no IdOpenSSL checks certificates as the toolkit's TLS settings say (SetTls).
  std::u16string GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
      const std::u16string& CurPOST, const char16_t* CurCookie, bool reHead,
      TIdCookieManager* IdCookieM, TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL,
      TIdCompressorZLib* IdZLib, const std::u16string& ContentType);
  bool GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
      const std::u16string& CurPOST, TStream* ResponseStream, const char16_t* CurCookie,
      TIdCookieManager* IdCookieM, TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL,
      TIdCompressorZLib* IdZLib, const std::u16string& ContentType);
  // The request-object text download with what happened told (web/download/Download.h): the status,
  // the final address, the header lines, the body, or why it failed.
  TDownloadResult Download(const TDownloadRequest& Request);

  // Markup.
  // The value of attribute ItemName in AHTMLTagText, the text of one tag as the caller cut it from a
  // page. The name is found as a blank (U+0020 only, not a tab or line break) followed by ItemName, in
  // any letter case; nothing is required after it, so a longer name that begins with ItemName matches
  // too ("hreflang" for "href"). Rest is the tag text after the matched name, in its own letter case.
  //   - Name not found: the whole tag text, unchanged.
  //   - Rest without "=": Rest as it is ("a href>" gives ">").
  //   - After the first "=", trimmed: the first double quote anywhere wins, then the first single quote
  //     (even one that belongs to a later attribute: "a href=p.html title='t'" gives "t"); the value is
  //     the text between it and the next such quote (or the end), trimmed.
  //   - No quote: the text before the first blank, trimmed; without a blank the empty text
  //     ("a href=page.html" gives "", since an unquoted value needs a blank after it).
  //
  //   "a href='/a.html' target=_blank" -> "/a.html"    "A HREF='x.htm'" -> "x.htm"
  //   "a href = ' a b.html '" -> "a b.html"            "a class=x" -> "a class=x"
  std::u16string GetHTMLTagItemValue(const std::u16string& AHTMLTagText, const std::u16string& ItemName);
  // CurHtmlCode without its tags. When EndSpliterChar is not empty it is first put in front of every
  // "</" and every "<br" (case-sensitively, so "<BR" gets none; a run of "</" counts once, as in
  // SplitAndJoin). Then, from the first "<" on, every "<" opens one level and every ">" closes one
  // (never below zero); both are dropped, and other characters are kept only outside all levels. When a
  // level is still open at the end, the text from the last "<" on is appended as it was. A text without
  // "<" comes back unchanged, ">" included.
  //
  // "<" and ">" are recognised through the system's ANSI code page, one UTF-16 unit at a time: a
  // character that the code page maps onto either counts as it. Kept characters are copied unconverted.
  //
  //   "<p>Hello <b>World</b></p>" -> "Hello World"; with "|" -> "Hello World||"
  //   "a<b>c<d" -> "ac<d"   "a<<b>c>d" -> "ad"   "x</</y" with "|" -> "x|</y"
  std::u16string RemoveHtmlTag(const std::u16string& CurHtmlCode, const std::u16string& EndSpliterChar);

  // URL dissection and link resolution.
  // The URL rules: HostPart, UrlPath, UrlFileName, DomainName and DomainMainName in
  // web/links/UrlRules.h, where their contracts stand, as texts.
  std::u16string GetHostname(const std::u16string& CurURL);
  std::u16string GetURLPath(const std::u16string& CurURL);
  std::u16string GetURLFileName(const std::u16string& CurURL);
  std::u16string GetDomainName(const std::u16string& CurHostName);
  std::u16string GetDomainMainName(const std::u16string& CurHostName);
  // Resolves the link value CurAHREF found in the page at CurURL. The empty text means "dropped".
  //
  //   1. Dropped: a link that begins with "javascript" in any letter case at its very first character
  //      (a blank in front defeats this), a link that trims to "#", the empty link. A link that begins
  //      with a scheme other than http and https (StartsWithOtherScheme in web/links/UrlRules.h:
  //      "mailto:", "tel:", "ftp:", "data:", ...) is absolute and comes back exactly as written; with
  //      CheckPageURL it is dropped, so it never enters a page-link list.
  //   2. A link that starts with "#" (in-page) is put after CurURL trimmed and cut before its first
  //      "#" (its query stays). A link that starts with "?" replaces the page's query and fragment: it
  //      is put after CurURL trimmed (as for "#": blanks or a CR LF at its end stay out of the link) and
  //      cut before its first "?" or "#". A link that starts with "//" gets the
  //      scheme of CurURL (the text before its "://", "http" when it has none) and a ":" in front and is
  //      then absolute. A link containing "://" anywhere is absolute and stays, except that one which
  //      trims to "http://" or "https://" (any letter case) becomes empty. A link that starts with "/"
  //      is put after GetHostname(CurURL) with exactly one "/" where they meet. Any other link is put
  //      after GetURLPath(CurURL), unless it starts with the same host as that path (possible only for
  //      a page address without a scheme), in which case it stays as it is. This happens before
  //      trimming, so blanks in front of a relative link end up inside the result.
  //   3. The result is trimmed and one "#" at its very end removed ("a.html#" -> ".../a.html").
  //   4. A result that ends in "/." or "/.." (or is "." or "..") is read as ending in "/./" or "/../".
  //      Only when it contains "/./" or "/../", "." and ".." segments are resolved (see
  //      RemoveDotSegments). In an address with "://" a ".." never climbs above the host name: one that
  //      would is dropped alone ("../../../x.html" on "http://h/dir/p.html" gives "http://h/x.html"). A
  //      closing "/" stays ("http://h/a/../" gives "http://h/", and so does "http://h/x/..").
  //   5. With CheckPageURL the result is empty unless IsWebPageFile accepts it (so "http://h/" is
  //      dropped); that check judges the path alone, so a query or fragment never decides it.
  //
  //   on "http://www.example.com/dir/page.html":
  //     "/about.html" -> "http://www.example.com/about.html"   "?page=2" -> ".../dir/page.html?page=2"
  //     "../b/c.html" -> "http://www.example.com/b/c.html"     "img/logo.gif" -> "" with the page check
  //     "//cdn.example.org/lib.html" -> "http://cdn.example.org/lib.html"   "a/../" -> ".../dir/"
  //     "#intro" -> ".../dir/page.html#intro"     "os.html#os.open" -> ".../dir/os.html#os.open"
  //     "mailto:a@example.com" -> "mailto:a@example.com", "" with the page check     "." -> ".../dir/"
  std::u16string CorrectAHREF(const std::u16string& CurURL, const std::u16string& CurAHREF, bool CheckPageURL);
  // IsWebPageUrl in web/links/UrlRules.h, where its contract stands: the path alone decides.
  bool IsWebPageFile(const std::u16string& WebFileURL);

  // Harvesting and crawling. Target lists are the caller's; the toolkit only appends to them.
  // The crawl takes a page to be its address without the fragment: it looks up, records and fetches
  // "a.html#x" as "a.html", so each document is asked for once. Links of other schemes than http(s)
  // are never recorded or fetched; the contacts of mailto, Skype and QQ links are harvested.
  void CrawlWebPage(const std::u16string& CurURL, const std::u16string& CurRefere, TStrings* URLList,
      TStrings* EmailList, TStrings* QQList, TStrings* MSNList, TStrings* SkypeList,
      int32_t CurLevel, int32_t MaxLevel);
  // The observer that CrawlWebPage reports to (web/crawl/CrawlObserver.h); none by default. Not
  // owned: it must outlive every crawl that starts while it is set.
  void SetCrawlObserver(TCrawlObserver* AObserver);
  // The links of a page's "<a " / "<A " tags (href), "<frame " / "<iframe " tags (src) and "<area "
  // tags (href), in document order, each resolved with CorrectAHREF(CurURL, value, true) and added as
  // it comes, an empty answer included, with no duplicate test; fragments stay ("a.html#x"). The value
  // is read with GetHTMLTagItemValue and its character references decoded first ("?a=1&amp;b=2" ->
  // "?a=1&b=2", "&#64;" -> "@"; see web/links/CharacterReferences.h). An <a> without href (a named
  // anchor) adds nothing. The tags are read as a browser reads them: a line break between the tag's
  // name and an attribute, or between two attributes, separates them as a blank does ("<a\nhref=...>"),
  // and any HTML whitespace (space, tab, LF, CR, FF) before the attribute's name counts as its blank;
  // a line break inside the value is removed ("a\n.html" -> "a.html"). See PrepareHarvestText.
  void ExtractALink(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* ALinkList);
  void ExtractFrameLink(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* ALinkList);
  void ExtractAreaLink(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* ALinkList);
  void ExtractEmail(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* EmailList);
  // The QQ, Skype and MSN harvesters read WebCodeText as it is, a line break separating words as a blank
  // does (as for e-mail addresses): no contact takes characters from the next line ("MSN: a@b.cn" and
  // a line "hello" give a@b.cn).
  void ExtractQQ(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* QQList);
  void ExtractSkype(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* SkypeList);
  void ExtractMSN(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* MSNList);
  // The e-mail edge trimmer and address test: EdgeTrimmedEmail and CheckedEmailAddress in
  // web/harvest/EmailRules.h, where their contracts stand, as texts.
  std::u16string TrimEmail(const std::u16string& EmailBox);
  std::u16string CheckEmailBox(const std::u16string& EmailBox);

  // Stops a running stream-client download, and every request in flight of a parallel crawl; safe
  // to call from another thread. On an idle client it only resets the client.
  void ForceAbort();

  // What the crawls of web/crawl work with (web/crawl/CrawlContext.h): the stream client, the limits
  // below and the link cap, the time budget, the observer, and the requests that ForceAbort stops.
  // Lent, not copied: it must not outlive the toolkit. Changes no setting.
  TCrawlContext CrawlContext();

  // Called at least every 50 ms while a request-object download waits on the network, so that an
  // owner on a user-interface thread can keep painting. None by default.
  void SetIdleHook(std::function<void()> AIdleHook);

  // Limits of the downloads (web/http/HttpLimits.h); past one a download fails as any failed download
  // does (the empty text, or false with what was written staying in the stream). 0 turns a limit off.
  //   MaxBodySize: bytes of a reply's body, as received and, where inflated, as inflated; every
  //     download.
  //   ConnectTimeoutMs, StallTimeoutMs: request-object downloads: connecting; nothing arriving. The
  //     stream client's own limit for both is 30 s without traffic.
  //   HeadTimeoutMs: every download: the header block of a reply not complete this long after its
  //     request began, however slowly its bytes keep coming.
  //   TotalTimeoutMs: every download: the whole of it, relocations included, however steadily its
  //     bytes come. Off by default, as a large page on a slow line may rightly take long; a program
  //     that must not be held by a server sending a byte at a time sets it.
  static constexpr int64_t DefaultMaxBodySize = 64 * 1024 * 1024;
  static constexpr THttpLimits DefaultLimits{.MaxBodySize = DefaultMaxBodySize, .ConnectTimeoutMs = 30000,
                                             .StallTimeoutMs = 60000, .HeadTimeoutMs = 60000, .TotalTimeoutMs = 0};
  THttpLimits Limits = DefaultLimits;
  // The crawls: the links of one page that are followed at most (the first ones in the page); the
  // rest are not recorded, and the observer is told how many (0: every link).
  int64_t MaxLinksPerPage = 0;

  // TLS. The stream client, and so every crawl, refuses "https" addresses as it always has (the
  // download fails) unless ATls.Enabled; then it fetches them, follows relocations between http:// and
  // https://, and offers HTTP/2 by ALPN unless ATls.OfferHttp2 is false. ATls.Certificates are the
  // certificate rules of every TLS connection the toolkit makes: the stream client's, and each
  // request-object download's that is given no IdOpenSSL of its own (a download given one uses that
  // one's). By default checks are on against the system's store: the chain must lead to a trusted
  // authority and the certificate must name the host; CAFile adds authorities, VerifyPeer false turns
  // the checks off. A failed check or handshake fails the download, saying why in one line in
  // TDownloadResult::Error and in what the crawl observer is told: "certificate not trusted",
  // "certificate is for another host", "certificate expired", "TLS handshake failed".
  void SetTls(const TTlsSettings& ATls);
  // What the stream client, and so every crawl, says of itself in its requests: Agent as the
  // User-Agent (empty: the toolkit's own) and further header lines ("Name: value"; one replaces the
  // line of the same name, "Name:" sends none of it).
  void SetRequestIdentity(const std::u16string& Agent, const std::vector<std::u16string>& Headers);
  const TTlsSettings& Tls() const { return FTls; }

private:
  // Fills DomainType from the toolkit's one suffix list, DomainSuffixes (web/links/UrlRules.h), which
  // the URL rules read.
  void InitDomainType();
  // These forward to the free functions: SplitAndJoin (scan/SplitAndJoin.h), EmailLeftPart and
  // EmailRightPart (web/harvest/EmailRules.h), HarvestMailtoLink, HarvestQQLink and HarvestSkypeLink
  // (web/harvest/ContactLinks.h), where their contracts stand.
  std::u16string SplitAndJoin(const std::u16string& Text, const std::u16string& Separator,
      const std::u16string& Joiner);
  std::u16string GetEmailLeftPart(const std::u16string& Piece);
  std::u16string GetEmailRightPart(const std::u16string& Piece);
  bool CheckMailtoLink(const std::u16string& Link, TStrings* List);
  bool CheckQQLink(const std::u16string& Link, TStrings* List);
  bool CheckSkypeLink(const std::u16string& Link, TStrings* List);

  // Stops the stream client's running request, or resets an idle one: after a failed download, and
  // for ForceAbort.
  void ResetStreamClient();

  TCrawlBudget Budget;
  std::u16string HarvestScratch;  // lent to each harvest that prepares its text (TPreparedText)
  TStringList DomainType;
  std::unique_ptr<THttpCli> nHttpCli;
  TTlsSettings FTls;
  TMemo* MsgBox;
  std::function<void()> IdleHook;
  TCrawlObserver* CrawlObserver = nullptr;
  // The requests of a parallel crawl under way (web/crawl/ParallelCrawl.h), for ForceAbort to stop.
  std::unique_ptr<TParallelAborts> Aborts;

  friend class TMyHTMLTestAccess;  // lets tests reach the private fields and routines
};
