// The progress lines of a crawl on standard error, shown only when it is a terminal: one line rewritten
// in place, for the pages of one site or for the sites of a list or a queue.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TCrawlTally;

// One field of a progress line, and how long it stays when the line is too wide: the field with the
// lowest Keep goes first.
struct TProgressField {
  std::string Text;
  int Keep = 0;
};

// The fields joined by ", " in their order, as many as fit in fewer than Width columns (counted as
// bytes: the fields are ASCII), dropping the least kept ones first; a field is never cut. The one
// kept longest stays even when it alone does not fit. Width 0: no limit.
//   {"fetched 3 pages" 3, "1 failed" 1, "2.0 s" 2}, width 30 -> "fetched 3 pages, 1 failed, 2.0 s"
//                                                   width 25 -> "fetched 3 pages, 2.0 s"
std::string FitProgressFields(const std::vector<TProgressField>& Fields, size_t Width);

// Pages fetched, failures, pages per second, addresses and contacts found, time elapsed: rewritten at
// most five times a second, in whole fields that fit the terminal's width (FitProgressFields), so that
// it never wraps. Quiet (-q): neither the line nor the notes (Say) are shown.
class TPageProgress {
public:
  explicit TPageProgress(bool Quiet);

  void Update(int64_t Fetched, int64_t Failed, int64_t Addresses, int64_t Contacts, bool Final);
  // A note that the progress line does not run into.
  void Say(const std::string& Message) const;

private:
  const bool Quiet;
  const bool Shown;
  const std::chrono::steady_clock::time_point Began;
  std::chrono::steady_clock::time_point LastShown;
};

// Sites done, running and left (Left below 0: not known), pages, records and time, fitted to the
// terminal as the page line is; nothing when Quiet.
void ShowSitesProgress(int64_t Done, int64_t Running, int64_t Left, const TCrawlTally& Tally,
                       std::chrono::steady_clock::time_point Began, bool Final, bool Quiet);
