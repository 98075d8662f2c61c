#include "web/BackgroundFetch.h"

#include <chrono>
#include <utility>

#include "web/Harvesters.h"
#include "web/MyHTMLUnit.h"
#include "web/http/HttpCli.h"

TBackgroundFetch::TBackgroundFetch(TMyHTML& AHtml, THttpCli& AClient, const std::u16string& ACurRefere)
    : Html(AHtml), Client(AClient), CurRefere(ACurRefere) {}

TBackgroundFetch::~TBackgroundFetch() {
  if (!Worker.joinable()) return;
  Cancel();
  {
    std::lock_guard<std::mutex> Lock(Mutex);
    State = TState::Quit;
  }
  Changed.notify_all();
  Worker.join();
}

void TBackgroundFetch::Start(const std::u16string& AUrl) {
  StartedUrl = AUrl;
  AbortsAtStart = Html.ForceAborts.load();
  {
    std::lock_guard<std::mutex> Lock(Mutex);
    Url = AUrl;
    State = TState::Asked;
  }
  Busy = true;
  if (!Worker.joinable())
    Worker = std::thread([this] { Work(); });
  else
    Changed.notify_all();
}

bool TBackgroundFetch::Finish(std::u16string& AText, TMemoryStream& AResponse, std::u16string& AScratch) {
  std::unique_lock<std::mutex> Lock(Mutex);
  Changed.wait(Lock, [this] { return State == TState::Done; });
  Busy = false;
  State = TState::Idle;
  std::swap(Text, AText);
  std::swap(Response, AResponse);
  std::swap(Scratch, AScratch);
  return Received;
}

void TBackgroundFetch::Cancel() {
  if (!Busy) return;
  Busy = false;
  std::unique_lock<std::mutex> Lock(Mutex);
  if (State == TState::Asked) {  // not taken yet: the request never leaves
    State = TState::Idle;
    return;
  }
  // An abort reaches only a request that runs already: until the worker's request is under way, ask
  // again.
  while (State == TState::Running) {
    Client.Abort();
    Changed.wait_for(Lock, std::chrono::milliseconds(1));
  }
  State = TState::Idle;
}

void TBackgroundFetch::Work() {
  std::unique_lock<std::mutex> Lock(Mutex);
  for (;;) {
    Changed.wait(Lock, [this] { return State == TState::Asked || State == TState::Quit; });
    if (State == TState::Quit) return;
    State = TState::Running;
    Lock.unlock();
    // Catches everything itself: a failed fetch leaves an empty text, as it does on the crawling thread.
    const bool Came = FetchHarvestText(Html, Client, Url, CurRefere, Text, Response, Scratch);
    Lock.lock();
    Received = Came;
    State = TState::Done;
    Changed.notify_all();
  }
}
