#include "web/crawl/AheadFetch.h"

#include <mutex>

#include "web/download/BodyDecoding.h"
#include "web/MyHTMLUnit.h"
#include "web/http/HttpCli.h"
#include "web/http/MultiFetch.h"

namespace {

// How long one wait for an answer lasts before the next; the transfer's own limits end a request
// that takes too long.
constexpr int WaitSliceMs = 100;

}  // namespace

TAheadFetch::TAheadFetch(TMyHTML& AHtml, const std::u16string& ACurRefere)
    : Html(AHtml), CurRefere(ACurRefere), Answer(std::make_unique<TFetchResult>()) {
  Html.nHttpCli->MaxBodySize = Html.MaxBodySize;
  Html.nHttpCli->HeadTimeoutMs = Html.HeadTimeoutMs;
  Html.nHttpCli->TotalTimeoutMs = Html.TotalTimeoutMs;
  Requests = std::make_unique<TMultiFetch>(*Html.nHttpCli, 1);
  std::lock_guard<std::mutex> Lock(Html.ParallelMutex);
  Html.ParallelFetch = Requests.get();
}

TAheadFetch::~TAheadFetch() {
  {
    std::lock_guard<std::mutex> Lock(Html.ParallelMutex);
    Html.ParallelFetch = nullptr;
  }
  try {
    Cancel();
  } catch (...) {
    // The multi handle goes with the request still on it.
  }
}

void TAheadFetch::Start(const std::u16string& Url) {
  // An abort asked for while no request ran would end this one: it is dropped, as the stream client
  // drops an abort on an idle client.
  Requests->Next(*Answer, 0);
  StartedUrl = Url;
  AbortsAtStart = Html.ForceAborts.load();
  Requests->Start(Url, CurRefere, 0);
  Busy = true;
  // One turn of the transfer sends the request on a kept connection.
  Answered = Requests->Next(*Answer, 0);
}

bool TAheadFetch::Finish(std::u16string& Text, THarvestPreparation& How, std::u16string& Location) {
  Text.clear();
  Location.clear();
  while (!Answered) Answered = Requests->Next(*Answer, WaitSliceMs);
  Busy = false;
  Answered = false;
  if (!Answer->Ok) return false;
  // A body that is not valid UTF-8 leaves its ANSI text, as GetWebCode answers it: the page came.
  DecodeResponseBodyForHarvest(Answer->Body, Answer->ContentType, Text, How);
  Answer->Body = TMemoryStream();  // given back: a page is held once, as its text
  Location = Answer->Location;
  return true;
}

bool TAheadFetch::Fetch(const std::u16string& Url, std::u16string& Text, THarvestPreparation& How,
                        std::u16string& Location) {
  Start(Url);
  return Finish(Text, How, Location);
}

void TAheadFetch::Cancel() {
  if (!Busy) return;
  if (!Answered) {
    Requests->AbortAll();
    while (!Requests->Next(*Answer, WaitSliceMs)) {
    }
  }
  Busy = false;
  Answered = false;
  Answer->Body = TMemoryStream();
}
