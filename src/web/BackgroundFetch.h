// One page fetched on a thread of its own, so that the crawler can harvest the page before while the
// next one is on its way over the same stream client. Internal to src/web.
//
//   TBackgroundFetch Next(Html, Client, CurRefere);
//   Next.Start(Url);                        // returns at once
//   ...                                     // anything but another use of the stream client
//   Next.Finish(Text, Response, Scratch);   // waits; the page is in Text as FetchHarvestText leaves it
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Classes.h"

class TMyHTML;
class THttpCli;

class TBackgroundFetch {
public:
  TBackgroundFetch(TMyHTML& AHtml, THttpCli& AClient, const std::u16string& ACurRefere);
  // Waits for a fetch still under way and ends the thread.
  ~TBackgroundFetch();
  TBackgroundFetch(const TBackgroundFetch&) = delete;
  TBackgroundFetch& operator=(const TBackgroundFetch&) = delete;

  // Starts FetchHarvestText for Url (trimmed) on Client. Only one fetch at a time:
  // Finish the last one first.
  void Start(const std::u16string& Url);
  // True between Start and Finish.
  bool Started() const { return Busy; }
  // Waits for the fetch started last and swaps its results with the caller's buffers, which the next
  // fetch then reuses.
  void Finish(std::u16string& Text, TMemoryStream& Response, std::u16string& Scratch);

private:
  void Work();
  void WaitDone(std::unique_lock<std::mutex>& Lock);

  TMyHTML& Html;
  THttpCli& Client;
  const std::u16string& CurRefere;
  bool Busy = false;  // of the crawling thread only

  std::mutex Mutex;
  std::condition_variable Changed;
  enum class TState { Idle, Asked, Done, Quit } State = TState::Idle;
  // Handed over under the mutex; the worker has them alone from Asked to Done.
  std::u16string Url;
  std::u16string Text;
  TMemoryStream Response;
  std::u16string Scratch;
  std::thread Worker;  // started with the first fetch
};
