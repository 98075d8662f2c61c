/*
 * Reads a monotonic clock and keeps one process-wide locale identifier, shared by all threads and
 * initialised from the environment on first access.
 */
#include "platform/SysUtils.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

uint32_t GetTickCount() {
  const auto Since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Since).count());
}

uint16_t LocaleIdFromPosixName(std::string_view Name) {
  if (Name.substr(0, 3) != "zh_") return LOCALE_EN_US;
  // The matched prefix guarantees three characters, so substr cannot throw; "zh_TW.UTF-8" gives
  // "TW", a bare "zh_" an empty Region.
  const std::string_view Region = Name.substr(3, 2);
  if (Region == "CN") return LOCALE_ZH_CN;
  if (Region == "SG") return LOCALE_ZH_SG;
  if (Region == "TW") return LOCALE_ZH_TW;
  if (Region == "HK") return LOCALE_ZH_HK;
  return LOCALE_EN_US;
}

namespace {

uint16_t LocaleFromEnvironment() {
  for (const char* Variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* Value = std::getenv(Variable);
    // The first non-empty variable decides, even when unrecognised: LC_ALL=C hides LANG=zh_CN and
    // gives LOCALE_EN_US.
    if (Value != nullptr && *Value != '\0') return LocaleIdFromPosixName(Value);
  }
  return LOCALE_EN_US;
}

std::atomic<uint16_t>& RecordedLocale() {
  static std::atomic<uint16_t> Locale{LocaleFromEnvironment()};
  return Locale;
}

}  // namespace

uint16_t GetThreadLocale() { return RecordedLocale().load(std::memory_order_relaxed); }

// Even a first call here initialises from the environment before storing, so no later read undoes
// it.
void SetThreadLocale(uint16_t LocaleId) { RecordedLocale().store(LocaleId, std::memory_order_relaxed); }
