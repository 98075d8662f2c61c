// When the database is away, new connections are tried with a growing pause between attempts
// (bounded), so that a service under load neither hammers a restarting server nor waits long
// once it is back. Requests that come during a pause fail at once instead of waiting.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

class TReconnectGate {
public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds FirstPause{100};
  static constexpr std::chrono::milliseconds LongestPause{2000};

  // The time still to wait before the next attempt; zero when one may be made now.
  std::chrono::milliseconds PauseLeft() const {
    std::lock_guard Lock(Mutex);
    const auto Now = TClock::now();
    if (Now >= NextAttempt) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(NextAttempt - Now);
  }

  void Failed() {
    std::lock_guard Lock(Mutex);
    Pause = Pause.count() == 0 ? FirstPause : std::min(Pause * 2, LongestPause);
    NextAttempt = TClock::now() + Pause;
  }

  void Succeeded() {
    std::lock_guard Lock(Mutex);
    Pause = std::chrono::milliseconds(0);
    NextAttempt = TClock::time_point();
  }

private:
  mutable std::mutex Mutex;
  std::chrono::milliseconds Pause{0};
  TClock::time_point NextAttempt;
};
