// The crawler's time budget, as TMyHTML keeps it.
#pragma once

#include <cstdint>

// The crawler's time budget (TMyHTML::SetTimeout): spent once more than Timeout ms have passed since
// StartTime, a GetTickCount reading. Ticks are compared by their difference modulo 2^32, which stays
// right across the counter's wrap; a negative Timeout is always spent.
struct TCrawlBudget {
  int32_t StartTime = 0;
  int32_t Timeout = 0;
  bool Spent() const;
};
