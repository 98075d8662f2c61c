// The ASCII letter-case rule that the toolkit and the run-time library's LowerCase follow: A to Z read
// as a to z, every other character (other letters included) as it is. Every lower-casing and every
// comparison "ignoring ASCII case" in the project goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scan/TextSearch.h"

inline constexpr char16_t AsciiLower(char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; }
inline constexpr char AsciiLower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; }

// Four UTF-16 units of ASCII text, packed in a word, lower-cased at once: bit 7 of a lane marks
// 0x41 <= unit <= 0x5A, found by two additions that cannot carry out of a lane below 0x80, and moves
// down to 0x20. Lanes of 0x80 and above may come out wrong.
inline constexpr uint64_t AsciiLowerLanes(uint64_t Word) {
  constexpr uint64_t Lanes = 0x0001000100010001ull;
  const uint64_t AtLeastA = Word + (0x80 - 0x41) * Lanes;
  const uint64_t AboveZ = Word + (0x80 - 0x5B) * Lanes;
  return Word | ((AtLeastA & ~AboveZ & 0x80 * Lanes) >> 2);
}

inline bool IsAsciiLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }
inline bool IsAsciiDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// S with A to Z lower-cased ("ABC xyz ÄÖ" -> "abc xyz ÄÖ").
inline std::u16string LowerCase(std::u16string_view S) {
  std::u16string Lower(S);
  for (char16_t& C : Lower) C = AsciiLower(C);
  return Lower;
}
inline std::string LowerCase(std::string_view S) {
  std::string Lower(S);
  for (char& C : Lower) C = AsciiLower(C);
  return Lower;
}

// Whether A and B are equal once A to Z are lower-cased in both.
template <typename TChar>
bool SameIgnoringAsciiCase(std::basic_string_view<TChar> A, std::basic_string_view<TChar> B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (AsciiLower(A[I]) != AsciiLower(B[I])) return false;
  return true;
}
inline bool SameIgnoringAsciiCase(std::u16string_view A, std::u16string_view B) {
  return SameIgnoringAsciiCase<char16_t>(A, B);
}
inline bool SameIgnoringAsciiCase(std::string_view A, std::string_view B) { return SameIgnoringAsciiCase<char>(A, B); }

// The comparisons below take Lower already lower-cased (no A to Z in it) and compare Text without
// building its lower-cased copy.

// Whether Text, lower-cased, equals Lower.
template <typename TChar>
bool EqualsLowerCased(std::basic_string_view<TChar> Text, std::basic_string_view<TChar> Lower) {
  if (Text.size() != Lower.size()) return false;
  for (size_t I = 0; I < Text.size(); ++I)
    if (AsciiLower(Text[I]) != Lower[I]) return false;
  return true;
}
inline bool EqualsLowerCased(std::u16string_view Text, std::u16string_view Lower) {
  return EqualsLowerCased<char16_t>(Text, Lower);
}
inline bool EqualsLowerCased(std::string_view Text, std::string_view Lower) { return EqualsLowerCased<char>(Text, Lower); }

// Whether Text, lower-cased, begins with Lower.
inline bool StartsWithLowerCased(std::u16string_view Text, std::u16string_view Lower) {
  return Text.size() >= Lower.size() && EqualsLowerCased(Text.substr(0, Lower.size()), Lower);
}
inline bool StartsWithLowerCased(std::string_view Text, std::string_view Lower) {
  return Text.size() >= Lower.size() && EqualsLowerCased(Text.substr(0, Lower.size()), Lower);
}

// The leftmost place where Text, lower-cased, holds Lower, or npos; an empty Lower is found nowhere. A
// key as short as an attribute name is compared in place, which spares a lower-cased copy of the text;
// a longer one is sought in such a copy with TTextFinder, to stay linear.
inline size_t FindLowerCased(std::u16string_view Text, std::u16string_view Lower) {
  if (Lower.size() > TTextFinder::ShortPattern) return TTextFinder(Lower).Find(LowerCase(Text));
  if (Lower.empty()) return npos;
  // The first character tells most places apart before the whole key is compared.
  for (size_t I = 0; I + Lower.size() <= Text.size(); ++I)
    if (AsciiLower(Text[I]) == Lower[0] && EqualsLowerCased(Text.substr(I, Lower.size()), Lower)) return I;
  return npos;
}
