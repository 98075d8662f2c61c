// Byte-text primitives for the readers and writers of addresses, header lines and forms: hexadecimal
// digits both ways, percent-escapes decoded, and trimming a set of characters off the ends of a byte
// text.
#pragma once

#include <string>
#include <string_view>

// The digits of percent-encoding, upper case, by value: UpperHexDigits[0xA] == 'A'.
inline constexpr char UpperHexDigits[] = "0123456789ABCDEF";

// Appends Byte as two lower-case hexadecimal digits, as escapes and digests spell it.
//   0x1B -> "1b"    0xA0 -> "a0"
inline void AppendLowerHex(std::string& Out, unsigned char Byte) {
  constexpr char Digits[] = "0123456789abcdef";
  Out.push_back(Digits[Byte >> 4]);
  Out.push_back(Digits[Byte & 15]);
}

// The value of a hexadecimal digit of either case; -1 for any other character.
//   '7' -> 7    'b' -> 11    'F' -> 15    'g' -> -1
constexpr int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Decodes the %XX escapes (and '+' as a blank when PlusIsBlank) of Text into Out, as forms and
// hosts in addresses are written. Returns npos, or the position of the first '%' that is not
// followed by two hexadecimal digits (Out then holds what came before it).
//   "a%20b+c" -> "a b+c" (or "a b c" with PlusIsBlank)    "50%" -> 2
inline size_t PercentDecode(std::string_view Text, std::string& Out, bool PlusIsBlank) {
  Out.clear();
  Out.reserve(Text.size());
  const char Blank = PlusIsBlank ? '+' : '%';  // '%' again: no byte stands for a blank
  size_t I = 0;
  while (I < Text.size()) {
    // Plain bytes are copied a run at a time: a batch body is megabytes of them.
    size_t Mark = I;
    while (Mark < Text.size() && Text[Mark] != '%' && Text[Mark] != Blank) ++Mark;
    Out.append(Text.data() + I, Mark - I);
    if (Mark == Text.size()) break;
    I = Mark;
    if (Text[I] == '+') {
      Out.push_back(' ');
      ++I;
      continue;
    }
    const int High = I + 1 < Text.size() ? HexValue(Text[I + 1]) : -1;
    const int Low = I + 2 < Text.size() ? HexValue(Text[I + 2]) : -1;
    if (High < 0 || Low < 0) return I;
    Out.push_back(static_cast<char>(High * 16 + Low));
    I += 3;
  }
  return std::string_view::npos;
}

// Text without the characters of Set at its start, at its end, or at both ends.
//   TrimBytes(" \ta b\t ", " \t") -> "a b"    TrimBytes("  ", " ") -> ""
constexpr std::string_view TrimBytesLeft(std::string_view Text, std::string_view Set) {
  const size_t First = Text.find_first_not_of(Set);
  return First == std::string_view::npos ? std::string_view() : Text.substr(First);
}
constexpr std::string_view TrimBytesRight(std::string_view Text, std::string_view Set) {
  const size_t Last = Text.find_last_not_of(Set);
  return Last == std::string_view::npos ? std::string_view() : Text.substr(0, Last + 1);
}
constexpr std::string_view TrimBytes(std::string_view Text, std::string_view Set) {
  return TrimBytesRight(TrimBytesLeft(Text, Set), Set);
}
