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

class TCrawlObserver;
class THttpCli;
class TIdCookieManager;
class TIdSSLIOHandlerSocketOpenSSL;
class TIdCompressorZLib;

class TMyHTML {
public:
  explicit TMyHTML(TMemo* AMsgBox = nullptr);
  ~TMyHTML();
  TMyHTML(const TMyHTML&) = delete;
  TMyHTML& operator=(const TMyHTML&) = delete;

  // The crawler's time budget: it stops descending once more than ATimeout ms have passed since
  // AStartTime (a GetTickCount reading). Stored unchecked.
  void SetTimeout(int32_t AStartTime, int32_t ATimeout);

  // Stream-client downloads: one long-lived client, plain "http" only, keep-alive reuse.
  std::u16string GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
      const std::u16string& CurPOST, const char16_t* CurCookie, bool reHead,
      const std::u16string& ContentType);
  bool GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
      const std::u16string& CurPOST, TStream* WebStream, const char16_t* CurCookie,
      const std::u16string& ContentType);
  // Request-object downloads: a fresh client per call, cookies, redirects, TLS, decompression.
  std::u16string GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
      const std::u16string& CurPOST, const char16_t* CurCookie, bool reHead,
      TIdCookieManager* IdCookieM, TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL,
      TIdCompressorZLib* IdZLib, const std::u16string& ContentType);
  bool GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
      const std::u16string& CurPOST, TStream* ResponseStream, const char16_t* CurCookie,
      TIdCookieManager* IdCookieM, TIdSSLIOHandlerSocketOpenSSL* IdOpenSSL,
      TIdCompressorZLib* IdZLib, const std::u16string& ContentType);

  // Markup.
  std::u16string GetHTMLTagItemValue(const std::u16string& AHTMLTagText, const std::u16string& ItemName);
  std::u16string RemoveHtmlTag(const std::u16string& CurHtmlCode, const std::u16string& EndSpliterChar);

  // URL dissection and link resolution.
  std::u16string GetHostname(const std::u16string& CurURL);
  std::u16string GetURLPath(const std::u16string& CurURL);
  std::u16string GetURLFileName(const std::u16string& CurURL);
  std::u16string GetDomainName(const std::u16string& CurHostName);
  std::u16string GetDomainMainName(const std::u16string& CurHostName);
  std::u16string CorrectAHREF(const std::u16string& CurURL, const std::u16string& CurAHREF, bool CheckPageURL);
  bool IsWebPageFile(const std::u16string& WebFileURL);

  // Harvesting and crawling. Target lists are the caller's; the toolkit only appends to them.
  void CrawlWebPage(const std::u16string& CurURL, const std::u16string& CurRefere, TStrings* URLList,
      TStrings* EmailList, TStrings* QQList, TStrings* MSNList, TStrings* SkypeList,
      int32_t CurLevel, int32_t MaxLevel);
  // The observer that CrawlWebPage reports to (web/CrawlObserver.h); none by default. Not owned: it
  // must outlive every crawl that starts while it is set.
  void SetCrawlObserver(TCrawlObserver* AObserver);
  void ExtractALink(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* ALinkList);
  void ExtractFrameLink(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* ALinkList);
  void ExtractAreaLink(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* ALinkList);
  void ExtractEmail(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* EmailList);
  void ExtractQQ(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* QQList);
  void ExtractSkype(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* SkypeList);
  void ExtractMSN(const std::u16string& CurURL, const std::u16string& WebCodeText, TStrings* MSNList);
  std::u16string TrimEmail(const std::u16string& EmailBox);
  std::u16string CheckEmailBox(const std::u16string& EmailBox);

  // Stops a running stream-client download; safe to call from another thread. On an idle client it
  // only resets the client.
  void ForceAbort();

  // Called at least every 50 ms while a request-object download waits on the network, so that an
  // owner on a user-interface thread can keep painting. None by default.
  void SetIdleHook(std::function<void()> AIdleHook);

  // Limits of the downloads; past one a download fails as any failed download does (the empty text,
  // or false with what was written staying in the stream). 0 turns a limit off.
  // Bytes of a reply's body, as received and, where inflated, as inflated; every download.
  int64_t MaxBodySize = 64 * 1024 * 1024;
  // Request-object downloads (in ms): connecting; nothing arriving. The stream client's own limit for
  // both is 30 s without traffic.
  int32_t ConnectTimeoutMs = 30000;
  int32_t StallTimeoutMs = 60000;
  // Every download (in ms): the header block of a reply not complete this long after its request
  // began, however slowly its bytes keep coming.
  int32_t HeadTimeoutMs = 60000;

private:
  void InitDomainType();
  std::u16string SplitAndJoin(const std::u16string& Text, const std::u16string& Separator,
      const std::u16string& Joiner);
  std::u16string GetEmailLeftPart(const std::u16string& Piece);
  std::u16string GetEmailRightPart(const std::u16string& Piece);
  bool CheckMailtoLink(const std::u16string& Link, TStrings* List);
  bool CheckQQLink(const std::u16string& Link, TStrings* List);
  bool CheckSkypeLink(const std::u16string& Link, TStrings* List);

  int32_t StartTime;
  int32_t Timeout;
  std::u16string HarvestScratch;  // lent to each harvest that prepares its text (TPreparedText)
  TStringList DomainType;
  std::unique_ptr<THttpCli> nHttpCli;
  TMemo* MsgBox;
  std::function<void()> IdleHook;
  TCrawlObserver* CrawlObserver = nullptr;

  friend class TSiteCrawl;         // one run of CrawlWebPage
  friend class TMyHTMLTestAccess;  // lets tests reach the private fields and routines
};
