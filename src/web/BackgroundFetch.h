// One page fetched on a thread of its own, so that the crawler can harvest the page before while the
// next one is on its way over the same stream client. Internal to src/web.
//
//   TBackgroundFetch Next(Html, Client, CurRefere);
//   Next.Start(Url);                        // returns at once
//   ...                                     // anything but another use of the stream client
//   Next.Finish(Text, Response, Scratch);   // waits; the page is in Text as FetchHarvestText leaves it
//   or Next.Cancel();                       // the page is not wanted after all
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Classes.h"

class TMyHTML;
class THttpCli;

class TBackgroundFetch {
public:
  TBackgroundFetch(TMyHTML& AHtml, THttpCli& AClient, const std::u16string& ACurRefere);
  // Cancels a fetch still under way and ends the thread.
  ~TBackgroundFetch();
  TBackgroundFetch(const TBackgroundFetch&) = delete;
  TBackgroundFetch& operator=(const TBackgroundFetch&) = delete;

  // Starts FetchHarvestText for Url (trimmed) on Client. Only one fetch at a time: Finish or Cancel
  // the last one first.
  void Start(const std::u16string& Url);
  // True between Start and Finish or Cancel.
  bool Started() const { return Busy; }
  // The address of the fetch started last.
  const std::u16string& Address() const { return StartedUrl; }
  // Waits for the fetch started last and swaps its results with the caller's buffers, which the next
  // fetch then reuses. False when the download failed.
  bool Finish(std::u16string& Text, TMemoryStream& Response, std::u16string& Scratch);
  // Whether ForceAborts, read when the caller was done with everything it did while the fetch ran,
  // counts calls of ForceAbort made since the fetch was started.
  bool AbortedSinceStart(uint32_t ForceAborts) const { return ForceAborts != AbortsAtStart; }
  // Ends the fetch started last without waiting for the rest of its reply, and drops its results.
  void Cancel();

private:
  void Work();

  TMyHTML& Html;
  THttpCli& Client;
  const std::u16string& CurRefere;
  bool Busy = false;  // of the crawling thread only, as the two below
  std::u16string StartedUrl;
  uint32_t AbortsAtStart = 0;

  std::mutex Mutex;
  std::condition_variable Changed;
  // Asked: handed over, not taken yet; Running: the worker has the buffers alone until Done.
  enum class TState { Idle, Asked, Running, Done, Quit } State = TState::Idle;
  std::u16string Url;
  std::u16string Text;
  TMemoryStream Response;
  std::u16string Scratch;
  bool Received = false;
  std::thread Worker;  // started with the first fetch
};
