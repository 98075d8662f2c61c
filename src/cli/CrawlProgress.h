// The progress lines of a crawl on standard error, shown only when it is a terminal: one line rewritten
// in place, for the pages of one site or for the sites of a list or a queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct TCrawlTally;

// Pages fetched, failures, pages per second, addresses and contacts found, time elapsed: rewritten at
// most five times a second and cut to the terminal's width, so that it never wraps.
class TPageProgress {
public:
  TPageProgress();

  void Update(int64_t Fetched, int64_t Failed, int64_t Addresses, int64_t Contacts, bool Final);
  // A message line that the progress line does not run into.
  void Say(const std::string& Message) const;

private:
  const bool Shown;
  const std::chrono::steady_clock::time_point Began;
  std::chrono::steady_clock::time_point LastShown;
};

// Sites done, running and left (Left below 0: not known), pages, records and time.
void ShowSitesProgress(int64_t Done, int64_t Running, int64_t Left, const TCrawlTally& Tally,
                       std::chrono::steady_clock::time_point Began, bool Final);
