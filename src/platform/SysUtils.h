// Small run-time library services: trimming and lower-casing with the library's rules (written once in
// the scanning layer and brought in here), the system's millisecond tick counter and the thread locale
// recorded at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scan/AsciiCase.h"  // LowerCase
#include "scan/Trim.h"       // Trim, TrimView, TrimInPlace

// A 32-bit millisecond reading of the monotonic clock. It wraps after about 49.7 days: compare two
// readings by their difference modulo 2^32.
uint32_t GetTickCount();

// Windows-style locale identifiers: primary language in the low 10 bits, sub-language above.
inline constexpr uint16_t LANG_CHINESE = 0x04;
inline constexpr uint16_t LOCALE_EN_US = 0x0409;
inline constexpr uint16_t LOCALE_ZH_TW = 0x0404;  // traditional (sub-language 1)
inline constexpr uint16_t LOCALE_ZH_CN = 0x0804;  // simplified (sub-language 2)
inline constexpr uint16_t LOCALE_ZH_HK = 0x0C04;  // Hong Kong, traditional (sub-language 3)
inline constexpr uint16_t LOCALE_ZH_SG = 0x1004;  // Singapore, simplified (sub-language 4)

// The locale recorded once, on first use, from the POSIX locale (LC_ALL, then LC_CTYPE, then LANG):
// zh_CN and zh_SG give the simplified identifiers, zh_TW and zh_HK the traditional ones, anything
// else 0x0409.
uint16_t GetThreadLocale();
// Replaces the recorded locale; for tests.
void SetThreadLocale(uint16_t LocaleId);
// The identifier that a POSIX locale name ("zh_CN.UTF-8", "C", ...) maps to.
uint16_t LocaleIdFromPosixName(std::string_view Name);
