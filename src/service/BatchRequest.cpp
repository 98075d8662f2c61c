#include "service/BatchRequest.h"

#include <algorithm>

#include "scan/AsciiCase.h"
#include "scan/ByteText.h"

namespace {

// Decodes one form component; false when a '%' is not followed by two hex digits.
bool DecodeFormComponent(std::string_view Text, std::string& Out) {
  Out.clear();
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '+') {
      Out.push_back(' ');
    } else if (C == '%') {
      if (I + 2 >= Text.size()) return false;
      const int High = HexValue(Text[I + 1]), Low = HexValue(Text[I + 2]);
      if (High < 0 || Low < 0) return false;
      Out.push_back(static_cast<char>(High * 16 + Low));
      I += 2;
    } else {
      Out.push_back(C);
    }
  }
  return true;
}

// True when Text is valid UTF-8 without control characters (C0, DEL, C1).
bool IsCleanUtf8(std::string_view Text) {
  const auto* P = reinterpret_cast<const unsigned char*>(Text.data());
  const auto* End = P + Text.size();
  while (P < End) {
    const unsigned char Lead = *P;
    if (Lead < 0x80) {
      if (Lead < 0x20 || Lead == 0x7F) return false;
      ++P;
      continue;
    }
    int Extra;
    char32_t Code;
    if (Lead >= 0xC2 && Lead <= 0xDF) Extra = 1, Code = Lead & 0x1F;
    else if (Lead >= 0xE0 && Lead <= 0xEF) Extra = 2, Code = Lead & 0x0F;
    else if (Lead >= 0xF0 && Lead <= 0xF4) Extra = 3, Code = Lead & 0x07;
    else return false;
    if (End - P <= Extra) return false;
    for (int K = 1; K <= Extra; ++K) {
      if ((P[K] & 0xC0) != 0x80) return false;
      Code = (Code << 6) | (P[K] & 0x3F);
    }
    // Overlong forms, surrogates, beyond U+10FFFF, and the C1 controls are refused.
    if ((Extra == 2 && Code < 0x800) || (Extra == 3 && (Code < 0x10000 || Code > 0x10FFFF)) ||
        (Code >= 0xD800 && Code <= 0xDFFF) || (Code >= 0x80 && Code <= 0x9F))
      return false;
    P += Extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> FormField(std::string_view Body, std::string_view Name) {
  std::optional<std::string> Found;
  std::string Key, Value;
  while (true) {
    const size_t Amp = Body.find('&');
    const std::string_view Pair = Body.substr(0, Amp);
    const size_t Equals = Pair.find('=');
    if (!DecodeFormComponent(Pair.substr(0, Equals), Key)) return std::nullopt;
    const std::string_view RawValue = Equals == std::string_view::npos ? std::string_view() : Pair.substr(Equals + 1);
    if (Key == Name && !Found) {
      if (!DecodeFormComponent(RawValue, Value)) return std::nullopt;
      Found = std::move(Value);
    } else if (!DecodeFormComponent(RawValue, Value)) {
      return std::nullopt;
    }
    if (Amp == std::string_view::npos) break;
    Body.remove_prefix(Amp + 1);
  }
  return Found;
}

std::vector<std::string_view> BatchLines(std::string_view Value) {
  std::vector<std::string_view> Lines;
  Lines.reserve(static_cast<size_t>(std::count(Value.begin(), Value.end(), '\n')) + 1);
  while (true) {
    const size_t Feed = Value.find('\n');
    std::string_view Line = Value.substr(0, Feed);
    while (!Line.empty() && static_cast<unsigned char>(Line.front()) <= 0x20) Line.remove_prefix(1);
    while (!Line.empty() && static_cast<unsigned char>(Line.back()) <= 0x20) Line.remove_suffix(1);
    if (!Line.empty()) Lines.push_back(Line);
    if (Feed == std::string_view::npos) break;
    Value.remove_prefix(Feed + 1);
  }
  return Lines;
}

std::string AuthorityOf(std::string_view Address) {
  std::string_view DefaultPort;
  if (StartsWithLowerCased(Address, "http://")) {
    Address.remove_prefix(7);
    DefaultPort = "80";
  } else if (StartsWithLowerCased(Address, "https://")) {
    Address.remove_prefix(8);
    DefaultPort = "443";
  } else {
    return {};
  }
  std::string_view Authority = Address.substr(0, Address.find_first_of("/?#\\"));
  if (const size_t At = Authority.rfind('@'); At != std::string_view::npos) Authority.remove_prefix(At + 1);
  std::string_view Host = Authority, Port;
  const size_t Bracket = Authority.rfind(']');
  const size_t Colon = Authority.rfind(':');
  if (Colon != std::string_view::npos && (Bracket == std::string_view::npos || Colon > Bracket)) {
    Host = Authority.substr(0, Colon);
    Port = Authority.substr(Colon + 1);
  }
  if (!Host.empty() && Host.back() == '.') Host.remove_suffix(1);
  if (Host.empty()) return {};
  while (Port.size() > 1 && Port.front() == '0') Port.remove_prefix(1);
  std::string Out = LowerCase(Host);
  Out += ':';
  Out += Port.empty() ? DefaultPort : Port;
  return Out;
}

bool IsAcceptableAddress(std::string_view Line, std::string_view ServiceAuthority) {
  if (Line.size() > MaxAddressBytes || !IsCleanUtf8(Line)) return false;
  const std::string Authority = AuthorityOf(Line);
  if (Authority.empty() || Authority.find(' ') != std::string::npos) return false;
  return Authority != ServiceAuthority;
}

std::string LocationValue(std::string_view Address) {
  std::string Out;
  Out.reserve(Address.size());
  for (const char C : Address) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte > 0x20 && Byte < 0x7F) {
      Out.push_back(C);
    } else {
      Out.push_back('%');
      Out.push_back(UpperHexDigits[Byte >> 4]);
      Out.push_back(UpperHexDigits[Byte & 0x0F]);
    }
  }
  return Out;
}
