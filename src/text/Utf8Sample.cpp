#include "text/Utf8Sample.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/CodePage.h"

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

// The length of the sequence that a lead byte 0xC2-0xF4 begins.
size_t SequenceLength(uint8_t Lead) { return Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4; }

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

bool TUtf8Pieces::Add(std::string_view Piece) {
  if (!Good) return false;
  if (!High && !IsAsciiText(Piece)) High = true;
  if (PendingSize > 0) {
    // The split sequence, completed from the front of this piece (or still split by its end).
    const size_t Take = std::min(SequenceLength(Pending[0]) - PendingSize, Piece.size());
    std::memcpy(Pending + PendingSize, Piece.data(), Take);
    PendingSize += Take;
    Piece.remove_prefix(Take);
    if (PendingSize < SequenceLength(Pending[0])) return true;
    Good = IsWellFormedUtf8({reinterpret_cast<const char*>(Pending), PendingSize});
    PendingSize = 0;
    if (!Good) return false;
  }
  // A sequence that runs past the end of the piece begins at a lead byte among its last three bytes,
  // after which only continuation bytes come; it waits for the next piece. Any other ending is judged
  // now: an invalid lead byte there makes the text ill-formed whatever follows.
  size_t Cut = Piece.size();
  for (size_t Back = 1; Back <= std::min<size_t>(3, Piece.size()); ++Back) {
    const auto Byte = static_cast<uint8_t>(Piece[Piece.size() - Back]);
    if ((Byte & 0xC0) == 0x80) continue;
    if (Byte >= 0xC2 && Byte <= 0xF4 && SequenceLength(Byte) > Back) Cut = Piece.size() - Back;
    break;
  }
  PendingSize = Piece.size() - Cut;
  std::memcpy(Pending, Piece.data() + Cut, PendingSize);
  Good = IsWellFormedUtf8(Piece.substr(0, Cut));
  return Good;
}
