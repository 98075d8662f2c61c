#include "text/Utf8Sample.h"

#include <unicode/utf8.h>

#include <cstdint>

bool IsMultiByteUtf8Sample(std::string_view Sample) {
  const auto* S = reinterpret_cast<const uint8_t*>(Sample.data());
  const auto N = static_cast<int32_t>(Sample.size());
  bool MultiByte = false;
  for (int32_t I = 0; I < N;) {
    if (S[I] < 0x80) {
      ++I;
      continue;
    }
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
