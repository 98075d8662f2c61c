// The run-time library's trimming rule: characters with codes up to 0x20 (blanks and every control
// character) go from both ends.
#pragma once

#include <string>
#include <string_view>

// Trim as a view into S, for scanners that must not copy.
inline std::u16string_view TrimView(std::u16string_view S) {
  size_t First = 0, Last = S.size();
  while (First < Last && S[First] <= 0x20) ++First;
  while (Last > First && S[Last - 1] <= 0x20) --Last;
  return S.substr(First, Last - First);
}

// The same rule over bytes (a line of a list file).
inline std::string_view TrimView(std::string_view S) {
  size_t First = 0, Last = S.size();
  while (First < Last && static_cast<unsigned char>(S[First]) <= 0x20) ++First;
  while (Last > First && static_cast<unsigned char>(S[Last - 1]) <= 0x20) --Last;
  return S.substr(First, Last - First);
}

inline std::u16string Trim(std::u16string_view S) { return std::u16string(TrimView(S)); }

// Trim applied to S itself, without a copy.
inline void TrimInPlace(std::u16string& S) {
  const std::u16string_view Trimmed = TrimView(S);
  const size_t Lead = static_cast<size_t>(Trimmed.data() - S.data());
  S.erase(Lead + Trimmed.size()).erase(0, Lead);
}
