/*
 * Takes a bulk request from raw form text to addresses fit for a redirect header. FormField
 * decodes one field into a string, BatchLines cuts such text into views, TAddressAcceptance judges
 * a line and LocationValue encodes an address. The lines point into the decoded string, so that
 * string must stay alive and unchanged while they or an acceptance's verdict table are in use.
 */
#include "service/BatchRequest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "scan/ByteText.h"
#include "service/ServiceHosts.h"

namespace {

// True when Text is valid UTF-8 without control characters (C0, DEL, C1).
bool IsCleanUtf8(std::string_view Text) {
  const auto* P = reinterpret_cast<const unsigned char*>(Text.data());
  const auto* End = P + Text.size();
  while (P < End) {
    // Eight plain bytes at a time: none from 0x80 up, none below 0x20, no DEL.
    constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
    while (End - P >= 8) {
      uint64_t Bytes;
      std::memcpy(&Bytes, P, 8);
      const uint64_t Del = Bytes ^ (Ones * 0x7F);
      // Subtracting 0x20 from a byte below it borrows and sets its high bit (0x1F gives 0xFF); DEL
      // becomes 0 after the XOR and is caught the same way. A borrow can also flag the byte above
      // a real hit, which does no harm: breaking refuses nothing, it only hands the next character
      // to the exact checks below.
      if (((Bytes | ((Bytes - Ones * 0x20) & ~Bytes) | ((Del - Ones) & ~Del)) & Highs) != 0) break;
      P += 8;
    }
    if (P == End) break;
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
    // A sequence takes Extra + 1 bytes, so with two bytes left a three-byte lead stops here,
    // before P[2] would be read past the end.
    if (End - P <= Extra) return false;
    for (int K = 1; K <= Extra; ++K) {
      if ((P[K] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E4 BD A0 goes 0x4, 0x13D, 0x4F60.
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

std::optional<std::string> FormField(std::string_view Body, std::string_view Name, std::string* Error) {
  std::optional<std::string> Found;
  std::string Key, Value;
  const char* const Start = Body.data();
  // Names the first bad escape: where it is (from 0) and its bytes (at most three, printable ones).
  const auto Malformed = [&](std::string_view Part, size_t Bad) -> std::optional<std::string> {
    if (Error) {
      std::string Escape;
      // Part still points into the original buffer although Body shrinks, so subtracting Start
      // gives the place in the whole body: 6 for "a=1&b=%zz".
      for (const char C : Part.substr(Bad, 3))
        Escape += static_cast<unsigned char>(C) > 0x20 && static_cast<unsigned char>(C) < 0x7F ? C : '?';
      *Error = "第 " + std::to_string(static_cast<size_t>(Part.data() - Start) + Bad) + " 字节的百分号转义 \"" + Escape + "\" 无效";
    }
    return std::nullopt;
  };
  while (true) {
    const size_t Amp = Body.find('&');
    const std::string_view Pair = Body.substr(0, Amp);
    const size_t Equals = Pair.find('=');
    const std::string_view RawKey = Pair.substr(0, Equals);
    const std::string_view RawValue = Equals == std::string_view::npos ? std::string_view() : Pair.substr(Equals + 1);
    if (const size_t Bad = PercentDecode(RawKey, Key, true); Bad != std::string_view::npos) return Malformed(RawKey, Bad);
    // Names are compared after decoding, and the first match wins. Later pairs are still decoded,
    // so a bad escape anywhere in the body makes the result none.
    const bool Wanted = Key == Name && !Found;
    if (const size_t Bad = PercentDecode(RawValue, Value, true); Bad != std::string_view::npos)
      return Malformed(RawValue, Bad);
    if (Wanted) Found = std::move(Value);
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

bool TAddressAcceptance::operator()(std::string_view Line) {
  if (Line.size() > MaxAddressBytes || !IsCleanUtf8(Line)) return false;
  const std::optional<TUrlAuthority> Authority = UrlAuthority(Line);
  // The UTF-8 check lets blanks through, so they are refused here in host and port; elsewhere in
  // the address they may stay, and LocationValue writes them as %20.
  if (!Authority || Authority->Host.find(' ') != std::string_view::npos || Authority->Port.find(' ') != std::string_view::npos)
    return false;
  const auto [Verdict, New] = ReachesService.try_emplace(Authority->SchemeAndAuthority, false);
  if (New) Verdict->second = Service.IsServiceAddress(Line);
  return !Verdict->second;
}

std::string LocationValue(std::string_view Address) {
  std::string Out;
  Out.reserve(Address.size());
  for (const char C : Address) {
    const auto Byte = static_cast<unsigned char>(C);
    // '%' passes unchanged, so escapes already in the address are not encoded twice; the bytes C3
    // A9 become "%C3%A9".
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
