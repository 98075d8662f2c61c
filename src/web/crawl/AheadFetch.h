// The pages of a crawl that asks for each page before it harvests the page before: one request at a
// time over one connection of libcurl's multi interface, run on the crawling thread. Start sends the
// request at once; the server answers while the crawl harvests, and Finish reads the answer. Internal
// to src/web.
//
//   TAheadFetch Pages(Html, CurRefere);
//   Pages.Start(Url);                              // returns once the request is on its way
//   ...                                            // harvest the page before
//   Pages.Finish(Text, How, Location);             // the page, decoded as FetchHarvestText decodes it
//   or Pages.Cancel();                             // the page is not wanted after all
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "web/download/BodyDecoding.h"

class TMultiFetch;
class TMyHTML;
struct TFetchResult;

class TAheadFetch {
public:
  // The requests go out as the toolkit's stream client sends them, within the toolkit's limits;
  // ForceAbort on Html reaches them.
  TAheadFetch(TMyHTML& AHtml, const std::u16string& ACurRefere);
  // Drops a request still under way.
  ~TAheadFetch();
  TAheadFetch(const TAheadFetch&) = delete;
  TAheadFetch& operator=(const TAheadFetch&) = delete;

  // Asks for Url (trimmed). One request at a time: Finish or Cancel the last one first.
  void Start(const std::u16string& Url);
  // True between Start and Finish or Cancel.
  bool Started() const { return Busy; }
  // The address of the request started last.
  const std::u16string& Address() const { return StartedUrl; }
  // Waits for the request started last. True when the page came: its text decoded for the harvesters
  // in Text and How (DecodeResponseBodyForHarvest), the address it finally came from in Location.
  // False when the download failed; Text is then empty.
  bool Finish(std::u16string& Text, THarvestPreparation& How, std::u16string& Location);
  // Start and Finish.
  bool Fetch(const std::u16string& Url, std::u16string& Text, THarvestPreparation& How, std::u16string& Location);
  // Whether ForceAborts, a reading of TMyHTML's count taken once the caller was done with what it did
  // while the request ran, counts a ForceAbort made since the request was started.
  bool AbortedSinceStart(uint32_t ForceAborts) const { return ForceAborts != AbortsAtStart; }
  // Ends the request started last without waiting for the rest of its answer, and drops the answer.
  void Cancel();

private:
  TMyHTML& Html;
  const std::u16string& CurRefere;
  std::unique_ptr<TMultiFetch> Requests;
  std::unique_ptr<TFetchResult> Answer;  // of the request started last; its body buffer serves them all
  bool Busy = false;
  bool Answered = false;  // the answer came while the request was being sent
  std::u16string StartedUrl;
  uint32_t AbortsAtStart = 0;
};
