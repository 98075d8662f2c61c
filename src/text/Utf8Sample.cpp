#include "text/Utf8Sample.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace {

// The first position from I on that holds a byte of 0x80 or more; N when there is none. Whole words
// at a time, as most samples are ASCII or have long ASCII runs between their letters.
int32_t SkipAscii(const uint8_t* S, int32_t I, int32_t N) {
  constexpr uint64_t HighBits = 0x8080808080808080u;
  for (; I + 32 <= N; I += 32) {
    uint64_t Words[4];
    std::memcpy(Words, S + I, sizeof Words);
    if (((Words[0] | Words[1] | Words[2] | Words[3]) & HighBits) != 0) break;
  }
  for (; I + 8 <= N; I += 8) {
    uint64_t Word;
    std::memcpy(&Word, S + I, sizeof Word);
    if ((Word & HighBits) != 0) break;
  }
  while (I < N && S[I] < 0x80) ++I;
  return I;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view Text) {
  const auto* S = reinterpret_cast<const uint8_t*>(Text.data());
  const auto N = static_cast<int32_t>(Text.size());
  for (int32_t I = SkipAscii(S, 0, N); I < N; I = SkipAscii(S, I, N)) {
    UChar32 C = 0;
    U8_NEXT(S, I, N, C);
    if (C < 0) return false;
  }
  return true;
}

bool IsMultiByteUtf8Sample(std::string_view Sample) {
  const auto* S = reinterpret_cast<const uint8_t*>(Sample.data());
  const auto N = static_cast<int32_t>(Sample.size());
  bool MultiByte = false;
  for (int32_t I = SkipAscii(S, 0, N); I < N; I = SkipAscii(S, I, N)) {
    const int32_t Start = I;
    UChar32 C = 0;
    // On an ill-formed sequence U8_NEXT steps over its longest well-formed beginning; one that reaches
    // the end of the sample from a lead byte is a sequence the cut ended early.
    U8_NEXT(S, I, N, C);
    if (C < 0) return I == N && U8_IS_LEAD(S[Start]) && MultiByte;
    MultiByte = true;
  }
  return MultiByte;
}
