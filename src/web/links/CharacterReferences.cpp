#include "web/links/CharacterReferences.h"

#include <cstdint>

namespace {

constexpr char32_t Replacement = 0xFFFD;

// What a numeric reference to 0x80-0x9F stands for: the character that windows-1252 puts at that byte
// (the HTML standard's table); 0 where windows-1252 has none, and the value stays itself.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

struct TNamedReference {
  std::u16string_view Name;  // from "&" to ";"
  char16_t Character;
};
constexpr TNamedReference NamedReferences[] = {{u"&amp;", u'&'},  {u"&lt;", u'<'},    {u"&gt;", u'>'},
                                               {u"&quot;", u'"'}, {u"&apos;", u'\''}, {u"&nbsp;", u'\u00A0'}};

int DigitValue(char16_t C, int Base) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (Base == 16 && C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (Base == 16 && C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

void AppendCodePoint(char32_t C, std::u16string& Out) {
  if (C <= 0xFFFF) {
    Out += static_cast<char16_t>(C);
  } else {
    C -= 0x10000;
    Out += static_cast<char16_t>(0xD800 + (C >> 10));
    Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
  }
}

char32_t NumericReferenceCharacter(uint32_t Value) {
  if (Value == 0 || (Value >= 0xD800 && Value <= 0xDFFF) || Value > 0x10FFFF) return Replacement;
  if (Value >= 0x80 && Value <= 0x9F && Windows1252High[Value - 0x80] != 0) return Windows1252High[Value - 0x80];
  return Value;
}

// The reference that begins at Text[0] (an "&"): how many units it takes, 0 when it is none, and the
// character it stands for in Character.
size_t ReadReference(std::u16string_view Text, char32_t& Character) {
  if (Text.size() >= 3 && Text[1] == u'#') {
    size_t I = 2;
    int Base = 10;
    if (Text[I] == u'x' || Text[I] == u'X') {
      Base = 16;
      ++I;
    }
    const size_t FirstDigit = I;
    uint32_t Value = 0;
    for (int Digit; I < Text.size() && (Digit = DigitValue(Text[I], Base)) >= 0; ++I)
      Value = Value > 0x10FFFF ? Value : Value * Base + Digit;  // stays above 0x10FFFF once there
    if (I == FirstDigit) return 0;
    if (I < Text.size() && Text[I] == u';') ++I;
    Character = NumericReferenceCharacter(Value);
    return I;
  }
  for (const TNamedReference& Named : NamedReferences)
    if (Text.starts_with(Named.Name)) {
      Character = Named.Character;
      return Named.Name.size();
    }
  return 0;
}

}  // namespace

std::u16string_view DecodeCharacterReferences(std::u16string_view Value, std::u16string& Buffer) {
  size_t Amp = Value.find(u'&');
  if (Amp == std::u16string_view::npos) return Value;
  Buffer.assign(Value.substr(0, Amp));
  while (Amp != std::u16string_view::npos) {
    char32_t Character = 0;
    const size_t Length = ReadReference(Value.substr(Amp), Character);
    size_t Next;
    if (Length == 0) {
      Buffer += u'&';
      Next = Amp + 1;
    } else {
      AppendCodePoint(Character, Buffer);
      Next = Amp + Length;
    }
    Amp = Value.find(u'&', Next);
    Buffer.append(Value.substr(Next, Amp == std::u16string_view::npos ? std::u16string_view::npos : Amp - Next));
  }
  return Buffer;
}
