// Comparisons that read A to Z as a to z and every other character as it is: the library's
// lower-casing rule, without building the lower-cased copy.
#pragma once

#include <cstddef>
#include <string_view>

inline char16_t AsciiLower(char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; }

// Whether Text, lower-cased from A to Z, equals Lower.
inline bool EqualsLowerCased(std::u16string_view Text, std::u16string_view Lower) {
  if (Text.size() != Lower.size()) return false;
  for (size_t I = 0; I < Text.size(); ++I)
    if (AsciiLower(Text[I]) != Lower[I]) return false;
  return true;
}

// Whether Text, lower-cased from A to Z, begins with Lower.
inline bool StartsWithLowerCased(std::u16string_view Text, std::u16string_view Lower) {
  return Text.size() >= Lower.size() && EqualsLowerCased(Text.substr(0, Lower.size()), Lower);
}
