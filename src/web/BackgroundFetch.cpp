#include "web/BackgroundFetch.h"

#include <utility>

#include "web/Harvesters.h"

TBackgroundFetch::TBackgroundFetch(TMyHTML& AHtml, THttpCli& AClient, const std::u16string& ACurRefere)
    : Html(AHtml), Client(AClient), CurRefere(ACurRefere) {}

TBackgroundFetch::~TBackgroundFetch() {
  if (!Worker.joinable()) return;
  {
    std::unique_lock<std::mutex> Lock(Mutex);
    WaitDone(Lock);
    State = TState::Quit;
  }
  Changed.notify_all();
  Worker.join();
}

void TBackgroundFetch::Start(const std::u16string& AUrl) {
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

void TBackgroundFetch::Finish(std::u16string& AText, TMemoryStream& AResponse, std::u16string& AScratch) {
  std::unique_lock<std::mutex> Lock(Mutex);
  WaitDone(Lock);
  Busy = false;
  State = TState::Idle;
  std::swap(Text, AText);
  std::swap(Response, AResponse);
  std::swap(Scratch, AScratch);
}

void TBackgroundFetch::WaitDone(std::unique_lock<std::mutex>& Lock) {
  Changed.wait(Lock, [this] { return State != TState::Asked; });
}

void TBackgroundFetch::Work() {
  std::unique_lock<std::mutex> Lock(Mutex);
  for (;;) {
    Changed.wait(Lock, [this] { return State == TState::Asked || State == TState::Quit; });
    if (State == TState::Quit) return;
    Lock.unlock();
    // Catches everything itself: a failed fetch leaves an empty text, as it does on the crawling thread.
    FetchHarvestText(Html, Client, Url, CurRefere, Text, Response, Scratch);
    Lock.lock();
    State = TState::Done;
    Changed.notify_all();
  }
}
