// The encoding detector on raw bytes, with and without the locale tie-break in both Chinese scripts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "platform/SysUtils.h"
#include "text/SmartLoadUni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Sample(fuzz::AsBytes(Data, Size));
  DetectTextEncoding(Sample, false);
  for (const uint16_t Locale : {LOCALE_ZH_CN, LOCALE_ZH_TW}) {
    SetThreadLocale(Locale);
    DetectTextEncoding(Sample, true);
  }
  TMemoryStream Stream(Sample);
  DetectStreamEncoding(Stream, false);

  // A trailing lead byte counts as a whole character.
  if (DoubleByteLength(Sample) > static_cast<int64_t>(Size) + 1) std::abort();
  if (!IsRoundTripSimilar(Sample, Sample)) std::abort();
  const auto [Text, Converted] = fuzz::SplitFirstLine(Sample);
  IsRoundTripSimilar(std::string(Text), std::string(Converted));
  return 0;
}
