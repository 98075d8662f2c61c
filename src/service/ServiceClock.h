// The time as the service sees it: the system's UTC clock, moved by an offset that tests set (a
// hidden option) to pass a UTC midnight or a link's end without waiting for it.
#pragma once

#include <chrono>
#include <cstdint>

constexpr int64_t SecondsPerDay = 86400;

// The UTC day (days since 1970-01-01) of a time in seconds since 1970.
constexpr int64_t DayOf(int64_t Seconds) {
  return Seconds >= 0 ? Seconds / SecondsPerDay : -((-Seconds + SecondsPerDay - 1) / SecondsPerDay);
}

class TServiceClock {
public:
  explicit TServiceClock(std::chrono::milliseconds AOffset = {}) : Offset(AOffset) {}
  // Seconds since 1970-01-01 UTC.
  int64_t Now() const {
    const auto Moved = std::chrono::system_clock::now().time_since_epoch() + Offset;
    return std::chrono::floor<std::chrono::seconds>(Moved).count();
  }

private:
  std::chrono::milliseconds Offset;
};
