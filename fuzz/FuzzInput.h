// How the fuzz targets read their input: readable seeds (pages, addresses, Chinese text in UTF-8)
// that the fuzzer can still bend into any UTF-16 text, lone surrogates included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view AsBytes(const uint8_t* Data, size_t Size) {
  return {reinterpret_cast<const char*>(Data), Size};
}

// UTF-8 to UTF-16 that never fails: every byte that does not start a well-formed sequence becomes the
// unit 0xDC00 + byte (a lone low surrogate), and a well-formed sequence that encodes a surrogate or a
// non-shortest form is kept as it decodes, so every 16-bit unit is reachable.
inline std::u16string WideFromBytes(std::string_view Bytes) {
  std::u16string Out;
  Out.reserve(Bytes.size());
  size_t I = 0;
  while (I < Bytes.size()) {
    const auto Lead = static_cast<uint8_t>(Bytes[I]);
    const size_t Length = Lead < 0x80 ? 1 : (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3
                        : (Lead & 0xF8) == 0xF0 ? 4 : 0;
    bool WellFormed = Length != 0 && I + Length <= Bytes.size();
    for (size_t K = 1; WellFormed && K < Length; ++K)
      WellFormed = (static_cast<uint8_t>(Bytes[I + K]) & 0xC0) == 0x80;
    if (!WellFormed) {
      Out.push_back(static_cast<char16_t>(0xDC00 + Lead));
      ++I;
      continue;
    }
    uint32_t Code = Length == 1 ? Lead : Length == 2 ? Lead & 0x1F : Length == 3 ? Lead & 0x0F : Lead & 0x07;
    for (size_t K = 1; K < Length; ++K) Code = (Code << 6) | (static_cast<uint8_t>(Bytes[I + K]) & 0x3F);
    if (Code >= 0x10000 && Code <= 0x10FFFF) {
      Out.push_back(static_cast<char16_t>(0xD800 + ((Code - 0x10000) >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + ((Code - 0x10000) & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(Code));  // above 0x10FFFF: the low 16 bits
    }
    I += Length;
  }
  return Out;
}

// The input's first line (up to the first LF) and the rest after it; without a LF the whole input is
// the first part and the rest is empty.
inline std::pair<std::string_view, std::string_view> SplitFirstLine(std::string_view Bytes) {
  const size_t Lf = Bytes.find('\n');
  if (Lf == std::string_view::npos) return {Bytes, {}};
  return {Bytes.substr(0, Lf), Bytes.substr(Lf + 1)};
}

}  // namespace fuzz
