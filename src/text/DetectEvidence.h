// The evidence that the encoding detector gathers in its one pass over a sample. Internal to
// SmartLoadUni; declared here so that its tests can compare the vectorized pass with the plain one.
#pragma once

#include <cstdint>
#include <string_view>

struct TDetectEvidence {
  // 64-bit, so that no sample, however long, can make a counter overflow.
  int64_t Controls = 0;    // visited bytes 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F
  int64_t NulsAtOdd = 0;   // visited NUL bytes at odd offsets
  int64_t NulsAtEven = 0;  // visited NUL bytes at even offsets
  int64_t NulPairs = 0;    // visited NUL bytes followed by another NUL
  int64_t Utf8Score = 0;   // +1 per two-byte sequence, +32 per three-byte sequence found
  int64_t Utf8Hits = 0;    // UTF-8 sequences found, whatever their length
  int64_t DbcsScore = 0;   // weighted evidence of double-byte lead bytes
  int64_t Big5Score = 0;   // the part of DbcsScore that also fits Big5 lead bytes
  int64_t HighUnits = 0;   // visited bytes 0x81-0xFE
  int64_t Big5Pairs = 0;   // pairs in GBK's user-defined areas, which are ordinary Big5 characters
  int64_t GbPairs = 0;     // pairs that standard Big5 never uses

  bool operator==(const TDetectEvidence&) const = default;
};

// The detector's pass: 64 bytes at a time with byte-class bit masks, built for each level of
// WidePath.h (AVX-512BW, AVX2, SSE2 with and without a population count), and one visited position at
// a time for the Scalar level.
TDetectEvidence GatherDetectEvidence(std::string_view Sample);
