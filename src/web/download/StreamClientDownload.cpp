// The stream-client downloads over the toolkit's long-lived THttpCli, and ForceAbort.
#include <string>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "web/crawl/CrawlPrefetch.h"
#include "web/download/BodyDecoding.h"
#include "web/download/HarvestFetch.h"
#include "web/download/StreamClientAgent.h"
#include "web/MyHTMLUnit.h"
#include "web/http/HttpCli.h"
#include "web/http/HttpError.h"
#include "web/crawl/CrawlContext.h"

namespace {

// Hands the request's streams to the client for one download and takes them back afterwards, also
// when the download fails.
class TClientStreams {
public:
  TClientStreams(THttpCli& AClient, TStream* Received, TStream* Sent) : Client(AClient) {
    Client.RcvdStream = Received;
    Client.SendStream = Sent;
  }
  ~TClientStreams() {
    Client.RcvdStream = nullptr;
    Client.SendStream = nullptr;
  }
  TClientStreams(const TClientStreams&) = delete;
  TClientStreams& operator=(const TClientStreams&) = delete;

private:
  THttpCli& Client;
};

// Runs a GET, or a POST of Body from its start, on Client for Url, within Html's limits of body size
// and header block time.
void RunStreamClientRequest(const TMyHTML& Html, THttpCli& Client, const std::u16string& Url,
                            const std::u16string& CurRefere, TMemoryStream& Body, bool IsPost, TStream* Received) {
  // A second download while one runs fails at once, before it touches the running one's settings.
  if (Client.IsBusy()) throw EHttpError("the client is busy");
  Client.URL = Url;
  Client.Reference = CurRefere;
  Client.MaxBodySize = Html.MaxBodySize;
  Client.HeadTimeoutMs = Html.HeadTimeoutMs;
  Client.TotalTimeoutMs = Html.TotalTimeoutMs;
  Body.SetPosition(0);
  TClientStreams Streams(Client, Received, IsPost ? &Body : nullptr);
  if (IsPost)
    Client.Post();
  else
    Client.Get();
}

}  // namespace

// CurCookie and ContentType are accepted and not applied: the stream client sends no "Cookie" header
// and posts with its own form content type.
std::u16string TMyHTML::GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
    const std::u16string& CurPOST, const char16_t* /*CurCookie*/, bool reHead,
    const std::u16string& /*ContentType*/) {
  const std::u16string Url = Trim(CurURL);
  const std::u16string Post = Trim(CurPOST);
  if (Url.empty()) return std::u16string();
  TMemoryStream Response;
  TMemoryStream Body(WideToAnsiBytes(Post));
  std::u16string BodyText;
  std::u16string HeadText;
  try {
    RunStreamClientRequest(*this, *nHttpCli, Url, CurRefere, Body, !Post.empty(), &Response);
    if (!DecodeResponseBody(Response, BodyText, nHttpCli->ContentType())) throw EHttpError("the body is not valid UTF-8");
    if (reHead) {  // only then is the header text used
      const TStringList& Lines = nHttpCli->RcvdHeader();
      for (int I = 0; I < Lines.Count(); ++I) HeadText.append(Lines[I]).append(u"\r\n");
    }
  } catch (...) {
    ResetStreamClient();
  }
  if (reHead) BodyText += u"\r\n" + HeadText;
  return BodyText;
}

void FetchHarvestText(TMyHTML& Html, THttpCli& Client, const std::u16string& Url, const std::u16string& CurRefere,
                      std::u16string& Text, THarvestPreparation& How) {
  Text.clear();
  if (Url.empty()) return;
  // The same two steps as a page fetched ahead, on the crawl's own client. A body that is not valid
  // UTF-8 leaves its ANSI text, as GetWebCode answers it: the page came.
  TFetchedPage Page;
  FetchPageAhead(Html, Client, Url, CurRefere, Page);
  PrepareFetchedPage(Page, Text, How);
}

void ConfigureAsStreamClient(THttpCli& Client) {
  Client.RequestVer = "1.1";
  Client.Agent = StreamClientUserAgent;
}

void FetchPageAhead(const TMyHTML& Html, THttpCli& Client, const std::u16string& Url, const std::u16string& CurRefere,
                    TFetchedPage& Page) {
  Page = TFetchedPage();
  TMemoryStream Body;
  try {
    RunStreamClientRequest(Html, Client, Url, CurRefere, Body, false, &Page.Body);
    Page.Completed = true;
  } catch (...) {
    Client.Abort();  // resets the failed client for the next request
  }
  Page.ContentType = Client.ContentType();
  Page.Location = Client.Location();
  Page.Status = Client.StatusCode();
  Page.Failure = Client.LastError();
}

void PrepareFetchedPage(TFetchedPage& Page, std::u16string& Text, THarvestPreparation& How) {
  Text.clear();
  if (Page.Completed) {
    try {
      DecodeResponseBodyForHarvest(Page.Body, Page.ContentType, Text, How);
    } catch (...) {
      // The text stands as far as it was made: the page came.
    }
  }
  Page.Body = TMemoryStream();
}

bool TMyHTML::GetWebCode(const std::u16string& CurURL, const std::u16string& CurRefere,
    const std::u16string& CurPOST, TStream* WebStream, const char16_t* /*CurCookie*/,
    const std::u16string& /*ContentType*/) {
  const std::u16string Url = Trim(CurURL);
  const std::u16string Post = Trim(CurPOST);
  if (Url.empty() || WebStream == nullptr) return false;
  TMemoryStream Body(WideToAnsiBytes(Post));
  try {
    RunStreamClientRequest(*this, *nHttpCli, Url, CurRefere, Body, !Post.empty(), WebStream);
    WebStream->SetPosition(0);
    return true;
  } catch (...) {
    ResetStreamClient();
    return false;
  }
}

void TMyHTML::ForceAbort() {
  ResetStreamClient();
  Aborts->AbortAll();
}

void TMyHTML::ResetStreamClient() {
  try {
    if (nHttpCli) nHttpCli->Abort();
  } catch (...) {
  }
}
