#include "platform/SysUtils.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

std::u16string Trim(std::u16string_view S) { return std::u16string(TrimView(S)); }

std::u16string_view TrimView(std::u16string_view S) {
  size_t First = 0, Last = S.size();
  while (First < Last && S[First] <= 0x20) ++First;
  while (Last > First && S[Last - 1] <= 0x20) --Last;
  return S.substr(First, Last - First);
}

void TrimInPlace(std::u16string& S) {
  const std::u16string_view Trimmed = TrimView(S);
  const size_t Lead = static_cast<size_t>(Trimmed.data() - S.data());
  S.erase(Lead + Trimmed.size()).erase(0, Lead);
}

std::u16string LowerCase(std::u16string_view S) {
  std::u16string Lower(S);
  for (char16_t& C : Lower)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
  return Lower;
}

uint32_t GetTickCount() {
  const auto Since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Since).count());
}

uint16_t LocaleIdFromPosixName(std::string_view Name) {
  if (Name.substr(0, 3) != "zh_") return LOCALE_EN_US;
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

void SetThreadLocale(uint16_t LocaleId) { RecordedLocale().store(LocaleId, std::memory_order_relaxed); }
