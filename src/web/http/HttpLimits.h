// Limits of one HTTP exchange. Past any of them the exchange fails like any other failed exchange.
#pragma once

#include <cstdint>

// 0 turns a limit off.
struct THttpLimits {
  int64_t MaxBodySize = 0;       // bytes of a reply's body, as received and (where inflated) inflated
  int32_t ConnectTimeoutMs = 0;  // connecting (0: libcurl's own limit)
  int32_t StallTimeoutMs = 0;    // nothing arrives for this long
  int32_t HeadTimeoutMs = 0;     // a reply's header block not complete this long after its request began
  int32_t TotalTimeoutMs = 0;    // the exchange, relocations included, not complete this long after it began
};
