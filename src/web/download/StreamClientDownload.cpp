// The stream-client downloads over a long-lived THttpCli: GetWebCode's, and the crawl's pages.
#include "web/download/StreamClientDownload.h"

#include <string>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "web/download/BodyDecoding.h"
#include "web/download/FetchedPage.h"
#include "web/download/HarvestFetch.h"
#include "web/download/StreamClientAgent.h"
#include "web/http/HttpCli.h"
#include "web/http/HttpError.h"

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

// Runs a GET, or a POST of Body from its start, on Client for Url, within Limits.
void RunStreamClientRequest(const THttpLimits& Limits, THttpCli& Client, const std::u16string& Url,
                            const std::u16string& CurRefere, TMemoryStream& Body, bool IsPost, TStream* Received) {
  // A second download while one runs fails at once, before it touches the running one's settings.
  if (Client.IsBusy()) throw EHttpError("the client is busy");
  Client.URL = Url;
  Client.Reference = CurRefere;
  ApplyDownloadLimits(Client, Limits);
  Body.SetPosition(0);
  TClientStreams Streams(Client, Received, IsPost ? &Body : nullptr);
  if (IsPost)
    Client.Post();
  else
    Client.Get();
}

}  // namespace

void ApplyDownloadLimits(THttpCli& Client, const THttpLimits& Limits) {
  Client.Limits.MaxBodySize = Limits.MaxBodySize;
  Client.Limits.HeadTimeoutMs = Limits.HeadTimeoutMs;
  Client.Limits.TotalTimeoutMs = Limits.TotalTimeoutMs;
}

std::u16string StreamClientText(const THttpLimits& Limits, THttpCli& Client, const std::u16string& CurURL,
                                const std::u16string& CurRefere, const std::u16string& CurPOST, bool reHead) {
  const std::u16string Url = Trim(CurURL);
  const std::u16string Post = Trim(CurPOST);
  if (Url.empty()) return std::u16string();
  TMemoryStream Response;
  TMemoryStream Body(WideToAnsiBytes(Post));
  std::u16string BodyText;
  std::u16string HeadText;
  try {
    RunStreamClientRequest(Limits, Client, Url, CurRefere, Body, !Post.empty(), &Response);
    if (!DecodeResponseBody(Response, BodyText, Client.ContentType())) throw EHttpError("the body is not valid UTF-8");
    if (reHead) {  // only then is the header text used
      const TStringList& Lines = Client.RcvdHeader();
      for (int I = 0; I < Lines.Count(); ++I) HeadText.append(Lines[I]).append(u"\r\n");
    }
  } catch (...) {
    ResetStreamClient(Client);
  }
  if (reHead) BodyText += u"\r\n" + HeadText;
  return BodyText;
}

void FetchHarvestText(const THttpLimits& Limits, THttpCli& Client, const std::u16string& Url, const std::u16string& CurRefere,
                      std::u16string& Text, THarvestPreparation& How) {
  Text.clear();
  if (Url.empty()) return;
  // The same two steps as a page fetched ahead, on the crawl's own client. A body that is not valid
  // UTF-8 leaves its ANSI text, as GetWebCode answers it: the page came.
  TFetchedPage Page;
  FetchPageAhead(Limits, Client, Url, CurRefere, Page);
  PrepareFetchedPage(Page, Text, How);
}

void ConfigureAsStreamClient(THttpCli& Client) {
  Client.RequestVer = "1.1";
  Client.Agent = StreamClientUserAgent;
}

void FetchPageAhead(const THttpLimits& Limits, THttpCli& Client, const std::u16string& Url, const std::u16string& CurRefere,
                    TFetchedPage& Page) {
  Page = TFetchedPage();
  TMemoryStream Body;
  try {
    RunStreamClientRequest(Limits, Client, Url, CurRefere, Body, false, &Page.Body);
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

bool StreamClientToStream(const THttpLimits& Limits, THttpCli& Client, const std::u16string& CurURL,
                          const std::u16string& CurRefere, const std::u16string& CurPOST, TStream* WebStream) {
  const std::u16string Url = Trim(CurURL);
  const std::u16string Post = Trim(CurPOST);
  if (Url.empty() || WebStream == nullptr) return false;
  TMemoryStream Body(WideToAnsiBytes(Post));
  try {
    RunStreamClientRequest(Limits, Client, Url, CurRefere, Body, !Post.empty(), WebStream);
    WebStream->SetPosition(0);
    return true;
  } catch (...) {
    ResetStreamClient(Client);
    return false;
  }
}

void ResetStreamClient(THttpCli& Client) noexcept {
  try {
    Client.Abort();
  } catch (...) {
  }
}
